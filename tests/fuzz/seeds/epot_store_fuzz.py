# Seeds of epot_store_fuzz: small stores of every mode, made by the writers'
# formats by hand: a header of 8 control bytes, then the store bytes.
#   epot_store_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, struct, sys
dst = sys.argv[2]
def put(name, head, body):
    with open(os.path.join(dst, name), 'wb') as f:
        f.write(bytes(head) + body)
# Raw modes: 40 x 30 UINT08, tiles of 8, levels 1.
put('raw0', [39, 29, 0, 1, 1, 0, 0, 0], bytes(range(256)) * 6)
put('raw100', [39, 29, 0, 1, 1, 4, 0, 0], bytes(range(256)) * 6)
# Mode 2, 8 x 8 UINT08, tile 8, level 0: one tile record of an all-zero tile.
table = b'EBHU' + struct.pack('<i', 5)
put('wavelet', [7, 7, 0, 1, 0, 1, 0, 0], table + struct.pack('<ib', 0, -1))
# Coded table: EBHC with a short list.
put('coded', [15, 15, 0, 1, 0, 1, 0, 0], b'EBHC' + struct.pack('<ib', 6, 2) + b'\xa8' + b'\0' * 40)
# Mode 4, 8 x 8 GRAY, tile 8: four DXT blocks.
put('dxt', [7, 7, 3, 1, 0, 3, 0, 0], bytes([0xff, 0xff, 0, 0, 0x55, 0x55, 0x55, 0x55]) * 4)
