#!/usr/bin/env python3
"""Renders the committed design to PNG pictures so it can be looked at without building the plug-in.

It reads resources/figma-elements.json, theme.json and the SVG files, composes one SVG page that follows
the renderer's drawing rules (fill, radial gradient, shadow, current frame, outline, text boxes) and the
keyboard view's key drawing (skins stretched over the key rectangles, modifier keys, octave labels),
then rasterises it with rsvg-convert (Debian package librsvg2-bin) using the design's own fonts from
.deps/fonts (scripts/fetch-fonts.sh).

    python3 tools/design/preview.py [output folder, default build/design-preview]

Writes window-3-layers.png (1200 x 1049), window-1-layer.png (1200 x 477) and dialogs.png. Python 3
standard library only.
"""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RES = os.path.join(ROOT, "resources")
FONTS = os.path.join(ROOT, ".deps", "fonts")
SVG_NS = "http://www.w3.org/2000/svg"
ET.register_namespace("", SVG_NS)

LAYER_PITCH = 286

# What the window shows right after it opens with the default settings.
INITIAL_ON = {"cascade", "one_shot", "poly", "dynamics_power", "dynamics_control"}
INITIAL_TEXT = {
    "preset_browser": "Init", "input_quantization_time_value": "1/16", "input_quantization_time_unit": "STRAIGHT",
    "clip_quantization_time_value": "1/4", "clip_quantization_time_unit": "STRAIGHT", "note_quantize_amt": "100%",
    "loop_length": "RECORDED", "dynamics_control": "VELOCITY", "dynamics_control_amt": "50%",
    "resampling": "RESAMPLE LIVE ONLY",
}
HIDDEN_AT_START = {"save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend",
                   "paste_modifiers_hint", "keyboard_1", "keyboard_2", "keyboard_3", "monitor"}
OVERLAYS = ("save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend", "paste_modifiers_hint")
FONT_FILES = {("DM Sans", 400): "DMSans-VariableFont_opsz,wght.ttf", ("DM Sans", 700): "DMSans-Bold.ttf",
              ("DM Sans", 410): "DMSans-Italic-VariableFont_opsz,wght.ttf",
              ("Roboto", 400): "Roboto-VariableFont_wdth,wght.ttf"}
NOTE_NAMES = ["csharp", "dsharp", "fsharp", "gsharp", "asharp", "c", "d", "e", "f", "g", "a", "b"]
SEMITONES = [1, 3, 6, 8, 10, 0, 2, 4, 5, 7, 9, 11]
MODIFIER_FILES = ["pno_key_modifier_record.svg", "pno_key_modifier_undo.svg", "pno_key_modifier_thru.svg",
                  "pno_key_modifier_redo.svg", "pno_key_modifier_step_backward.svg",
                  "pno_key_modifier_step_forward.svg", "pno_key_modifier_higher_keyboard.svg",
                  "pno_key_modifier_lower_keyboard.svg", "pno_key_modifier_transpose_up.svg",
                  "pno_key_modifier_transpose_down.svg", "pno_key_modifier_speed_up.svg",
                  "pno_key_modifier_slow_down.svg"]


def font_metrics(path):
    """(ascent, descent) as fractions of the font height, the way JUCE's FreeType faces scale them."""
    with open(path, "rb") as fh:
        data = fh.read()
    num = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(num):
        tag, _, off, _ = struct.unpack(">4sIII", data[12 + 16 * i: 28 + 16 * i])
        tables[tag] = off
    h = tables[b"hhea"]
    asc, desc = struct.unpack(">hh", data[h + 4: h + 8])
    head = tables[b"head"]
    upem = struct.unpack(">H", data[head + 18: head + 20])[0]
    total = float(asc - desc)
    return asc / total, -desc / total, total / upem


class Page:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.parts = []
        self.uid = 0
        self.frame_cache = {}
        self.metrics = {}
        for key, f in FONT_FILES.items():
            p = os.path.join(FONTS, f)
            if os.path.exists(p):
                self.metrics[key] = font_metrics(p)

    def next_id(self):
        self.uid += 1
        return "u%d" % self.uid

    def frames(self, file_name):
        """The frames of an SVG file as the renderer cuts them: each nested <svg> of the root."""
        if file_name in self.frame_cache:
            return self.frame_cache[file_name]
        tree = ET.parse(os.path.join(RES, file_name))
        root = tree.getroot()
        nested = [c for c in root if c.tag == "{%s}svg" % SVG_NS]
        out = []
        if nested:
            for f in nested:
                out.append((f.get("width"), f.get("height"), f.get("viewBox"), "".join(
                    ET.tostring(c, encoding="unicode") for c in f)))
        else:
            out.append((root.get("width"), root.get("height"), root.get("viewBox"), "".join(
                ET.tostring(c, encoding="unicode") for c in root)))
        self.frame_cache[file_name] = out
        return out

    def picture(self, file_name, frame, x, y, w=None, h=None, opacity=1.0, filt=None):
        frames = self.frames(file_name)
        fw, fh, vb, body = frames[max(0, min(frame, len(frames) - 1))]
        prefix = self.next_id() + "_"
        body = re.sub(r'id="([^"]+)"', lambda m: 'id="%s%s"' % (prefix, m.group(1)), body)
        body = re.sub(r'url\(#([^)]+)\)', lambda m: 'url(#%s%s)' % (prefix, m.group(1)), body)
        body = body.replace('xmlns="%s" ' % SVG_NS, "").replace(' xmlns="%s"' % SVG_NS, "")
        w = w if w is not None else fw
        h = h if h is not None else fh
        extra = ' preserveAspectRatio="none"' if w != fw or h != fh else ""
        self.parts.append('%s<svg x="%s" y="%s" width="%s" height="%s" viewBox="%s"%s%s>%s</svg>%s' % (
            '<g filter="url(#%s)">' % filt if filt else "", x, y, w, h, vb or "0 0 %s %s" % (fw, fh), extra,
            ' opacity="%s"' % opacity if opacity < 1 else "", body, "</g>" if filt else ""))

    def text(self, content, rect, just, size, family, weight, colour, spacing):
        asc, desc, _ = self.metrics.get((family, weight), (0.76, 0.24, 1.3))
        x, y, w, h = rect
        em = size / (asc + desc) / self.metrics.get((family, weight), (0, 0, 1.3))[2]
        if just & 8:  # top
            base = y + asc * size
        elif just & 16:  # bottom
            base = y + h - desc * size
        else:
            base = y + (h - size) / 2.0 + asc * size
        if just & 4:
            anchor, tx = "middle", x + w / 2.0
        elif just & 2:
            anchor, tx = "end", x + w
        else:
            anchor, tx = "start", x
        style = "font-family:'%s';font-size:%.2fpx;font-weight:%d;fill:%s" % (
            family, em, 700 if weight == 700 else 400, colour)
        if weight == 410:
            style += ";font-style:italic"
        if spacing:
            style += ";letter-spacing:%.2fpx" % (spacing * size)
        content = content.replace("&", "&amp;").replace("<", "&lt;")
        self.parts.append('<text x="%.2f" y="%.2f" text-anchor="%s" style="%s">%s</text>' % (
            tx, base, anchor, style, content))

    def add(self, snippet):
        self.parts.append(snippet)

    def svg(self):
        shadow = ('<filter id="shadow" filterUnits="userSpaceOnUse" x="0" y="0" width="%d" height="%d">'
                  '<feGaussianBlur in="SourceAlpha" stdDeviation="10"/><feOffset dy="8" result="b"/>'
                  '<feComponentTransfer in="b" result="c"><feFuncA type="linear" slope="0.6"/></feComponentTransfer>'
                  '<feMerge><feMergeNode in="c"/><feMergeNode in="SourceGraphic"/></feMerge>'
                  '</filter>') % (self.w, self.h)
        return ('<svg xmlns="%s" width="%d" height="%d" viewBox="0 0 %d %d"><defs>%s</defs>%s</svg>' % (
            SVG_NS, self.w, self.h, self.w, self.h, shadow, "".join(self.parts)))


def colour_of(v, alpha=1.0):
    return v, alpha


def draw_element(page, e, ox, oy, show, frames_on, texts):
    name = e.get("name", "")
    if name in show.get("hide", set()):
        return
    x, y = ox + round(e.get("x", 0)), oy + round(e.get("y", 0))
    w, h = round(e.get("width", 0)), round(e.get("height", 0))
    vis = e.get("visuals", {})
    radius = vis.get("radius", 0)
    op = e.get("opacity", 1.0)
    fill = None
    if "bg" in vis:
        fill = (vis["bg"], vis.get("bgOpacity", 1.0))
    if vis.get("fills"):
        fill = (vis["fills"][0].get("color", "#000000"), 1.0)
    if fill:
        page.add('<rect x="%d" y="%d" width="%d" height="%d" rx="%s" fill="%s" fill-opacity="%s"%s/>' % (
            x, y, w, h, radius, fill[0], fill[1], ' opacity="%s"' % op if op < 1 else ""))
    rg = vis.get("radialGradient")
    if rg and rg.get("stops"):
        gid = page.next_id()
        cx, cy = w * rg.get("cx", 0), h * rg.get("cy", 0)
        ex, ey = w * rg.get("ex", 0), h * rg.get("ey", 0)
        r = ((ex - cx) ** 2 + (ey - cy) ** 2) ** 0.5
        stops = "".join('<stop offset="%s" stop-color="%s" stop-opacity="%s"/>' % (
            s.get("pos", 0), s["color"], s.get("alpha", 1)) for s in rg["stops"])
        page.add('<defs><radialGradient id="%s" gradientUnits="userSpaceOnUse" cx="%s" cy="%s" r="%s">%s'
                 '</radialGradient></defs><rect x="%d" y="%d" width="%d" height="%d" rx="%s" fill="url(#%s)"/>'
                 % (gid, x + cx, y + cy, r, stops, x, y, w, h, radius, gid))
    img = e.get("imgFile")
    has_image = bool(img)
    if img:
        frame = frames_on.get(name, 0)
        page.picture(img, frame, x, y, opacity=op, filt="shadow" if e.get("shadow") else None)
    strokes = vis.get("strokes")
    sw = vis.get("strokeWeight", 0)
    if strokes and sw > 0:
        c = strokes[0].get("color", "#000000")
        page.add('<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="none" stroke="%s" stroke-width="%s"/>' % (
            x + sw / 2.0, y + sw / 2.0, max(0, w - sw), max(0, h - sw), radius, c, sw))
    content = texts.get(name, e.get("textContent", ""))
    t = e.get("text", {})
    size = t.get("fontSize", vis.get("fontSize", 0))
    dynamic = e.get("dynamicText", False)
    if content and size > 0 and (dynamic or not has_image) and (name in texts or not name.endswith("_text_input")):
        align = t.get("textAlignHorizontal")
        just = 12 if align == "CENTER" else 10 if align == "RIGHT" else 9 if align is not None else 33
        has_box = all(k in t for k in ("x", "y", "width", "height"))
        plain = not has_image and not fill
        th = round(size)
        if not has_box:
            rect = (x, y, w, h)
        else:
            bx, by, bw, bh = int(t["x"]), int(t["y"]), int(t["width"]), int(t["height"])
            if dynamic and plain:
                rect = (x + bx, y + by, w - bx, max(bh, th) + int(-(-0.2 * size // 1)))
            elif dynamic:
                ry = by + bh // 2 - th // 2
                if just & 4:
                    c = bx + bw // 2
                    m = max(c, w - c)
                    rect = (x + c - m, y + ry, 2 * m, th)
                elif just & 2:
                    rect = (x, y + ry, bx + bw, th)
                else:
                    rect = (x + bx, y + ry, w - bx, th)
            elif plain:
                rect = (x + bx, y + by, bw, bh)
            else:
                rect = (x + bx, y + by + bh // 2 - th // 2, bw, th)
        page.text(content, rect, just, size, t.get("fontFamily", "DM Sans"), t.get("fontWeight", 400),
                  t.get("color", "#ffffff"), t.get("letterSpacing", 0) * 0.01)
    for c in e.get("children", []):
        draw_element(page, c, x, y, show, frames_on, texts)


def parse_key(name):
    i = name.rfind("_")
    if i >= 1 and name[i + 1:].isdigit():
        name = name[:i]
    for n, s in zip(NOTE_NAMES, SEMITONES):
        if name.startswith(n) and name[len(n):].isdigit():
            return s + 12 * int(name[len(n):]) + 24
    return None


def draw_keyboard(page, e, x0, y0, focused, clips):
    """The keyboard view's resting look: skins at the inactive opacity, modifier keys on the focused layer,
    octave labels on the C keys."""
    keys = []
    for c in e.get("children", []):
        n = parse_key(c["name"])
        if n is not None:
            keys.append((n, n % 12 in (1, 3, 6, 8, 10), x0 + round(c["x"]), y0 + round(c["y"]),
                         round(c["width"]), round(c["height"])))
    inactive = 0.8
    asc, desc, upem_ratio = page.metrics.get(("DM Sans", 700), (0.76, 0.24, 1.3))
    for black in (False, True):
        for n, is_black, x, y, w, h in keys:
            if is_black != black:
                continue
            if focused and 48 <= n <= 59:
                page.picture(MODIFIER_FILES[n - 48], 0, x, y, w, h, opacity=inactive)
                continue
            page.picture("pno_key_playable_empty_%s.svg" % ("black" if black else "white"), 0, x, y, w, h,
                         opacity=inactive)
            if n in clips:
                r = (x + 1.5, y + 1.5, w - 3, h - 3)
                for (p, t0, t1) in clips[n]:
                    bw = max(r[2] / 6.0, 2)
                    bx = r[0] + p * (r[2] - bw)
                    page.add('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" rx="1" fill="#f4b03c" '
                             'opacity="0.8"/>' % (bx, r[1] + r[3] * (1 - t1), bw, r[3] * (t1 - t0)))
    for n, is_black, x, y, w, h in keys:
        if n % 12 == 0 and not (focused and 48 <= n <= 59):
            fh = h * 0.104
            page.text(str(n // 12 - 2), (x + 0.3 * w, y + 0.82 * h, 0.6 * w, 0.16 * h), 33, fh, "DM Sans", 700,
                      "#000000", 0)


def render(design, show, frames_on, texts, visible_layers, out_png, crop_h=None, extra=None, zooms=()):
    W, H = design["width"], design["height"]
    page = Page(W, crop_h or H)
    page.add('<rect width="%d" height="%d" fill="#1a1a1e"/>' % (W, H))
    offset = LAYER_PITCH * (visible_layers - 3)
    moved = {"modifers_track", "keysnap_handle_low", "keysnap_handle_high", "move_modifiers"}
    keyboards = {}
    overlays = []
    for e in design["elements"]:
        if e["name"] in OVERLAYS:
            overlays.append(e)
            continue
        if e["name"] in moved:
            e = dict(e, y=e["y"] + offset)
        if e["name"].startswith("keyboard_"):
            keyboards[e["name"]] = e
        draw_element(page, e, 0, 0, show, frames_on, texts)
        if e["name"] == "modifers_track":
            pass
    clips = {60: [(0.1, 0.05, 0.3), (0.5, 0.3, 0.55), (0.8, 0.55, 0.9)], 62: [(0.3, 0.1, 0.7)],
             64: [(0.2, 0.05, 0.25), (0.6, 0.3, 0.5), (0.4, 0.6, 0.8)], 67: [(0.5, 0.1, 0.9)],
             61: [(0.4, 0.1, 0.6)]}
    for i in range(visible_layers):
        e = keyboards.get("keyboard_%d" % (i + 1))
        if e is None:
            continue
        draw_keyboard(page, e, round(e["x"]), round(e["y"]) + offset, i == 0, clips if i == 0 else {})
    # the view components in the window's z-order: keyboards, then the handles brought to the front
    for e in design["elements"]:
        if e["name"] in ("move_modifiers", "keysnap_handle_low", "keysnap_handle_high"):
            draw_element(page, dict(e, y=e["y"] + offset), 0, 0, show, frames_on, texts)
    mon = find(design["elements"], "monitor")
    if mon is not None:
        el, (mx, my) = mon
        vis = el["visuals"]
        page.add('<rect x="%s" y="%s" width="%s" height="%s" rx="4" fill="%s" stroke="%s" stroke-width="1"/>' % (
            mx + 0.5, my + 0.5, el["width"] - 1, el["height"] - 1, vis["bg"], vis["strokes"][0]["color"]))
        tr = find(design["elements"], "trash")
        if tr is not None:
            te, (tx, ty) = tr
            page.picture(te["imgFile"], 0, tx, ty, opacity=0.5)
    for e in overlays:
        draw_element(page, e, 0, 0, show, frames_on, texts)
    if extra:
        extra(page)
    with tempfile.TemporaryDirectory() as tmp:
        svg_path = os.path.join(tmp, "page.svg")
        with open(svg_path, "w") as fh:
            fh.write(page.svg())
        conf = os.path.join(tmp, "fonts.conf")
        with open(conf, "w") as fh:
            fh.write('<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
                     '<dir>%s</dir><cachedir>%s</cachedir></fontconfig>' % (FONTS, os.path.join(tmp, "cache")))
        env = dict(os.environ, FONTCONFIG_FILE=conf)
        subprocess.check_call(["rsvg-convert", "-w", str(W), "-h", str(crop_h or H), "-o", out_png, svg_path],
                              env=env)
        text = page.svg()
        for zname, zx, zy, zw, zh, zs in zooms:
            zsvg = re.sub(r'width="\d+" height="\d+" viewBox="[^"]+"',
                          'width="%d" height="%d" viewBox="%d %d %d %d"' % (zw * zs, zh * zs, zx, zy, zw, zh), text, 1)
            zpath = os.path.join(tmp, "zoom.svg")
            with open(zpath, "w") as fh:
                fh.write(zsvg)
            subprocess.check_call(["rsvg-convert", "-o", os.path.join(os.path.dirname(out_png), zname), zpath],
                                  env=env)
        if os.environ.get("KEEP_SVG"):
            import shutil
            shutil.copy(svg_path, out_png[:-4] + ".svg")


def frame_sheet(design, out_png):
    """Every filmstrip of the layout and of the code, one row per file, frames left to right."""
    rows = []
    seen = set()

    def visit(es):
        for e in es:
            f = e.get("imgFile")
            if f and f not in seen and e.get("numFrames", 1) > 1:
                seen.add(f)
                rows.append((f, e.get("numFrames", 1)))
            visit(e.get("children", []))
    visit(design["elements"])
    for f in sorted(os.listdir(RES)):
        if f.endswith(".svg") and f not in seen and (f.startswith("pno_key") or f.startswith("mini_")
                                                     or f in ("headphones.svg", "Lock.svg", "trash.svg")):
            seen.add(f)
            rows.append((f, 0))
    page = Page(1200, 10)
    y = 10
    parts_start = len(page.parts)
    for f, n in rows:
        frames = page.frames(f)
        x = 300
        h = 0
        page.text(f, (10, y, 280, 16), 33, 12, "DM Sans", 400, "#c8d2dc", 0)
        for i in range(len(frames)):
            fw, fh = float(frames[i][0]), float(frames[i][1])
            scale = 1.0 if fh <= 60 else 60.0 / fh
            page.add('<rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>' % (
                x - 2, y - 2, fw * scale + 4, fh * scale + 4, "#2a3440" if f.startswith("mini") or
                f in ("headphones.svg", "Lock.svg") else "#0b1218"))
            page.picture(f, i, x, y, fw * scale, fh * scale)
            x += fw * scale + 14
            h = max(h, fh * scale)
        y += max(h, 16) + 12
    page.h = int(y + 10)
    page.parts.insert(parts_start, '<rect width="1200" height="%d" fill="#111820"/>' % page.h)
    with tempfile.TemporaryDirectory() as tmp:
        svg_path = os.path.join(tmp, "sheet.svg")
        with open(svg_path, "w") as fh:
            fh.write(page.svg())
        conf = os.path.join(tmp, "fonts.conf")
        with open(conf, "w") as fh:
            fh.write('<?xml version="1.0"?><fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>'
                     % (FONTS, os.path.join(tmp, "cache")))
        subprocess.check_call(["rsvg-convert", "-o", out_png, svg_path], env=dict(os.environ, FONTCONFIG_FILE=conf))


def find(elements, name, ox=0, oy=0):
    for e in elements:
        x, y = ox + round(e.get("x", 0)), oy + round(e.get("y", 0))
        if e.get("name") == name:
            return e, (x, y)
        r = find(e.get("children", []), name, x, y)
        if r:
            return r
    return None


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "design-preview")
    os.makedirs(out_dir, exist_ok=True)
    if not os.path.isdir(FONTS):
        print("preview: fonts missing, run scripts/fetch-fonts.sh first", file=sys.stderr)
        return 1
    with open(os.path.join(RES, "figma-elements.json")) as fh:
        design = json.load(fh)
    frames_on = {n: 1 for n in INITIAL_ON}
    show = {"hide": HIDDEN_AT_START}
    render(design, show, frames_on, INITIAL_TEXT, 3, os.path.join(out_dir, "window-3-layers.png"),
           zooms=[("zoom-header-left.png", 0, 0, 600, 150, 2), ("zoom-header-right.png", 600, 0, 600, 150, 2),
                  ("zoom-modifiers.png", 250, 860, 500, 189, 2)])
    render(design, show, frames_on, INITIAL_TEXT, 1, os.path.join(out_dir, "window-1-layer.png"),
           crop_h=design["height"] - 2 * LAYER_PITCH)
    one_layer = design["height"] - 2 * LAYER_PITCH
    for shown, png in (("save_preset_as_dialog", "dialog-save-as.png"), ("confirm_change_preset", "dialog-confirm.png")):
        hide = set(HIDDEN_AT_START) - {shown}
        render(design, {"hide": hide}, dict(frames_on, save_kit=2, yes_save_changes=2), dict(
            INITIAL_TEXT, save_preset_as_text_input="Drums/Kick 1"), 1, os.path.join(out_dir, png), crop_h=one_layer)
    legend = find(design["elements"], "drag_modifiers_legend")[0]
    hint = find(design["elements"], "paste_modifiers_hint")[0]
    moved = [dict(legend, x=380, y=330), dict(hint, x=380, y=380)]
    d2 = dict(design, elements=[e for e in design["elements"] if e["name"] not in ("drag_modifiers_legend", "paste_modifiers_hint")] + moved)
    render(d2, {"hide": set(HIDDEN_AT_START) - {"drag_modifiers_legend", "paste_modifiers_hint"}}, frames_on, INITIAL_TEXT,
           1, os.path.join(out_dir, "hints.png"), crop_h=one_layer, zooms=[("zoom-hints.png", 360, 300, 480, 130, 2)])
    frame_sheet(design, os.path.join(out_dir, "frames.png"))
    print("preview: wrote " + out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
