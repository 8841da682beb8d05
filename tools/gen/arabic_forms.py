#!/usr/bin/env python3
"""Prints the Arabic shaping rows of engine/text/text_output_tables.cpp: for the
letters U+0621..U+063A and U+0640..U+064A their isolated, final, initial and
medial presentation forms (Arabic Presentation Forms-B, 0 where there is
none) and their joining type, from Python's unicodedata."""
import unicodedata

RIGHT_ONLY = {0x0622, 0x0623, 0x0624, 0x0625, 0x0627, 0x0629, 0x062F, 0x0630,
              0x0631, 0x0632, 0x0648, 0x0649}
letters = list(range(0x0621, 0x063B)) + list(range(0x0640, 0x064B))
forms = {}
for cp in range(0xFE70, 0xFF00):
    d = unicodedata.decomposition(chr(cp)).split()
    if len(d) == 2 and d[0] in ("<isolated>", "<final>", "<initial>", "<medial>"):
        forms.setdefault(int(d[1], 16), {})[d[0][1:-1]] = cp
for cp in letters:
    f = forms.get(cp, {})
    if cp == 0x0640:
        iso = fin = ini = med = 0x0640
    else:
        iso, fin, ini, med = (f.get(k, 0) for k in ("isolated", "final", "initial", "medial"))
    kind = 0 if cp == 0x0621 else 1 if cp in RIGHT_ONLY else 2
    print(f"    {{0x{cp:04X}, 0x{iso:04X}, 0x{fin:04X}, 0x{ini:04X}, 0x{med:04X}, {kind}}},")
