#!/usr/bin/python3
"""A reference of the tile codec's wavelet records, written from the coding
rules alone (integer lifting with low-band doubling, the coarse-to-fine scan
order, the run-length bit-plane coder), independent of the library.

Usage: wavelet_reference.py IN OUT
  IN : text, one tile per line: "n s0 s1 ... s(n*n-1)" (samples already
       widened to int32, row-major)
  OUT: text, one line per tile: "B P hex", the bit count, the top plane and
       the stream's bytes (bits after B - 1 in the last byte are zero)
       wavelet_reference.py store OUT
  OUT: the mode-2 store of picture() (32 x 32 UINT08, tiles of 16, one
       coarser level) with a plain ("EBHU") tile size table: the fixture
       tests/data/pyramid/mode2_32x32_t16.epot.
"""
import sys


def half(s):
    """s/2 rounded, halves away from zero."""
    return (abs(s) + 1) // 2 * (1 if s >= 0 else -1)


def quarter(s):
    """s/4 rounded, halves away from zero."""
    return (abs(s) + 2) // 4 * (1 if s >= 0 else -1)


def forward_step(x):
    m = len(x)
    b = x[m - 1]
    for i in range(1, m - 2, 2):
        x[i] -= half(x[i - 1] + x[i + 1])
    x[m - 1] = 0
    for i in range(2, m, 2):
        x[i] += quarter(x[i - 1] + x[i + 1])
    x[m - 1] = x[m - 2] - b
    x[m - 2] = b
    return x[0::2] + x[1::2]


def forward(plane, n, double_low=True):
    levels = n.bit_length() - 1
    for level in range(levels):
        m = n >> level
        h = m // 2
        for r in range(m):
            plane[r * n:r * n + m] = forward_step(plane[r * n:r * n + m])
        for c in range(m):
            col = forward_step([plane[r * n + c] for r in range(m)])
            for r in range(m):
                plane[r * n + c] = col[r]
        if double_low:
            for r in range(h):
                for c in range(h):
                    plane[r * n + c] *= 2


def scan_order(n):
    levels = n.bit_length() - 1
    order = [0]
    for k in range(levels):
        s = 1 << k
        for top, left in ((0, s), (s, 0), (s, s)):
            for r in range(top, top + s, 2) if s > 1 else [top]:
                for c in range(left, left + s, 2) if s > 1 else [left]:
                    if s == 1:
                        order.append(r * n + c)
                    else:
                        order += [r * n + c, r * n + c + 1, (r + 1) * n + c, (r + 1) * n + c + 1]
    return order


def run_code(bits, r):
    for d in bin(r)[3:]:
        bits += [0, int(d)]


def encode(coeffs, order):
    candidates = list(order)
    significant = []
    m = max((abs(coeffs[i]) for i in candidates), default=0)
    top = m.bit_length() - 1  # -1 for 0
    bits = []
    for p in range(top, -1, -1):
        t = 1 << p
        before = len(significant)
        run = 1
        left = []
        for i in candidates:
            if abs(coeffs[i]) < t:
                run += 1
                left.append(i)
            else:
                run_code(bits, run)
                bits += [1, 0 if coeffs[i] >= 0 else 1]
                significant.append(i)
                run = 1
        run_code(bits, run)
        bits += [1, 0]
        candidates = left
        for i in significant[:before]:
            bits.append((abs(coeffs[i]) >> p) & 1)
    data = bytearray((len(bits) + 7) // 8)
    for k, bit in enumerate(bits):
        if bit:
            data[k // 8] |= 0x80 >> (k % 8)
    return len(bits), top, bytes(data)


def record(samples, n):
    plane = list(samples)
    forward(plane, n)
    b, top, data = encode(plane, scan_order(n))
    return b.to_bytes(4, "little", signed=True) + top.to_bytes(1, "little", signed=True) + data


def picture(x, y):
    return (7 * x + 13 * y + (x * y) % 11) & 255


def store():
    side, tw = 32, 16
    image = [picture(x, y) for y in range(side) for x in range(side)]
    records = []
    low = [0] * (16 * 16)
    for r in range(side // tw):
        for c in range(side // tw):
            tile = [image[(r * tw + y) * side + c * tw + x] for y in range(tw) for x in range(tw)]
            records.append(record(tile, tw))
            # The next level: the low band of one level without doubling, as UINT08.
            plane = list(tile)
            m, h = tw, tw // 2
            for row in range(m):
                plane[row * tw:row * tw + m] = forward_step(plane[row * tw:row * tw + m])
            for col in range(m):
                v = forward_step([plane[row * tw + col] for row in range(m)])
                for row in range(m):
                    plane[row * tw + col] = v[row]
            for y in range(h):
                for x in range(h):
                    low[(r * h + y) * 16 + c * h + x] = min(255, max(0, plane[y * tw + x]))
    records.append(record(low, tw))
    table = b"EBHU" + b"".join(len(rec).to_bytes(4, "little") for rec in records)
    return table + b"".join(records)


def main():
    if sys.argv[1] == "store":
        with open(sys.argv[2], "wb") as f:
            f.write(store())
        return
    src, dst = sys.argv[1], sys.argv[2]
    out = []
    with open(src) as f:
        for line in f:
            values = [int(v) for v in line.split()]
            if not values:
                continue
            n, plane = values[0], values[1:]
            assert len(plane) == n * n
            forward(plane, n)
            b, top, data = encode(plane, scan_order(n))
            out.append("%d %d %s" % (b, top, data.hex()))
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
