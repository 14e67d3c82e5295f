#include "views/DrawablePictureCache.h"

#include "figma/FigmaElement.h"

#include <algorithm>
#include <cmath>

namespace
{
DrawablePictureCache::PicturesDrawn picturesDrawn;
} // namespace

DrawablePictureCache::PicturesDrawn DrawablePictureCache::getPicturesDrawn() noexcept
{
    return picturesDrawn;
}

void DrawablePictureCache::clear() noexcept
{
    for (auto& s : scales)
    {
        s.pictures.clear();
        s.scale = 0.0f;
    }
}

size_t DrawablePictureCache::size() const noexcept
{
    return scales[0].pictures.size() + scales[1].pictures.size();
}

size_t DrawablePictureCache::bytes() const noexcept
{
    size_t total = 0;
    for (const auto& s : scales)
        for (const auto& p : s.pictures)
            total += (size_t) p.image.getWidth() * (size_t) p.image.getHeight() * 4u;
    return total;
}

size_t DrawablePictureCache::sizeAt (float scale) const noexcept
{
    for (const auto& s : scales)
        if (s.scale > 0.0f && isSameScale (s.scale, scale))
            return s.pictures.size();
    return 0;
}

DrawablePictureCache::Scaled& DrawablePictureCache::scaledFor (float scale, bool forPaint)
{
    for (size_t i = 0; i < scales.size(); ++i)
        if (scales[i].scale > 0.0f && isSameScale (scales[i].scale, scale))
        {
            if (forPaint)
                lastPainted = i;
            return scales[i];
        }

    // A new scale takes the place of the one not painted last, so the pictures on screen stay.
    const size_t i = 1 - lastPainted;
    scales[i].pictures.clear();
    scales[i].scale = scale;
    if (forPaint)
        lastPainted = i;
    return scales[i];
}

DrawablePictureCache::Key DrawablePictureCache::keyFor (const juce::Drawable& drawable, juce::Rectangle<float> area,
                                                        juce::RectanglePlacement placement, float opacity,
                                                        juce::Point<int> origin, float scale, juce::Point<float>& whole)
{
    // The area on the device, split into whole pixels and the part within one pixel that the picture keeps.
    const auto onDevice = (area + origin.toFloat()) * scale;
    whole = { std::floor (onDevice.getX()), std::floor (onDevice.getY()) };
    return { &drawable, onDevice - whole, placement.getFlags(), opacity };
}

const juce::Image* DrawablePictureCache::find (Scaled& scaled, const Key& key)
{
    // Looked up for every key on every tick while the next layer's faces are readied: the drawable's life is
    // checked on the picture that matches only, and a dead one's picture goes then (or with its scale).
    auto& pictures = scaled.pictures;
    for (auto it = pictures.begin(); it != pictures.end(); ++it)
        if (it->key == key)
        {
            if (it->alive != nullptr)
                return &it->image;
            pictures.erase (it);
            return nullptr;
        }
    return nullptr;
}

const juce::Image& DrawablePictureCache::make (Scaled& scaled, const Key& key, const juce::Drawable& drawable,
                                               juce::RectanglePlacement placement)
{
    if (scaled.pictures.size() >= maxPicturesPerScale)
        scaled.pictures.clear();

    const auto pixels = key.onDevice.getSmallestIntegerContainer();
    juce::Image image (juce::Image::ARGB, juce::jmax (1, pixels.getRight()), juce::jmax (1, pixels.getBottom()), true);
    {
        juce::Graphics g (image);
        drawable.drawWithin (g, key.onDevice, placement, key.opacity);
    }
    scaled.pictures.push_back ({ key, juce::WeakReference<juce::Component> (const_cast<juce::Drawable*> (&drawable)), image });
    return scaled.pictures.back().image;
}

bool DrawablePictureCache::prepare (const juce::Drawable& drawable, juce::Rectangle<float> area,
                                    juce::RectanglePlacement placement, float opacity, juce::Point<int> origin, float scale)
{
    if (! FigmaElement::isPaintCacheEnabled() || ! (scale > 0.0f))
        return false;

    auto& scaled = scaledFor (scale, false);
    juce::Point<float> whole;
    const auto key = keyFor (drawable, area, placement, opacity, origin, scaled.scale, whole);
    // A full scale would start afresh and drop what the window shows or is about to show.
    if (find (scaled, key) != nullptr || scaled.pictures.size() >= maxPicturesPerScale)
        return false;
    make (scaled, key, drawable, placement);
    ++picturesDrawn.ahead;
    return true;
}

void DrawablePictureCache::draw (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> area,
                                 juce::RectanglePlacement placement, float opacity, juce::Point<int> origin)
{
    if (! FigmaElement::isPaintCacheEnabled())
    {
        clear();
        // Below full opacity a drawable is drawn through a transparency layer as large as the clip region;
        // clipping to the drawable's own area first keeps that layer small.
        const juce::Graphics::ScopedSaveState saved (g);
        if (g.reduceClipRegion (area.getSmallestIntegerContainer()))
            drawable.drawWithin (g, area, placement, opacity);
        return;
    }

    auto& scaled = scaledFor (g.getInternalContext().getPhysicalPixelScaleFactor(), true);
    const auto scale = scaled.scale;
    juce::Point<float> whole;
    const auto key = keyFor (drawable, area, placement, opacity, origin, scale, whole);
    const auto* found = find (scaled, key);
    if (found == nullptr)
    {
        found = &make (scaled, key, drawable, placement);
        ++picturesDrawn.painting;
    }
    const auto& image = *found;

    // Only the part within the clip: JUCE cuts a picture to the clip through a mask as large as the
    // picture, so a key redrawn for the two pixels it shares with its neighbour would cost its whole face.
    const auto clipOnDevice = ((g.getClipBounds() + origin).toFloat() * scale).getSmallestIntegerContainer();
    const auto shown = (clipOnDevice - whole.toInt()).getIntersection (image.getBounds());
    if (shown.isEmpty())
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (shown == image.getBounds() ? image : image.getClippedImage (shown),
                            juce::AffineTransform::translation (whole.x + (float) shown.getX(), whole.y + (float) shown.getY())
                                .scaled (1.0f / scale)
                                .translated ((float) -origin.x, (float) -origin.y),
                            false);
}
