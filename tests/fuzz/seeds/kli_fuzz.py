# Seeds of kli_fuzz: small KLI files in the compact form (control bit 0 set:
# header prefix, zero-filled to 51200 bytes, then the tile area) and one file
# as it stands.  Called as: kli_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, struct, sys
dst = sys.argv[2]
HEADER = 51200

def dxt_size(w, h, t):
    per = 8 if t == 1 else 16
    return max(1, (w + 3) // 4) * max(1, (h + 3) // 4) * per

def header(records, magic=b'KLI', s0=18.0, count=None):
    body = magic + struct.pack('<didqi', 1.0, len(records) if count is None else count, s0, 0, HEADER)
    start = HEADER
    for (lvl, rll, cll, rur, cur, w, h, t) in records:
        st = dxt_size(w, h, t)
        body += struct.pack('<5id4iq', lvl, rll, cll, rur, cur, s0 * 0.5 ** lvl, w, h, st, t, start)
        start += (rur - rll + 1) * (cur - cll + 1) * st
    return body, start - HEADER

def tiles(n):
    return bytes((i * 37 + 11) & 0xFF for i in range(n))

def seed(name, control, head, tail):
    data = bytes([control]) + struct.pack('<H', len(head)) + head + tail
    with open(os.path.join(dst, 'seed-' + name), 'wb') as f:
        f.write(data)

cases = {
    'dxt1': [(0, 0, 0, 1, 1, 8, 8, 1)],
    'dxt3': [(1, 2, 5, 3, 6, 8, 4, 2)],
    'dxt5': [(2, 0, 0, 0, 2, 4, 8, 4)],
    'two-records': [(3, 2, 5, 3, 7, 4, 4, 1), (3, 6, 6, 6, 8, 4, 4, 1)],
    'mixed': [(0, 0, 0, 0, 0, 16, 16, 1), (1, 0, 0, 1, 1, 8, 8, 4), (2, 1, 1, 2, 2, 5, 7, 2)],
}
for name, recs in cases.items():
    head, n = header(recs)
    seed(name, 1, head, tiles(n))
    seed(name + '-rw', 3, head, tiles(n))
    seed(name + '-cut', 1, head, tiles(n // 2))
head, n = header(cases['dxt1'], magic=b'KRI')
seed('kri', 1, head, tiles(n))
head, n = header(cases['dxt1'], count=984)
seed('count984', 1, head, tiles(n))
head, n = header(cases['dxt1'])
with open(os.path.join(dst, 'seed-whole-file'), 'wb') as f:
    f.write(b'\x00' + head + bytes(HEADER - len(head)) + tiles(n))
