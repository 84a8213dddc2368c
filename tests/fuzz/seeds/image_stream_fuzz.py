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

# Bit-field bitmaps whose info header is shorter than 40 bytes (20, 24, 36):
# the masks follow the header. Each once cut right after the masks, and once
# whole with 13 x 9 rows of 16 bits.
import struct
def short_header_bmp(info, rows):
    w, h = 13, 9
    head = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 16, 3, 0, 2835, 2835, 0, 0)
    head = struct.pack('<I', info) + head[4:info]
    masks = struct.pack('<III', 0xF800, 0x07E0, 0x001F)
    stride = (w * 16 + 31) // 32 * 4
    bits = b''
    if rows:
        for y in range(h):
            row = b''.join(struct.pack('<H', ((x * 2) << 11) | ((y * 7) << 5) | (x + y)) for x in range(w))
            bits += row + b'\0' * (stride - len(row))
    off = 14 + info + 12
    return b'BM' + struct.pack('<IHHI', off + len(bits), 0, 0, off) + head + masks + bits
for info in (20, 24, 36):
    for rows in (False, True):
        name = 'seed-bmp-info%d-%s' % (info, 'rows' if rows else 'cut')
        with open(os.path.join(dst, name), 'wb') as f:
            f.write(bytes([EXT['BMP']]) + short_header_bmp(info, rows))
