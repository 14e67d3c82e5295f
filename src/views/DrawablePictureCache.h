#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// Pictures of drawables as they land on the device's pixels, made once and then copied. A key face's SVG
// costs gradients and edge tables every time it is drawn; its picture costs one blend. A picture is made
// for the drawable, the fit, the opacity and the place it takes on the device (its size and where it lies
// between pixels), so it is what drawing the drawable there would give, and keys of the same size and state
// share one. The opacity is drawn into the picture, which is then blended at full opacity: JUCE blends a
// picture with an extra opacity at a multiply more per pixel, and the faces are most of a keyboard's
// pixels. Pictures are kept for two display scales: the one painted last and one other (the scale the
// window's next size will have, drawn ahead by prepare while the window idles, or the one painted before);
// a third scale takes the other's place. When the design's paint caches are switched off
// (FigmaElement::setPaintCacheEnabled), drawables are drawn directly. Message thread only.
class DrawablePictureCache
{
public:
    // Draws the drawable fitted into area (in g's coordinates) at the opacity, as Drawable::drawWithin
    // would. origin: where g's origin lies in the top-level component, whose origin is the device's.
    void draw (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> area,
               juce::RectanglePlacement placement, float opacity, juce::Point<int> origin);

    // Makes the picture draw would use for the same drawable, area, placement, opacity and origin under a
    // graphics of this display scale (device pixels per unit of area), so a paint at that scale finds it
    // ready. True when a picture was drawn; false when it was ready, the caches are off, or the scale's
    // pictures are at their limit.
    bool prepare (const juce::Drawable& drawable, juce::Rectangle<float> area, juce::RectanglePlacement placement,
                  float opacity, juce::Point<int> origin, float scale);

    // Forget every picture (the drawables are about to change).
    void clear() noexcept;
    // Pictures held, at both scales, and the bytes of their pixels.
    size_t size() const noexcept;
    size_t bytes() const noexcept;
    // Pictures held for a display scale (0 when that scale is not kept).
    size_t sizeAt (float scale) const noexcept;

    // Face pictures drawn by every cache in this process since it started, for checks of when the drawing
    // happens: by paints, and ahead of them by prepare.
    struct PicturesDrawn
    {
        int painting = 0, ahead = 0;
    };
    static PicturesDrawn getPicturesDrawn() noexcept;

    // A scale's pictures are dropped when they would pass this many. A skin holds some forty drawables; a
    // keyboard seen at one scale needs a few pictures of each. Past this many something keeps changing (a
    // resize in progress): start afresh rather than grow.
    static constexpr size_t maxPicturesPerScale = 512;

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
    // The pictures of one display scale. The scale is the one they were first made for: a paint at a scale
    // equal within rounding (isSameScale) places them by it, so pictures drawn ahead for a scale computed
    // another way are found.
    struct Scaled
    {
        float scale = 0.0f;
        std::vector<Picture> pictures;
    };

    Scaled& scaledFor (float scale, bool forPaint);
    static Key keyFor (const juce::Drawable& drawable, juce::Rectangle<float> area, juce::RectanglePlacement placement,
                       float opacity, juce::Point<int> origin, float scale, juce::Point<float>& whole);
    // The picture for the key at that scale, or null.
    static const juce::Image* find (Scaled& scaled, const Key& key);
    static const juce::Image& make (Scaled& scaled, const Key& key, const juce::Drawable& drawable,
                                    juce::RectanglePlacement placement);

    std::array<Scaled, 2> scales;
    size_t lastPainted = 0; // the scale the last paint used; the other one is replaced first
};
