#include "views/DrawablePictureCache.h"

#include "figma/FigmaElement.h"

#include <algorithm>
#include <cmath>

namespace
{
// A skin holds some forty drawables; a keyboard seen at one scale needs a few pictures of each. Past this
// many something keeps changing (a resize in progress): start afresh rather than grow.
constexpr size_t maxPictures = 512;
} // namespace

void DrawablePictureCache::clear() noexcept
{
    pictures.clear();
}

const juce::Image& DrawablePictureCache::pictureFor (const Key& key, const juce::Drawable& drawable,
                                                     juce::RectanglePlacement placement)
{
    pictures.erase (std::remove_if (pictures.begin(), pictures.end(), [] (const Picture& p) { return p.alive == nullptr; }),
                    pictures.end());
    for (const auto& p : pictures)
        if (p.key == key)
            return p.image;

    if (pictures.size() >= maxPictures)
        pictures.clear();

    const auto pixels = key.onDevice.getSmallestIntegerContainer();
    juce::Image image (juce::Image::ARGB, juce::jmax (1, pixels.getRight()), juce::jmax (1, pixels.getBottom()), true);
    {
        juce::Graphics g (image);
        drawable.drawWithin (g, key.onDevice, placement, key.opacity);
    }
    pictures.push_back ({ key, juce::WeakReference<juce::Component> (const_cast<juce::Drawable*> (&drawable)), image });
    return pictures.back().image;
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

    const auto nowScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (nowScale != scale)
    {
        clear();
        scale = nowScale;
    }

    // The area on the device, split into whole pixels and the part within one pixel that the picture keeps.
    const auto onDevice = (area + origin.toFloat()) * scale;
    const auto whole = juce::Point<float> (std::floor (onDevice.getX()), std::floor (onDevice.getY()));
    const Key key { &drawable, onDevice - whole, placement.getFlags(), opacity };
    const auto& image = pictureFor (key, drawable, placement);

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
