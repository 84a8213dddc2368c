#!/usr/bin/env python3
"""numpy on the region of bench_raster's BM_ROIStatistics: the masked
statistics of a 512 x 512 octagon over three 1024 x 1024 UINT16 bands (per
band min, max, sum, sum of squares and the 256-bin histogram over the band
range 0..65535, cross products of every band pair), in region pixels per
second. The mask follows the pixel regions' even-odd rule: row r sampled on
r + 1/2, pixel c inside when an odd number of edges cross at or left of c + 1/2."""
import math
import time

import numpy as np

SIDE = 1024


def band(b):
    i = np.arange(SIDE * SIDE, dtype=np.uint64) + np.uint64(b * 7919)
    return ((i * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(48)).astype(np.uint16).reshape(SIDE, SIDE)


def round_half_away(v):
    return int(v + 0.5) if v >= 0 else int(v - 0.5)


def octagon_pixels():
    # World vertices as the benchmark makes them, mapped like the region does.
    ulx, uly, ps = 500000.0, 4000000.0, 10.0
    min_x, max_x, min_y, max_y = ulx, ulx + ps * SIDE, uly - ps * SIDE, uly
    xs, ys = [], []
    for k in range(8):
        t = (k + 0.5) * math.pi / 4
        c = 512 + 256 / math.cos(math.pi / 8) * math.cos(t)
        r = 512 + 256 / math.cos(math.pi / 8) * math.sin(t)
        x, y = ulx + c * ps, uly - r * ps
        xs.append(round_half_away(0.0 + (SIDE - 1.0) * (x - min_x) / (max_x - min_x)))
        ys.append(round_half_away(0.0 + (SIDE - 1.0) * (y - max_y) / (min_y - max_y)))
    return xs, ys


def mask(xs, ys):
    r = np.arange(SIDE, dtype=np.int64)[:, None]
    c = np.arange(SIDE, dtype=np.int64)[None, :]
    crossings = np.zeros((SIDE, SIDE), dtype=np.int64)
    n = len(xs)
    for k in range(n):
        x0, y0, x1, y1 = xs[k], ys[k], xs[(k + 1) % n], ys[(k + 1) % n]
        if y0 == y1:
            continue
        rows = (r <= y0) != (r <= y1)
        lhs = 2 * x0 * (y1 - y0) + (2 * r + 1 - 2 * y0) * (x1 - x0)
        rhs = (2 * c + 1) * (y1 - y0)
        hit = (lhs <= rhs) if y1 > y0 else (lhs >= rhs)
        crossings += rows & hit
    return (crossings & 1) == 1


def stats(bands, m):
    vals = [b[m].astype(np.float64) for b in bands]
    out = []
    for v in vals:
        y = 255.0 * v / 65535.0
        bins = np.clip(np.trunc(y + 0.5), 0, 255).astype(np.int64)
        out.append((v.min(), v.max(), v.sum(), (v * v).sum(), np.bincount(bins, minlength=256)))
    cross = [[float((a * b).sum()) for a in vals] for b in vals]
    return out, cross


def main():
    bands = [band(b) for b in range(3)]
    xs, ys = octagon_pixels()
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        m = mask(xs, ys)
        stats(bands, m)
        best = min(best, time.perf_counter() - t)
    n = int(mask(xs, ys).sum())
    print("numpy ROI statistics 3 x UINT16, %d pixels: %.1f Mpixels/s (mask included)" % (n, n / best / 1e6))
    m = mask(xs, ys)
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        stats(bands, m)
        best = min(best, time.perf_counter() - t)
    print("numpy ROI statistics 3 x UINT16, %d pixels: %.1f Mpixels/s (mask given)" % (n, n / best / 1e6))


if __name__ == "__main__":
    main()
