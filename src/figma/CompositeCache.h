#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// Keeps a component and everything inside it as one image at the scale it is shown at, so a frame that
// redraws the whole window costs one copy of pixels. Every repaint inside the component reaches the cache
// (JUCE routes repaints of children through it) and marks just that area for redrawing; the next paint
// redraws only the marked areas, from the children's own caches. The image is rebuilt whole when the
// component's size changes, and kept per scale for two scales: the one painted last and one other (a
// window whose fit changes its scale goes back and forth between a few), each redrawn where it went stale. It has no alpha channel while an opaque element covers the whole
// component (the design's background), which makes the copy to the window cheapest. When the elements'
// paint caches are switched off (FigmaElement::setPaintCacheEnabled), it passes painting straight through.
// Message thread only.
class CompositeCache : public juce::CachedComponentImage
{
public:
    explicit CompositeCache (juce::Component& owner);

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    // The cached picture painted last, for checks: invalid before the first cached paint.
    const juce::Image& getImage() const noexcept { return pictures[current].image; }

    // The display scale of the last paint (0 before it).
    float getScale() const noexcept { return pictures[current].scale; }

    // The owner's transform at the last paint: another one now means the window changed its size since
    // and is about to be painted at a new scale.
    const juce::AffineTransform& getTransformPainted() const noexcept { return transformPainted; }

    // Readies the picture of a scale the window is not shown at yet: its image made and its memory written
    // (each fresh page costs a fault when first written; a paint at that scale then finds them in place),
    // at most maxBytes of it per call, so idle ticks share the work. Its drawing is left for the first
    // paint at that scale (the children's own pictures are prepared apart). True once it is ready.
    bool prepare (float scale, size_t maxBytes);

private:
    // The composed picture at one scale, and what in it is to be redrawn.
    struct Picture
    {
        juce::Image image;
        float scale = 0.0f;
        // Areas to redraw, in the owner's coordinates: the repainted areas themselves, not the rest of the
        // picture cut around them (a picture cut around a few dozen areas a tick falls into hundreds of
        // pieces, and merging those each paint costs more than drawing them).
        juce::RectangleList<int> staleArea;
        int rowsWritten = 0; // rows of a prepared image whose memory is written; all of a painted one
    };

    Picture& pictureFor (float scale, juce::Image::PixelFormat format, juce::Rectangle<int> pixels);
    void redrawStale (Picture&);
    bool isCoveredOpaquely (float scale) const;
    void splitByShadowCasters (const juce::RectangleList<int>& stale, juce::RectangleList<int>& alone,
                               juce::RectangleList<int>& together) const;

    juce::Component& owner;
    std::array<Picture, 2> pictures;
    size_t current = 0; // the picture painted last; the other one is replaced first
    juce::RectangleList<int> changedSinceCopy;
    juce::AffineTransform transformPainted; // invalidated since the picture was last copied out
};
