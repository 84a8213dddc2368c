# Seeds of demo_dataset_fuzz: header documents of one and two UINT08 bands in
# lon/lat, each followed by a data file long enough for its stores (two bytes
# of header length first, as the target splits its input).
# Called as: demo_dataset_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, struct, sys

def band(nx, ny, tile, level, ulx, uly, ps):
    return ('<XRS_TAG_BAND><XRS_TAG_BAND_NX>%d</XRS_TAG_BAND_NX><XRS_TAG_BAND_NY>%d</XRS_TAG_BAND_NY>'
            '<XRS_TAG_BAND_LEVEL>%d</XRS_TAG_BAND_LEVEL><XRS_TAG_BAND_DATATYPE>UINT08</XRS_TAG_BAND_DATATYPE>'
            '<XRS_TAG_BAND_TILEX>%d</XRS_TAG_BAND_TILEX><XRS_TAG_BAND_TILEY>%d</XRS_TAG_BAND_TILEY>'
            '<XRS_TAG_BAND_MIN>0</XRS_TAG_BAND_MIN><XRS_TAG_BAND_MAX>255</XRS_TAG_BAND_MAX>'
            '<XRS_TAG_BAND_NAME>earth green</XRS_TAG_BAND_NAME>'
            '<XRS_TAG_BAND_COMPRESSION>XEPOT_CM_TIP</XRS_TAG_BAND_COMPRESSION>'
            '<XRS_TAG_BAND_ULX>%r</XRS_TAG_BAND_ULX><XRS_TAG_BAND_ULY>%r</XRS_TAG_BAND_ULY>'
            '<XRS_TAG_BAND_XPIXELSIZE>%r</XRS_TAG_BAND_XPIXELSIZE><XRS_TAG_BAND_YPIXELSIZE>%r</XRS_TAG_BAND_YPIXELSIZE>'
            '</XRS_TAG_BAND>') % (nx, ny, level, tile, tile, ulx, uly, ps, ps)

def doc(*bands):
    return ('<?xml version="1.0" encoding="UTF-8"?><TMR_XDM><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR>'
            '<XRS_TAG_VERSION>2</XRS_TAG_VERSION>' + ''.join(bands) + '</TMR_XDM>').encode()

cases = {
    'one-16': (doc(band(16, 16, 16, 0, 61.875, 67.5, 0.17578125)), 256),
    'one-64-level': (doc(band(64, 64, 32, 1, 100.0, 10.0, 0.5)), 8192),
    'two-bands': (doc(band(32, 16, 16, 0, 0.0, 0.0, 1.0), band(32, 16, 16, 0, 0.0, 0.0, 1.0)), 2048),
    'cut-short': (doc(band(16, 16, 16, 0, 0.0, 16.0, 1.0)), 100),
}
for name, (header, n) in cases.items():
    data = bytes((i * 7 + i // 16) % 256 for i in range(n))
    with open(os.path.join(sys.argv[2], 'seed-' + name), 'wb') as f:
        f.write(struct.pack('<H', len(header)) + header + data)
