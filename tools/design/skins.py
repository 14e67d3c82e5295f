"""Key skins: the pictures the on-screen keyboards stretch over every key.

Each skin file has two frames: frame 0 the key at rest, frame 1 the key held (or, for keysnap keys, the
key held while it teaches the scale). Modifier skins follow one rule the keyboard relies on: in each
frame the first <rect> is the key's body colour and every other painted shape uses one contrast colour,
so the strip keyboards can read both colours back out of the file. Shading is done with gradients kept
in <defs>, which that colour reading skips.
"""

import icons
from svgkit import defs, filmstrip, linear_gradient, rect

WHITE_W, BLACK_W = 24, 14


def white_body(w, h, top, bottom, lip, gid):
    """A white key: flat body, a soft shade under the key bed at the top, a darker front lip."""
    return [
        defs([linear_gradient(gid + "s", [(0, "#000000", 0.28), (1, "#000000", 0)]),
              linear_gradient(gid + "b", [(0, top, 1), (1, bottom, 1)])]),
        rect(0.5, 0, w - 1, h, fill=bottom, rx=3),
        rect(0.5, 0, w - 1, h - 6, fill="url(#%sb)" % gid, rx=3),
        rect(0.5, h - 7, w - 1, 7, fill=lip, rx=3),
        rect(0.5, 0, w - 1, 16, fill="url(#%ss)" % gid),
    ]


def black_body(w, h, body, top, lip, gid):
    return [
        defs([linear_gradient(gid + "g", [(0, top, 1), (1, body, 1)])]),
        rect(0, 0, w, h, fill=body, rx=2.5),
        rect(1, 0, w - 2, h - 8, fill="url(#%sg)" % gid, rx=2),
        rect(1.5, h - 8, w - 3, 6, fill=lip, rx=2),
    ]


# (rest top, rest bottom, rest lip, held top, held bottom, held lip)
WHITE_SKINS = {
    "pno_key_playable_empty_white.svg": ("#f3f6f8", "#dfe5ea", "#c3ccd4", "#dff3ff", "#bfe4fa", "#8fcbed"),
    "pno_key_playable_filled_white.svg": ("#fbf1dc", "#efdcb4", "#d8bd86", "#ffe9bd", "#f7d28a", "#e0ad4f"),
    "pno_key_playable_triggered_white.svg": ("#eef7fb", "#d3e9f3", "#a9cfe0", "#dff3ff", "#bfe4fa", "#8fcbed"),
    "pno_key_recording_white.svg": ("#fbeaea", "#f1cfd1", "#dca5aa", "#ffdcdc", "#f7b5b9", "#e5848b"),
    "pno_key_keysnap_active_white.svg": ("#c9f1ff", "#9fe3fb", "#6ccaeb", "#e7faff", "#c3f0ff", "#8fdcf5"),
    "pno_key_keysnap_inactive_white.svg": ("#2a7d9c", "#1f6683", "#164d63", "#3a97b9", "#2d80a0", "#1f6683"),
}

# (rest body, rest top, rest lip, held body, held top, held lip)
BLACK_SKINS = {
    "pno_key_playable_empty_black.svg": ("#1a2129", "#2a333d", "#313c48", "#1d4a66", "#2b6b92", "#3a86b3"),
    "pno_key_playable_filled_black.svg": ("#3a2b12", "#54401c", "#6b5224", "#6b4d14", "#8f6a1f", "#b3862b"),
    "pno_key_playable_triggered_black.svg": ("#17323f", "#22495b", "#2c5b70", "#1d4a66", "#2b6b92", "#3a86b3"),
    "pno_key_recording_black.svg": ("#3d1519", "#5a2027", "#6e2a32", "#6b1c24", "#8f2630", "#b3323d"),
    "pno_key_keysnap_active_black.svg": ("#008fc2", "#12b4ec", "#38c6f5", "#19b2e8", "#4dd2ff", "#7fe0ff"),
    "pno_key_keysnap_inactive_black.svg": ("#093f52", "#0f5670", "#146580", "#0d5670", "#147a9c", "#1a8db3"),
}

# index order of the modifier octave: (file, glyph, rest body, held body, rest icon, held icon)
MODIFIERS = [
    ("pno_key_modifier_record.svg", icons.m_record, "#ff8a8f", "#e5384b", "#3a0f14", "#ffffff"),
    ("pno_key_modifier_undo.svg", icons.m_undo, "#ffd684", "#e0a11c", "#3d2a05", "#ffffff"),
    ("pno_key_modifier_thru.svg", icons.m_thru, "#b29cf5", "#7550e0", "#1f1240", "#ffffff"),
    ("pno_key_modifier_redo.svg", icons.m_redo, "#ffd684", "#e0a11c", "#3d2a05", "#ffffff"),
    ("pno_key_modifier_step_backward.svg", icons.m_step_back, "#9dbbe2", "#4677bd", "#0f2038", "#ffffff"),
    ("pno_key_modifier_step_forward.svg", icons.m_step_fwd, "#9dbbe2", "#4677bd", "#0f2038", "#ffffff"),
    ("pno_key_modifier_higher_keyboard.svg", icons.m_layer_up, "#8fd6a4", "#35a05a", "#0b2e17", "#ffffff"),
    ("pno_key_modifier_lower_keyboard.svg", icons.m_layer_down, "#8fd6a4", "#35a05a", "#0b2e17", "#ffffff"),
    ("pno_key_modifier_transpose_up.svg", icons.m_octave_up, "#ffb27a", "#ee7a24", "#3d1a03", "#ffffff"),
    ("pno_key_modifier_transpose_down.svg", icons.m_octave_down, "#ffb27a", "#ee7a24", "#3d1a03", "#ffffff"),
    ("pno_key_modifier_speed_up.svg", icons.m_speed_up, "#86dcd4", "#1fa698", "#06302b", "#ffffff"),
    ("pno_key_modifier_slow_down.svg", icons.m_slow_down, "#86dcd4", "#1fa698", "#06302b", "#ffffff"),
]

MINI_ICONS = [
    ("mini_record.svg", icons.m_record),
    ("mini_undo.svg", icons.m_undo),
    ("mini_bypass.svg", icons.m_thru),
    ("mini_redo.svg", icons.m_redo),
    ("mini_step_back.svg", icons.m_step_back),
    ("mini_step_fwd.svg", icons.m_step_fwd),
    ("mini_next_layer.svg", icons.m_layer_up),
    ("mini_prev_layer.svg", icons.m_layer_down),
    ("mini_octave_up.svg", icons.m_octave_up),
    ("mini_octave_down.svg", icons.m_octave_down),
    ("mini_speed_up.svg", icons.m_speed_up),
    ("mini_slow_down.svg", icons.m_slow_down),
]

BLACK_SEMITONES = (1, 3, 6, 8, 10)


def modifier_frame(w, h, body, ink, glyph, black):
    """One frame of a modifier key: body rect first, glyph in the ink colour near the front edge."""
    size = 10 if black else 14
    gy = h - size - (14 if black else 20)
    return [rect(0 if black else 0.5, 0, w if black else w - 1, h, fill=body, rx=2.5 if black else 3),
            icons.place(glyph(ink), (w - size) / 2.0, gy, size)]


def build(white_h, black_h):
    """All key skins and mini icons: {file name: svg text}."""
    out = {}
    for name, (t0, b0, l0, t1, b1, l1) in WHITE_SKINS.items():
        out[name] = filmstrip(WHITE_W, white_h, [white_body(WHITE_W, white_h, t0, b0, l0, "r"),
                                                white_body(WHITE_W, white_h, t1, b1, l1, "h")])
    for name, (c0, top0, lip0, c1, top1, lip1) in BLACK_SKINS.items():
        out[name] = filmstrip(BLACK_W, black_h, [black_body(BLACK_W, black_h, c0, top0, lip0, "r"),
                                                black_body(BLACK_W, black_h, c1, top1, lip1, "h")])
    for index, (name, glyph, rest, held, ink0, ink1) in enumerate(MODIFIERS):
        black = index in BLACK_SEMITONES
        w, h = (BLACK_W, black_h) if black else (WHITE_W, white_h)
        out[name] = filmstrip(w, h, [modifier_frame(w, h, rest, ink0, glyph, black),
                                     modifier_frame(w, h, held, ink1, glyph, black)])
    from svgkit import single
    for name, glyph in MINI_ICONS:
        out[name] = single(16, 16, glyph("#000000"))
    return out
