# Seeds of rpf_frame_fuzz: the frame fixtures, each at its own length (odd
# lengths are decoded whole) and one byte longer (even lengths on demand).
# Called as: rpf_frame_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, sys
root, dst = sys.argv[1], sys.argv[2]
src = os.path.join(root, 'tests/data/rpf')
for dirpath, _, names in os.walk(src):
    for n in names:
        if n.upper().endswith('.TOC') or not n[-3:].upper().startswith('ON'):
            continue
        data = open(os.path.join(dirpath, n), 'rb').read()
        for tag, body in (('', data), ('-plus1', data + b'\0')):
            with open(os.path.join(dst, 'seed-%s%s' % (n, tag)), 'wb') as f:
                f.write(body)

# The real frame with a mask subsection in place of its last component
# (143): a transparent code of 0 bits (the subframe table follows the code
# length) and one of 8 bits, each at both lengths.
import struct
zc = open(os.path.join(src, 'frames/001zc013.on1'), 'rb').read()
h = zc.find(b'RPFHDR') + 11
e = '<' if zc[h] == 0xFF else '>'
loc = struct.unpack(e + 'I', zc[h + 44:h + 48])[0]
_, off, nrec, reclen, _ = struct.unpack(e + 'HIHHI', zc[loc:loc + 14])
records = {}
for k in range(nrec):
    p = loc + off + k * reclen
    cid, length, where = struct.unpack(e + 'HII', zc[p:p + 10])
    records[cid] = (p, length, where)
if 143 in records and 136 in records:
    for bits in (0, 8):
        d = bytearray(zc)
        p, length, where = records[143]
        mask = struct.pack(e + 'HHH', 4, 4, bits) + (bytes([7]) if bits else b'')
        table = len(mask)
        mask += b''.join(struct.pack(e + 'I', s * 6144) for s in range(36))
        d[where:where + len(mask)] = mask
        d[p:p + 10] = struct.pack(e + 'HII', 138, len(mask), where)
        desc = records[136][2]
        d[desc + 20:desc + 24] = struct.pack(e + 'I', table)
        for tag, body in (('', bytes(d)), ('-plus1', bytes(d) + b'\0')):
            with open(os.path.join(dst, 'seed-zc013-code%d%s' % (bits, tag)), 'wb') as f:
                f.write(body)
