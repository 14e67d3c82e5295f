#include "figma/CompositeCache.h"

#include "figma/FigmaElement.h"

CompositeCache::CompositeCache (juce::Component& c) : owner (c) {}

bool CompositeCache::isCoveredOpaquely (float atScale) const
{
    const auto area = owner.getLocalBounds();
    if (! liesOnWholePixels (area, atScale))
        return false;

    for (auto* child : owner.getChildren())
        if (auto* element = dynamic_cast<FigmaElement*> (child))
            if (element->isVisible() && ! element->isTransformed() && element->getAlpha() >= 1.0f
                && element->getBounds().contains (area) && element->coversBoundsOpaquely())
                return true;
    return false;
}

void CompositeCache::addShadowCasters (juce::RectangleList<int>& stale) const
{
    // A child is drawn only when the box around all that is redrawn meets its bounds: where that misses a
    // shadow caster but meets its shadow, its bounds are redrawn with it.
    for (auto* caster : FigmaElement::getShadowCasters())
    {
        if (! owner.isParentOf (caster))
            continue;
        auto* parent = caster->getParentComponent();
        bool shown = caster->isVisible();
        for (auto* c = parent; shown && c != &owner; c = c->getParentComponent())
            shown = c->isVisible();
        if (! shown)
            continue;

        const auto casterBounds = owner.getLocalArea (parent, caster->getBounds());
        if (stale.intersects (owner.getLocalArea (parent, caster->getOverhang())) && ! stale.getBounds().intersects (casterBounds))
            stale.add (casterBounds.getIntersection (owner.getLocalBounds()));
    }
}

void CompositeCache::paint (juce::Graphics& g)
{
    if (! FigmaElement::isPaintCacheEnabled())
    {
        image = {};
        validArea.clear();
        owner.paintEntireComponent (g, false);
        return;
    }

    const auto bounds = owner.getLocalBounds();
    const auto nowScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixels = devicePixelsOf (bounds, nowScale);
    const auto format = isCoveredOpaquely (nowScale) ? juce::Image::RGB : juce::Image::ARGB;

    if (image.isNull() || nowScale != scale || image.getBounds() != pixels.withZeroOrigin() || image.getFormat() != format)
    {
        image = juce::Image (format, pixels.getWidth(), pixels.getHeight(), true);
        scale = nowScale;
        validArea.clear();
    }

    if (! validArea.containsRectangle (bounds))
    {
        // Redrawn in whole device pixels, so a fractional scale leaves no half-drawn seam at the edges.
        juce::RectangleList<int> stale (bounds);
        stale.subtract (validArea);
        addShadowCasters (stale);
        juce::RectangleList<int> stalePixels;
        for (const auto& r : stale)
            stalePixels.add (devicePixelsOf (r, scale).getIntersection (image.getBounds()));

        // What lies behind shows through where nothing is drawn; an opaque cache is wholly drawn over.
        if (format == juce::Image::ARGB)
            for (const auto& r : stalePixels)
                image.clear (r);

        juce::Graphics cacheGraphics (image);
        cacheGraphics.reduceClipRegion (stalePixels);
        cacheGraphics.addTransform (juce::AffineTransform::scale (scale));
        owner.paintEntireComponent (cacheGraphics, false);
        validArea = bounds;
    }

    // Only the part of the picture within the clip: the copy is cut to the clip region through a mask as
    // large as the picture it is given.
    const auto shown = devicePixelsOf (g.getClipBounds(), scale).getIntersection (image.getBounds());
    if (shown.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (image.getClippedImage (shown),
                            juce::AffineTransform::translation ((float) shown.getX(), (float) shown.getY()).scaled (1.0f / scale),
                            false);
}

bool CompositeCache::invalidateAll()
{
    validArea.clear();
    return true;
}

bool CompositeCache::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    return true;
}

void CompositeCache::releaseResources()
{
    image = {};
    validArea.clear();
}
