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
