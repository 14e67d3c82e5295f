#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

// The three colour notations of the design files, each with its own parser: the theme writes "#rrggbb" or
// "rgba(r,g,b,a)", the layout writes hex digits with a separate opacity, and SVG paint uses CSS forms.
// All run on the message thread while the design loads.

// Theme colour: "rgba(r,g,b,a)" with exactly four parts, or "#rrggbb". Anything else is transparent black,
// which the theme reader treats as "not given".
juce::Colour parseThemeColour (const juce::String& text);

// Layout colour: hex digits after any leading "#", read as 0xff followed by them (the last eight digits
// count); alpha 1 or more keeps the value's own top byte, 0 or less gives 0, between rounds 255 x alpha
// half to even. Empty text is transparent black.
juce::Colour parseHexColour (const juce::String& text, float alpha);

// Layout "textAlignHorizontal": "CENTER" and "RIGHT" exactly, anything else left; always top-aligned.
int parseTextAlign (const juce::String& text);

// SVG paint: "#rgb", "#rrggbb", "#aarrggbb" or a CSS colour name. Writes `colour` only when it returns true.
bool parseSvgColour (const juce::String& text, juce::Colour& colour);

// Appends (tag, colour) for the fill and then the stroke of every element below `element`, depth first in
// document order, skipping "defs" subtrees. The key skins learn their colours from this.
void collectSvgColours (const juce::XmlElement& element, std::vector<std::pair<juce::String, juce::Colour>>& out);
