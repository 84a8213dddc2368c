#!/usr/bin/env python3
"""scipy.spatial.Delaunay on the points of XDelaunayBench (the same splitmix64
fractions), timed in-process: only the Delaunay call counts (best of 7)."""
import time

import numpy as np
from scipy.spatial import Delaunay

M64 = np.uint64(0xFFFFFFFFFFFFFFFF)


def uniform(i):
    with np.errstate(over="ignore"):
        z = i * np.uint64(0x9E3779B97F4A7C15) + np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z ^= z >> np.uint64(31)
    return (z >> np.uint64(11)).astype(np.float64) * (1.0 / 9007199254740992.0)


def points(n):
    i = np.arange(n, dtype=np.uint64)
    return np.column_stack((uniform(2 * i), uniform(2 * i + np.uint64(1))))


def main():
    for n in (10000, 100000):
        p = points(n)
        best = float("inf")
        for _ in range(7):
            t = time.perf_counter()
            tri = Delaunay(p)
            best = min(best, time.perf_counter() - t)
        print(f"scipy.spatial.Delaunay n={n:<7d} {best * 1e3:9.2f} ms  ({len(tri.simplices)} triangles)")


if __name__ == "__main__":
    main()
