#!/usr/bin/env python3
"""Reference answers of scipy and shapely for the computational-geometry tests.

  cg_reference.py delaunay FILE   FILE: one "x y" per line. Prints one line
                                  "T a b c n0 n1 n2" per scipy.spatial.Delaunay
                                  simplex (n: neighbour simplices, -1 on the
                                  hull), then "H v" per scipy.spatial.ConvexHull
                                  vertex.
  cg_reference.py area FILE       FILE: blocks "P n" followed by n "x y" lines.
                                  Prints each shapely Polygon area (repr).
"""
import sys


def read_points(lines):
    return [tuple(float(t) for t in ln.split()) for ln in lines if ln.strip()]


def delaunay(path):
    import numpy as np
    from scipy.spatial import ConvexHull, Delaunay
    with open(path) as f:
        pts = np.array(read_points(f.readlines()))
    tri = Delaunay(pts)
    out = []
    for s, nb in zip(tri.simplices, tri.neighbors):
        out.append("T %d %d %d %d %d %d" % (s[0], s[1], s[2], nb[0], nb[1], nb[2]))
    for v in ConvexHull(pts).vertices:
        out.append("H %d" % v)
    print("\n".join(out))


def area(path):
    from shapely.geometry import Polygon
    with open(path) as f:
        lines = [ln for ln in f.read().splitlines() if ln.strip()]
    i = 0
    while i < len(lines):
        n = int(lines[i].split()[1])
        ring = read_points(lines[i + 1:i + 1 + n])
        print(repr(Polygon(ring).area))
        i += 1 + n


if __name__ == "__main__":
    {"delaunay": delaunay, "area": area}[sys.argv[1]](sys.argv[2])
