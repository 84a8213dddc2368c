#!/usr/bin/python3
"""Times scipy.ndimage.correlate on 4096 x 4096 images beside bench_warp's
BM_Convolve4096 (same kernels, border 'nearest'). Prints Mpix/s."""
import time

import numpy as np
from scipy import ndimage

SIDE = 4096
CASES = [("UINT08->SINT16", np.uint8, np.int16), ("UINT08->REAL32", np.uint8, np.float32),
         ("REAL32->REAL32", np.float32, np.float32)]

for k in (3, 7):
    for label, src_type, out_type in CASES:
        img = np.full((SIDE, SIDE), 3, dtype=src_type)
        if out_type == np.int16:
            ker = np.ones((k, k), dtype=np.int16)
        else:
            ker = np.full((k, k), 1.0 / (k * k), dtype=np.float32)
        out = np.empty((SIDE, SIDE), dtype=out_type)
        best = float("inf")
        for _ in range(2):
            t0 = time.perf_counter()
            ndimage.correlate(img.astype(out_type), ker, output=out, mode="nearest")
            best = min(best, time.perf_counter() - t0)
        print(f"scipy correlate {k}x{k} {label}: {best * 1e3:.0f} ms, {SIDE * SIDE / best / 1e6:.1f} Mpix/s")
