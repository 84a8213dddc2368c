#!/usr/bin/env python3
"""numpy on the pixels of bench_raster's composite benchmarks: the same LUT
pipeline (cut, stretch, brightness and contrast folded into one table, the
palette, RGBA packing; nearest or bilinear, blend off or on) over a 1920 x 1080
window, in Mpixel/s."""
import time

import numpy as np

W, H = 1920, 1080


def pixels(kind):
    i = np.arange(W * H, dtype=np.uint64)
    h = i * np.uint64(0x9E3779B97F4A7C15)
    if kind == "UINT08":
        return (h >> np.uint64(56)).astype(np.uint8).reshape(H, W)
    if kind == "UINT16":
        return (h >> np.uint64(48)).astype(np.uint16).reshape(H, W)
    v = (h >> np.uint64(40)).astype(np.uint32).astype(np.float32) / np.float32(16777216.0)
    return (v * np.float32(2000.0) - np.float32(1000.0)).reshape(H, W)


CUT_HIGH = {"UINT08": 230.0, "UINT16": 60000.0, "REAL32": 900.0}


def pipeline(kind, data, bilinear, blend):
    lo, hi = 10.0, CUT_HIGH[kind]
    scale = 255.0 / (hi - lo)
    draw = np.clip((np.arange(256) - 10 - 128) * (256.0 / 236.0) + 128.0, 0, 255).astype(np.uint8)
    palette = np.stack([np.arange(256, dtype=np.uint8)] * 3)
    blend_t = ((55 * np.arange(256)[:, None] + 200 * np.arange(256)[None, :]) >> 8).astype(np.uint8)
    table = None
    if kind != "REAL32":
        n = 256 if kind == "UINT08" else 65536
        table = np.clip(np.arange(n) * scale - scale * lo, 0, 255).astype(np.uint8)
    out = np.zeros((H, W, 4), np.uint8)

    def run():
        v = data
        if bilinear:
            a = v.astype(np.float32)
            b = np.empty_like(a)
            b[:, :-1] = a[:, 1:]
            b[:, -1] = a[:, -1]
            c = np.empty_like(a)
            c[:-1] = a[1:]
            c[-1] = a[-1]
            d = np.empty_like(a)
            d[:-1] = b[1:]
            d[-1] = b[-1]
            f = np.float32(0.25)
            v = a + (b - a) * f + (c - a) * f + (d - b - c + a) * f * f
            if kind != "REAL32":
                v = v.astype(data.dtype)
        s = table[v] if table is not None else np.clip(v * scale - scale * lo, 0, 255).astype(np.uint8)
        g = draw[s]
        for k in range(3):
            new = palette[k][g]
            out[..., k] = blend_t[out[..., k], new] if blend else new
        out[..., 3] = 255

    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - t)
    return W * H / best / 1e6


def main():
    for kind in ("UINT08", "UINT16", "REAL32"):
        data = pixels(kind)
        for bil in (0, 1):
            for blend in (0, 1):
                rate = pipeline(kind, data, bil, blend)
                code = {"UINT08": 1, "UINT16": 3, "REAL32": 9}[kind]
                print(f"numpy composite type:{code} bilinear:{bil} blend:{blend}   {rate:9.2f} Mpixel/s")


if __name__ == "__main__":
    main()
