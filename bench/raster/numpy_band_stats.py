#!/usr/bin/env python3
"""numpy on the window of bench_raster's statistics: min, max, mean, sample
deviation and np.bincount of a 2048 x 2048 UINT08 window of the 2560 x 2560
image, in MB/s (1e6 bytes per second) of the window."""
import time

import numpy as np

SIDE = 2560
i = np.arange(SIDE * SIDE, dtype=np.uint64)
img = ((i * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(56)).astype(np.uint8).reshape(SIDE, SIDE)


def stats():
    w = img[256:256 + 2048, 256:256 + 2048].astype(np.float64)
    w = w[w != 1.7e308]
    return w.min(), w.max(), w.mean(), w.std(ddof=1), np.bincount(w.astype(np.int64), minlength=256)


best = float("inf")
for _ in range(7):
    t = time.perf_counter()
    stats()
    best = min(best, time.perf_counter() - t)
print("numpy window statistics UINT08 2048x2048: %.1f MB/s" % (2048 * 2048 / best / 1e6))
