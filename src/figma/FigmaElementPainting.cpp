// How an element draws itself: its own visuals in the design's order, the effect images they need, and the
// image that keeps them between frames. Message thread only.

#include "figma/FigmaElement.h"

#include "figma/ImageEffects.h"

#include <algorithm>
#include <cmath>

namespace
{
bool paintCacheOn = true;
FigmaElement::PicturesDrawn picturesDrawn; // message thread

// Set while an element repaints what it draws beyond its bounds on its parent: the ancestors' own drawing
// did not change, so their paint caches stay.
bool repaintingAnOverhang = false;

std::vector<FigmaElement*> shadowCasters; // message thread

// Room around a text box for glyphs that reach past their line (accents, descenders, italic overhang), as
// a fraction of the font height, plus whole pixels for antialiasing.
constexpr float glyphOverhang = 0.5f;
constexpr int antialiasPixels = 2;

// Repaints an area given in a component's coordinates that may reach past its bounds: on the nearest
// ancestor that holds all of it (a repaint is cut to the bounds of the component it is asked of), or the
// top one. Nothing within a hidden component is drawn, so nothing is repainted for it.
void repaintReachingPast (juce::Component& component, juce::Rectangle<int> area)
{
    auto* target = &component;
    while (! target->getLocalBounds().contains (area))
    {
        auto* up = target->getParentComponent();
        if (up == nullptr)
            break;
        area = up->getLocalArea (target, area);
        target = up;
    }
    for (auto* c = &component; c != target; c = c->getParentComponent())
        if (! c->isVisible())
            return;
    target->repaint (area);
}

// Scales whose products with whole design pixels are taken as whole device pixels.
constexpr float wholePixelTolerance = 1.0e-3f;
} // namespace

juce::Rectangle<int> devicePixelsOf (juce::Rectangle<int> localArea, float scale)
{
    const auto x0 = (int) std::floor ((float) localArea.getX() * scale + wholePixelTolerance);
    const auto y0 = (int) std::floor ((float) localArea.getY() * scale + wholePixelTolerance);
    const auto x1 = (int) std::ceil ((float) localArea.getRight() * scale - wholePixelTolerance);
    const auto y1 = (int) std::ceil ((float) localArea.getBottom() * scale - wholePixelTolerance);
    return { x0, y0, juce::jmax (1, x1 - x0), juce::jmax (1, y1 - y0) };
}

bool isSameScale (float a, float b) noexcept
{
    constexpr float sameScaleTolerance = 1.0e-5f;
    return std::abs (a - b) <= sameScaleTolerance * std::max (std::abs (a), std::abs (b));
}

bool liesOnWholePixels (juce::Rectangle<int> localArea, float scale)
{
    auto whole = [scale] (int v)
    {
        const auto scaled = (float) v * scale;
        return std::abs (scaled - std::round (scaled)) < wholePixelTolerance;
    };
    return whole (localArea.getX()) && whole (localArea.getY()) && whole (localArea.getRight())
           && whole (localArea.getBottom());
}

//==============================================================================
// Sits where JUCE keeps a component's cached image, but caches nothing itself: it passes painting straight
// through and only hears of repaints. A repaint of the whole element means its owner changed something it
// draws; a repaint of part of it that lies inside a child is that child's own and leaves the cache alone.
class FigmaElement::RepaintHook : public juce::CachedComponentImage
{
public:
    explicit RepaintHook (FigmaElement& e) : owner (&e) {}

    // The component base outlives the element's members and may still call in while it is destroyed.
    void detach() noexcept { owner = nullptr; }

    void paint (juce::Graphics& g) override
    {
        if (owner == nullptr)
            return;

        // JUCE draws a dimmed component (alpha below 1) into a transparency layer as large as the clip, and
        // an element paints unclipped (its shadow and text may reach past its bounds), so the clip here is
        // whatever its parent was redrawing: in the first paint at a new scale, the whole window (about
        // 11 MB at 2x, allocated, cleared and composited for a 58 x 31 knob). The layer can show
        // nothing outside where the element and its children draw.
        if (owner->getAlpha() < 1.0f)
        {
            juce::Graphics::ScopedSaveState state (g);
            if (g.reduceClipRegion (owner->getPaintedArea()))
                owner->paintEntireComponent (g, false);
            return;
        }
        owner->paintEntireComponent (g, false);
    }

    bool invalidateAll() override
    {
        if (owner != nullptr)
            owner->invalidatePictures();
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        if (owner != nullptr && ! repaintingAnOverhang && ! owner->isRepaintOfAChild (area))
            owner->invalidatePictures();
        return true;
    }

    void releaseResources() override
    {
        if (owner != nullptr)
            owner->releasePictures();
    }

private:
    FigmaElement* owner;
};

void FigmaElement::installRepaintHook() { setCachedComponentImage (new RepaintHook (*this)); }

FigmaElement::~FigmaElement()
{
    shadowCasters.erase (std::remove (shadowCasters.begin(), shadowCasters.end(), this), shadowCasters.end());
    if (auto* hook = dynamic_cast<RepaintHook*> (getCachedComponentImage()))
        hook->detach();
}

bool FigmaElement::isRepaintOfAChild (juce::Rectangle<int> area) const
{
    for (auto* child : getChildren())
        if (child->isVisible() && child->getBounds().contains (area))
            return true;
    return false;
}

juce::Rectangle<int> FigmaElement::getPaintedArea() const
{
    auto area = getInkBounds();
    for (auto* child : getChildren())
        if (auto* element = dynamic_cast<FigmaElement*> (child); element != nullptr && element->isVisible())
            area = area.getUnion (getLocalArea (element, element->getPaintedArea()));
    return area;
}

void FigmaElement::repaintOverhang()
{
    auto* parent = getParentComponent();
    auto* previousParent = overhangParent.getComponent();
    const auto previous = overhang;
    const bool wasShown = overhangShown;
    overhangShown = isVisible() && parent != nullptr;
    overhangParent = parent;

    // Hidden before and now: nothing of it was drawn, and nothing is.
    if (! wasShown && ! overhangShown)
    {
        overhang = {};
        return;
    }

    // The painted area now, where it reaches past the bounds (JUCE repaints the bounds themselves). Being
    // hidden, the element still repaints it once, so that what it drew there goes.
    juce::Rectangle<int> now;
    if (parent != nullptr)
        if (const auto painted = getPaintedArea(); ! getLocalBounds().contains (painted))
            now = parent->getLocalArea (this, painted);

    overhang = overhangShown ? now : juce::Rectangle<int>();
    const bool casting = hasShadow && ! isBg && ! overhang.isEmpty();
    const auto listed = std::find (shadowCasters.begin(), shadowCasters.end(), this);
    if (casting && listed == shadowCasters.end())
        shadowCasters.push_back (this);
    else if (! casting && listed != shadowCasters.end())
        shadowCasters.erase (listed);
    if (previousParent == parent && previous == now && overhangShown)
        return;

    const juce::ScopedValueSetter<bool> quietAncestors (repaintingAnOverhang, true);
    if (previousParent != nullptr && ! previous.isEmpty())
        repaintReachingPast (*previousParent, previous);
    if (parent != nullptr && ! now.isEmpty() && ! (previousParent == parent && previous == now))
        repaintReachingPast (*parent, now);
}

const std::vector<FigmaElement*>& FigmaElement::getShadowCasters() noexcept { return shadowCasters; }

void FigmaElement::setPaintCacheEnabled (bool shouldCache) noexcept { paintCacheOn = shouldCache; }
bool FigmaElement::isPaintCacheEnabled() noexcept { return paintCacheOn; }

//==============================================================================
bool FigmaElement::PaintInputs::operator== (const PaintInputs& o) const
{
    return isSameScale (scale, o.scale) && width == o.width && height == o.height && designBounds == o.designBounds
           && fill == o.fill && stroke == o.stroke && shadowColour == o.shadowColour
           && innerShadowColour == o.innerShadowColour && textColour == o.textColour && cornerRadius == o.cornerRadius
           && strokeWeight == o.strokeWeight && picture == o.picture && numFrames == o.numFrames
           && currentFrame == o.currentFrame && pictureCount == o.pictureCount && isBg == o.isBg
           && hasShadow == o.hasShadow && hasInnerShadow == o.hasInnerShadow && hasRadialGradient == o.hasRadialGradient
           && shadowRadius == o.shadowRadius && shadowSpread == o.shadowSpread && innerShadowRadius == o.innerShadowRadius
           && shadowOffset == o.shadowOffset && innerShadowOffset == o.innerShadowOffset
           && gradientCentre == o.gradientCentre && gradientEdge == o.gradientEdge && gradientStops == o.gradientStops
           && blurredBackground == o.blurredBackground && textContent == o.textContent
           && keptTextEnding == o.keptTextEnding && fontSize == o.fontSize
           && letterSpacing == o.letterSpacing && justification == o.justification && dynamicText == o.dynamicText
           && hasTextBounds == o.hasTextBounds && truncatesInBox == o.truncatesInBox && typeface == o.typeface
           && textBounds == o.textBounds;
}

FigmaElement::PaintInputs FigmaElement::currentPaintInputs (float scale) const
{
    PaintInputs in;
    in.scale = scale;
    in.width = getWidth();
    in.height = getHeight();
    in.designBounds = designBounds.withZeroOrigin();
    in.fill = fill;
    in.stroke = stroke;
    in.shadowColour = shadow.colour;
    in.innerShadowColour = innerShadowColour;
    in.textColour = textColour;
    in.cornerRadius = cornerRadius;
    in.strokeWeight = strokeWeight;
    in.numFrames = numFrames;
    in.currentFrame = currentFrame;

    if (! svgFrames.empty())
    {
        const auto index = svgFrames.size() == 1 ? 0 : juce::jlimit (0, (int) svgFrames.size() - 1, currentFrame);
        in.picture = svgFrames[(size_t) index].get();
        in.pictureCount = (int) svgFrames.size();
    }
    else if (! frames.isEmpty())
    {
        in.picture = frames.getReference (juce::jlimit (0, frames.size() - 1, currentFrame)).getPixelData();
        in.pictureCount = frames.size();
    }
    else
    {
        in.picture = image.getPixelData();
    }

    in.isBg = isBg;
    in.hasShadow = hasShadow;
    in.hasInnerShadow = hasInnerShadow;
    in.hasRadialGradient = hasRadialGradient;
    in.shadowRadius = shadow.radius;
    in.shadowSpread = shadowSpread;
    in.shadowOffset = shadow.offset;
    in.innerShadowRadius = innerShadowRadius;
    in.innerShadowOffset = { innerShadowOffsetX, innerShadowOffsetY };
    in.gradientCentre = { gradientCentreX, gradientCentreY };
    in.gradientEdge = { gradientEdgeX, gradientEdgeY };
    in.gradientStops = gradientStops;
    in.blurredBackground = blurredBackground.getPixelData();
    in.textContent = textContent;
    in.keptTextEnding = keptTextEnding;
    in.fontSize = fontSize;
    in.letterSpacing = letterSpacing;
    in.justification = justification;
    in.dynamicText = dynamicText;
    in.hasTextBounds = hasTextBounds;
    in.truncatesInBox = truncatesInBox;
    in.typeface = typeface.get();
    in.textBounds = textBounds;
    return in;
}

//==============================================================================
bool FigmaElement::drawsText() const noexcept
{
    return textContent.isNotEmpty() && fontSize > 0.0f && (dynamicText || ! hasAnyImage());
}

bool FigmaElement::drawsAnything() const noexcept
{
    return hasBackgroundBlur || fill.getAlpha() != 0 || (hasRadialGradient && ! gradientStops.empty())
           || (hasShadow && ! isBg) || hasAnyImage() || hasInnerShadow || (stroke.getAlpha() != 0 && strokeWeight > 0.0f)
           || drawsText();
}

juce::Rectangle<int> FigmaElement::textBox() const
{
    TextBoxInput box;
    box.width = getWidth();
    box.height = getHeight();
    box.designWidth = designBounds.getWidth();
    box.designHeight = designBounds.getHeight();
    box.dynamicText = dynamicText;
    box.hasTextBounds = hasTextBounds;
    box.plain = ! hasAnyImage() && fill.getAlpha() == 0;
    box.truncatesInBox = truncatesInBox;
    box.textBounds = textBounds;
    box.justification = justification;
    box.fontHeight = makeDesignFont (typeface, fontSize, letterSpacing).getHeight();
    return textBoxFor (box);
}

void FigmaElement::ensureEffectImages()
{
    if ((hasShadow && ! isBg) || hasInnerShadow)
        if (effectImageFrame != currentFrame || effectImage.isNull())
            renderEffectImages();
}

juce::Rectangle<int> FigmaElement::getInkBounds() const
{
    const auto designW = designBounds.getWidth(), designH = designBounds.getHeight();
    auto ink = getLocalBounds().getUnion ({ 0, 0, designW, designH });

    if (! svgFrames.empty())
    {
        const bool strip = svgFrames.size() == 1 && numFrames > 1;
        const auto index = strip ? 0 : juce::jlimit (0, (int) svgFrames.size() - 1, currentFrame);
        const auto& drawable = *svgFrames[(size_t) index];
        auto area = drawable.getDrawableBounds().transformedBy (drawable.getTransform());
        if (strip)
            area = area.translated (0.0f, (float) -(currentFrame * designH));
        if (! area.isEmpty())
            ink = ink.getUnion (area.getSmallestIntegerContainer().expanded (antialiasPixels));
    }

    // The shadow mask's place, known from the geometry alone (the mask is built at design size, at least a
    // pixel, with its margin on every side and drawn shifted by the offset), so no mask is built to ask.
    if (hasShadow && ! isBg)
        ink = ink.getUnion (juce::Rectangle<int> (juce::jmax (1, designW), juce::jmax (1, designH))
                                .expanded (dropShadowMargin (shadow.radius, shadowSpread))
                            + shadow.offset);

    if (drawsText())
        ink = ink.getUnion (textBox().expanded ((int) std::ceil (fontSize * glyphOverhang) + antialiasPixels));

    return ink;
}

bool FigmaElement::coversBoundsOpaquely() const noexcept
{
    if (! (opacity >= 1.0f) || cornerRadius > 0.0f)
        return false;

    if (fill.isOpaque())
        return true;

    if (! hasRadialGradient || gradientStops.empty())
        return false;
    for (const auto& stop : gradientStops)
        if (! stop.colour.isOpaque())
            return false;
    return true;
}

bool FigmaElement::isOpaqueOver (juce::Rectangle<int> area, float scale) const
{
    // Only a drawing that covers exactly the whole area, on whole device pixels, leaves no pixel of it
    // partly transparent; such a drawing needs no alpha channel. (Opacity is applied when compositing.)
    if (area != getLocalBounds() || cornerRadius > 0.0f || ! liesOnWholePixels (area, scale))
        return false;

    if (fill.isOpaque())
        return true;

    if (! hasRadialGradient || gradientStops.empty())
        return false;
    for (const auto& stop : gradientStops)
        if (! stop.colour.isOpaque())
            return false;
    return true;
}

//==============================================================================
void FigmaElement::paint (juce::Graphics& g)
{
    // Not above 0 (a NaN included) shows nothing.
    if (! (opacity > 0.0f) || ! drawsAnything())
        return;

    const auto alpha = juce::jmin (1.0f, opacity);
    if (paintCacheOn)
        paintCached (g, alpha);
    else
        paintDirect (g, alpha);
}

void FigmaElement::paintDirect (juce::Graphics& g, float alpha)
{
    if (alpha >= 1.0f)
    {
        paintOwnVisuals (g);
        return;
    }

    // The opacity is the whole element's: drawn together into a layer, then composited once, so where the
    // fill, picture, outline and text overlap they do not show through one another.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (getInkBounds());
    g.beginTransparencyLayer (alpha);
    paintOwnVisuals (g);
    g.endTransparencyLayer();
}

void FigmaElement::invalidatePictures() noexcept
{
    paintCacheValid = false;
    for (auto& picture : pictures)
        picture.valid = false;
}

void FigmaElement::releasePictures()
{
    for (auto& picture : pictures)
        picture = {};
    paintCacheValid = false;
}

FigmaElement::PicturesDrawn FigmaElement::getPicturesDrawn() noexcept { return picturesDrawn; }

FigmaElement::ScaledPicture& FigmaElement::pictureFor (float scale, bool forPaint)
{
    auto inputs = currentPaintInputs (scale);
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        if (pictures[i].valid && pictures[i].image.isValid() && pictures[i].inputs == inputs)
        {
            if (forPaint)
                lastPainted = i;
            return pictures[i];
        }
    }

    // Beyond a change of scale something drawn changed, perhaps in place: the effects go with it.
    auto rescaledOnly = paintCacheInputs;
    rescaledOnly.scale = scale;
    if (! paintCacheValid || rescaledOnly != inputs)
    {
        effectImage = {};
        innerShadowImage = {};
    }
    ensureEffectImages();

    // The picture at this scale is drawn again in place; another scale takes the place of the picture not
    // painted last, so the one on screen stays.
    size_t slot = pictures.size();
    for (size_t i = 0; i < pictures.size() && slot == pictures.size(); ++i)
        if (pictures[i].image.isValid() && isSameScale (pictures[i].inputs.scale, scale))
            slot = i;
    if (slot == pictures.size())
        slot = (lastPainted + 1) % pictures.size();

    auto& picture = pictures[slot];
    const auto ink = getInkBounds();
    picture.pixels = devicePixelsOf (ink, scale);
    const bool opaque = isOpaqueOver (ink, scale);
    picture.image = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, picture.pixels.getWidth(),
                                 picture.pixels.getHeight(), ! opaque);
    {
        juce::Graphics cacheGraphics (picture.image);
        cacheGraphics.addTransform (juce::AffineTransform::scale (scale).translated ((float) -picture.pixels.getX(),
                                                                                      (float) -picture.pixels.getY()));
        paintOwnVisuals (cacheGraphics);
    }
    ++(forPaint ? picturesDrawn.painting : picturesDrawn.ahead);
    picture.inputs = inputs;
    picture.valid = true;
    paintCacheInputs = std::move (inputs);
    paintCacheValid = true;
    if (forPaint)
        lastPainted = slot;
    return picture;
}

void FigmaElement::preparePicture (float scale)
{
    if (! paintCacheOn || ! (opacity > 0.0f) || ! drawsAnything() || ! (scale > 0.0f))
        return;
    pictureFor (scale, false);
}

void FigmaElement::paintCached (juce::Graphics& g, float alpha)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& picture = pictureFor (scale, true);

    // The image's pixels map one to one onto the device's; where a fractional window scale puts the element
    // between pixels, it is placed on the nearest one rather than resampled.
    // Only the part within the clip: JUCE cuts a picture to the clip region through a mask as large as the
    // picture it is given, which for a large element repainted in a small area costs far more than the copy.
    const auto shown = devicePixelsOf (g.getClipBounds(), scale).getIntersection (picture.pixels);
    if (shown.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setColour (juce::Colours::black.withAlpha (alpha));
    g.drawImageTransformed (picture.image.getClippedImage (shown - picture.pixels.getPosition()),
                            juce::AffineTransform::translation ((float) shown.getX(), (float) shown.getY()).scaled (1.0f / scale),
                            false);
}

//==============================================================================
void FigmaElement::drawContent (juce::Graphics& g, float alpha) const
{
    const auto designW = designBounds.getWidth(), designH = designBounds.getHeight();

    if (! svgFrames.empty())
    {
        if (svgFrames.size() == 1 && numFrames > 1)
        {
            // One drawable holding the whole strip: shift it so the current frame sits at the origin.
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (0, -(currentFrame * designH));
            svgFrames.front()->draw (g, alpha, {});
            return;
        }

        const auto index = juce::jlimit (0, (int) svgFrames.size() - 1, currentFrame);
        juce::Graphics::ScopedSaveState state (g);
        svgFrames[(size_t) index]->draw (g, alpha, {});
        return;
    }

    const auto picture = frames.isEmpty() ? image : frames[juce::jlimit (0, frames.size() - 1, currentFrame)];
    if (picture.isValid())
    {
        // Images are drawn at the alpha of the context's current colour, which the fill or the shadow has
        // just set; bring it back first.
        g.setOpacity (alpha);
        g.drawImage (picture, 0, 0, designW, designH, 0, 0, picture.getWidth(), picture.getHeight());
    }
}

void FigmaElement::renderEffectImages()
{
    effectImage = juce::Image (juce::Image::ARGB, juce::jmax (1, designBounds.getWidth()),
                               juce::jmax (1, designBounds.getHeight()), true);
    {
        juce::Graphics g (effectImage);
        drawContent (g, 1.0f);
    }
    effectImageFrame = currentFrame;

    if (! hasShadow)
        return;

    auto result = makeDropShadowMask (effectImage, shadow.radius, shadow.offset, shadowSpread);
    shadowMask = result.mask;
    shadowMaskMargin = result.margin;
}

void FigmaElement::renderInnerShadow()
{
    if (effectImageFrame != currentFrame || effectImage.isNull())
        renderEffectImages();
    if (effectImage.isNull())
        return;

    innerShadowImage = makeInnerShadow (effectImage, innerShadowColour, innerShadowRadius,
                                        innerShadowOffsetX, innerShadowOffsetY);
    innerShadowFrame = currentFrame;
}

void FigmaElement::paintOwnVisuals (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto designW = (float) designBounds.getWidth(), designH = (float) designBounds.getHeight();

    auto fillShape = [&]
    {
        if (cornerRadius > 0.0f)
            g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerRadius);
        else
            g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
    };

    if (hasBackgroundBlur)
    {
        if (blurredBackground.isValid())
        {
            g.drawImageTransformed (blurredBackground, {}, false);
        }
        else if (! blurInProgress)
        {
            juce::Component::SafePointer<FigmaElement> self (this);
            juce::MessageManager::callAsync ([self]
            {
                if (self != nullptr)
                    self->computeBackgroundBlur();
            });
        }
    }

    if (fill.getAlpha() != 0)
    {
        g.setColour (fill);
        fillShape();
    }

    if (hasRadialGradient && ! gradientStops.empty())
    {
        juce::ColourGradient gradient;
        gradient.point1 = { designW * gradientCentreX, designH * gradientCentreY };
        gradient.point2 = { designW * gradientEdgeX, designH * gradientEdgeY };
        gradient.isRadial = true;
        for (const auto& stop : gradientStops)
            gradient.addColour (stop.position, stop.colour);

        g.setGradientFill (gradient);
        fillShape();
        g.setColour (juce::Colour (0xffffffffu));
    }

    if (hasShadow && ! isBg)
    {
        ensureEffectImages();
        if (shadowMask.isValid())
        {
            g.setColour (shadow.colour);
            g.drawImageTransformed (shadowMask,
                                    juce::AffineTransform::translation ((float) (shadow.offset.x - shadowMaskMargin),
                                                                        (float) (shadow.offset.y - shadowMaskMargin)),
                                    true);
        }
    }

    drawContent (g, 1.0f);

    if (hasInnerShadow)
    {
        if (innerShadowFrame != currentFrame || innerShadowImage.isNull())
            renderInnerShadow();
        if (innerShadowImage.isValid())
        {
            g.setOpacity (1.0f); // an SVG frame leaves the fill's or shadow's colour, and its alpha, in place
            g.drawImageTransformed (innerShadowImage, {}, false);
        }
    }

    if (stroke.getAlpha() != 0 && strokeWeight > 0.0f)
    {
        g.setColour (stroke);
        const auto t = strokeWeight;
        if (cornerRadius > 0.0f)
            g.drawRoundedRectangle (t / 2.0f, t / 2.0f, juce::jmax (0.0f, w - t), juce::jmax (0.0f, h - t), cornerRadius, t);
        else
            g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), t);
    }

    if (drawsText())
    {
        g.setColour (textColour);
        const auto font = makeDesignFont (typeface, fontSize, letterSpacing);
        const auto box = textBox().toFloat();
        g.setFont (font);
        g.drawText (textKeepingEnding (textContent, keptTextEnding, font, box.getWidth()), box,
                    juce::Justification (justification), true);
    }
}
