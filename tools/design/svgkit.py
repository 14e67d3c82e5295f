"""Small helpers for writing the design's SVG files.

Every SVG here is written for JUCE's SVG parser, which is what draws it in the plug-in: plain shapes,
paths, groups, linear gradients inside <defs>, opacity attributes. No filters, masks, CSS or text.

Filmstrips are one root <svg> holding one nested <svg> per frame, stacked vertically, so the file is
also a valid picture of every frame on its own (handy in any viewer). The renderer re-wraps each nested
frame as its own document, so ids only need to be unique within a frame.
"""

SVG_NS = "http://www.w3.org/2000/svg"


def fmt(v):
    """Numbers without noise: 12.0 -> 12, 0.3333333 -> 0.333."""
    if isinstance(v, str):
        return v
    r = round(float(v), 3)
    if r == int(r):
        return str(int(r))
    return ("%.3f" % r).rstrip("0").rstrip(".")


def attrs(**kw):
    out = []
    for k, v in kw.items():
        if v is None:
            continue
        out.append('%s="%s"' % (k.rstrip("_").replace("_", "-"), fmt(v)))
    return " ".join(out)


def rect(x, y, w, h, fill=None, rx=None, stroke=None, stroke_width=None, opacity=None, **kw):
    return "<rect %s/>" % attrs(x=x, y=y, width=w, height=h, rx=rx, fill=fill, stroke=stroke,
                                stroke_width=stroke_width, opacity=opacity, **kw)


def circle(cx, cy, r, fill=None, stroke=None, stroke_width=None, opacity=None):
    return "<circle %s/>" % attrs(cx=cx, cy=cy, r=r, fill=fill, stroke=stroke,
                                  stroke_width=stroke_width, opacity=opacity)


def path(d, fill="none", stroke=None, stroke_width=None, cap="round", join="round", opacity=None,
         fill_rule=None):
    return "<path %s/>" % attrs(d=d, fill=fill, stroke=stroke, stroke_width=stroke_width,
                                stroke_linecap=cap if stroke else None,
                                stroke_linejoin=join if stroke else None, opacity=opacity,
                                fill_rule=fill_rule)


def group(children, transform=None, opacity=None, fill=None):
    return "<g %s>%s</g>" % (attrs(transform=transform, opacity=opacity, fill=fill), "".join(children))


def linear_gradient(gid, stops, x1=0, y1=0, x2=0, y2=1):
    """stops: list of (offset 0..1, colour '#rrggbb', opacity 0..1)."""
    s = "".join('<stop offset="%s" stop-color="%s" stop-opacity="%s"/>' % (fmt(o), c, fmt(a))
                for o, c, a in stops)
    return '<linearGradient id="%s" x1="%s" y1="%s" x2="%s" y2="%s">%s</linearGradient>' % (
        gid, fmt(x1), fmt(y1), fmt(x2), fmt(y2), s)


def defs(children):
    return "<defs>%s</defs>" % "".join(children)


def frame_svg(w, h, body, y=0):
    return '<svg x="0" y="%s" width="%s" height="%s" viewBox="0 0 %s %s">%s</svg>' % (
        fmt(y), fmt(w), fmt(h), fmt(w), fmt(h), "".join(body))


def filmstrip(w, h, frames):
    """A root document holding one nested frame per entry of frames (each a list of SVG snippets)."""
    n = len(frames)
    inner = "".join(frame_svg(w, h, body, y=i * h) for i, body in enumerate(frames))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="%s" width="%s" height="%s" viewBox="0 0 %s %s">%s</svg>\n'
            % (SVG_NS, fmt(w), fmt(h * n), fmt(w), fmt(h * n), inner))


def single(w, h, body):
    """A plain picture without nested frames."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="%s" width="%s" height="%s" viewBox="0 0 %s %s">%s</svg>\n'
            % (SVG_NS, fmt(w), fmt(h), fmt(w), fmt(h), "".join(body)))
