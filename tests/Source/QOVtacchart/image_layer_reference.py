#!/usr/bin/env python3
"""numpy reference of a map view showing UINT08 lon/lat bands through an
image-process layer over the test scale's solid tiles, written from the
documented rules alone:

  screen (x right, y down) -> world (x - w/2, (h - y - 1) - h/2), turned back
  by the azimuth, times the pixel size, plus the centre -> lon, lat (lon taken
  into -180..180); the band cell under it (upper-left corner, pixel sizes);
  a cell is drawn as the composite reads band pixels for the layer's window:
  the pixel indices of the window's west and north ends rounded (a cell whose
  centre lies outside on those sides is left out), the cells holding its east
  and south ends kept; the window is tried a turn to either side as well;
  cells within a tenth of a cell of those limits are not compared; one
  band: grey v (cut 0..255, identity tables); three bands: channel k is
  byte k of B, G, R; black is keyed transparent, and off the bands the map
  shows: tile colour (40 + 37 c mod 200, 40 + 53 r mod 200, 40 + 29 (r + c)
  mod 200) of the 10-degree tile (row from -90, column from -180).

  image_layer_reference.py PARAMS.json OUT.bin -> height x width x 4 bytes,
  top row first: R, G, B and a class (0 not compared: within `margin`
  screen pixels of a cell or tile edge; 1 composite; 2 map)."""
import json
import sys

import numpy as np


def main():
    p = json.load(open(sys.argv[1]))
    W, H = p["width"], p["height"]
    cx, cy = p["center"]
    px, py = p["pixel"]
    a = p["azimuth"]
    margin = p["margin"]
    sx, sy = np.meshgrid(np.arange(W, dtype=np.float64), np.arange(H, dtype=np.float64))
    wx = sx - W / 2.0
    wy = (H - sy - 1.0) - H / 2.0
    gx = wx * np.cos(-a) - wy * np.sin(-a)
    gy = wx * np.sin(-a) + wy * np.cos(-a)
    lon = gx * px + cx
    lat = gy * py + cy
    lon = np.mod(lon + 180.0, 360.0) - 180.0

    def edge_px(f, size):
        d = np.minimum(f - np.floor(f), np.ceil(f) - f)
        return d * size / px

    out = np.zeros((H, W, 4), np.uint8)
    # The map under everything.
    fc = (lon + 180.0) / 10.0
    fr = (lat + 90.0) / 10.0
    c = np.floor(fc).astype(np.int64)
    r = np.floor(fr).astype(np.int64)
    rgb = np.stack([40 + (c * 37) % 200, 40 + (r * 53) % 200, 40 + ((r + c) * 29) % 200], axis=-1)
    ok = np.minimum(edge_px(fc, 10.0), edge_px(fr, 10.0)) >= margin
    cls = np.where(ok, 2, 0)

    bands = p["bands"]
    b0 = bands[0]
    bc = (lon - b0["ulx"]) / b0["psx"]
    br = (b0["uly"] - lat) / b0["psy"]
    col = np.floor(bc).astype(np.int64)
    row = np.floor(br).astype(np.int64)
    inside = (col >= 0) & (col < b0["cols"]) & (row >= 0) & (row < b0["rows"])
    near = np.minimum(edge_px(bc, b0["psx"]), edge_px(br, b0["psy"])) < margin
    near &= (col >= -1) & (col <= b0["cols"]) & (row >= -1) & (row <= b0["rows"])
    wx0, wy0, wx1, wy1 = p["window"]
    tol = 0.1 * b0["psx"]
    clon = b0["ulx"] + (col + 0.5) * b0["psx"]
    clat = b0["uly"] - (row + 0.5) * b0["psy"]
    in_x = np.zeros(clon.shape, bool)
    edge_x = np.zeros(clon.shape, bool)
    for shift in (-360.0, 0.0, 360.0):
        x = clon + shift
        west = x - 0.5 * b0["psx"]
        in_x |= (x > wx0 + tol) & (west < wx1 - tol)
        edge_x |= (np.abs(x - wx0) <= tol) | (np.abs(west - wx1) <= tol)
    north = clat + 0.5 * b0["psy"]
    in_y = (clat < wy1 - tol) & (north > wy0 + tol)
    edge_y = (np.abs(clat - wy1) <= tol) | (np.abs(north - wy0) <= tol)
    near |= inside & (edge_x | edge_y)
    inside &= in_x & in_y
    cc = np.clip(col, 0, b0["cols"] - 1)
    rr = np.clip(row, 0, b0["rows"] - 1)
    vals = []
    for b in bands:
        v = np.fromfile(b["file"], dtype=np.uint8).reshape(b["rows"], b["cols"])
        vals.append(v[rr, cc].astype(np.int64))
    if len(vals) == 1:
        comp = np.stack([vals[0]] * 3, axis=-1)
    else:
        comp = np.stack([vals[2], vals[1], vals[0]], axis=-1)  # bytes B, G, R
    shown = inside & (comp.sum(axis=-1) > 0)
    rgb = np.where(shown[..., None], comp, rgb)
    cls = np.where(shown & ok, 1, cls)
    cls = np.where(near, 0, cls)
    out[..., :3] = rgb
    out[..., 3] = cls
    out.tofile(sys.argv[2])


if __name__ == "__main__":
    main()
