#!/usr/bin/python3
"""Reference results of numpy and scipy for the warp tests.

Usage: peer_reference.py <command> <input.bin> <output.bin> <args...>; input
and output are raw float64 arrays.
  correlate H W KR KC BORDER : input = source (H*W) then kernel (KR*KC);
                               output = scipy.ndimage.correlate, mode 'nearest'
                               for BORDER 1, else 'constant' with cval 0.
  dlt M                      : input = the 2M x 9 DLT rows; output = the right
                               singular vector of the smallest singular value.
  bilinear H W N             : input = grid (H*W) then N (row, col) pairs;
                               output = map_coordinates(order=1, mode='nearest').
"""
import sys

import numpy as np
from scipy import ndimage


def main():
    cmd, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    args = [int(a) for a in sys.argv[4:]]
    data = np.fromfile(src, dtype=np.float64)
    if cmd == "correlate":
        h, w, kr, kc, border = args
        img = data[: h * w].reshape(h, w)
        ker = data[h * w : h * w + kr * kc].reshape(kr, kc)
        if border == 1:
            out = ndimage.correlate(img, ker, mode="nearest")
        else:
            out = ndimage.correlate(img, ker, mode="constant", cval=0.0)
    elif cmd == "dlt":
        (m,) = args
        _, _, vt = np.linalg.svd(data.reshape(2 * m, 9))
        out = vt[-1]
    elif cmd == "bilinear":
        h, w, n = args
        img = data[: h * w].reshape(h, w)
        pos = data[h * w : h * w + 2 * n].reshape(n, 2).T
        out = ndimage.map_coordinates(img, pos, order=1, mode="nearest")
    else:
        sys.exit("unknown command " + cmd)
    np.asarray(out, dtype=np.float64).tofile(dst)


if __name__ == "__main__":
    main()
