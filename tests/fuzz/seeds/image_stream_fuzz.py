# Seeds of image_stream_fuzz: small pictures of every kind the stream loader
# takes, made with ImageMagick's convert (BMP 4/8/24-bit and RLE8, OS/2 BMP,
# GIF plain/interlaced/transparent, ICO, JPEG baseline/progressive/grey, PNG),
# each behind the byte that picks its extension.
# Called as: image_stream_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, subprocess, sys, tempfile
dst = sys.argv[2]
EXT = {'BMP': 0, 'JPG': 1, 'JPEG': 2, 'GIF': 3, 'ICO': 4, 'EMF': 5, 'WMF': 6, 'PNG': 7}
CASES = [
    ('bmp8', 'BMP', ['-type', 'Palette'], 'BMP3:{}'),
    ('bmp4', 'BMP', ['-colors', '16', '-type', 'Palette'], 'BMP3:{}'),
    ('bmp24', 'BMP', ['-type', 'TrueColor'], 'BMP3:{}'),
    ('rle8', 'BMP', ['-type', 'Palette', '-compress', 'RLE'], 'BMP3:{}'),
    ('os2', 'BMP', ['-type', 'Palette'], 'BMP2:{}'),
    ('gif', 'GIF', [], 'GIF:{}'),
    ('gif-interlaced', 'GIF', ['-interlace', 'GIF'], 'GIF:{}'),
    ('gif-transparent', 'GIF', ['-transparent', 'black'], 'GIF:{}'),
    ('ico', 'ICO', [], 'ICO:{}'),
    ('jpg', 'JPG', ['-quality', '80'], 'JPEG:{}'),
    ('jpg-progressive', 'JPEG', ['-quality', '70', '-interlace', 'JPEG'], 'JPEG:{}'),
    ('jpg-grey', 'JPG', ['-colorspace', 'Gray'], 'JPEG:{}'),
    ('png', 'PNG', [], 'PNG:{}'),
]
with tempfile.TemporaryDirectory() as tmp:
    for name, ext, opts, out in CASES:
        path = os.path.join(tmp, name)
        cmd = ['convert', '-size', '13x9', 'gradient:red-blue', '-fill', 'black', '-draw', 'rectangle 2,2 5,5'] + opts + [out.format(path)]
        if subprocess.run(cmd, stderr=subprocess.DEVNULL).returncode != 0:
            continue
        with open(path, 'rb') as f:
            body = f.read()
        for flags in (0, 0x18):
            with open(os.path.join(dst, 'seed-%s-%x' % (name, flags)), 'wb') as f:
                f.write(bytes([EXT[ext] | flags]) + body)
