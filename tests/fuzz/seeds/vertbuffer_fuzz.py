# Seeds of vertbuffer_fuzz: record streams made of the hand-laid records of
# tests/data/vertbuffer/records.txt, after one byte of options.
# Called as: vertbuffer_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, sys
root, dst = sys.argv[1], sys.argv[2]
recs = {}
with open(os.path.join(root, 'tests/data/vertbuffer/records.txt')) as f:
    for line in f:
        name, hexed = line.split()
        recs[name] = bytes.fromhex(hexed)
order = ['begin', 'pen_mode1', 'line_style', 'line_width', 'fill_style', 'fill_mode1', 'back_mode1_none',
         'text_style', 'text_height', 'line', 'polyline', 'points', 'polygon', 'text', 'image_mode1',
         'poly_fill_mode', 'polypolygon', 'metafile_box', 'symbol', 'ellipse', 'end']
everything = b''.join(recs[n] for n in order)
def seed(name, data):
    with open(os.path.join(dst, 'seed-' + name), 'wb') as f:
        f.write(data)
seed('gdi', b'\x01' + everything)
seed('gdi-geo', b'\x03' + everything)
seed('plain', b'\x02' + everything.replace(recs['image_mode1'], recs['image_mode3']))
for n in order:
    seed('one-' + n, b'\x01' + recs[n])
# Render mode 3: the anti-aliased replay, with its own image layout.
mode3 = everything.replace(recs['image_mode1'], recs['image_mode3'])
seed('cairo', b'\x08' + mode3)
seed('cairo-text-pixels', b'\x0c' + mode3)
# Turned views: pictures go through the turned raster rows.
seed('gdi-turned', b'\x11' + everything)
seed('gdi-turned-back', b'\x31' + everything)
seed('cairo-turned', b'\x18' + mode3)
