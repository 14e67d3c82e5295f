#!/usr/bin/env python3
"""Writes the factory presets under resources/presets/ in the preset file format.

The presets are the project's own demonstration material. Run from the repository root:
    python3 tools/factory-presets.py
Times are milliseconds at each clip's tempo (120 BPM: a beat is 500 ms).
"""
import os
from xml.sax.saxutils import quoteattr

BEAT = 500.0

DEFAULTS = [
    ("modOctaveBase", 48), ("transpose1", 0), ("transpose2", 0), ("speed1Idx", 4), ("speed2Idx", 4),
    ("repeat1Rate", 2), ("repeat2Rate", 2), ("invert1Dir", 0), ("invert2Dir", 1), ("stepChordAware", 1),
    ("inputQuantNote", 4), ("inputQuantFeel", 0), ("inputQuantAmount", 100), ("launchQuantNote", 4),
    ("launchQuantFeel", 0), ("inputQuantPower", 0), ("launchQuantPower", 0), ("loopEnabled", 0),
    ("loopLengthIdx", -1), ("keyboardInteraction", 2), ("cascadeEnabled", 1), ("triggerMode", 1),
    ("liveResample", 0), ("velModSource", 1), ("velControlPower", 1), ("velControlAmount", 50),
    ("monoMode", 0), ("legato", 0), ("focusedLayer", 0), ("visibleLayers", 1),
    ("layerDry0", 0), ("layerDry1", 0), ("layerDry2", 0),
    ("layerKeysnap0", 1), ("layerKeysnap1", 1), ("layerKeysnap2", 1),
    ("keySnapStart", 24), ("keySnapEnd", 107), ("keySnapScale", "000000000000"),
]


def fmt(x):
    """A double as the processor writes it: a whole number keeps one decimal."""
    x = float(x)
    return "%.1f" % x if x == int(x) else repr(x)


def clip(notes, length_ms, channel=1):
    """notes: (start_ms, pitch, velocity, duration_ms). Returns (events, tail) of a key sequence."""
    points = []
    for start, pitch, vel, dur in notes:
        points.append((start, 1, pitch, vel))
        points.append((start + dur, 0, pitch, 0))
    # Note-offs before note-ons at the same time, so repeated notes never overlap.
    points.sort(key=lambda p: (p[0], p[1]))
    events, t = [], 0.0
    for time, on, pitch, vel in points:
        events.append((pitch, vel, channel, on, time - t))
        t = time
    return events, max(length_ms - t, 0.0)


def keys_xml(tag, keys, indent):
    pad = "  " * indent
    if not keys:
        return "%s<%s/>\r\n" % (pad, tag)
    out = "%s<%s>\r\n" % (pad, tag)
    for key in sorted(keys):
        (events, tail), bpm = keys[key]
        attrs = 'key="%d" bpm="%s"' % (key, fmt(bpm))
        if tail > 0:
            attrs += ' tail="%s"' % fmt(tail)
        out += "%s  <Key %s>\r\n" % (pad, attrs)
        for n, v, c, on, w in events:
            out += '%s    <E n="%d" v="%d" c="%d" on="%d" w="%s"/>\r\n' % (pad, n, v, c, on, fmt(w))
        out += "%s  </Key>\r\n" % pad
    out += "%s</%s>\r\n" % (pad, tag)
    return out


def preset(path, settings, layers):
    values = dict(DEFAULTS)
    values.update(settings)
    attrs = " ".join('%s=%s' % (k, quoteattr(str(values[k]))) for k, _ in DEFAULTS)
    text = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<VexilloSketch version="3" %s>\r\n' % attrs
    for tag, keys in zip(("Keys", "KeysUpper1", "KeysUpper2"), layers):
        text += keys_xml(tag, keys, 1)
    text += "</VexilloSketch>\r\n"
    full = os.path.join("resources", "presets", path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", newline="") as f:
        f.write(text)


def at(bpm, notes_and_length, channel=1):
    notes, length = notes_and_length
    return (clip(notes, length, channel), bpm)


# Init: the construction defaults, no clips.
preset("Init.sketch", {}, [{}, {}, {}])

# Chord stabs: one short chord per white key from C4 up, launched on the 1/16 grid.
triads = {60: (60, 64, 67), 62: (62, 65, 69), 64: (64, 67, 71), 65: (65, 69, 72),
          67: (67, 71, 74), 69: (69, 72, 76), 71: (71, 74, 77), 72: (72, 76, 79)}
stabs = {}
for key, chord in triads.items():
    notes = [(0.0, p, 108 - 6 * i, BEAT / 2) for i, p in enumerate(chord)]
    stabs[key] = at(120, (notes, BEAT / 2))
preset("Chords/Chord Stabs.sketch", {"launchQuantPower": 1, "launchQuantNote": 4, "triggerMode": 1}, [stabs, {}, {}])

# Arpeggio: sixteenth-note patterns over a bar, looping while the key is held.
def arpeggio(chord):
    order = list(chord) + [chord[0] + 12] + list(reversed(chord[1:]))
    notes = [(i * BEAT / 4, order[i % len(order)], 96 if i % 4 == 0 else 78, BEAT / 4 - 20) for i in range(16)]
    return notes, 4 * BEAT

arps = {60: at(120, arpeggio((60, 64, 67))), 62: at(120, arpeggio((62, 65, 69))),
        65: at(120, arpeggio((65, 69, 72))), 67: at(120, arpeggio((67, 71, 74)))}
preset("Sequences/Arpeggio.sketch",
       {"loopEnabled": 1, "loopLengthIdx": 3, "triggerMode": 0, "launchQuantPower": 1, "launchQuantNote": 2},
       [arps, {}, {}])

# Drum groove on channel 10: a full bar, a hats-only bar and a fill; latched so a tap starts and stops.
KICK, SNARE, HAT, OPEN = 36, 38, 42, 46
def groove():
    notes = []
    for i in range(8):
        notes.append((i * BEAT / 2, HAT, 90 if i % 2 == 0 else 64, 60))
    for beat in (0, 2, 2.5):
        notes.append((beat * BEAT, KICK, 112, 80))
    for beat in (1, 3):
        notes.append((beat * BEAT, SNARE, 104, 80))
    return notes, 4 * BEAT

def hats():
    return [(i * BEAT / 4, HAT if i % 8 != 6 else OPEN, 96 if i % 4 == 0 else 60, 50) for i in range(16)], 4 * BEAT

def fill():
    notes = [(i * BEAT / 4, SNARE, 70 + 3 * i, 50) for i in range(12)]
    notes += [(3 * BEAT, KICK, 120, 80), (3.5 * BEAT, KICK, 120, 80)]
    return notes, 4 * BEAT

drums = {60: at(120, groove(), 10), 62: at(120, hats(), 10), 64: at(120, fill(), 10)}
preset("Rhythm/Drum Groove.sketch",
       {"loopEnabled": 1, "loopLengthIdx": 3, "triggerMode": 2, "launchQuantPower": 1, "launchQuantNote": 0},
       [drums, {}, {}])

# Bass line: mono one-bar riffs in the low register, gate mode so they play while held.
def riff(root):
    steps = [(0, 0, 110), (0.75, 0, 90), (1.5, 12, 100), (2, 7, 96), (2.75, 0, 84), (3.5, 10, 100)]
    return [(b * BEAT, root + s, v, BEAT / 2 - 30) for b, s, v in steps], 4 * BEAT

bass = {60: at(120, riff(36)), 62: at(120, riff(38)), 63: at(120, riff(39)),
        65: at(120, riff(41)), 67: at(120, riff(43))}
preset("Bass/Bass Line.sketch",
       {"monoMode": 1, "loopEnabled": 1, "loopLengthIdx": 3, "triggerMode": 0, "launchQuantPower": 1,
        "launchQuantNote": 2},
       [bass, {}, {}])

# Cascade: the main layer plays a rhythm of three pitches; on the upper layer those keys hold short
# phrases, so the rhythm triggers them.
rhythm = [(0, 60, 100, 200), (BEAT * 0.75, 64, 90, 200), (BEAT * 1.5, 67, 96, 200), (BEAT * 2, 60, 90, 200),
          (BEAT * 2.75, 67, 80, 200), (BEAT * 3.5, 64, 100, 200)]
main = {60: at(120, (rhythm, 4 * BEAT))}
def phrase(root):
    return [(0, root, 100, 90), (BEAT / 4, root + 7, 80, 90), (BEAT / 2, root + 12, 90, 90)], 3 * BEAT / 4

upper = {60: at(120, phrase(72)), 64: at(120, phrase(76)), 67: at(120, phrase(79))}
preset("Layers/Cascade Setup.sketch",
       {"visibleLayers": 2, "keyboardInteraction": 2, "cascadeEnabled": 1, "loopEnabled": 1, "loopLengthIdx": 3,
        "triggerMode": 2, "launchQuantPower": 1, "launchQuantNote": 2},
       [main, upper, {}])
