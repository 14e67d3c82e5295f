"""Text widths from the design's own TrueType files (cmap format 4 and hmtx), so the generator can size
boxes around words and check that every text fits where it is drawn. Sizes follow JUCE: a font height
is ascent + descent in pixels, and extra kerning adds that factor times the height after each glyph."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = os.path.normpath(os.path.join(HERE, "..", "..", ".deps", "fonts"))
FILES = {400: "DMSans-VariableFont_opsz,wght.ttf", 700: "DMSans-Bold.ttf"}


class Face:
    def __init__(self, path):
        with open(path, "rb") as fh:
            d = fh.read()
        n = struct.unpack(">H", d[4:6])[0]
        t = {}
        for i in range(n):
            tag, _, off, length = struct.unpack(">4sIII", d[12 + 16 * i: 28 + 16 * i])
            t[tag] = off
        head, hhea, hmtx, cmap = t[b"head"], t[b"hhea"], t[b"hmtx"], t[b"cmap"]
        self.upem = struct.unpack(">H", d[head + 18: head + 20])[0]
        asc, desc = struct.unpack(">hh", d[hhea + 4: hhea + 8])
        self.height_units = asc - desc
        nmetrics = struct.unpack(">H", d[hhea + 34: hhea + 36])[0]
        self.adv = [struct.unpack(">H", d[hmtx + 4 * i: hmtx + 4 * i + 2])[0] for i in range(nmetrics)]
        self.cmap = {}
        count = struct.unpack(">H", d[cmap + 2: cmap + 4])[0]
        for i in range(count):
            pid, eid, off = struct.unpack(">HHI", d[cmap + 4 + 8 * i: cmap + 12 + 8 * i])
            sub = cmap + off
            if struct.unpack(">H", d[sub: sub + 2])[0] == 4 and pid in (0, 3):
                self._format4(d, sub)
                break

    def _format4(self, d, sub):
        segx2 = struct.unpack(">H", d[sub + 6: sub + 8])[0]
        ends = sub + 14
        starts = ends + segx2 + 2
        deltas = starts + segx2
        ranges = deltas + segx2
        for s in range(segx2 // 2):
            end = struct.unpack(">H", d[ends + 2 * s: ends + 2 * s + 2])[0]
            start = struct.unpack(">H", d[starts + 2 * s: starts + 2 * s + 2])[0]
            delta = struct.unpack(">h", d[deltas + 2 * s: deltas + 2 * s + 2])[0]
            ro = struct.unpack(">H", d[ranges + 2 * s: ranges + 2 * s + 2])[0]
            for c in range(start, min(end, 0x2FFF) + 1):
                if ro == 0:
                    g = (c + delta) & 0xFFFF
                else:
                    p = ranges + 2 * s + ro + 2 * (c - start)
                    g = struct.unpack(">H", d[p: p + 2])[0]
                    if g:
                        g = (g + delta) & 0xFFFF
                self.cmap[c] = g

    def width(self, text, height, kerning=0.0):
        scale = height / float(self.height_units)
        total = 0.0
        for ch in text:
            g = self.cmap.get(ord(ch), 0)
            total += self.adv[min(g, len(self.adv) - 1)] * scale + kerning * height
        return total


_faces = {}


def available():
    return all(os.path.exists(os.path.join(FONTS, f)) for f in FILES.values())


def width(text, size, weight=400, letter_spacing=0):
    """Width in layout pixels of text at a font height, weight 400 or 700, layout letterSpacing units."""
    if not available():
        return len(text) * size * (0.62 if weight == 700 else 0.56) + len(text) * size * letter_spacing * 0.01
    if weight not in _faces:
        _faces[weight] = Face(os.path.join(FONTS, FILES[weight]))
    return _faces[weight].width(text, size, letter_spacing * 0.01)
