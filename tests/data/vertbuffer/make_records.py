#!/usr/bin/env python3
"""Writes records.txt: display-list records laid out by hand from the record
tables (type codes, offsets, widths), one "name hex" line each. Run from this
folder: python3 make_records.py > records.txt"""
import struct

i32 = lambda v: struct.pack('<i', v)
u32 = lambda v: struct.pack('<I', v)
u16 = lambda v: struct.pack('<H', v)
f64 = lambda v: struct.pack('<d', v)
box = lambda *b: b''.join(f64(v) for v in b)
pt = lambda x, y, z: f64(x) + f64(y) + f64(z)

recs = []
recs.append(('begin', i32(1)))
recs.append(('end', i32(65535)))
recs.append(('pen_mode1', i32(2) + u32(0x7F0000FF)))            # 0x0000FF at alpha 0.5
recs.append(('fill_mode1', i32(3) + u32(0xFF00FF00)))           # 0x00FF00 at alpha 1
recs.append(('back_mode1_none', i32(4) + u32(0)))               # 0xFF000000 stands for no colour
recs.append(('pen_mode3', i32(2) + u32(0x80123456)))            # passed as it is
recs.append(('line_style', i32(5) + u16(0xF0F0) + b'\0\0' + i32(3) + i32(0x2000) + i32(0x200)))
recs.append(('line_width', i32(6) + f64(2.5)))
recs.append(('fill_style', i32(7) + b''.join(u32(r * 0x01010101) for r in range(32)) + i32(2)))
face = b'Courier New'.ljust(32, b'\0')
logfont = i32(0) + i32(0) + i32(0) + i32(0) + i32(400) + bytes([0, 0, 0, 1, 2, 1, 0, 0]) + face
recs.append(('text_style', i32(8) + i32(18) + logfont))
recs.append(('text_height', i32(9) + f64(7.25)))
recs.append(('line', i32(10) + pt(1, 2, 3) + pt(4, 5, 6)))
recs.append(('polyline', i32(11) + i32(2) + box(1, 2, 3, 4) + pt(1, 4, 0) + pt(3, 2, 0)))
recs.append(('points', i32(12) + i32(1) + box(5, 6, 5, 6) + pt(5, 6, 7)))
recs.append(('polygon', i32(13) + i32(3) + box(0, 0, 2, 2) + pt(0, 0, 0) + pt(2, 0, 0) + pt(2, 2, 0)))
recs.append(('text', i32(14) + pt(1, 2, 3) + i32(2) + b'AB' + b'\0'))
# A 3 x 2 24-bit picture in render mode 1: colour plane rows of 12 bytes (9
# used), then mask rows of 4 bytes (3 used), rows in the source's order.
src = [[(10, 20, 30), (40, 50, 60), (70, 80, 90)], [(11, 21, 31), (41, 51, 61), (71, 81, 91)]]
colour = b''.join(bytes(sum(src[r], ())) + b'\0\0\0' for r in range(2))
mask = b''.join(bytes([0, 0, 0, 0]) for r in range(2))
recs.append(('image_mode1', i32(15) + i32(3) + i32(2) + f64(0) + f64(2) + f64(3) + f64(0) + f64(9)
             + i32(-1) + i32(0) + colour + mask))
# The same picture in render mode 3 at opacity 0.5: BGRA, top row first.
pix3 = b''.join(bytes(p) + bytes([127]) for r in (1, 0) for p in src[r])
recs.append(('image_mode3', i32(15) + i32(3) + i32(2) + f64(0) + f64(2) + f64(3) + f64(0) + f64(9)
             + i32(-1) + i32(0) + pix3))
recs.append(('poly_fill_mode', i32(16) + i32(2)))
pp = [(0, 0), (1, 0), (1, 1), (5, 5), (6, 5), (6, 6), (5, 6)]
recs.append(('polypolygon', i32(17) + i32(2) + box(0, 0, 6, 6) + i32(3) + i32(4)
             + b''.join(pt(x, y, 0) for x, y in pp)))
recs.append(('metafile_box', i32(18) + f64(1) + f64(4) + f64(3) + f64(2) + f64(1.5) + u32(77)))
recs.append(('symbol', i32(19) + f64(10) + f64(20) + f64(2) + i32(16) + i32(8) + b'\1' + i32(3) + b'abc'
             + i32(2) + b'xy' + b'\0'))
recs.append(('ellipse', i32(20) + pt(1, 2, 3) + f64(4) + f64(5)))
for name, data in recs:
    print(name, data.hex())
