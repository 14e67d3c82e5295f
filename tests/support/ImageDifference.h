#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

namespace vexillo::test
{
// How far two pictures of the same size differ: the largest difference of any channel (alpha included),
// where it is, and how many pixels differ by more than the tolerance. The cache tests compare a cached
// picture with the uncached drawing through it.
struct Difference
{
    int largest = 0;
    int pixelsOver = 0;
    juce::Point<int> where;
};

inline Difference compare (const juce::Image& a, const juce::Image& b, int tolerance)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int diff = juce::jmax (std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                         std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()));
            if (diff > d.largest)
            {
                d.largest = diff;
                d.where = { x, y };
            }
            d.pixelsOver += diff > tolerance ? 1 : 0;
        }
    return d;
}
} // namespace vexillo::test
