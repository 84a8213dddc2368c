#!/usr/bin/env python3
"""numpy reference of the composite: stretch and gamma tables, and a whole
RenderRGBA of bands in the output reference (direct path, level-0 reads),
written from the documented steps alone.

  composite_reference.py lut PARAMS.json OUT.bin     -> 256 bytes
  composite_reference.py render PARAMS.json OUT.bin  -> width x height x 4 bytes

Every float operation keeps the documented order, so the results match the
library bit for bit (it is built with floating contraction off)."""
import json
import math
import sys

import numpy as np
from scipy.special import ndtr

NAN_REAL64 = 1.7e308
DTYPES = {1: np.uint8, 2: np.int8, 3: np.uint16, 4: np.int16, 9: np.float32, 10: np.float64,
          21: np.uint8, 23: np.uint8}
SPAN8 = {1: (0.0, 255.0), 2: (-128.0, 127.0)}


def rnd(v):
    """Half away from zero, truncated; saturated like the library; NaN gives 0."""
    if v != v:
        return 0
    r = v + 0.5 if v >= 0 else v - 0.5
    if r >= 2147483647.0:
        return 2147483647
    if r <= -2147483648.0:
        return -2147483648
    return int(r)


def xir(x0, x1, y0, y1, x):
    if x0 == x1:
        return rnd(y0)
    return rnd(y0 + (y1 - y0) * (x - x0) / (x1 - x0))


# ---- tables ----

def make_stretch_lut(kind, table, low, high, points=None, hist=None):
    L, H = int(low), int(high)
    lo, hi = min(L, H), max(L, H)
    clamp = lambda v: min(max(v, lo), hi)
    span = float(H - L)
    if kind in (1, 2):
        for i in range(256):
            table[i] = clamp(xir(0, 255, L, H, i))
        if kind == 2 and points:
            def seg(x0, y0, x1, y1):
                a, b = min(y0, y1), max(y0, y1)
                for i in range(max(x0, 0), min(x1, 255) + 1):
                    table[i] = min(max(xir(x0, x1, y0, y1, i), a), b)
            xs, ys = 0, L
            for x, y in points:
                if xs <= x:
                    seg(xs, ys, x, y)
                xs, ys = x, y
            seg(xs, ys, 255, H)
    elif kind == 3:
        table[0] = clamp(0)
        for i in range(1, 256):
            table[i] = clamp(rnd(math.log(float(i)) * span / 5.5412636 + L))
    elif kind == 4:
        for i in range(256):
            table[i] = clamp(rnd(float(i * i) * span / 65025.0 + L))
    elif kind == 7:
        for i in range(256):
            table[i] = clamp(rnd(math.sqrt(float(i)) * span / 15.9687195 + L))
    elif kind in (5, 6):
        if hist is None:
            return
        hist = [int(h) for h in hist]
        n = sum(hist)
        if n == 0:
            return
        t = [float(ndtr(6.0 * k / 255.0 - 3.0)) for k in range(256)]
        c = 0
        for i in range(256):
            c += hist[i]
            if kind == 5:
                table[i] = clamp(rnd(L + float(c) * span / float(n)))
            else:
                p = float(c) / float(n)
                a, b = 0, 255
                while True:
                    mid = (a + b) // 2
                    if p > t[mid]:
                        a = mid + 1
                    elif p < t[mid]:
                        b = mid - 1
                    else:
                        break
                    if a > b:
                        break
                table[i] = clamp(rnd(L + float((H - L) * mid) / 255.0))


def make_gamma_lut(gamma, table):
    if not math.isfinite(gamma) or gamma < 0:
        return
    for i in range(255):
        table[i] = int(255.0 * math.pow(i / 255.0, gamma))


# ---- statistics of a window (the grid's rules) ----

def general_bins(v, lo, bw):
    return np.clip((v - lo) / bw, 0.0, 255.0).astype(np.int64)


def row_histogram(grid, ignore):
    """The grid's histogram: row by row, each row over its own range, the
    bins re-binned by their centres whenever the range widens."""
    bins = np.zeros(256, np.int64)
    total, hmin, hmax = 0, 0.0, 0.0
    for row in grid:
        v = row.astype(np.float64)
        v = v[v != ignore]
        lo, hi = (float(v.min()), float(v.max())) if len(v) else (NAN_REAL64, -NAN_REAL64)
        if total == 0:
            bins[:] = 0
            hmin, hmax = lo, hi
        else:
            lo, hi = min(lo, hmin), max(hi, hmax)
        bw = (hi - lo) * (1.0 / 256)
        if total != 0 and (lo != hmin or hi != hmax):
            old = bins.copy()
            bins[:] = 0
            old_w = (hmax - hmin) * (1.0 / 256)
            for i in range(256):
                if old[i]:
                    b = int(general_bins(np.array([hmin + (i + 0.5) * old_w]), lo, bw)[0]) if bw > 0 else 0
                    bins[b] += old[i]
            hmin, hmax = lo, hi
        if len(v):
            if lo == hi:
                bins[0] += len(v)
            else:
                np.add.at(bins, general_bins(v, lo, bw), 1)
            total += len(v)
    return bins


def window_stats(v, dtype_code, ignore, want_hist, by_rows=False):
    grid2d = v
    v = v.astype(np.float64).ravel()
    v = v[v != ignore]
    if len(v) == 0:
        return None
    mn, mx = float(v.min()), float(v.max())
    mean = float(v.mean())
    sd = float(v.std(ddof=1)) if len(v) > 1 else 0.0
    hist = None
    if want_hist:
        if dtype_code in SPAN8:
            base = -SPAN8[dtype_code][0]
            hist = np.bincount((np.trunc(v) + base).astype(np.int64), minlength=256)[:256]
        elif by_rows:
            hist = row_histogram(grid2d, ignore)
        else:
            if mn == mx:
                hist = np.zeros(256, np.int64)
                hist[0] = len(v)
            else:
                bw = (mx - mn) * (1.0 / 256)
                q = np.clip((v - mn) / bw, 0.0, 255.0).astype(np.int64)
                hist = np.bincount(q, minlength=256)[:256]
    return dict(n=len(v), min=mn, max=mx, mean=mean, sd=sd, hist=hist)


def stretch_range(bins, share, dev, dmin, dmax, mean, sd):
    L, H = 0.0, 255.0
    if bins is not None:
        bins = [int(b) for b in bins]
        total = sum(bins[1:255])
        half = total // 2
        m, run = 1, 0
        while m <= 254:
            run += bins[m]
            if run >= half:
                break
            m += 1
        m = min(m, 254)
        low_sum = sum(bins[1:m])
        high_sum = sum(bins[m + 1:255])
        if low_sum > 0:
            run, prev = 0, 0.0
            for k in range(m - 1, 0, -1):
                run += bins[k]
                f = float(run) / float(low_sum)
                if f >= share:
                    L = k + (f - share) / (f - prev)
                    break
                prev = f
        if high_sum > 0:
            run, prev = 0, 0.0
            for k in range(m + 1, 255):
                run += bins[k]
                f = float(run) / float(high_sum)
                if f >= share:
                    H = k - (f - share) / (f - prev)
                    break
                prev = f
    lo = L / 255 * (dmax - dmin) + dmin
    if mean - dev * sd > lo:
        lo = mean - dev * sd
    hi = H / 255 * (dmax - dmin) + dmin
    if mean + dev * sd < hi:
        hi = mean + dev * sd
    return lo, hi


# ---- the render ----

def typed_nodata(nd, code):
    if code in (9,):
        return np.float32(nd)
    if code == 10:
        return np.float64(nd)
    t = math.trunc(nd)
    return np.array([t & 0xFFFFFFFFFFFFFFFF], np.uint64).astype(DTYPES[code])[0]


def cut_value(v, code, lo, hi):
    """s for every sample of v (float64 array of the samples)."""
    if code in (1, 2, 3, 4):
        base = {1: 0, 2: -128, 3: 0, 4: -32768}[code]
        n = 256 if code in (1, 2) else 65536
        idx = np.arange(n, dtype=np.float64) + base
        ident = (code == 1 and lo == 0.0 and hi == 255.0) or (code == 2 and lo == -128.0 and hi == 127.0)
        if ident:
            table = np.arange(n) % 256
        else:
            table = cut_computed(idx, lo, hi)
        return table[(v - base).astype(np.int64)]
    return cut_computed(v, lo, hi)


def cut_computed(v, lo, hi):
    with np.errstate(all="ignore"):
        scale = np.float64(255.0) / np.float64(hi - lo)
        offset = -scale * lo
        s = np.clip(v * scale + offset, 0.0, 255.0)
    s = np.where(np.isfinite(s), s, 0.0).astype(np.int64)
    s = np.where((v > hi) | (lo == hi), 255, s)
    s = np.where(v < lo, 0, s)
    return s


def bc_table(u, bright, chb, factor):
    g = (chb + bright + u - 128).astype(np.float64) * factor + 128.0
    return np.clip(g, 0.0, 255.0).astype(np.int64)


def render(p, folder):
    W, H = p["width"], p["height"]
    x0, y0, x1, y1 = p["window"]
    out = np.fromfile(folder + "/" + p["initial"], dtype=np.uint8).reshape(H, W, 4).copy()
    mode = p["mode"]
    bright = p.get("brightness", 0)
    contrast = max(-127, min(127, p.get("contrast", 0)))
    factor = 256.0 / (256.0 - contrast) if contrast >= 0 else (contrast + 256.0) / 256.0
    opacity = p.get("opacity", 255)
    blend = opacity < 255
    bt = None
    if blend:
        i = np.arange(256)[:, None]
        j = np.arange(256)[None, :]
        bt = (((255 - opacity) * i + opacity * j) >> 8).astype(np.uint8)
    key = p.get("key")
    bil = p.get("bilinear", False)
    palette = np.array(p.get("palette", [list(range(256))] * 3), dtype=np.int64)
    channels = p["channels"]
    # The band set last decides the switch: the test sets them in order.
    last = [ch for ch in channels if ch]
    has_nd = last[-1].get("nodata") is not None if last else False
    if opacity == 0:
        return out
    nch = 1 if mode in (0, 2) else 3
    for k in range(nch):
        ch = channels[k]
        if not ch:
            continue
        code, cols, rows = ch["type"], ch["cols"], ch["rows"]
        ulx, uly, psx, psy = ch["ulx"], ch["uly"], ch["psx"], ch["psy"]
        nbytes = 3 if code == 23 else 1
        data = np.fromfile(folder + "/" + ch["file"], dtype=DTYPES[code])
        data = data.reshape(rows, cols, nbytes) if nbytes > 1 else data.reshape(rows, cols)
        nd = ch.get("nodata")
        ndv = nd if nd is not None else NAN_REAL64
        ex0, ex1, ey0, ey1 = ulx, ulx + psx * cols, uly - psy * rows, uly
        if not (ex0 <= x1 and x0 <= ex1 and ey0 <= y1 and y0 <= ey1):
            continue
        c0 = rnd((x0 - ulx) / psx)
        c1 = rnd((x1 - ulx) / psx)
        r0 = rnd((uly - y1) / psy)
        r1 = rnd((uly - y0) / psy)
        c0, c1, r0, r1 = max(c0, 0), min(c1, cols - 1), max(r0, 0), min(r1, rows - 1)
        if c0 > c1 or r0 > r1:
            continue
        rx0, rx1 = ulx + psx * c0, ulx + psx * (c1 + 1)
        ry0, ry1 = uly - psy * (r1 + 1), uly - psy * r0
        grid = data[r0:r1 + 1, c0:c1 + 1]
        gr, gc = grid.shape[0], grid.shape[1]
        # cut and tables
        lut = np.arange(256, dtype=np.int64)
        if mode != 2:
            method = ch.get("range", 1)
            ws = ch.get("window_stats", 0)
            lo, hi = ch.get("cut", [-1.7e308, 1.7e308])
            span = SPAN8.get(code)
            st = None
            if ws == 1:
                wc0 = max(xir(rx0, rx1, 0, gc, x0), 0)
                wc1 = min(xir(rx0, rx1, 0, gc, x1), gc - 1)
                wr0 = max(xir(ry1, ry0, 0, gr, y1), 0)
                wr1 = min(xir(ry1, ry0, 0, gr, y0), gr - 1)
                sr0, sc0 = min(wr0, gr - 1), min(wc0, gc - 1)
                sub = grid[sr0:min(max(wr1, wr0), gr - 1) + 1, sc0:min(max(wc1, wc0), gc - 1) + 1]
                st = window_stats(sub, code, ndv, True)
                sub_h = grid[wr0:wr1 + 1, wc0:wc1 + 1] if (wr0 <= wr1 and wc0 <= wc1) else grid
                hst = window_stats(sub_h, code, ndv, True, by_rows=True)
                st["hist"] = hst["hist"]
            else:
                st = window_stats(data, code, ndv, True)
            sl, sh = span if span else (st["min"], st["max"])
            auto = None
            if ws != 0 or method != 0:
                if method in (0, 1):
                    auto = (st["min"], st["max"]) if (ws != 0 or method == 1) else None
                elif method == 2:
                    auto = stretch_range(st["hist"], 0.98, 3, sl, sh, st["mean"], st["sd"])
                elif method == 3:
                    auto = stretch_range(st["hist"], 0.95, 2, sl, sh, st["mean"], st["sd"])
            if auto is not None:
                lo, hi = auto
                if lo > hi:
                    lo, hi = 0.0, 255.0
            if "QOV_REF_DEBUG" in __import__("os").environ:
                print("cut", repr(lo), repr(hi), st["min"], st["max"], st["mean"], st["sd"], file=sys.stderr)
            stype = ch.get("stretch", 1)
            low, high = ch.get("out", [0, 255])
            tbl = list(range(256))
            if stype == 2:
                make_stretch_lut(2, tbl, low, high, ch.get("points"))
            elif stype == 8:
                make_gamma_lut(ch.get("gamma", 1.0), tbl)
            elif stype in (5, 6):
                mn, mx = span if span else (st["min"], st["max"])
                if mn != mx:
                    b0 = max(xir(mn, mx, 0, 255, lo), 0)
                    b1 = min(xir(mn, mx, 0, 255, hi), 255)
                    if b0 < b1:
                        src = st["hist"]
                        if b0 == 0 and b1 == 255:
                            make_stretch_lut(stype, tbl, low, high, None, src)
                        else:
                            spread = [0] * 256
                            for i in range(b0, b1 + 1):
                                spread[xir(b0, b1, 0, 255, i)] = int(src[i])
                            make_stretch_lut(stype, tbl, low, high, None, spread)
            else:
                make_stretch_lut(stype, tbl, low, high)
            lut = np.array(tbl, dtype=np.int64)
        # row maps
        dx = (x1 - x0) / W
        dy = (y1 - y0) / H
        colmap = []
        x = x0 + (dx / 2 if bil else 0.0)  # bilinear samples pixel centres
        for i in range(W):
            v = 0.0 if rx1 == rx0 else gc * (x - rx0) / (rx1 - rx0)
            colmap.append(v if 0.0 <= v < gc else -999.0)
            x += dx
        rowmap = []
        y = y0 + (dy / 2 if bil else dy)  # nearest: the top edge of each output row
        for j in range(H):
            v = float(gr) if ry1 == ry0 else gr - gr * (y - ry0) / (ry1 - ry0)
            rowmap.append(v if 0.0 <= v < gr else -999.0)
            y += dy
        colmap = np.array(colmap)
        rowmap = np.array(rowmap)
        chb = ch.get("channel_brightness", 0)

        def split(pos, n):
            q = pos - 0.5
            i0 = np.where(q < 0, 0, np.trunc(np.maximum(q, 0))).astype(np.int64)
            i1 = np.where(i0 + 1 < n, i0 + 1, i0)
            f = np.where(q < 0, 0.0, q - i0)
            return i0, i1, f

        okc = colmap >= 0
        okr = rowmap >= 0
        jj = np.nonzero(okr)[0]
        ii = np.nonzero(okc)[0]
        if len(jj) == 0 or len(ii) == 0:
            continue
        if not bil:
            rr = np.trunc(rowmap[jj]).astype(np.int64)
            cc = np.trunc(colmap[ii]).astype(np.int64)
            samp = grid[rr][:, cc]
        else:
            r0_, r1_, fy = split(rowmap[jj], gr)
            c0_, c1_, fx = split(colmap[ii], gc)
            fx = fx[None, :]
            fy = fy[:, None]
            if nbytes > 1:
                fx = fx[..., None]
                fy = fy[..., None]
            A = grid[r0_][:, c0_].astype(np.float64)
            B = grid[r0_][:, c1_].astype(np.float64)
            C = grid[r1_][:, c0_].astype(np.float64)
            D = grid[r1_][:, c1_].astype(np.float64)
            v = A + (B - A) * fx + (C - A) * fy + (D - B - C + A) * fx * fy
            if code in (9,):
                samp = v.astype(np.float32)
            elif code == 10:
                samp = v
            else:
                samp = np.trunc(v).astype(DTYPES[code])
        region = out[np.ix_(jj, ii)]
        if mode == 2:
            b = samp.astype(np.int64)
            if nbytes == 1:
                b = np.stack([b, b, b], axis=-1)
            keep = np.ones(b.shape[:2], bool)
            if has_nd:
                keep &= (65536 * b[..., 0] + 256 * b[..., 1] + b[..., 2]) != math.trunc(ndv)
            newb = np.stack([bc_table(b[..., q], bright, channels[0].get("cb", [0, 0, 0])[q], factor)
                             for q in range(3)], axis=-1)
            write = [0, 1, 2]
            vals = newb
        else:
            sv = samp.astype(np.float64)
            keep = np.ones(sv.shape, bool)
            if code in (9, 10):
                keep &= ~np.isnan(sv)
            if has_nd:
                keep &= samp != typed_nodata(ndv, code)
            if lo != lo or hi != hi or (lo == -1.7e308 and hi == 1.7e308):
                continue
            s = cut_value(np.where(keep, sv, 0.0), code, lo, hi)
            u = lut[s]
            g = bc_table(u, bright, chb, factor)
            if mode == 0:
                vals = np.stack([palette[q][g] for q in range(3)], axis=-1)
                write = [0, 1, 2]
            else:
                vals = g[..., None]
                write = [k]
        for n, byte in enumerate(write):
            old = region[..., byte].astype(np.int64)
            new = vals[..., n]
            nb = bt[old, new] if blend else new
            region[..., byte] = np.where(keep, nb, region[..., byte])
        region[..., 3] = np.where(keep, 255, region[..., 3])
        if key is not None and (mode in (0, 2) or k == 2):
            kv = region[..., 0].astype(np.int64) | (region[..., 1].astype(np.int64) << 8) | \
                (region[..., 2].astype(np.int64) << 16)
            region[..., 3] = np.where(keep & (kv == key[0]), key[1], region[..., 3])
        out[np.ix_(jj, ii)] = region
    # B, G, R, A to R, G, B with alpha 255
    rgba = out[..., [2, 1, 0, 3]].copy()
    rgba[..., 3] = 255
    return rgba


def main():
    cmd, params, dest = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(params) as f:
        p = json.load(f)
    folder = params.rsplit("/", 1)[0]
    if cmd == "lut":
        t = list(p.get("start", range(256)))
        if p["type"] == 8:
            make_gamma_lut(p["gamma"], t)
        else:
            make_stretch_lut(p["type"], t, p["low"], p["high"], p.get("points"), p.get("hist"))
        np.array(t, np.uint8).tofile(dest)
    else:
        render(p, folder).astype(np.uint8).tofile(dest)


if __name__ == "__main__":
    main()
