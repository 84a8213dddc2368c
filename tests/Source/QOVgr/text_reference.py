#!/usr/bin/env python3
"""Reference halo of the text printer: scipy's 3 x 3 binary dilation of the
ink inside the scanned range. Input: a line "rows cols r0 r1 c0 c1", then one
line of 0/1 per bitmap row. Output: the dilated rows, same form."""
import sys

import numpy as np
from scipy.ndimage import binary_dilation


def main():
    with open(sys.argv[1]) as f:
        head = f.readline().split()
        rows, cols, r0, r1, c0, c1 = (int(v) for v in head)
        bits = np.array([[c == "1" for c in f.readline().strip()] for _ in range(rows)], dtype=bool)
    scanned = np.zeros_like(bits)
    scanned[r0:r1 + 1, c0:c1 + 1] = bits[r0:r1 + 1, c0:c1 + 1]
    halo = binary_dilation(scanned, structure=np.ones((3, 3), dtype=bool))
    for row in halo:
        print("".join("1" if v else "0" for v in row))


if __name__ == "__main__":
    main()
