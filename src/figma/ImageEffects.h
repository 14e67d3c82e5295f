#pragma once

#include <juce_graphics/juce_graphics.h>

// Pixel work behind an element's drop shadow and inner shadow. Every function takes and returns plain
// images so the shadow geometry can be checked without a component. Message thread (or any one thread).

// Alpha at or above which a pixel of the element counts as "covered" for the shadow.
constexpr int shadowCoverageAlpha = 2;

struct ShadowMask
{
    juce::Image mask; // single channel, the element's size plus `margin` on every side
    int margin = 0;
};

// How far a drop shadow of this blur radius and spread reaches past the element on every side, before its
// offset: the mask's margin.
int dropShadowMargin (int radius, int spread);

// Builds the drop-shadow mask of `content` (the element drawn at design size): the covered pixels, dilated
// by `spread`, blurred with a Gaussian of sigma = radius / 2, then cut away wherever the element itself is
// covered once the mask is moved by `offset`. Returns an empty mask for an invalid image.
ShadowMask makeDropShadowMask (const juce::Image& content, int radius, juce::Point<int> offset, int spread);

// The same three-tap box blur that the drop-shadow effect of the graphics library applies, repeated
// 2 x radius times along rows and then columns, in place. Images narrower or lower than 3 pixels are left.
void boxBlurSingleChannel (juce::Image& image, int radius);

// The inner shadow of `content`: `colour` along the inside edges opposite the offset, an ARGB image of the
// content's size. Returns an invalid image for invalid content.
juce::Image makeInnerShadow (const juce::Image& content, juce::Colour colour, int radius, int offsetX, int offsetY);
