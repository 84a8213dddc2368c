# Seeds of xhm_header_fuzz: the hand-written header fixtures and the saver's
# output kept in seeds/xhm_header_fuzz/ (copied by scripts/fuzz itself).
# Called as: xhm_header_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, shutil, sys
src = os.path.join(sys.argv[1], 'tests/data/xhm')
for name in sorted(os.listdir(src)):
    if name.endswith('.xhm'):
        shutil.copy(os.path.join(src, name), os.path.join(sys.argv[2], 'fixture-' + name))
