#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Pictures of drawables as they land on the device's pixels, made once and then copied. A key face's SVG
// costs gradients and edge tables every time it is drawn; its picture costs one blend. A picture is made
// for the drawable, the fit, the opacity and the place it takes on the device (its size and where it lies
// between pixels), so it is what drawing the drawable there would give, and keys of the same size and state
// share one. The opacity is drawn into the picture, which is then blended at full opacity: JUCE blends a
// picture with an extra opacity at a multiply more per pixel, and the faces are most of a keyboard's
// pixels. Pictures are dropped when the display scale changes. When the design's paint caches are switched
// off (FigmaElement::setPaintCacheEnabled), drawables are drawn directly. Message thread only.
class DrawablePictureCache
{
public:
    // Draws the drawable fitted into area (in g's coordinates) at the opacity, as Drawable::drawWithin
    // would. origin: where g's origin lies in the top-level component, whose origin is the device's.
    void draw (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> area,
               juce::RectanglePlacement placement, float opacity, juce::Point<int> origin);

    // Forget every picture (the drawables are about to change).
    void clear() noexcept;
    size_t size() const noexcept { return pictures.size(); }

private:
    struct Key
    {
        const juce::Drawable* drawable = nullptr;
        juce::Rectangle<float> onDevice; // the area on the device, moved to within one pixel of the origin
        int placement = 0;
        float opacity = 1.0f; // drawn into the picture, which is then blended at full opacity
        bool operator== (const Key& other) const noexcept
        {
            return drawable == other.drawable && onDevice == other.onDevice && placement == other.placement
                   && opacity == other.opacity;
        }
    };
    struct Picture
    {
        Key key;
        juce::WeakReference<juce::Component> alive; // a drawable made later at the same address is another
        juce::Image image;
    };

    const juce::Image& pictureFor (const Key& key, const juce::Drawable& drawable, juce::RectanglePlacement placement);

    std::vector<Picture> pictures;
    float scale = 0.0f;
};
