#!/usr/bin/env python3
"""numpy beside bench_gr_integral: cumsum over both axes of the same 4096 x
4096 UINT08 grid (8 bits of a Fibonacci hash) into 32-bit sums, in Mpixel/s."""
import time

import numpy as np

SIDE = 4096
i = np.arange(SIDE * SIDE, dtype=np.uint64)
img = ((i * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(56)).astype(np.uint8).reshape(SIDE, SIDE)

best = float("inf")
for _ in range(5):
    t = time.perf_counter()
    np.cumsum(np.cumsum(img, axis=1, dtype=np.uint32), axis=0, dtype=np.uint32)
    best = min(best, time.perf_counter() - t)
print("numpy integral image UINT08 4096x4096: %.1f Mpx/s" % (SIDE * SIDE / best / 1e6))
