# Seeds of archive_fuzz: each hand-written archive fixture behind the control
# byte of the reads it holds, in its byte order, also with a 1 KiB buffer and
# with 7-byte reads.  Called as: archive_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, sys
src = os.path.join(sys.argv[1], 'tests/foundation/data/archive')
dst = sys.argv[2]
def parse(path):
    out = bytearray()
    for line in open(path):
        for tok in line.split('#')[0].split():
            b, _, n = tok.partition('*')
            out += bytes([int(b, 16)]) * (int(n) if n else 1)
    return bytes(out)
ops = {'scalars': 3, 'strings': 1, 'widestring': 1, 'linestyle': 2, 'fillstyle': 2, 'textstyle': 2,
       'vertex': 2, 'classrecord': 5, 'objects': 0, 'newclassentry': 0, 'obarray': 0, 'oblist': 0,
       'mapstringtoob': 0, 'mapwordtoob': 0, 'lines': 4}
fixtures = {}
for name in sorted(os.listdir(src)):
    if name.endswith('.hex'):
        fixtures[name[:-4]] = parse(os.path.join(src, name))
def seed(label, control, data):
    for extra, tag in ((0, ''), (6, '-buf1k'), (8, '-short')):
        with open(os.path.join(dst, 'seed-%s%s' % (label, tag)), 'wb') as f:
            f.write(bytes([control | extra]) + data)
for key, data in fixtures.items():
    kind, _, order = key.partition('.')
    le = 1 if order == 'le' else 0
    seed(key, le | (ops[kind] << 4), data)
    seed(key + '-mixed', le | (9 << 4), data)
for order, le in (('be', 0), ('le', 1)):
    seed('styles.' + order, le | (2 << 4), b''.join(
        fixtures['%s.%s' % (k, order)] for k in ('linestyle', 'fillstyle', 'textstyle', 'vertex')))
    seed('containers.' + order, le | (6 << 4), b''.join(
        fixtures['%s.%s' % (k, order)] for k in ('obarray', 'oblist', 'mapstringtoob', 'mapwordtoob')))
