#!/usr/bin/env python3
"""L, V and T of every precomposed Hangul syllable from Unicode's canonical
decomposition (NFD): one line "code L V T" per syllable, T = 0 without a final."""
import unicodedata

for code in range(0xAC00, 0xD7A4):
    jamo = unicodedata.normalize("NFD", chr(code))
    L = ord(jamo[0]) - 0x1100
    V = ord(jamo[1]) - 0x1161
    T = ord(jamo[2]) - 0x11A7 if len(jamo) > 2 else 0
    print(code, L, V, T)
