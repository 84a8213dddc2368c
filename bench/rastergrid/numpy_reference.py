#!/usr/bin/env python3
"""numpy on the data of bench_rastergrid: statistics and 256-bin histograms of
64 MiB UINT08, UINT16 and REAL32 blocks, in GB/s (1e9 bytes per second)."""
import time

import numpy as np

BYTES = 64 << 20


def block(dtype):
    n = BYTES // np.dtype(dtype).itemsize
    i = np.arange(n, dtype=np.uint64)
    s = ((i * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(40)).astype(np.uint32)
    if dtype == np.float32:
        return (s.astype(np.float32) / np.float32(16777216.0) * np.float32(2000.0) - np.float32(1000.0))
    return s.astype(dtype)


def rate(fn, repeat=7):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return BYTES / best / 1e9


def main():
    src = block(np.uint8)
    dst = np.empty_like(src)
    print(f"numpy copyto                      {rate(lambda: np.copyto(dst, src)):7.2f} GB/s")
    for name, dtype in (("UINT08", np.uint8), ("UINT16", np.uint16), ("REAL32", np.float32)):
        a = block(dtype)
        stats = lambda: (a.min(), a.max(), a.mean(dtype=np.float64), a.std(dtype=np.float64, ddof=1))
        hist = lambda: np.histogram(a, bins=256, range=(float(a.min()), float(a.max())))
        print(f"numpy statistics {name}           {rate(stats):7.2f} GB/s")
        print(f"numpy histogram  {name}           {rate(hist):7.2f} GB/s")
        if dtype == np.uint8:
            print(f"numpy bincount   {name}           {rate(lambda: np.bincount(a, minlength=256)):7.2f} GB/s")
    a12 = block(np.uint16) & np.uint16(0xFFF)
    hist12 = lambda: np.histogram(a12, bins=256, range=(float(a12.min()), float(a12.max())))
    print(f"numpy histogram  UINT16 12-bit    {rate(hist12):7.2f} GB/s")


if __name__ == "__main__":
    main()
