#!/usr/bin/env python3
"""numpy.cov (ddof 1) of three 4096 x 4096 UINT16 bands, the pixels of
bench_raster's covariance benchmark, in MB/s (1e6 bytes per second) of the
three bands' raw bytes."""
import time

import numpy as np

SIDE = 4096
i = np.arange(SIDE * SIDE, dtype=np.uint64)
bands = [(((i + np.uint64(b * 7919)) * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(48)).astype(np.uint16)
         for b in range(3)]

best = float("inf")
for _ in range(5):
    t = time.perf_counter()
    c = np.cov(np.vstack(bands), ddof=1)
    best = min(best, time.perf_counter() - t)
print("numpy.cov 3 x 4096x4096 UINT16: %.1f MB/s (cov01 %.6g)" % (3 * SIDE * SIDE * 2 / best / 1e6, c[0, 1]))
