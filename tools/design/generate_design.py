#!/usr/bin/env python3
"""Writes Vexillo's design into resources/: the layout (figma-elements.json), the theme (theme.json) and
every SVG the layout and the window code ask for. Python 3 standard library only.

The output is committed, so building the plug-in never runs this. Run it after changing the design:

    python3 tools/design/generate_design.py            # writes resources/
    python3 tools/design/preview.py                    # renders build/design-preview/*.png to look at

Coordinates are layout pixels of the 1200 x 1049 design; children are placed relative to their parent.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import icons  # noqa: E402
import skins  # noqa: E402
import textmeasure  # noqa: E402
from svgkit import circle, defs, filmstrip, linear_gradient, rect, single  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RESOURCES = os.path.join(ROOT, "resources")
CONTRACT = os.path.join(HERE, "layout-contract.json")

# --- palette ------------------------------------------------------------------------------------------
DECK = "#0b1218"          # behind the keyboards
TOPBAR = "#111a22"
PANEL = "#141e28"
PANEL_EDGE = "#213041"
FIELD = "#0b1117"
FIELD_ON = "#0f2233"
EDGE_HOVER = "#3a5066"
TEXT = "#e6edf3"
TEXT_DIM = "#8b9bab"
TEXT_FAINT = "#5a6b7c"    # icons at rest and disabled menu rows only: 3.1:1 on PANEL is too faint for text
# The 9 px captions under the controls: 5.1:1 on PANEL (WCAG contrast; small text needs 4.5:1), one step
# below the cards' headings (TEXT_DIM, 5.9:1).
CAPTION = "#7f90a1"
ACCENT = "#64c8ff"
ACCENT_DEEP = "#2f7fae"
AMBER = "#f4b03c"
DARK = "#13202b"
DIALOG = "#16212c"
DIALOG_EDGE = "#2c3d4f"

FONT = "DM Sans"

# --- geometry -----------------------------------------------------------------------------------------
W, H = 1200, 1049
MARGIN = 12
KEYS_X = MARGIN
WHITE_W = skins.WHITE_W
BLACK_W = skins.BLACK_W
KEYBOARD_H = 262
BLACK_H = 158
LAYER_Y = {"keyboard_3": 151, "keyboard_2": 437, "keyboard_1": 723}
OCTAVES = 7
KEYBOARD_W = OCTAVES * 7 * WHITE_W

NOTE_NAMES = ["c", "csharp", "d", "dsharp", "e", "f", "fsharp", "g", "gsharp", "a", "asharp", "b"]
WHITE_INDEX = {0: 0, 2: 1, 4: 2, 5: 3, 7: 4, 9: 5, 11: 6}
# black key x inside its octave: off-centre like a real keyboard
BLACK_X = {1: 15, 3: 43, 6: 85, 8: 113, 10: 141}

TOPBAR_H = 52
PANEL_Y = 60
PANEL_H = 82

images = {}


# --- element helpers ----------------------------------------------------------------------------------

def element(name, x, y, w, h, **kw):
    e = {"name": name, "x": x, "y": y, "width": w, "height": h}
    e.update(kw)
    return e


def text_style(size, weight=400, colour=TEXT, align=None, spacing=None, box=None):
    t = {"fontFamily": FONT, "fontWeight": weight, "fontSize": size, "color": colour}
    if align:
        t["textAlignHorizontal"] = align
    if spacing:
        t["letterSpacing"] = spacing
    if box:
        t["x"], t["y"], t["width"], t["height"] = box
    return t


def label(name, x, y, w, h, content, size, weight=400, colour=TEXT_DIM, align=None, spacing=None):
    """Static text. Left text is centred vertically in its box; centred and right text are drawn from
    the top of their box, so the box is placed to centre the line."""
    if align in ("CENTER", "RIGHT"):
        top = max(0, int(round((h - size) / 2.0)))
        box = [0, top, w, int(size)]
    else:
        box = [0, 0, w, h]
    return element(name, x, y, w, h, textContent=content,
                   text=text_style(size, weight, colour, align, spacing, box))


def caps(name, x, y, w, h, content, colour=TEXT_DIM, align=None, size=10):
    return label(name, x, y, w, h, content, size, 700, colour, align, spacing=8)


def image(name, file_name, svg, frames, x, y, w, h, **kw):
    images[file_name] = svg
    return element(name, x, y, w, h, imgFile=file_name, numFrames=frames, **kw)


def dynamic_text(content, size, weight, colour, box, align=None, spacing=None, truncate=False):
    """Text set at run time. It may spread past its box over the element's picture, unless truncate says
    it ends in an ellipsis inside the box (a name of any length beside a glyph it must not cover)."""
    t = text_style(size, weight, colour, align, spacing, box)
    if truncate:
        t["textTruncation"] = "ENDING"
    return {"textContent": content, "dynamicText": True, "text": t}


# --- control pictures ---------------------------------------------------------------------------------

def rounded(w, h, fill, edge, r, inset=0.5, edge_w=1):
    return rect(inset, inset, w - 2 * inset, h - 2 * inset, fill=fill, rx=r, stroke=edge, stroke_width=edge_w)


def field_frames(w, h, trailing, r=6):
    """Four frames (off, on, off hovered, on hovered) of a menu field with a trailing glyph."""
    def one(fill, edge, glyph_colour):
        gx = w - 20
        return [rounded(w, h, fill, edge, r), icons.place(trailing(glyph_colour), gx, (h - 14) / 2.0, 14)]
    return [one(FIELD, PANEL_EDGE, TEXT_FAINT), one(FIELD_ON, ACCENT_DEEP, ACCENT),
            one("#101820", EDGE_HOVER, TEXT_DIM), one("#12293d", ACCENT, ACCENT)]


def segment_frames(w, h, glyph, size=16, r=6):
    def one(fill, edge, ink):
        return [rounded(w, h, fill, edge, r), icons.place(glyph(ink), (w - size) / 2.0, (h - size) / 2.0, size)]
    return [one(FIELD, PANEL_EDGE, TEXT_DIM), one(FIELD_ON, ACCENT_DEEP, ACCENT),
            one("#101820", EDGE_HOVER, TEXT), one("#12293d", ACCENT, "#9fdcff")]


def power_frames(s):
    def one(ink, ring):
        out = [rect(0, 0, s, s, fill=ring, rx=s / 2.0, opacity=0.16 if ring != "none" else None)] if ring != "none" else []
        return out + [icons.place(icons.power(ink), 1, 1, s - 2)]
    return [one(TEXT_FAINT, "none"), one(ACCENT, ACCENT), one(TEXT_DIM, "none"), one("#9fdcff", ACCENT)]


def button_frames(w, h, glyph, size=16, r=6):
    """Three frames (normal, pressed, hovered) of an icon button."""
    def one(fill, edge, ink):
        return [rounded(w, h, fill, edge, r), icons.place(glyph(ink), (w - size) / 2.0, (h - size) / 2.0, size)]
    return [one(FIELD, PANEL_EDGE, "#aab7c4"), one("#081018", ACCENT_DEEP, ACCENT), one("#17222d", EDGE_HOVER, TEXT)]


def text_button_frames(w, h, primary, r=7):
    if primary:
        return [[rounded(w, h, ACCENT, "none", r, 0)], [rounded(w, h, "#46a9e0", "none", r, 0)],
                [rounded(w, h, "#8ad6ff", "none", r, 0)]]
    return [[rounded(w, h, "#1b2733", DIALOG_EDGE, r)], [rounded(w, h, "#121b24", ACCENT_DEEP, r)],
            [rounded(w, h, "#22303e", EDGE_HOVER, r)]]


def panel_picture(w, h, fill, edge, r):
    """A one-frame background picture; used where the element casts a shadow (shadows follow pictures)."""
    return single(w, h, [rounded(w, h, fill, edge, r)])


# --- header -------------------------------------------------------------------------------------------

def top_bar():
    kids = []
    logo = [defs([linear_gradient("f", [(0, AMBER, 1), (1, "#ff8a3d", 1)], 0, 0, 1, 1)]),
            icons.place([icons.stroked("M3.4 1.8 V14.4", TEXT, 1.5)], 0, 0, 28),
            icons.place([icons.path("M4.2 2.6 C6.6 1.2 8.8 4.4 13 2.8 V9 C8.8 10.6 6.6 7.4 4.2 8.8 Z", fill="url(#f)")],
                        0, 0, 28)]
    kids.append(image("logo", "logo.svg", single(28, 28, logo), 1, 16, 12, 28, 28))
    # the version label is placed 10 px right of the title's box, so the box hugs the word
    title_w = int(textmeasure.width("VEXILLO", 20, 700, 12)) + 2
    # placed in root coordinates by the window (version label, monitor view, trash above the monitor view),
    # so these hang on the root rather than on the bar
    on_root = [label("title", 50, 13, title_w, 26, "VEXILLO", 20, 700, TEXT, spacing=12)]

    # resampling: a pill that shows its state in words
    rw, rh = 176, 28
    kids.append(image("resampling", "resample.svg", filmstrip(rw, rh, [
        [rounded(rw, rh, FIELD, PANEL_EDGE, 14), icons.place(icons.resample(TEXT_FAINT), 10, 6, 16)],
        [rounded(rw, rh, FIELD_ON, ACCENT_DEEP, 14), icons.place(icons.resample(ACCENT), 10, 6, 16)],
        [rounded(rw, rh, "#101820", EDGE_HOVER, 14), icons.place(icons.resample(TEXT_DIM), 10, 6, 16)],
        [rounded(rw, rh, "#12293d", ACCENT, 14), icons.place(icons.resample("#9fdcff"), 10, 6, 16)]]),
        4, 204, 12, rw, rh, **dynamic_text("RESAMPLE LIVE ONLY", 10, 700, TEXT, [32, 0, rw - 40, rh], spacing=8)))

    # preset group, centred on the window
    bw, bh = 256, 32
    bx = (W - bw) // 2
    kids.append(image("dec_preset", "arrow_down.svg", filmstrip(28, 32, button_frames(28, 32, icons.chevron_left)),
                      3, bx - 34, 10, 28, 32))
    browser = [[rounded(bw, bh, FIELD, PANEL_EDGE, 8), icons.place(icons.chevron_down(TEXT_FAINT), bw - 24, 9, 14)],
               [rounded(bw, bh, "#081018", ACCENT_DEEP, 8), icons.place(icons.chevron_down(ACCENT), bw - 24, 9, 14)],
               [rounded(bw, bh, "#17222d", EDGE_HOVER, 8), icons.place(icons.chevron_down(TEXT), bw - 24, 9, 14)]]
    # the preset name keeps to its box, which ends where the arrow's 14 px square begins
    kids.append(image("preset_browser", "dropdown.svg", filmstrip(bw, bh, browser), 3, bx, 10, bw, bh,
                      **dynamic_text("Init", 15, 700, TEXT, [24, 0, bw - 48, bh], align="CENTER", truncate=True)))
    kids.append(image("inc_preset", "arrow_up.svg", filmstrip(28, 32, button_frames(28, 32, icons.chevron_right)),
                      3, bx + bw + 6, 10, 28, 32))
    kids.append(image("save_preset", "save_preset.svg", filmstrip(32, 32, button_frames(32, 32, icons.save)),
                      3, bx + bw + 42, 10, 32, 32))

    # MIDI monitor with its trash button; the monitor view draws itself with this fill and outline
    mx, mw = 836, 250
    on_root.append(element("monitor", mx, 9, mw, 34, visuals={"bg": "#0a1016", "strokes": [{"color": "#223142"}],
                                                              "strokeWeight": 1, "radius": 4}))
    on_root.append(image("trash", "trash.svg", single(14, 14, icons.trash(TEXT)), 1, mx + mw - 19, 14, 14, 14))

    # keyboard count stepper
    sx = W - MARGIN - 28
    kids.append(image("add_keyboard", "add_keyboard.svg", filmstrip(28, 28, button_frames(28, 28, icons.plus, 14)),
                      3, sx, 12, 28, 28))
    kids.append(image("remove_keyboard", "remove_keyboard.svg",
                      filmstrip(28, 28, button_frames(28, 28, icons.minus, 14)), 3, sx - 34, 12, 28, 28))
    kids.append(image("keyboards_glyph", "keyboards.svg", single(16, 16, icons.keyboard_glyph(TEXT_FAINT)), 1,
                      sx - 58, 18, 16, 16))

    bar = element("top_bar", 0, 0, W, TOPBAR_H, visuals={"bg": TOPBAR}, children=kids)
    rule = element("top_bar_rule", 0, TOPBAR_H, W, 1, visuals={"bg": "#1c2733"})
    return [bar, rule] + on_root


def panel(name, x, w, caption, power_name, kids):
    """A control card: caption row (with its power switch when it has one) over the controls."""
    head = []
    cx = 12
    if power_name:
        images_key = power_name + ".svg"
        head.append(image(power_name, images_key, filmstrip(16, 16, power_frames(16)), 4, 10, 8, 16, 16))
        cx = 32
    head.append(caps(name + "_caption", cx, 8, w - cx - 10, 16, caption))
    return element(name, x, PANEL_Y, w, PANEL_H,
                   visuals={"bg": PANEL, "strokes": [{"color": PANEL_EDGE}], "strokeWeight": 1, "radius": 8},
                   children=head + kids)


CTRL_Y = 30
CTRL_H = 28
SUB_Y = 62


def sub(name, x, w, content):
    return label(name, x, SUB_Y, w, 12, content, 9, 700, CAPTION, "CENTER", spacing=4)


def menu_field(name, file_name, x, w, placeholder):
    frames = field_frames(w, CTRL_H, icons.chevron_down)
    if file_name not in images:
        images[file_name] = filmstrip(w, CTRL_H, frames)
    return element(name, x, CTRL_Y, w, CTRL_H, imgFile=file_name, numFrames=4,
                   **dynamic_text(placeholder, 11, 700, TEXT, [10, 0, w - 30, CTRL_H], spacing=4))


def amount_field(name, x, w, placeholder):
    file_name = "velocity_control.svg"
    if file_name not in images:
        images[file_name] = single(w, CTRL_H, [rounded(w, CTRL_H, FIELD, PANEL_EDGE, 6),
                                              icons.place(icons.updown(TEXT_FAINT), w - 17, 7, 14)])
    return element(name, x, CTRL_Y, w, CTRL_H, imgFile=file_name, numFrames=1,
                   **dynamic_text(placeholder, 11, 700, TEXT, [6, 0, w - 26, CTRL_H], align="CENTER"))


def segments(prefix_file, x, entries, w=34, gap=3):
    """A row of 4-frame icon buttons with a small caption under each."""
    out = []
    for i, (name, file_name, glyph, caption) in enumerate(entries):
        sx = x + i * (w + gap)
        out.append(image(name, file_name, filmstrip(w, CTRL_H, segment_frames(w, CTRL_H, glyph)), 4,
                         sx, CTRL_Y, w, CTRL_H))
        out.append(sub(name + "_caption", sx - 6, w + 12, caption))
    return out


def control_row():
    cards = []
    gap = 8
    x = MARGIN

    w = 244
    cards.append(panel("note_quantize_panel", x, w, "NOTE QUANTIZE", "note_quantize_power", [
        menu_field("input_quantization_time_value", "tempo_value.svg", 12, 62, "1/16"),
        sub("nq_value_caption", 12, 62, "GRID"),
        menu_field("input_quantization_time_unit", "tempo_unit.svg", 78, 92, "STRAIGHT"),
        sub("nq_unit_caption", 78, 92, "FEEL"),
        amount_field("note_quantize_amt", 174, 58, "100%"),
        sub("nq_amount_caption", 170, 66, "STRENGTH"),
    ]))
    x += w + gap

    w = 182
    cards.append(panel("clip_launch_panel", x, w, "CLIP LAUNCH", "clip_launch_power", [
        menu_field("clip_quantization_time_value", "tempo_value.svg", 12, 62, "1/1"),
        sub("cl_value_caption", 12, 62, "GRID"),
        menu_field("clip_quantization_time_unit", "tempo_unit.svg", 78, 92, "STRAIGHT"),
        sub("cl_unit_caption", 78, 92, "FEEL"),
    ]))
    x += w + gap

    w = 116
    cards.append(panel("loop_length_panel", x, w, "LOOP", "loop_length_power", [
        menu_field("loop_length", "loop_length_menu.svg", 12, 92, "RECORDED"),
        sub("loop_length_caption", 12, 92, "LENGTH"),
    ]))
    x += w + gap

    w = 216
    cards.append(panel("dynamics_panel", x, w, "DYNAMICS", "dynamics_power", [
        menu_field("dynamics_control", "dynamics_control.svg", 12, 128, "MONO AFTERTOUCH"),
        sub("dynamics_source_caption", 12, 128, "SOURCE"),
        amount_field("dynamics_control_amt", 146, 58, "50%"),
        sub("dynamics_amount_caption", 146, 58, "AMOUNT"),
    ]))
    x += w + gap

    seg_w = 12 + 3 * 34 + 2 * 3 + 12
    rest = (W - MARGIN) - x - 2 * gap
    seg_w = rest // 3
    cards.append(panel("trigger_panel", x, seg_w, "TRIGGER", None, segments("", 12 + (seg_w - 132) // 2, [
        ("gate", "gate.svg", icons.gate, "GATE"),
        ("one_shot", "one_shot.svg", icons.one_shot, "ONE SHOT"),
        ("latch", "latch.svg", icons.latch, "LATCH")])))
    x += seg_w + gap
    cards.append(panel("voices_panel", x, seg_w, "VOICES", None, segments("", 12 + (seg_w - 132) // 2, [
        ("mono", "mono.svg", icons.mono, "MONO"),
        ("poly", "poly.svg", icons.poly, "POLY"),
        ("legato", "legato.svg", icons.legato, "LEGATO")])))
    x += seg_w + gap
    last_w = (W - MARGIN) - x
    cards.append(panel("layer_mode_panel", x, last_w, "LAYERS", None, segments("", 12 + (last_w - 132) // 2, [
        ("layer", "layer.svg", icons.layer, "SINGLE"),
        ("mix", "mix.svg", icons.mix, "MIX"),
        ("cascade", "cascade.svg", icons.cascade, "CASCADE")])))
    return cards


# --- keyboards ----------------------------------------------------------------------------------------

def keyboard(name, layer_number):
    keys = []
    for octave in range(OCTAVES):
        ox = octave * 7 * WHITE_W
        for semitone, note_name in enumerate(NOTE_NAMES):
            key_name = "%s%d_%d" % (note_name, octave, layer_number)
            if semitone in WHITE_INDEX:
                keys.append(element(key_name, ox + WHITE_INDEX[semitone] * WHITE_W, 0, WHITE_W, KEYBOARD_H))
            else:
                keys.append(element(key_name, ox + BLACK_X[semitone], 0, BLACK_W, BLACK_H))
    # white keys first, then black ones, so the black keys lie on top in the layout as well
    keys.sort(key=lambda k: 1 if k["width"] == BLACK_W else 0)
    return element(name, KEYS_X, LAYER_Y[name], KEYBOARD_W, KEYBOARD_H, children=keys)


def modifier_track():
    """The rail under the lowest keyboard with the keysnap handles and the modifier-octave handle; all four
    move with the keyboards when layers are shown or hidden."""
    base = LAYER_Y["keyboard_1"] + KEYBOARD_H
    rail_y = base + 18
    out = [element("modifers_track", KEYS_X, rail_y, KEYBOARD_W, 6,
                   visuals={"bg": "#1d2a37", "radius": 3})]
    mw, mh = 136, 22
    handle = []
    for fill, edge, ink in ((("#1a2633", "#34485c", TEXT_DIM)), ("#0f2233", ACCENT_DEEP, ACCENT),
                            ("#213040", EDGE_HOVER, TEXT)):
        handle.append([rounded(mw, mh, fill, edge, 11), icons.place(icons.chevron_left(ink), 6, 4, 14),
                       icons.place(icons.chevron_right(ink), mw - 20, 4, 14)])
    # centred over the default modifier octave (notes 48..59); the window moves it with the octave
    octave_left = KEYS_X + 2 * 7 * WHITE_W
    out.append(image("move_modifiers", "move_modifiers.svg", filmstrip(mw, mh, handle), 3,
                     octave_left + (7 * WHITE_W - mw) // 2, rail_y + 3 - mh // 2, mw, mh,
                     **dynamic_text("MODIFIERS", 9, 700, TEXT_DIM, [24, 0, mw - 48, mh], align="CENTER", spacing=10)))
    hw, hh = 12, 24
    grip = []
    for fill, ink in ((ACCENT, DARK), ("#46a9e0", DARK), ("#9fdcff", DARK)):
        grip.append([rect(0, 0, hw, hh, fill=fill, rx=4), icons.place(icons.grip(ink), -2, 4, 16)])
    images["keysnap_handle.svg"] = filmstrip(hw, hh, grip)
    out.append(element("keysnap_handle_low", KEYS_X - hw // 2, rail_y + 3 - hh // 2, hw, hh,
                       imgFile="keysnap_handle.svg", numFrames=3))
    out.append(element("keysnap_handle_high", KEYS_X + KEYBOARD_W - hw // 2, rail_y + 3 - hh // 2, hw, hh,
                       imgFile="keysnap_handle.svg", numFrames=3))
    return out


# --- overlays -----------------------------------------------------------------------------------------

def keycap(name, x, y, content, w):
    return element(name, x, y, w, 18, visuals={"bg": "#223244", "radius": 4},
                   textContent=content, text=text_style(9, 700, TEXT, "CENTER", 6, [0, 4, w, 9]))


def hint_bubble(name, file_name, x, y, rows):
    """A floating hint: dark bubble with key caps and what each does."""
    kids = []
    cx = 8
    for i, (cap, what) in enumerate(rows):
        cw = int(round(textmeasure.width(cap, 9, 700, 6))) + 12
        kids.append(keycap("%s_key_%d" % (name, i), cx, 8, cap, cw))
        cx += cw + 6
        tw = int(round(textmeasure.width(what, 12, 400))) + 2
        kids.append(label("%s_text_%d" % (name, i), cx, 8, tw, 18, what, 12, 400, TEXT))
        cx += tw + 14
    w, h = cx - 6, 34
    svg = single(w, h, [rounded(w, h, "#0d151d", "#2f6f96", 9)])
    return image(name, file_name, svg, 1, x, y, w, h,
                 shadow={"color": "#000000", "alpha": 0.5, "blur": 14, "offsetX": 0, "offsetY": 4},
                 children=kids)


def dialog_shell(name, file_name, w, h, kids):
    x, y = (W - w) // 2, 178
    return image(name, file_name, panel_picture(w, h, DIALOG, DIALOG_EDGE, 12), 1, x, y, w, h,
                 shadow={"color": "#000000", "alpha": 0.6, "blur": 28, "offsetX": 0, "offsetY": 10},
                 children=kids)


def text_button(name, file_name, x, y, w, h, content, primary):
    if file_name not in images:
        images[file_name] = filmstrip(w, h, text_button_frames(w, h, primary))
    return element(name, x, y, w, h, imgFile=file_name, numFrames=3,
                   **dynamic_text(content, 13, 700, "#071520" if primary else TEXT, [0, 0, w, h], align="CENTER"))


def dialogs():
    dw, dh = 384, 164
    save_as = dialog_shell("save_preset_as_dialog", "save_preset_as_dialog.svg", dw, dh, [
        label("save_as_title", 22, 18, 300, 22, "Save preset as", 16, 700, TEXT),
        label("save_as_note", 22, 42, 340, 18, "Stored in User Presets. Use / to make folders.", 12, 400, TEXT_DIM),
        element("save_preset_as_text_input", 22, 68, dw - 44, 36,
                visuals={"bg": FIELD, "strokes": [{"color": ACCENT_DEEP}], "strokeWeight": 1, "radius": 8},
                text=text_style(15, 400, TEXT, box=[12, 0, dw - 56, 36])),
        text_button("cancel_kit", "cancel_preset.svg", dw - 22 - 96 - 8 - 96, 116, 96, 32, "Cancel", False),
        text_button("save_kit", "confirm_save_preset.svg", dw - 22 - 96, 116, 96, 32, "Save", True),
    ])
    cw, ch = 400, 140
    confirm = dialog_shell("confirm_change_preset", "confirm_change_preset.svg", cw, ch, [
        label("confirm_title", 22, 18, 300, 22, "Unsaved changes", 16, 700, TEXT),
        label("confirm_note", 22, 42, 356, 18, "Save the changes to this preset before another one loads?",
              12, 400, TEXT_DIM),
        text_button("no_dont_save_changes", "no_dont_save_changes.svg", 22, 90, 104, 32, "Don't save", False),
        text_button("cancel_loading_new_preset", "cancel_loading_new_preset.svg", cw - 22 - 96 - 8 - 96, 90, 96, 32,
                    "Cancel", False),
        text_button("yes_save_changes", "yes_save_changes.svg", cw - 22 - 96, 90, 96, 32, "Save", True),
    ])
    legend = hint_bubble("drag_modifiers_legend", "drag_modifiers_legend.svg", 420, 560,
                         [("CTRL", "copy"), ("ALT", "mix"), ("SHIFT", "keep pitch")])
    hint = hint_bubble("paste_modifiers_hint", "paste_modifiers_hint.svg", 400, 990,
                       [("CTRL V", "paste"), ("ALT V", "paste mix"), ("SHIFT", "keep pitch")])
    return [save_as, confirm, legend, hint]


# --- code-requested pictures --------------------------------------------------------------------------

def code_images():
    out = skins.build(KEYBOARD_H, BLACK_H)
    # drawn into a 3 : 4 box at the top of a latched modifier key
    out["Lock.svg"] = single(12, 16, [icons.place(icons.lock(DARK), -2, 0, 16)])
    # audition button: frame = 4 x (hovered or pressed) + audition on; drawn in the dark colour, which the
    # note editor swaps for its text colour
    def phones(on, halo):
        return ([circle(8, 8, 8, fill=DARK, opacity=0.14)] if halo else []) + icons.headphones(DARK, on)
    frames = [phones(False, False), phones(True, False), phones(False, True), phones(True, True),
              phones(False, True), phones(True, True)]
    out["headphones.svg"] = filmstrip(16, 16, frames)
    return out


# --- theme --------------------------------------------------------------------------------------------

def theme():
    return {
        "menu": {
            "bg": "#17212b", "text": "#dde6ee", "border": "#2c3d4f",
            "hoverBg": "rgba(100,200,255,0.16)", "hoverText": "#ffffff",
            "selectedBg": "#64c8ff", "selectedText": "#071520", "selectedHoverBg": "#8ad6ff",
            "disabledText": "#5a6b7c",
            "scrollbarThumb": "rgba(230,237,243,0.22)", "scrollbarTrack": "rgba(230,237,243,0.04)",
            "scrollbarWidth": 6,
            "itemHeight": 26, "headerHeight": 20, "separatorHeight": 9, "padding": 6, "leftPad": 26,
            "cornerRadius": 8, "shadowMargin": 16,
            "fontFamily": FONT, "fontWeight": 400, "fontSize": 13,
        },
        "fonts": {"menuSize": 13, "menuHeaderSize": 10},
        "keyboard": {"recordedNote": "#f4b03c", "inactiveOpacity": 0.8},
        "dark": "#13202b",
        "cursor": {"color": "#64c8ff"},
        "noteEditor": {
            "bg": "#0d1620", "bgAlpha": 0.97, "border": "#2c3e4a", "gridLine": "#1e2e3a",
            "gridLineStrong": "#152330", "laneWhite": "#34444e", "laneBlack": "#2e3e48", "note": "#f4b03c",
            "noteBorder": "#0d1620", "noteSelected": "#64c8ff", "playhead": "#64c8ff", "text": "#d0d0d0",
        },
    }


# --- assembly -----------------------------------------------------------------------------------------

def layout():
    elements = [element("background", 0, 0, W, H, isBg=True, visuals={
        "bg": DECK,
        "radialGradient": {"cx": 0.5, "cy": 0.08, "ex": 1.15, "ey": 0.08,
                           "stops": [{"pos": 0, "color": "#14202b"}, {"pos": 1, "color": DECK}]}})]
    elements += top_bar()
    elements += control_row()
    for name in ("keyboard_3", "keyboard_2", "keyboard_1"):
        elements.append(keyboard(name, int(name[-1])))
    elements += modifier_track()
    elements += dialogs()
    return {"name": "Vexillo", "width": W, "height": H, "elements": elements}


def walk(elements):
    for e in elements:
        yield e
        for c in walk(e.get("children", [])):
            yield c


# The longest texts the window writes into its dynamic fields (the layout's own text is only a placeholder).
LONGEST_TEXTS = {
    "input_quantization_time_value": ["FREE", "1/16", "1/32"],
    "clip_quantization_time_value": ["FREE", "1/16", "1/32"],
    "input_quantization_time_unit": ["STRAIGHT", "TRIPLET", "DOTTED"],
    "clip_quantization_time_unit": ["STRAIGHT", "TRIPLET", "DOTTED"],
    "note_quantize_amt": ["-100%", "100%"],
    "dynamics_control_amt": ["100%"],
    "loop_length": ["RECORDED", "2 BARS", "OFF"],
    "dynamics_control": ["MONO AFTERTOUCH", "POLY AFTERTOUCH", "VELOCITY"],
    "resampling": ["RESAMPLE LIVE ONLY", "RESAMPLE ALL"],
}


def text_fits(e):
    """Problems with text that would not fit its box (static text, and the window's longest texts)."""
    t = e.get("text")
    if not t or "width" not in t:
        return []
    texts = LONGEST_TEXTS.get(e["name"], [e.get("textContent", "")])
    out = []
    for s in texts:
        w = textmeasure.width(s, t["fontSize"], t.get("fontWeight", 400), t.get("letterSpacing", 0))
        if w > t["width"] + 0.5:
            out.append("text %r does not fit %s (%.1f > %s)" % (s, e["name"], w, t["width"]))
    return out


def check(design, contract, files):
    problems = []
    for e in walk(design["elements"]):
        if e["name"] != "preset_browser":
            problems += text_fits(e)
    names = {}
    for e in walk(design["elements"]):
        names.setdefault(e["name"], 0)
        names[e["name"]] += 1
    for n, count in names.items():
        if count > 1:
            problems.append("element name used twice: " + n)
    for n in contract["requiredElements"]:
        if n not in names:
            problems.append("missing element: " + n)
    for n in contract["absentElements"]:
        if n in names:
            problems.append("element must not be in the layout: " + n)
    for e in walk(design["elements"]):
        f = e.get("imgFile")
        if f and f not in files:
            problems.append("missing picture %s for %s" % (f, e["name"]))
    for img in contract["codeImages"]:
        if img["file"] not in files:
            problems.append("missing picture asked for by the code: " + img["file"])
    for f in files:
        if f[0].isdigit():
            problems.append("file name starts with a digit: " + f)
    return problems


def main():
    global images
    if not textmeasure.available():
        print("design: the fonts are missing; run scripts/fetch-fonts.sh first", file=sys.stderr)
        return 1
    images = {}
    design = layout()
    pictures = dict(images)
    pictures.update(code_images())
    with open(CONTRACT) as fh:
        contract = json.load(fh)
    problems = check(design, contract, pictures)
    if problems:
        for p in problems:
            print("design: " + p, file=sys.stderr)
        return 1

    os.makedirs(RESOURCES, exist_ok=True)
    for f in os.listdir(RESOURCES):
        if f.endswith((".svg", ".png", ".json")):
            os.remove(os.path.join(RESOURCES, f))
    with open(os.path.join(RESOURCES, "figma-elements.json"), "w") as fh:
        json.dump(design, fh, indent=1)
        fh.write("\n")
    with open(os.path.join(RESOURCES, "theme.json"), "w") as fh:
        json.dump(theme(), fh, indent=2)
        fh.write("\n")
    for name, svg in sorted(pictures.items()):
        with open(os.path.join(RESOURCES, name), "w") as fh:
            fh.write(svg)
    print("design: wrote %d pictures, %d elements" % (len(pictures), sum(1 for _ in walk(design["elements"]))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
