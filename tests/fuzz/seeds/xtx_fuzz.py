# Seeds of xtx_fuzz: tile cache files of each format class (DXT1, DXT3, DXT5,
# RGBA), square and not, with and without the mipmap flag.
# Called as: xtx_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, struct, sys
dst = sys.argv[2]
def size(fmt, w, h):
    if fmt == 14:
        return 8 if w < 4 and h < 4 else ((w + 3) // 4) * ((h + 3) // 4) * 8
    if fmt in (15, 16):
        return ((w + 3) // 4) * ((h + 3) // 4) * 16
    return w * h * {1: 1, 2: 3, 3: 3}.get(fmt, 4)
for fmt, w, h, mip in ((14, 8, 8, 0), (14, 2, 2, 1), (15, 8, 4, 0), (16, 4, 12, 1), (4, 4, 4, 0), (1, 5, 3, 0)):
    n = size(fmt, w, h)
    body = struct.pack('<iiii', w, h, n, fmt) + bytes((i * 37) & 255 for i in range(n)) + bytes([mip])
    with open(os.path.join(dst, 'seed-%d-%dx%d' % (fmt, w, h)), 'wb') as f:
        f.write(body)
