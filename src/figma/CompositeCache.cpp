#include "figma/CompositeCache.h"

#include "figma/FigmaElement.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

void CompositeCache::splitByShadowCasters (const juce::RectangleList<int>& stale, juce::RectangleList<int>& alone,
                                           juce::RectangleList<int>& together) const
{
    // A child is drawn only when the box around the clip meets its bounds: a stale rectangle that meets a
    // shadow caster's shadow but misses the caster goes with the caster's bounds into together, to be
    // redrawn in one pass with them so the shadow is drawn there; the others go into alone.
    std::vector<juce::Rectangle<int>> casters, overhangs;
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
        casters.push_back (owner.getLocalArea (parent, caster->getBounds()));
        overhangs.push_back (owner.getLocalArea (parent, caster->getOverhang()));
    }

    for (const auto& r : stale)
    {
        bool needsCaster = false;
        for (size_t i = 0; i < casters.size(); ++i)
            if (r.intersects (overhangs[i]) && ! r.intersects (casters[i]))
            {
                needsCaster = true;
                together.add (casters[i].getIntersection (owner.getLocalBounds()));
            }
        (needsCaster ? together : alone).add (r);
    }
}

CompositeCache::Picture& CompositeCache::pictureFor (float atScale, juce::Image::PixelFormat format,
                                                     juce::Rectangle<int> pixels)
{
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        auto& p = pictures[i];
        if (p.image.isValid() && isSameScale (p.scale, atScale) && p.image.getBounds() == pixels.withZeroOrigin()
            && p.image.getFormat() == format)
            return p;
    }

    // Another scale takes the place of the picture not painted last, so the one on screen stays; the same
    // scale at another size or format is made again in place.
    size_t slot = (current + 1) % pictures.size();
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].image.isValid() && isSameScale (pictures[i].scale, atScale))
            slot = i;

    auto& p = pictures[slot];
    p.image = juce::Image (format, pixels.getWidth(), pixels.getHeight(), true);
    p.scale = atScale;
    p.staleArea = owner.getLocalBounds();
    p.rowsWritten = 0;
    return p;
}

void CompositeCache::redrawStale (Picture& picture)
{
    const auto bounds = owner.getLocalBounds();
    auto& staleArea = picture.staleArea;
    auto& image = picture.image;
    const auto scale = picture.scale;

    staleArea.clipTo (bounds);
    if (staleArea.isEmpty())
        return;

    // Redrawn in whole device pixels, so a fractional scale leaves no half-drawn seam at the edges.
    const auto stale = std::move (staleArea);
    staleArea.clear();
    juce::RectangleList<int> alone, together;
    splitByShadowCasters (stale, alone, together);

    // In device pixels, each pixel in one pass only: a fractional scale rounds neighbours outwards onto
    // shared pixels, which a second pass would blend over again.
    juce::RectangleList<int> togetherPixels, alonePixels;
    for (const auto& r : together)
        togetherPixels.add (devicePixelsOf (r, scale).getIntersection (image.getBounds()));
    for (const auto& r : alone)
        alonePixels.add (devicePixelsOf (r, scale).getIntersection (image.getBounds()));
    alonePixels.consolidate();
    // Mixed with passes of one rectangle, such a pass left shadows half drawn, so when a
    // caster must be drawn along, the whole stale area is redrawn in one pass as before.
    if (! togetherPixels.isEmpty())
    {
        togetherPixels.add (alonePixels);
        alonePixels.clear();
    }

    // What lies behind shows through where nothing is drawn; an opaque cache is wholly drawn over.
    if (image.getFormat() == juce::Image::ARGB)
    {
        for (const auto& r : togetherPixels)
            image.clear (r);
        for (const auto& r : alonePixels)
            image.clear (r);
    }

    // A clip of several rectangles makes JUCE cut every path and picture drawn under it through a mask
    // punched out rectangle by rectangle; one rectangle at a time costs a walk of the tree instead.
    const auto redraw = [this, &image, scale] (const juce::RectangleList<int>& clip)
    {
        juce::Graphics cacheGraphics (image);
        cacheGraphics.reduceClipRegion (clip);
        cacheGraphics.addTransform (juce::AffineTransform::scale (scale));
        owner.paintEntireComponent (cacheGraphics, false);
    };
    if (! togetherPixels.isEmpty())
        redraw (togetherPixels);
    for (const auto& r : alonePixels)
        redraw (juce::RectangleList<int> (r));
}

void CompositeCache::paint (juce::Graphics& g)
{
    if (! FigmaElement::isPaintCacheEnabled())
    {
        releaseResources();
        owner.paintEntireComponent (g, false);
        return;
    }

    const auto nowScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto format = isCoveredOpaquely (nowScale) ? juce::Image::RGB : juce::Image::ARGB;
    auto& picture = pictureFor (nowScale, format, devicePixelsOf (owner.getLocalBounds(), nowScale));
    current = (size_t) (&picture - pictures.data());
    transformPainted = owner.getTransform();
    picture.rowsWritten = picture.image.getHeight();
    redrawStale (picture);
    const auto& image = picture.image;
    const auto scale = picture.scale;

    // Only the part of the picture within the clip: the copy is cut to the clip region through a mask as
    // large as the picture it is given, and every rectangle of the clip is punched into that mask line by
    // line. A tick repaints a few small areas far apart (keys on three keyboards) whose bounds cover much
    // of the window, so when the clip lies within the areas changed since the last copy, those areas are
    // copied one at a time, each under a one-rectangle clip. Only at a whole-number scale, where every
    // area lies on whole device pixels and no pixel is copied twice.
    const auto clipBounds = g.getClipBounds();
    juce::RectangleList<int> pieces;
    if (changedSinceCopy.getNumRectangles() > 1 && scale == std::floor (scale)
        && ! changedSinceCopy.containsRectangle (clipBounds))
    {
        // JUCE answers clipRegionIntersects under a scale from the clip's bounds alone, so each part of
        // the clip's bounds outside the changed areas is tried as a clip of its own.
        juce::RectangleList<int> rest (clipBounds);
        rest.subtract (changedSinceCopy);
        bool withinChanged = true;
        for (const auto& r : rest)
        {
            juce::Graphics::ScopedSaveState trial (g);
            withinChanged = withinChanged && ! g.reduceClipRegion (r);
            if (! withinChanged)
                break;
        }
        if (withinChanged)
            for (const auto& r : changedSinceCopy)
                if (const auto piece = r.getIntersection (clipBounds); ! piece.isEmpty())
                    pieces.addWithoutMerging (piece);
    }
    changedSinceCopy.clear();

    const auto copy = [&g, &image, scale] (juce::Rectangle<int> area)
    {
        const auto shown = devicePixelsOf (area, scale).getIntersection (image.getBounds());
        if (shown.isEmpty())
            return;
        g.drawImageTransformed (image.getClippedImage (shown),
                                juce::AffineTransform::translation ((float) shown.getX(), (float) shown.getY()).scaled (1.0f / scale),
                                false);
    };

    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    if (pieces.isEmpty())
    {
        copy (clipBounds);
        return;
    }
    for (const auto& r : pieces)
    {
        juce::Graphics::ScopedSaveState pieceState (g);
        if (g.reduceClipRegion (r))
            copy (r);
    }
}

bool CompositeCache::invalidateAll()
{
    for (auto& picture : pictures)
        picture.staleArea = owner.getLocalBounds();
    changedSinceCopy = owner.getLocalBounds();
    return true;
}

bool CompositeCache::invalidate (const juce::Rectangle<int>& area)
{
    const auto inside = area.getIntersection (owner.getLocalBounds());
    // Many scattered areas between two paints (a window not shown for a while) are redrawn and copied as one.
    const auto addTo = [inside] (juce::RectangleList<int>& list)
    {
        list.add (inside);
        if (list.getNumRectangles() > 64)
            list = list.getBounds();
    };
    for (auto& picture : pictures)
        if (picture.image.isValid())
            addTo (picture.staleArea);
    addTo (changedSinceCopy);
    return true;
}

void CompositeCache::releaseResources()
{
    for (auto& picture : pictures)
        picture = {};
    changedSinceCopy.clear();
}

bool CompositeCache::prepare (float atScale, size_t maxBytes)
{
    if (! FigmaElement::isPaintCacheEnabled() || ! (atScale > 0.0f))
        return true;

    const auto format = isCoveredOpaquely (atScale) ? juce::Image::RGB : juce::Image::ARGB;
    auto& picture = pictureFor (atScale, format, devicePixelsOf (owner.getLocalBounds(), atScale));
    auto& image = picture.image;
    if (picture.rowsWritten >= image.getHeight())
        return true;

    // Written as the paint will write it: the first paint at this scale redraws all of it.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (size_t) std::max (1, data.lineStride);
    const int rows = (int) std::max<size_t> (1, maxBytes / rowBytes);
    const int end = std::min (image.getHeight(), picture.rowsWritten + rows);
    image.clear ({ 0, picture.rowsWritten, image.getWidth(), end - picture.rowsWritten });
    picture.rowsWritten = end;
    return picture.rowsWritten >= image.getHeight();
}
