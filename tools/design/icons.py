"""The design's glyphs, drawn on a 16 x 16 grid with one stroke weight so that every icon of the window
belongs to the same family. Each function returns SVG snippets in the given colour; place them with
place(), which scales and moves the 16-unit grid into a box."""

from svgkit import circle, fmt, group, path, rect

STROKE = 1.6


def place(snippets, x, y, size):
    s = size / 16.0
    return group(snippets, transform="translate(%s %s) scale(%s)" % (fmt(x), fmt(y), fmt(s)))


def stroked(d, c, w=STROKE):
    return path(d, stroke=c, stroke_width=w)


# --- control glyphs ---------------------------------------------------------------------------------

def power(c):
    return [stroked("M5.1 4.6 A5 5 0 1 0 10.9 4.6", c), stroked("M8 2.4 V7.6", c)]


def gate(c):
    return [stroked("M1.5 12 H4.5 V4 H11.5 V12 H14.5", c)]


def one_shot(c):
    return [stroked("M1.5 12 H4 V4 L13 12 H14.5", c)]


def latch(c):
    return [stroked("M1.5 12 H4.5 V4 H14.5", c), stroked("M11.5 7.5 L14.5 4 L11.5 0.5", c, 1.4)]


def mono(c):
    return [rect(3, 6.7, 10, 2.6, fill=c, rx=1.3)]


def poly(c):
    return [rect(1.5, 2.7, 8, 2.6, fill=c, rx=1.3), rect(5, 6.7, 9.5, 2.6, fill=c, rx=1.3),
            rect(3, 10.7, 7.5, 2.6, fill=c, rx=1.3)]


def legato(c):
    return [rect(1.5, 10, 6, 2.6, fill=c, rx=1.3), rect(8.5, 5.5, 6, 2.6, fill=c, rx=1.3),
            stroked("M2.5 7.2 C5 2.6 10 1.8 13.5 3", c, 1.3)]


def layer(c):
    return [stroked("M8 3.2 L14 6.6 L8 10 L2 6.6 Z", c)]


def mix(c):
    return [stroked("M8 2.4 L14 5.8 L8 9.2 L2 5.8 Z", c), stroked("M2 9.4 L8 12.8 L14 9.4", c)]


def cascade(c):
    return [stroked("M1.8 3.5 H6 V7.8 H10.2 V12.2 H14.2", c), stroked("M11.8 9.8 L14.2 12.2 L11.8 14.6", c, 1.4)]


def resample(c):
    return [stroked("M13 8 A5 5 0 1 1 11.5 4.4", c), stroked("M11.8 1.6 L11.7 4.7 L8.6 4.6", c),
            circle(8, 8, 1.7, fill=c)]


def keyboard_glyph(c):
    return [rect(1.5, 3, 13, 10, rx=1.6, fill="none", stroke=c, stroke_width=1.4),
            rect(4.1, 3, 2, 5.6, fill=c), rect(7, 3, 2, 5.6, fill=c), rect(9.9, 3, 2, 5.6, fill=c)]


def plus(c):
    return [stroked("M8 3.5 V12.5 M3.5 8 H12.5", c, 1.8)]


def minus(c):
    return [stroked("M3.5 8 H12.5", c, 1.8)]


def chevron_left(c):
    return [stroked("M10 3.5 L5.5 8 L10 12.5", c, 1.8)]


def chevron_right(c):
    return [stroked("M6 3.5 L10.5 8 L6 12.5", c, 1.8)]


def chevron_down(c):
    return [stroked("M4.5 6.2 L8 9.8 L11.5 6.2", c, 1.6)]


def updown(c):
    return [stroked("M5 6 L8 3 L11 6", c, 1.4), stroked("M5 10 L8 13 L11 10", c, 1.4)]


def save(c):
    return [stroked("M3 2.6 H10.6 L13.4 5.4 V13.4 H3 Z", c, 1.5),
            stroked("M5.4 2.6 V5.6 H9.8 V2.6", c, 1.4), rect(5.2, 9, 5.6, 4.4, rx=0.8, fill=c)]


def trash(c):
    return [stroked("M2.8 4.4 H13.2", c, 1.5), stroked("M6.2 4.2 V2.6 H9.8 V4.2", c, 1.4),
            stroked("M4.3 4.6 L5 13.4 H11 L11.7 4.6", c, 1.5), stroked("M6.9 7 V11 M9.1 7 V11", c, 1.2)]


def headphones(c, on):
    out = [stroked("M3 10.5 V8 A5 5 0 0 1 13 8 V10.5", c, 1.5),
           rect(1.8, 9.2, 3.4, 5, rx=1.2, fill=c), rect(10.8, 9.2, 3.4, 5, rx=1.2, fill=c)]
    if not on:
        out.append(stroked("M2 2 L14 14", c, 1.5))
    return out


def lock(c):
    return [stroked("M5.3 7.4 V5.2 A2.7 2.7 0 0 1 10.7 5.2 V7.4", c, 1.8),
            rect(3.4, 7.2, 9.2, 7.2, rx=1.8, fill=c)]


def grip(c):
    return [stroked("M6.3 5 V11 M9.7 5 V11", c, 1.4)]


def move_arrows(c):
    return [stroked("M4.5 4.5 L1.5 8 L4.5 11.5", c, 1.5), stroked("M11.5 4.5 L14.5 8 L11.5 11.5", c, 1.5)]


def mouse_drag(c):
    return [stroked("M8 1.8 V14.2 M4.6 5 L8 1.6 L11.4 5 M4.6 11 L8 14.4 L11.4 11", c, 1.5)]


# --- modifier glyphs (bold and filled: they are drawn as small as 3 px on the strip keyboards) -------

def m_record(c):
    return [circle(8, 8, 5.2, fill=c)]


def m_undo(c):
    return [path("M6.6 2.4 L1.4 6.6 L6.6 10.8 V8.2 C10 8 12.4 9.4 13.8 13 C14.2 7.8 11.2 4.8 6.6 4.9 Z", fill=c)]


def m_redo(c):
    return [path("M9.4 2.4 L14.6 6.6 L9.4 10.8 V8.2 C6 8 3.6 9.4 2.2 13 C1.8 7.8 4.8 4.8 9.4 4.9 Z", fill=c)]


def m_thru(c):
    return [path("M1.5 6.6 H9.2 V3 L14.8 8 L9.2 13 V9.4 H1.5 Z", fill=c), rect(3.2, 2.4, 2.2, 11.2, fill=c, rx=0.6)]


def m_step_back(c):
    return [rect(2, 2.8, 2.4, 10.4, fill=c, rx=0.6), path("M14 2.8 V13.2 L5.4 8 Z", fill=c)]


def m_step_fwd(c):
    return [rect(11.6, 2.8, 2.4, 10.4, fill=c, rx=0.6), path("M2 2.8 V13.2 L10.6 8 Z", fill=c)]


def m_layer_up(c):
    return [path("M8 1.6 L14.4 8.2 H10.2 V14.4 H5.8 V8.2 H1.6 Z", fill=c)]


def m_layer_down(c):
    return [path("M8 14.4 L14.4 7.8 H10.2 V1.6 H5.8 V7.8 H1.6 Z", fill=c)]


def m_octave_up(c):
    return [path("M8 1.4 L14.2 7 H1.8 Z", fill=c), path("M8 7.6 L14.2 13.2 H1.8 Z", fill=c)]


def m_octave_down(c):
    return [path("M8 14.6 L14.2 9 H1.8 Z", fill=c), path("M8 8.4 L14.2 2.8 H1.8 Z", fill=c)]


def m_speed_up(c):
    return [path("M1.4 3 L7.6 8 L1.4 13 Z", fill=c), path("M8.4 3 L14.6 8 L8.4 13 Z", fill=c)]


def m_slow_down(c):
    return [path("M14.6 3 L8.4 8 L14.6 13 Z", fill=c), path("M7.6 3 L1.4 8 L7.6 13 Z", fill=c)]
