# numpy's references for the summed-area table tests.
#   table SRC DTYPE ROWS COLS MODE OUT: cumsum over both axes of the source's
#     stored values (MODE plain, magnitude3 for three channels, complex for
#     complex pairs; magnitudes truncated for integer colour sources) as
#     float64 (REAL sources) or exact integers written as float64 when they fit.
#   ncc SRC_A SRC_B ROWS COLS WINDOWS OUT: np.corrcoef of the listed windows
#     (colA rowA colB rowB w h cross per line; samples over centre +- size/2).
import sys
import numpy as np

def table(src, dtype, rows, cols, mode, out):
    a = np.fromfile(src, dtype=dtype)
    if mode == "plain":
        v = a.reshape(rows, cols).astype(np.float64)
    elif mode == "magnitude3":
        v = a.reshape(rows, cols, 3).astype(np.float64)
        v = np.trunc(np.sqrt((v * v).sum(axis=2)))
    else:
        v = a.reshape(rows, cols, 2).astype(np.float64)
        v = np.sqrt((v * v).sum(axis=2))
    if np.all(v == np.trunc(v)) and np.abs(v).sum() < 2**53:
        s = np.cumsum(np.cumsum(v.astype(np.int64), axis=1), axis=0).astype(np.float64)
    else:
        s = np.cumsum(np.cumsum(v, axis=1), axis=0)
    s.astype(np.float64).tofile(out)

def ncc(src_a, src_b, rows, cols, windows, out):
    a = np.fromfile(src_a, dtype=np.float64).reshape(rows, cols)
    b = np.fromfile(src_b, dtype=np.float64).reshape(rows, cols)
    res = []
    for line in open(windows):
        ca, ra, cb, rb, w, h, cross = (int(x) for x in line.split())
        hx, hy = w // 2, h // 2
        pa, pb = [], []
        for dy in range(-hy, hy + 1):
            for dx in range(-hx, hx + 1):
                if cross and dx != 0 and dy != 0:
                    continue
                pa.append(a[ra + dy, ca + dx])
                pb.append(b[rb + dy, cb + dx])
        res.append(np.corrcoef(pa, pb)[0, 1])
    np.array(res, dtype=np.float64).tofile(out)

if sys.argv[1] == "table":
    table(sys.argv[2], np.dtype(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], sys.argv[7])
else:
    ncc(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], sys.argv[7])
