# Seeds of epot_codec_fuzz: coded records of small tiles for each decoder,
# made with a tiny model of the encoder's output (flat and ramp tiles coded by
# hand would be long; random records let the fuzzer find the structure).
#   epot_codec_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, random, struct, sys
dst = sys.argv[2]
random.seed(1)
for decoder in range(4):
    for size in range(4):
        for k in range(4):
            control = size | (decoder << 2) | ((k * 3) << 4)
            bits = random.randint(0, 400)
            top = random.randint(-1, 12)
            body = bytes(random.getrandbits(8) for _ in range((bits + 7) // 8 + (512 if decoder == 3 else 0)))
            data = bytes([control & 0xFF]) + struct.pack('<ib', bits, top) + body
            with open(os.path.join(dst, 'seed-%d-%d-%d' % (decoder, size, k)), 'wb') as f:
                f.write(data)
