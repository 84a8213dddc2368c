#!/usr/bin/python3
"""Reference results of numpy and scipy for the warp tests.

Usage: peer_reference.py <command> <input.bin> <output.bin> <args...>; input
and output are raw float64 arrays.
  correlate H W KR KC BORDER : input = source (H*W) then kernel (KR*KC);
                               output = scipy.ndimage.correlate, mode 'nearest'
                               for BORDER 1, else 'constant' with cval 0.
  dlt M                      : input = the 2M x 9 DLT rows; output = the right
                               singular vector of the smallest singular value.
  bilinear H W N             : input = grid (H*W) then N (row, col) pairs;
                               output = map_coordinates(order=1, mode='nearest').
  frame_lm N                 : input = X, Y, Z, x, y (N each) then 9 start
                               parameters (f, x0, y0, X0, Y0, Z0, omega, phi,
                               kappa); output = the frame camera fitted by
                               scipy.optimize.least_squares(method='lm').
  polyfit N DEG              : input = x then y (N each); output =
                               numpy.polynomial.polynomial.polyfit's DEG + 1
                               coefficients, then those of the exact least-
                               squares solution (rational arithmetic).
  interp N M                 : input = xp, fp (N each) then M x; output =
                               numpy.interp.
  pinv R C                   : input = an R x C matrix (row-major); output =
                               numpy.linalg.pinv of it (C x R, row-major).
"""
import sys
from fractions import Fraction

import numpy as np
from scipy import ndimage, optimize


def rotation(om, ph, ka):
    co, so, cp, sp, ck, sk = np.cos(om), np.sin(om), np.cos(ph), np.sin(ph), np.cos(ka), np.sin(ka)
    return np.array([[cp * ck, -cp * sk, sp],
                     [co * sk + so * sp * ck, co * ck - so * sp * sk, -so * cp],
                     [so * sk - co * sp * ck, so * ck + co * sp * sk, co * cp]])


def frame_residuals(p, X, Y, Z, x, y):
    f, x0, y0, X0, Y0, Z0, om, ph, ka = p
    d = np.vstack([X - X0, Y - Y0, Z - Z0])
    u, v, w = rotation(om, ph, ka) @ d
    return np.concatenate([x - (x0 - f * u / w), y - (y0 - f * v / w)])


def exact_polyfit(x, y, deg):
    """Least-squares coefficients by the normal equations in exact rationals."""
    xs = [Fraction(float(v)) for v in x]
    ys = [Fraction(float(v)) for v in y]
    n = deg + 1
    powers = [[xi ** k for k in range(2 * deg + 1)] for xi in xs]
    m = [[sum(p[i + j] for p in powers) for j in range(n)] + [sum(p[i] * yi for p, yi in zip(powers, ys))]
         for i in range(n)]
    for i in range(n):
        pivot = next(r for r in range(i, n) if m[r][i] != 0)
        m[i], m[pivot] = m[pivot], m[i]
        for r in range(n):
            if r != i and m[r][i] != 0:
                f = m[r][i] / m[i][i]
                m[r] = [a - f * b for a, b in zip(m[r], m[i])]
    return [float(m[i][n] / m[i][i]) for i in range(n)]


def main():
    cmd, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    args = [int(a) for a in sys.argv[4:]]
    data = np.fromfile(src, dtype=np.float64)
    if cmd == "correlate":
        h, w, kr, kc, border = args
        img = data[: h * w].reshape(h, w)
        ker = data[h * w : h * w + kr * kc].reshape(kr, kc)
        if border == 1:
            out = ndimage.correlate(img, ker, mode="nearest")
        else:
            out = ndimage.correlate(img, ker, mode="constant", cval=0.0)
    elif cmd == "dlt":
        (m,) = args
        _, _, vt = np.linalg.svd(data.reshape(2 * m, 9))
        out = vt[-1]
    elif cmd == "bilinear":
        h, w, n = args
        img = data[: h * w].reshape(h, w)
        pos = data[h * w : h * w + 2 * n].reshape(n, 2).T
        out = ndimage.map_coordinates(img, pos, order=1, mode="nearest")
    elif cmd == "frame_lm":
        (n,) = args
        X, Y, Z, x, y = (data[k * n : (k + 1) * n] for k in range(5))
        start = data[5 * n : 5 * n + 9]
        fit = optimize.least_squares(frame_residuals, start, args=(X, Y, Z, x, y), method="lm",
                                     xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=20000)
        out = fit.x
    elif cmd == "polyfit":
        n, deg = args
        x, y = data[:n], data[n : 2 * n]
        out = np.concatenate([np.polynomial.polynomial.polyfit(x, y, deg), exact_polyfit(x, y, deg)])
    elif cmd == "interp":
        n, m = args
        out = np.interp(data[2 * n : 2 * n + m], data[:n], data[n : 2 * n])
    elif cmd == "pinv":
        r, c = args
        out = np.linalg.pinv(data[: r * c].reshape(r, c)).ravel()
    else:
        sys.exit("unknown command " + cmd)
    np.asarray(out, dtype=np.float64).tofile(dst)


if __name__ == "__main__":
    main()
