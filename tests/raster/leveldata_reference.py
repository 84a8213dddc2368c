#!/usr/bin/python3
"""numpy references of the resampled band and of the level-data writer.

Usage: leveldata_reference.py <command> <input.bin> <output.bin> <key=value ...>;
input and output are raw float64 arrays, row-major.

  resize : input = the source image at level LS (LROWS x LCOLS). Keys: the
           source's full-resolution geometry SCOLS SROWS SULX SULY SPSX SPSY,
           LS, the band's set-up (KIND=size with X1 Y1 W H, or KIND=window
           with X0 X1 Y0 Y1 PSX PSY), the read (LEVEL RX0 RX1 RY0 RY1),
           METHOD (0 nearest, 1 bilinear), FILL, TYPE (data-type code).
           Output = H, W, then the H x W values.
  writer : input = a source image (SROWS x SCOLS), no georeference. Keys
           SCOLS SROWS TYPE. Output = the half-size image the writer stores:
           strips of 200 rows of a bilinear resize at half size.
  mean2  : input = an image (ROWS x COLS). Keys ROWS COLS TYPE. Output = the
           2 x 2 means (a lone row or column averages what it has).

The per-pixel map is the band's: row position by a linear interpolation
between the world y of the read window's last and first source rows, column
position proportional to the world x across the window. Positions whose
truncation lies outside the grid keep the fill value; bilinear repeats the
edge cells beyond the edges. Stored values are clipped to the type's range
and truncated (integer types) or rounded to float32 (REAL32).
"""
import math
import sys

import numpy as np

RANGES = {1: (0, 255), 2: (-128, 127), 3: (0, 65535), 4: (-32768, 32767),
          5: (0, 4294967295), 6: (-2147483648, 2147483647)}


def store(values, code):
    if code in RANGES:
        lo, hi = RANGES[code]
        return np.trunc(np.clip(values, lo, hi))
    if code == 9:
        return values.astype(np.float32).astype(np.float64)
    return values


def lerp(a, b, fa, fb, v):
    return fa if a == b else fa + (fb - fa) * (v - a) / (b - a)


def sample(grid, fy, fx, method, fill):
    rows, cols = grid.shape
    yy, xx = np.meshgrid(fy, fx, indexing="ij")
    inside = (yy > -1.0) & (yy < rows) & (xx > -1.0) & (xx < cols)
    r = np.where(inside, np.trunc(yy), 0).astype(np.int64)
    c = np.where(inside, np.trunc(xx), 0).astype(np.int64)
    if method == 0:
        v = grid[r, c]
    else:
        dy, dx = yy - r, xx - c
        r1, c1 = np.clip(r + 1, 0, rows - 1), np.clip(c + 1, 0, cols - 1)
        r0, c0 = np.clip(r, 0, rows - 1), np.clip(c, 0, cols - 1)
        s0, s1, s2, s3 = grid[r0, c0], grid[r1, c0], grid[r0, c1], grid[r1, c1]
        # The same algebraic form as the library's, so that truncation into an
        # integer type meets the same double.
        v = s0 + (s2 - s0) * dx + (s1 - s0) * dy + (s0 - s2 - s1 + s3) * dx * dy
    return np.where(inside, v, fill)


def resize(level_image, src, ls, band, level, rx0, rx1, ry0, ry1, method, fill, code):
    """One read of the resampled band, following its window and map rules."""
    scols, srows, sulx, suly, spsx, spsy = src
    ulx, uly, psx, psy = band
    s = float(1 << level)
    px, py = s * psx, s * psy
    wx0, wx1 = ulx + psx * rx0, ulx + psx * (rx1 + 1.0)
    bottom, top = uly - psy * (ry1 + 1.0), uly - psy * ry0
    if level == 0:
        w, h = rx1 - rx0 + 1, ry1 - ry0 + 1
    else:
        w, h = math.trunc((wx1 - wx0) / px), math.trunc((top - bottom) / py)
    out = np.full((h, w), float(fill))
    c0, c1 = (wx0 - sulx) / spsx, (wx1 - sulx) / spsx
    r0, r1 = (suly - bottom) / spsy, (suly - top) / spsy
    sx0, sx1 = math.trunc(c0 + 0.5), math.trunc(c1 + 0.5)
    sy0, sy1 = math.trunc(r1 + 0.5), math.trunc(r0 + 0.5)
    m = 16 << ls
    sx0, sy0 = max(sx0 - m, 0), max(sy0 - m, 0)
    sx1, sy1 = min(sx1 + m, scols - 1), min(sy1 + m, srows - 1)
    if sx0 > sx1 or sy0 > sy1:
        return store(out, code)
    X0, X1 = sulx + spsx * sx0, sulx + spsx * sx1
    Y0, Y1 = suly - spsy * sy0, suly - spsy * sy1
    grid = level_image[sy0 >> ls:(sy1 >> ls) + 1, sx0 >> ls:(sx1 >> ls) + 1]
    rows, cols = grid.shape
    fy = np.array([lerp(Y1, Y0, rows - 1, 0, top - i * py) for i in range(h)])
    fx = np.array([0.0 if X1 == X0 else (cols - 1) * (wx0 + j * px - X0) / (X1 - X0) for j in range(w)])
    return store(sample(grid, fy, fx, method, fill), code)


def band_geometry(kw, src):
    scols, srows, sulx, suly, spsx, spsy = src
    if kw["KIND"] == "size":
        x1, y1, w, h = (int(kw[k]) for k in ("X1", "Y1", "W", "H"))
        minx, maxx = sulx, sulx + spsx * (x1 + 1.0)
        top, bottom = suly, suly - spsy * (y1 + 1.0)
        return minx, top, (maxx - minx) / w, (top - bottom) / h
    x0, y0 = int(kw["X0"]), int(kw["Y0"])
    return sulx + spsx * x0, suly - spsy * y0, float(kw["PSX"]), float(kw["PSY"])


def main():
    cmd, src_path, dst_path = sys.argv[1], sys.argv[2], sys.argv[3]
    kw = dict(a.split("=", 1) for a in sys.argv[4:])
    data = np.fromfile(src_path, dtype=np.float64)
    code = int(kw["TYPE"])
    if cmd == "resize":
        src = (int(kw["SCOLS"]), int(kw["SROWS"]), float(kw["SULX"]), float(kw["SULY"]),
               float(kw["SPSX"]), float(kw["SPSY"]))
        img = data.reshape(int(kw["LROWS"]), int(kw["LCOLS"]))
        out = resize(img, src, int(kw["LS"]), band_geometry(kw, src), int(kw["LEVEL"]), int(kw["RX0"]),
                     int(kw["RX1"]), int(kw["RY0"]), int(kw["RY1"]), int(kw["METHOD"]), float(kw["FILL"]), code)
        result = np.concatenate([[out.shape[0], out.shape[1]], out.ravel()])
    elif cmd == "writer":
        cols, rows = int(kw["SCOLS"]), int(kw["SROWS"])
        img = data.reshape(rows, cols)
        src = (cols, rows, 0.0, 1.0, 1.0 / cols, 1.0 / rows)
        w, h = cols >> 1, rows >> 1
        band = band_geometry({"KIND": "size", "X1": cols - 1, "Y1": rows - 1, "W": w, "H": h}, src)
        strips = [resize(img, src, 0, band, 0, 0, w - 1, y, min(y + 199, h - 1), 1, 0.0, code)
                  for y in range(0, h, 200)]
        result = np.vstack(strips)
    elif cmd == "mean2":
        rows, cols = int(kw["ROWS"]), int(kw["COLS"])
        img = data.reshape(rows, cols)
        out = np.empty(((rows + 1) // 2, (cols + 1) // 2))
        for r in range(out.shape[0]):
            for c in range(out.shape[1]):
                out[r, c] = img[2 * r:2 * r + 2, 2 * c:2 * c + 2].mean()
        result = store(out, code)
    else:
        sys.exit("unknown command " + cmd)
    np.asarray(result, dtype=np.float64).tofile(dst_path)


if __name__ == "__main__":
    main()
