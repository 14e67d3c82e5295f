#include "figma/FigmaElement.h"


#include <cmath>

namespace
{
// Knob drag rates: value per pixel of vertical drag.
constexpr float knobValuePerPixel = 0.005f;     // 200 pixels for the whole range
constexpr float knobFineValuePerPixel = 0.00125f; // 800 pixels with Shift

FigmaElement* asElement (juce::Component* c) { return dynamic_cast<FigmaElement*> (c); }
} // namespace

int frameForState (int numFrames, bool hovered, bool pressed, bool on, int current)
{
    switch (numFrames)
    {
        case 2: return on ? 1 : 0;
        case 3: return pressed ? 1 : (hovered ? 2 : 0);
        case 4: return hovered ? (on ? 3 : 2) : (on ? 1 : 0);
        case 6: return pressed ? (on ? 3 : 2) : (hovered ? (on ? 5 : 4) : (on ? 1 : 0));
        default: return current;
    }
}

bool isSelfToggling (int numFrames) { return numFrames == 2 || numFrames == 4 || numFrames == 6; }

float knobValueForDrag (int startY, float startValue, int y, bool fine)
{
    const auto rate = fine ? knobFineValuePerPixel : knobValuePerPixel;
    return juce::jlimit (0.0f, 1.0f, (float) (startY - y) * rate + startValue);
}

juce::Rectangle<int> textBoxFor (const TextBoxInput& in)
{
    if (! in.hasTextBounds)
        return { 0, 0, in.width, in.height };

    const auto& b = in.textBounds;
    const auto th = juce::roundToInt (in.fontHeight);

    // Text that truncates keeps to its box's width: the ellipsis ends at the box's right edge, so a long
    // name stops short of what the design drew beside the box.
    if (in.truncatesInBox)
    {
        auto box = in;
        box.truncatesInBox = false;
        const auto wide = textBoxFor (box);
        return { b.getX(), wide.getY(), b.getWidth(), wide.getHeight() };
    }

    if (in.dynamicText)
    {
        if (in.plain)
            return { b.getX(), b.getY(), in.designWidth - b.getX(),
                     juce::jmax (b.getHeight(), th) + (int) std::ceil (descenderAllowance * in.fontHeight) };

        const auto y = b.getY() + b.getHeight() / 2 - th / 2;

        if ((in.justification & juce::Justification::horizontallyCentred) != 0)
        {
            const auto centre = b.getX() + b.getWidth() / 2;
            const auto half = juce::jmax (centre, in.designWidth - centre);
            return { centre - half, y, 2 * half, th };
        }
        if ((in.justification & juce::Justification::right) != 0)
            return { 0, y, b.getX() + b.getWidth(), th };

        return { b.getX(), y, in.designWidth - b.getX(), th };
    }

    if (in.plain)
    {
        auto box = b;
        // A static line as tall as its element would lose its last glyph to the ellipsis; give it room.
        if (in.fontHeight >= (float) in.designHeight)
            box.setWidth (box.getWidth() + (int) std::ceil (in.fontHeight / 2.0f));
        return box;
    }

    return { b.getX(), b.getY() + b.getHeight() / 2 - th / 2, b.getWidth(), th };
}

juce::String textKeepingEnding (const juce::String& text, const juce::String& keptEnding, const juce::Font& font,
                                float width)
{
    if (keptEnding.isEmpty() || text.length() <= keptEnding.length() || ! text.endsWith (keptEnding))
        return text;

    // drawText cuts a line only when a glyph ends more than a pixel past the box; text within that fits.
    constexpr float cutTolerance = 1.0f;
    if (font.getStringWidthFloat (text) <= width + cutTolerance)
        return text;

    // Cut as drawText cuts, with its three dots, so the line looks the same with and without the mark; it
    // must fit the box outright, or drawText would cut it again, through the mark.
    const juce::String ellipsis ("...");
    const auto body = text.dropLastCharacters (keptEnding.length());
    for (int kept = body.length() - 1; kept > 0; --kept)
    {
        const auto line = body.substring (0, kept) + ellipsis + keptEnding;
        if (font.getStringWidthFloat (line) <= width)
            return line;
    }
    return ellipsis + keptEnding;
}

juce::Font makeDesignFont (const juce::Typeface::Ptr& typeface, float height, float kerning)
{
    juce::Font font = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    font.setHeight (height);
    if (kerning != 0.0f)
        font.setExtraKerningFactor (kerning);
    return font;
}

//==============================================================================
FigmaElement::FigmaElement()
{
    // Shadows and outlines may reach beyond the element's bounds.
    setPaintingIsUnclipped (true);
    installRepaintHook();
}


void FigmaElement::refreshFrame()
{
    const auto frame = frameForState (numFrames, hovered, pressed, on, currentFrame);
    if (frame != currentFrame)
    {
        currentFrame = frame;
        repaint();
    }
}

void FigmaElement::mouseEnter (const juce::MouseEvent&)
{
    if (numFrames > 1)
    {
        hovered = true;
        refreshFrame();
    }

    // A panel shows its hover frame while the pointer is over any of its buttons.
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        if (auto* ancestor = asElement (p); ancestor != nullptr && ancestor->numFrames >= 2 && ! ancestor->hovered)
        {
            ancestor->hovered = true;
            ancestor->refreshFrame();
        }
    }
}

void FigmaElement::mouseExit (const juce::MouseEvent&)
{
    if (numFrames > 1)
    {
        hovered = false;
        pressed = false;
        refreshFrame();
    }

    const auto pointer = juce::Desktop::getMousePosition();

    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        auto* ancestor = asElement (p);
        if (ancestor == nullptr || ancestor->numFrames < 2 || ! ancestor->hovered)
            continue;

        if (! ancestor->getScreenBounds().contains (pointer))
        {
            ancestor->hovered = false;
            ancestor->pressed = false;
            ancestor->refreshFrame();
        }
    }
}

void FigmaElement::mouseDown (const juce::MouseEvent& e)
{
    if (numFrames > 1)
    {
        pressed = true;

        if (numFrames >= knobFrameThreshold)
        {
            dragStartY = e.y;
            dragStartValue = (float) currentFrame / (float) (numFrames - 1);
            return;
        }

        refreshFrame();
    }

    if (onMouseDown)
        onMouseDown (this, e);
}

void FigmaElement::mouseDrag (const juce::MouseEvent& e)
{
    if (numFrames < knobFrameThreshold)
    {
        if (onMouseDrag)
            onMouseDrag (this, e);
        return;
    }

    const auto value = knobValueForDrag (dragStartY, dragStartValue, e.y, e.mods.isShiftDown());
    const auto frame = juce::roundToInt ((float) (numFrames - 1) * value);

    if (frame != currentFrame)
    {
        currentFrame = frame;
        repaint();
        if (onValueChange)
            onValueChange (this, value);
    }
}

void FigmaElement::mouseUp (const juce::MouseEvent& e)
{
    if (numFrames <= 1)
    {
        if (onMouseUp)
            onMouseUp (this, e);
        else if (onValueChange)
            onValueChange (this, 0.0f);
        return;
    }

    pressed = false;
    if (numFrames >= knobFrameThreshold)
        return;

    // The release counts wherever the pointer is, inside the element or not.
    if (! manualToggle && isSelfToggling (numFrames))
        on = ! on;

    refreshFrame();

    if (onMouseUp)
        onMouseUp (this, e);
    else if (onValueChange)
        onValueChange (this, on ? 1.0f : 0.0f);
}

void FigmaElement::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (onDoubleClick)
        onDoubleClick (this, e);
}

void FigmaElement::visibilityChanged()
{
    // Shown again after something else was hidden or moved: what lies behind may have changed.
    if (hasBackgroundBlur && isVisible() && ! blurInProgress)
        blurredBackground = {};
    repaintOverhang();
}

void FigmaElement::moved() { repaintOverhang(); }

void FigmaElement::resized() { repaintOverhang(); }

void FigmaElement::parentHierarchyChanged()
{
    // Called for every change above it too; only a new parent of its own moves what it draws.
    if (getParentComponent() != overhangParent.getComponent())
        repaintOverhang();
}

bool FigmaElement::hitTest (int x, int y)
{
    if (hitTestOverride)
        return hitTestOverride (x, y);
    return juce::Component::hitTest (x, y);
}

//==============================================================================
void FigmaElement::computeBackgroundBlur()
{
    auto* parent = getParentComponent();
    if (blurInProgress || parent == nullptr)
        return;

    blurInProgress = true;

    // Hide this element and every sibling above it, so the snapshot shows only what lies behind.
    juce::Array<juce::Component*> hidden;
    for (int i = parent->getNumChildComponents(); --i >= 0;)
    {
        auto* child = parent->getChildComponent (i);
        if (child->isVisible())
        {
            if (auto* element = asElement (child))
                element->blurInProgress = true;
            child->setVisible (false);
            hidden.add (child);
        }
        if (child == this)
            break;
    }

    const auto snapshot = parent->createComponentSnapshot (
        { getX(), getY(), designBounds.getWidth(), designBounds.getHeight() }, true, 1.0f);

    for (int i = hidden.size(); --i >= 0;)
    {
        auto* child = hidden.getUnchecked (i);
        child->setVisible (true);
        if (auto* element = asElement (child); element != nullptr && element != this)
            element->blurInProgress = false;
    }

    auto blurred = snapshot.createCopy();

    // A Gaussian of radius 0 divides by zero and fills the kernel with NaN; such a "blur" shows the
    // background as it is.
    if (snapshot.isValid() && backgroundBlurRadius > 0.0f)
    {
        juce::ImageConvolutionKernel kernel (juce::roundToInt (2.0f * backgroundBlurRadius) | 1);
        kernel.createGaussianBlur (backgroundBlurRadius);
        kernel.applyToImage (blurred, snapshot, snapshot.getBounds());
    }

    blurredBackground = blurred;
    blurInProgress = false;
}
