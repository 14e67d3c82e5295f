#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// One colour stop of an element's radial gradient; position 0 at the centre, 1 at the edge point.
struct GradientStop
{
    float position = 0.0f;
    juce::Colour colour;

    bool operator== (const GradientStop& other) const noexcept { return position == other.position && colour == other.colour; }
    bool operator!= (const GradientStop& other) const noexcept { return ! operator== (other); }
};

// Element frame counts with a meaning: 2 toggles, 3 shows press and hover, 4 toggles with hover, 6 adds
// press; 128 and more make a vertical drag knob. Other counts keep whatever frame the owner set.
constexpr int knobFrameThreshold = 128;

// The frame a 2, 3, 4 or 6-frame element shows for its pointer and toggle state; `current` for other counts.
int frameForState (int numFrames, bool hovered, bool pressed, bool on, int current);

// Whether a release flips the toggle state of an element of this count by itself.
bool isSelfToggling (int numFrames);

// Knob value after dragging from `startY` (value `startValue`) to `y`: 200 pixels upwards cover the whole
// range, 800 with Shift (fine). Clamped to 0..1.
float knobValueForDrag (int startY, float startValue, int y, bool fine);

// Extra height below a text line so descenders are not clipped, as a fraction of the font height.
constexpr float descenderAllowance = 0.2f;

// Where an element draws its text. Inputs are in element pixels: the component's size, the design size,
// the text box and the font height. Returns the rectangle given to drawText.
struct TextBoxInput
{
    int width = 0, height = 0;             // component size now
    int designWidth = 0, designHeight = 0; // design size
    bool dynamicText = false;
    bool hasTextBounds = false;
    bool plain = false; // no image of any kind and a transparent fill
    bool truncatesInBox = false; // long text ends in its ellipsis inside the text box, never past it
    juce::Rectangle<int> textBounds;
    int justification = 0;
    float fontHeight = 0.0f;
};
juce::Rectangle<int> textBoxFor (const TextBoxInput& in);

// The line drawn in a box `width` pixels wide, where a line too wide for it is cut with an ellipsis. Text
// that ends with keptEnding (a mark, such as the star of unsaved changes) and does not fit is cut before the
// mark instead of through it: the part before the mark loses its end to the ellipsis and the mark follows.
// Any other text comes back as it is, for drawText to cut. Widths in the font's pixels.
juce::String textKeepingEnding (const juce::String& text, const juce::String& keptEnding, const juce::Font& font,
                                float width);

// The font of the design text: the only place that builds fonts from a typeface, a height in pixels and a
// kerning factor (this JUCE has no font-options type).
juce::Font makeDesignFont (const juce::Typeface::Ptr& typeface, float height, float kerning = 0.0f);

// The device pixels that a local area covers at a scale: its edges scaled and rounded outwards, so an image
// of this size drawn at the area's origin lines up pixel for pixel with direct drawing.
juce::Rectangle<int> devicePixelsOf (juce::Rectangle<int> localArea, float scale);

// Whether two display scales are one for the paint caches: equal within a few parts in a million, which
// moves nothing in a 1200-pixel design by more than a fiftieth of a device pixel. The same scale reached
// by different products of transforms differs in its last bits.
bool isSameScale (float a, float b) noexcept;

// Whether an area's edges fall on whole device pixels at a scale (so a fill of it leaves no partial pixel).
bool liesOnWholePixels (juce::Rectangle<int> localArea, float scale);

// The component that stands for one element of the design: draws its fill, gradient, shadows, frame, text
// and background blur from the members below, picks frames from hover, press and toggle state, and reports
// mouse activity through the callbacks. The renderer fills the members while loading; the editor wires the
// callbacks and sets `on`. Message thread only.
class FigmaElement : public juce::Component
{
public:
    FigmaElement();
    ~FigmaElement() override;

    juce::String name;
    juce::Rectangle<int> designBounds; // design position and size, each value rounded half to even
    juce::Rectangle<float> designArea; // the same, unrounded
    juce::Colour fill;
    float cornerRadius = 0.0f;
    juce::Colour stroke;
    float strokeWeight = 0.0f;
    float opacity = 1.0f;
    juce::Image image;
    juce::Array<juce::Image> frames;
    int numFrames = 1; // the layout's frame count, not the number of images held
    bool isHorizontal = false;
    bool isBg = false; // background element: never casts its drop shadow
    int currentFrame = 0;
    // One drawable with numFrames above 1 is a vertical strip of frames, each one design height tall.
    std::vector<std::unique_ptr<juce::Drawable>> svgFrames;

    bool hasShadow = false;
    juce::DropShadow shadow { juce::Colour (0x90000000u), 4, {} };
    int shadowSpread = 0;

    bool hasInnerShadow = false;
    juce::Colour innerShadowColour;
    int innerShadowRadius = 1;
    int innerShadowOffsetX = 0;
    int innerShadowOffsetY = 0;

    bool hasRadialGradient = false;
    float gradientCentreX = 0.5f, gradientCentreY = 0.5f; // fractions of the design size
    float gradientEdgeX = 1.0f, gradientEdgeY = 0.5f;
    std::vector<GradientStop> gradientStops;

    bool hasBackgroundBlur = false;
    float backgroundBlurRadius = 0.0f;

    juce::String textContent;
    juce::Colour textColour { 0xffffffffu };
    float fontSize = 0.0f; // pixels; 0 draws no text
    juce::String fontFamily;
    int fontWeight = 400;
    int justification = juce::Justification::centredLeft;
    float letterSpacing = 0.0f; // extra kerning factor
    bool dynamicText = false;
    // The layout's "textTruncation": "ENDING": text set at run time keeps to its text box's width instead
    // of spreading over the element's picture (a name beside a dropdown arrow).
    bool truncatesInBox = false;
    // Cut text keeps this ending after its ellipsis when it ends with it (the owner's mark of a state).
    juce::String keptTextEnding;
    juce::Typeface::Ptr typeface;
    juce::Rectangle<int> textBounds;
    bool hasTextBounds = false;

    bool hovered = false, pressed = false, on = false;
    bool manualToggle = false; // the owner sets `on` itself; a click never flips it

    std::function<void (FigmaElement*, float)> onValueChange;
    std::function<void (FigmaElement*, const juce::MouseEvent&)> onDoubleClick;
    std::function<void (FigmaElement*, const juce::MouseEvent&)> onMouseDown;
    std::function<void (FigmaElement*, const juce::MouseEvent&)> onMouseUp;
    std::function<void (FigmaElement*, const juce::MouseEvent&)> onMouseDrag;
    std::function<bool (int x, int y)> hitTestOverride;

    // Recomputes the frame from hover, press and toggle state; repaints only when it changed.
    void refreshFrame();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void moved() override;
    void resized() override;
    void parentHierarchyChanged() override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

    // Paint cache ------------------------------------------------------------------------------------------
    // The element's own drawing (its children draw themselves) is kept as an image at the scale it was last
    // painted at, and drawn again only when something it is drawn from changes: its size, frame, text,
    // colours, effects and pictures, or the scale. Opacity is applied when the image is composited, so it
    // reaches everything the element draws. repaint() on the element (which a writer calls after changing
    // what is drawn) renews the image too, so a picture or drawable changed in place shows.

    // Process-wide switch, on by default; off draws every paint directly (reference renders, benchmarks).
    static void setPaintCacheEnabled (bool shouldCache) noexcept;
    static bool isPaintCacheEnabled() noexcept;

    // The cached drawing last painted (invalid before the first cached paint and for elements that draw
    // nothing).
    const juce::Image& getPaintCache() const noexcept { return pictures[lastPainted].image; }

    // Draws the element's picture at a display scale it is not shown at yet, so a paint at that scale finds
    // it ready (the window about to change its size). The element keeps pictures for two scales: the one it
    // was painted at last and one other; a picture for a third scale replaces the other. Nothing happens
    // when the picture at that scale is ready, the caches are off, or the element draws nothing.
    void preparePicture (float scale);

    // Pictures drawn by every element in this process since it started, for checks of when the drawing
    // happens: by paints, and ahead of them by preparePicture.
    struct PicturesDrawn
    {
        int painting = 0, ahead = 0;
    };
    static PicturesDrawn getPicturesDrawn() noexcept;

    // Where the element's own drawing may reach, in its coordinates: its bounds, its design size, its
    // pictures, drop shadow and text box. Shadows and text may reach beyond the bounds.
    juce::Rectangle<int> getInkBounds() const;

    // Where the element and its shown child elements draw, in its coordinates: its ink and theirs. JUCE
    // repaints only a component's bounds when it is shown, hidden, moved or resized; the element repaints
    // the rest of this area on its parent itself (a drop shadow, a text or picture reaching past the bounds),
    // so what it draws there appears and goes with it.
    juce::Rectangle<int> getPaintedArea() const;

    // Shown elements whose drop shadow reaches past their bounds, and that area, in the parent's coordinates.
    // JUCE draws a child only where the area being redrawn meets its bounds, so a redraw of what lies under
    // such a shadow alone would lose the shadow there; the window's composed picture redraws the caster too.
    static const std::vector<FigmaElement*>& getShadowCasters() noexcept;
    juce::Rectangle<int> getOverhang() const noexcept { return overhang; }

    // Whether anything of the element's own is drawn (a fill, picture, effect, outline or text).
    bool drawsAnything() const noexcept;

    // Whether its own drawing covers every pixel of its bounds without transparency: a square, fully
    // opaque fill or gradient at full opacity.
    bool coversBoundsOpaquely() const noexcept;

    // Shadow caches, exposed read-only for checks of their geometry.
    const juce::Image& getShadowMask() const noexcept { return shadowMask; }
    int getShadowMaskMargin() const noexcept { return shadowMaskMargin; }
    const juce::Image& getBlurredBackground() const noexcept { return blurredBackground; }

    // Snapshots what lies behind the element and blurs it; paint queues this when no blur exists yet.
    void computeBackgroundBlur();

private:
    class RepaintHook;

    // Everything the element's own drawing depends on, compared before a cached image is reused.
    struct PaintInputs
    {
        float scale = 0.0f;
        int width = 0, height = 0;
        juce::Rectangle<int> designBounds;
        juce::Colour fill, stroke, shadowColour, innerShadowColour, textColour;
        float cornerRadius = 0.0f, strokeWeight = 0.0f;
        const void* picture = nullptr; // pixel data of the image or frame drawn, or the drawable
        int numFrames = 0, currentFrame = 0, pictureCount = 0;
        bool isBg = false, hasShadow = false, hasInnerShadow = false, hasRadialGradient = false;
        int shadowRadius = 0, shadowSpread = 0, innerShadowRadius = 0;
        juce::Point<int> shadowOffset, innerShadowOffset;
        juce::Point<float> gradientCentre, gradientEdge;
        std::vector<GradientStop> gradientStops;
        const void* blurredBackground = nullptr;
        juce::String textContent, keptTextEnding;
        float fontSize = 0.0f, letterSpacing = 0.0f;
        int justification = 0;
        bool dynamicText = false, hasTextBounds = false, truncatesInBox = false;
        const void* typeface = nullptr;
        juce::Rectangle<int> textBounds;

        bool operator== (const PaintInputs&) const;
        bool operator!= (const PaintInputs& other) const { return ! operator== (other); }
    };

    void installRepaintHook();
    void repaintOverhang();
    PaintInputs currentPaintInputs (float scale) const;
    void paintDirect (juce::Graphics&, float alpha);
    void paintCached (juce::Graphics&, float alpha);
    void paintOwnVisuals (juce::Graphics&);
    void ensureEffectImages();
    bool drawsText() const noexcept;
    juce::Rectangle<int> textBox() const;
    bool isOpaqueOver (juce::Rectangle<int> area, float scale) const;
    bool isRepaintOfAChild (juce::Rectangle<int> area) const;
    void drawContent (juce::Graphics&, float alpha) const;
    void renderEffectImages();
    void renderInnerShadow();
    bool hasAnyImage() const noexcept { return image.isValid() || ! frames.isEmpty() || ! svgFrames.empty(); }

    float dragStartValue = 0.0f;
    int dragStartY = 0;
    juce::Image effectImage;
    int effectImageFrame = -1;
    juce::Image shadowMask;
    int shadowMaskMargin = 0;
    juce::Image innerShadowImage;
    int innerShadowFrame = -1;
    juce::Image blurredBackground;
    bool blurInProgress = false;

    // The part of its painted area beyond its bounds that was last repainted on its parent, in the parent's
    // coordinates; empty while hidden or when it draws nothing beyond its bounds.
    juce::Rectangle<int> overhang;
    juce::Component::SafePointer<juce::Component> overhangParent;
    bool overhangShown = false; // visible, in a parent, when the overhang was last repainted

    // One picture of the element's own drawing at one scale.
    struct ScaledPicture
    {
        juce::Image image;
        juce::Rectangle<int> pixels; // device pixels it covers, at inputs.scale
        PaintInputs inputs;
        bool valid = false;
    };
    ScaledPicture& pictureFor (float scale, bool forPaint);
    void invalidatePictures() noexcept;
    void releasePictures();

    std::array<ScaledPicture, 2> pictures;
    size_t lastPainted = 0; // the picture the last paint used; the other one is replaced first
    PaintInputs paintCacheInputs; // the inputs of the picture drawn last, at any scale
    bool paintCacheValid = false; // nothing drawn changed since (a repaint of the element clears it)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FigmaElement)
};
