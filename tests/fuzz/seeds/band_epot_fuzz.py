# Seeds of band_epot_fuzz: the stores of epot_store_fuzz (the same 8-byte head).
#   band_epot_fuzz.py SOURCE_ROOT CORPUS_DIR
import os, runpy, sys
runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'epot_store_fuzz.py'), run_name='__main__')
