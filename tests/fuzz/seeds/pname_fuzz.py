# Seeds of pname_fuzz: small point-name files in the writer's layout (a control
# byte first), sorted and unsorted.
#   pname_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, struct, sys
dst = sys.argv[2]
def klp(points):
    n = len(points)
    out = b'KLP\x01\x00\x00\x00\x00' + struct.pack('<i', n)
    for x, y, name in points:
        out += struct.pack('<dd', x, y) + name.encode().ljust(64, b'\0')[:64]
    xs = sorted(range(n), key=lambda i: (points[i][0], i))
    ys = sorted(range(n), key=lambda i: (points[i][1], i))
    return out + struct.pack('<%di' % n, *xs) + struct.pack('<%di' % n, *ys)
pts = [(126.98, 37.57, 'Seoul'), (-74.0, 40.7, 'New York'), (2.35, 48.86, 'Paris'), (-180, -90, 'corner')]
for k, control in enumerate([0, 9, 33, 200]):
    with open(os.path.join(dst, 'seed-%d' % k), 'wb') as f:
        f.write(bytes([control]) + klp(pts[:k + 1]))
