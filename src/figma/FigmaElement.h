#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// One colour stop of an element's radial gradient; position 0 at the centre, 1 at the edge point.
struct GradientStop
{
    float position = 0.0f;
    juce::Colour colour;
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

// Where an element draws its text. Inputs are in element pixels: the component's size, the design size,
// the text box and the font height. Returns the rectangle given to drawText.
struct TextBoxInput
{
    int width = 0, height = 0;             // component size now
    int designWidth = 0, designHeight = 0; // design size
    bool dynamicText = false;
    bool hasTextBounds = false;
    bool plain = false; // no image of any kind and a transparent fill
    juce::Rectangle<int> textBounds;
    int justification = 0;
    float fontHeight = 0.0f;
};
juce::Rectangle<int> textBoxFor (const TextBoxInput& in);

// The font of the design text: the only place that builds fonts from a typeface, a height in pixels and a
// kerning factor (this JUCE has no font-options type).
juce::Font makeDesignFont (const juce::Typeface::Ptr& typeface, float height, float kerning = 0.0f);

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
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

    // Shadow caches, exposed read-only for checks of their geometry.
    const juce::Image& getShadowMask() const noexcept { return shadowMask; }
    int getShadowMaskMargin() const noexcept { return shadowMaskMargin; }
    const juce::Image& getBlurredBackground() const noexcept { return blurredBackground; }

    // Snapshots what lies behind the element and blurs it; paint queues this when no blur exists yet.
    void computeBackgroundBlur();

private:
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FigmaElement)
};
