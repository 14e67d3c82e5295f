#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps a component and everything inside it as one image at the scale it is shown at, so a frame that
// redraws the whole window costs one copy of pixels. Every repaint inside the component reaches the cache
// (JUCE routes repaints of children through it) and marks just that area for redrawing; the next paint
// redraws only the marked areas, from the children's own caches. The image is rebuilt whole when the scale
// or the component's size changes. It has no alpha channel while an opaque element covers the whole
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

    // The cached picture, for checks: invalid before the first cached paint.
    const juce::Image& getImage() const noexcept { return image; }

private:
    bool isCoveredOpaquely (float scale) const;
    void splitByShadowCasters (const juce::RectangleList<int>& stale, juce::RectangleList<int>& alone,
                               juce::RectangleList<int>& together) const;

    juce::Component& owner;
    juce::Image image;
    float scale = 0.0f;
    // Areas to redraw, in the owner's coordinates: the repainted areas themselves, not the rest of the
    // picture cut around them (a picture cut around a few dozen areas a tick falls into hundreds of
    // pieces, and merging those each paint costs more than drawing them).
    juce::RectangleList<int> staleArea;
    juce::RectangleList<int> changedSinceCopy; // invalidated since the picture was last copied out
};
