#!/usr/bin/env python3
"""numpy on bench_raster's BM_LineOfSight: 4000 targets over the same
1024 x 1024 REAL32 terrain (300 + 200 sin(c / 37) cos(r / 53), pixels of 10
units) from the observer at pixel (512.3, 511.8), 800 units up. One vectorised
ray a target: the line's pixels (rounded steps along the longer axis, both
ends included), their terrain, the sight height at each, hidden when any
terrain stands above it. Prints the time for all targets and the targets per
second."""
import time

import numpy as np

SIDE = 1024
PIXEL = 10.0


def terrain():
    r = np.arange(SIDE, dtype=np.float64)[:, None]
    c = np.arange(SIDE, dtype=np.float64)[None, :]
    return (300 + 200 * np.sin(c / 37.0) * np.cos(r / 53.0)).astype(np.float32).astype(np.float64)


def march(h, targets, oc, orow, oz):
    visible = np.zeros(len(targets), dtype=bool)
    ox, oy = oc * PIXEL, orow * PIXEL
    pc, pr = int(oc + 0.5), int(orow + 0.5)
    for i, (tx, ty, tz) in enumerate(targets):
        tc, tr = int(tx + 0.5), int(ty + 0.5)
        d = np.hypot((tx - oc) * PIXEL, (ty - orow) * PIXEL)
        n = max(abs(tc - pc), abs(tr - pr)) + 1
        cs = np.rint(np.linspace(tc, pc, n)).astype(np.int64)
        rs = np.rint(np.linspace(tr, pr, n)).astype(np.int64)
        inside = (cs >= 0) & (cs < SIDE) & (rs >= 0) & (rs < SIDE)
        ground = np.where(inside, h[np.clip(rs, 0, SIDE - 1), np.clip(cs, 0, SIDE - 1)], 0.0)
        slope = (tz - oz) / d if d > 0 else 0.0
        sight = np.hypot(cs * PIXEL - ox, rs * PIXEL - oy) * slope + oz
        visible[i] = not np.any(sight < ground)
    return visible


def main():
    h = terrain()
    rng = np.random.RandomState(3)
    xy = rng.uniform(0, SIDE, size=(4000, 2))
    z = rng.uniform(0, 900, size=4000)
    targets = [(x, y, zz) for (x, y), zz in zip(xy, z)]
    best = float("inf")
    for _ in range(3):
        t = time.perf_counter()
        seen = march(h, targets, 512.3, 511.8, 800.0)
        best = min(best, time.perf_counter() - t)
    print("numpy line of sight, 4000 targets over 1024 x 1024 REAL32: %.3f s (%.0f targets/s, %d visible)"
          % (best, len(targets) / best, int(seen.sum())))


if __name__ == "__main__":
    main()
