# Seeds of image_png_fuzz: PNG files of each colour type and several bit
# depths, with transparency chunks and interlacing, made with ImageMagick.
# Called as: image_png_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, subprocess, sys
dst = sys.argv[2]
CASES = [
    ('grey8', ['-colorspace', 'Gray'], 'PNG8:'),
    ('grey16', ['-colorspace', 'Gray', '-depth', '16'], 'PNG:'),
    ('palette', [], 'PNG8:'),
    ('palette-trns', ['-transparent', 'black'], 'PNG8:'),
    ('rgb', [], 'PNG24:'),
    ('rgba', ['-alpha', 'on', '-channel', 'A', '-evaluate', 'set', '50%'], 'PNG32:'),
    ('rgb48', ['-depth', '16'], 'PNG48:'),
    ('rgba64', ['-alpha', 'on', '-depth', '16'], 'PNG64:'),
    ('interlaced', ['-interlace', 'PNG'], 'PNG24:'),
]
for name, opts, fmt in CASES:
    path = os.path.join(dst, 'seed-' + name)
    cmd = ['convert', '-size', '11x7', 'gradient:green-yellow', '-fill', 'black', '-draw', 'point 3,3'] + opts + [fmt + path]
    subprocess.run(cmd, stderr=subprocess.DEVNULL)
