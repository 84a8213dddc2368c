# Seeds of rpf_toc_fuzz: the table of contents fixtures, and written tables
# of contents (bare and inside a NITF 2.1 header, both byte orders, two
# rectangles, three frames over two folders, a colour table index).
# Called as: rpf_toc_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, shutil, struct, sys
root, dst = sys.argv[1], sys.argv[2]
src = os.path.join(root, 'tests/data/rpf')
for dirpath, _, names in os.walk(src):
    for n in names:
        if n.upper().endswith('.TOC'):
            shutil.copy(os.path.join(dirpath, n), os.path.join(dst, 'seed-' + n))

def toc(le, nitf):
    e = '<' if le else '>'
    rect = lambda t: (t.ljust(5).encode() + b'55:1 1:1,000,000 2DMAAC' +
                      struct.pack(e + '12d', 36, 2, 34, 2, 36, 4.7, 34, 4.7, 150, 150, 0.00134, 0.00178) +
                      struct.pack(e + 'II', 1, 2))
    c148 = struct.pack(e + 'IHH', 0, 2, 132)
    c149 = rect('CADRG') + rect('CIB')
    frames = [(0, 0, 0, 0, b'A.ON2'), (0, 0, 1, 1, b'B.ON2'), (1, 0, 0, 0, b'C.ON2')]
    paths = [b'./', b'./RPF/ZONE2/']
    base = 33 * len(frames)
    offs, at = [], base
    for p in paths:
        offs.append(at); at += 2 + len(p)
    c151 = b''.join(struct.pack(e + 'HHHI', r, row, col, offs[p]) + n.ljust(12, b'\0') + b'NGAA00U    '
                    for r, row, col, p, n in frames)
    c151 += b''.join(struct.pack(e + 'H', len(p)) + p for p in paths)
    c150 = b'U' + struct.pack(e + 'IIHH', 0, len(frames), len(paths), 33)
    c152 = struct.pack(e + 'IHH', 0, 1, 62) + b'RPFTOC01.ON2' + b'colours'.ljust(50)
    comps = [(148, c148), (149, c149), (150, c150), (151, c151), (152, c152)]
    head = b''
    if nitf:
        head = b'NITF02.10'.ljust(354) + b'000466' + b'001000439' + b'0000012345' + b'0' * 15 + b'00062000RPFHDR00048'
    hpos = len(head)
    loc = hpos + 48 + (5 if nitf else 0)
    at = loc + 14 + 10 * len(comps)
    table = b''
    for cid, b in comps:
        table += struct.pack(e + 'HII', cid, len(b), at); at += len(b)
    hdr = (b'\xff' if le else b'\0') + struct.pack(e + 'H', 48) + b'A.TOC'.ljust(12, b'\0') + b'0' + \
        b'MIL-C-89038    19941006U    ' + struct.pack(e + 'I', loc)
    locsec = struct.pack(e + 'HIHHI', 14 + len(table), 14, len(comps), 10, sum(len(b) for _, b in comps))
    return head + hdr + (b'00000' if nitf else b'') + locsec + table + b''.join(b for _, b in comps)

for le in (0, 1):
    for nitf in (0, 1):
        with open(os.path.join(dst, 'seed-written-le%d-nitf%d' % (le, nitf)), 'wb') as f:
            f.write(toc(le, nitf))
