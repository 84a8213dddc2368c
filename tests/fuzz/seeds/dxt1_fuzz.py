# Seeds of dxt1_fuzz: sizes (two little-endian 16-bit values, each taken
# modulo 512 plus one), a layout byte, then bytes that serve as blocks and as
# pixels: whole and edge-cut sizes in every layout, noise and flat colours.
# Called as: dxt1_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, random, struct, sys
root, dst = sys.argv[1], sys.argv[2]
rng = random.Random(2411)
def seed(name, w, h, layout, body):
    with open(os.path.join(dst, 'seed-' + name), 'wb') as f:
        f.write(struct.pack('<HHB', w - 1, h - 1, layout - 1) + body)
noise = bytes(rng.randrange(256) for _ in range(4096))
for layout in range(1, 8):
    seed('noise-70x46-%d' % layout, 70, 46, layout, noise)
    seed('flat-5x3-%d' % layout, 5, 3, layout, b'\x40\x80\xc0\xff' * 8)
seed('clear-9x4', 9, 4, 4, b'\x10\x20\x30\x00' * 16)
seed('pool-384x384', 384, 384, 5, noise)
