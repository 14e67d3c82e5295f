// The version label beside the title and the modifier-octave control in the form the layout offers: the
// "move_modifiers" handle dragged sideways over the keyboard, the "modifier_octave" text dragged up and
// down, or else a slider with a caption. Message thread only.

#include "editor/PluginEditor.h"

#include "editor/OctaveControl.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
// The version text's height is 0.58 of the title's but never below 12; for example, a 30-pixel
// title gives 17.4 and a 16-pixel title gives 12 rather than 9.28.
constexpr const char* versionText = "1.1.0";
constexpr float versionHeightPerTitle = 0.58f;
constexpr float versionMinHeight = 12.0f;
constexpr int versionGapPx = 10;
constexpr int versionWidthPx = 140;
const juce::Colour versionColour { 0xfff4b03cu };

const juce::Colour sliderCaptionBackground { 0xcc101014u };
// The slider starts at x 88, just past the caption's right edge at 8 + 78 = 86.
const juce::Rectangle<int> sliderCaptionBounds { 8, 6, 78, 22 }; // window pixels, not scaled
const juce::Rectangle<int> sliderBounds { 88, 6, 150, 22 };
constexpr int sliderTextBoxWidth = 70;
constexpr int sliderTextBoxHeight = 22;
} // namespace

void PluginEditor::buildVersionLabel()
{
    // Any earlier label is dropped first, so a rebuild on a layout without a title leaves no label
    // at all.
    versionLabel.reset();
    auto* title = renderer->findElement ("title");
    if (title == nullptr)
        return;

    // The title as designed: the renderer may have grown its element to fit the text's descenders.
    auto& root = renderer->rootComponent;
    const auto titleArea = root.getLocalArea (title->getParentComponent(), title->designBounds);

    auto label = std::make_unique<juce::Label> ("version", versionText);
    const float height = std::max (versionHeightPerTitle * (float) titleArea.getHeight(), versionMinHeight);
    const auto typeface = renderer->getTypeface ("DM Sans", 700);
    // Without the typeface, a plain font of the same height is used.
    const auto font = typeface != nullptr ? makeDesignFont (typeface, height) : juce::Font (height, juce::Font::plain);
    label->setFont (font);
    label->setColour (juce::Label::textColourId, versionColour);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setJustificationType (juce::Justification::bottomLeft);
    label->setBorderSize ({});
    label->setInterceptsMouseClicks (false, false);

    // Placed 10 pixels right of the designed title and level with its top; it is made taller by
    // the font's descent, rounded up, so bottom-left text keeps its descenders inside the bounds.
    label->setBounds (titleArea.getRight() + versionGapPx, titleArea.getY(), versionWidthPx,
                      titleArea.getHeight() + (int) std::ceil (font.getDescent()));
    root.addChildComponent (*label); // hidden until the title is clicked

    title->setInterceptsMouseClicks (true, false);
    // The handler reads versionLabel instead of capturing the new label, because reset can clear
    // it later; a null label makes the click do nothing.
    title->onMouseDown = [this] (FigmaElement*, const juce::MouseEvent&) {
        if (versionLabel != nullptr)
            versionLabel->setVisible (! versionLabel->isVisible());
    };
    versionLabel = std::move (label);
}

//==================================================================================================

void PluginEditor::moveModifierOctave (int base)
{
    // Clamped to 0 to highestBase; the processor is only asked, and the other callers read the
    // result back from its published octave.
    processor.requestModifierOctave (juce::jlimit (0, OctaveControl::highestBase, base));
}

void PluginEditor::buildOctaveControl()
{
    // All three control forms are cleared so that only the one built below is live; the layout
    // picks the form: the handle if present, else the text, else the slider.
    octaveTextElement = nullptr;
    octaveSlider.reset();
    octaveSliderLabel.reset();

    if (auto* handle = renderer->findElement ("move_modifiers"))
        buildOctaveHandle (*handle);
    else if (auto* text = renderer->findElement ("modifier_octave"))
        buildOctaveText (*text);
    else
        buildOctaveSlider();
}

void PluginEditor::buildOctaveHandle (FigmaElement& handle)
{
    handle.setInterceptsMouseClicks (true, false);
    handle.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);

    // The press stores the pointer's x in the layer-0 keyboard's coordinates and the starting
    // octave. The drag then works from the distance travelled since the press, measured in octave
    // widths, not from where the pointer is.
    handle.onMouseDown = [this] (FigmaElement*, const juce::MouseEvent& e) {
        if (auto* keyboard = layerKeyboards[0].get())
        {
            handlePressX = e.getEventRelativeTo (keyboard).position.x;
            handleStartBase = processor.published().modOctave.load();
        }
    };
    handle.onMouseDrag = [this] (FigmaElement*, const juce::MouseEvent& e) {
        auto* keyboard = layerKeyboards[0].get();
        if (keyboard == nullptr || octaveWidth <= 0.0f)
            return;
        const float x = e.getEventRelativeTo (keyboard).position.x;
        const int base = OctaveControl::baseForHandleDrag (handleStartBase, x - handlePressX, octaveWidth);
        // A move that stays within the same octave sends nothing.
        if (base == processor.published().modOctave.load())
            return;
        // The steps run in this order: request the octave, update the keyboards, fit the key-snap
        // range to it, move the handle, and refresh the displayed value.
        moveModifierOctave (base);
        applyModifierOctaveToKeyboards();
        fitKeysnapRangeToModifierOctave (base);
        placeModifierOctaveHandle();
        refreshOctaveControl();
    };
    placeModifierOctaveHandle();
}

void PluginEditor::buildOctaveText (FigmaElement& text)
{
    octaveTextElement = &text;
    text.setInterceptsMouseClicks (true, false);
    text.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    // The y is in the element's own coordinates; the active flag limits drags to those that began
    // with a press on this text, and the release clears it.
    text.onMouseDown = [this] (FigmaElement*, const juce::MouseEvent& e) {
        octaveTextDragActive = true;
        octaveTextPressY = e.y;
        octaveTextStartBase = processor.published().modOctave.load();
    };
    text.onMouseDrag = [this] (FigmaElement*, const juce::MouseEvent& e) {
        if (! octaveTextDragActive)
            return;
        // The octave comes from the vertical distance from the press, with the base captured at
        // the press, so each drag event recomputes it from scratch.
        const int base = OctaveControl::baseForTextDrag (octaveTextStartBase, octaveTextPressY, e.y);
        moveModifierOctave (base);
        applyModifierOctaveToKeyboards();
        fitKeysnapRangeToModifierOctave (base);
        refreshOctaveControl();
    };
    text.onMouseUp = [this] (FigmaElement*, const juce::MouseEvent&) { octaveTextDragActive = false; };
    // The text shows the current octave's note name at once, before any drag.
    refreshOctaveControl();
}

void PluginEditor::buildOctaveSlider()
{
    // The fallback controls are children of the editor itself, not of the layout's root, and sit
    // at fixed window pixels.
    octaveSliderLabel = std::make_unique<juce::Label>();
    octaveSliderLabel->setText ("Mod oct", juce::dontSendNotification);
    octaveSliderLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    octaveSliderLabel->setColour (juce::Label::backgroundColourId, sliderCaptionBackground);
    octaveSliderLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*octaveSliderLabel);

    octaveSlider = std::make_unique<juce::Slider> (juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
    auto& slider = *octaveSlider;
    // The interval of 12 limits values to whole octaves of note numbers (0, 12, 24 and so on up to
    // highestBase), which textFromValueFunction shows as note names.
    slider.setRange (0.0, (double) OctaveControl::highestBase, 12.0);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, sliderTextBoxWidth, sliderTextBoxHeight);
    slider.textFromValueFunction = [] (double value) { return noteName ((int) value); };
    // The box shows note names, so it reads them back; a number is read as a note too. Text that is
    // neither leaves the octave where it is.
    slider.valueFromTextFunction = [this] (const juce::String& text) {
        if (const auto note = OctaveControl::noteForText (text))
            return (double) *note;
        // Returning the current value leaves the slider unchanged.
        return octaveSlider != nullptr ? octaveSlider->getValue() : (double) processor.published().modOctave.load();
    };
    // Set without notification so that the initial value does not fire onValueChange and send a
    // request.
    slider.setValue ((double) processor.published().modOctave.load(), juce::dontSendNotification);
    slider.onValueChange = [this] {
        const int v = (int) octaveSlider->getValue();
        moveModifierOctave (v);
        applyModifierOctaveToKeyboards();
        fitKeysnapRangeToModifierOctave (v);
    };
    addAndMakeVisible (slider);
    placeOctaveSlider();
}

void PluginEditor::placeOctaveSlider()
{
    // Does nothing unless the slider form was built.
    if (octaveSlider == nullptr || octaveSliderLabel == nullptr)
        return;
    octaveSliderLabel->setBounds (sliderCaptionBounds);
    octaveSlider->setBounds (sliderBounds);
}

void PluginEditor::refreshOctaveControl()
{
    const int base = processor.published().modOctave.load();
    // The text is rewritten and repainted only when the note name has changed.
    if (octaveTextElement != nullptr)
    {
        const auto text = noteName (base);
        if (octaveTextElement->textContent != text)
        {
            octaveTextElement->textContent = text;
            octaveTextElement->repaint();
        }
    }
    else if (octaveSlider != nullptr && (int) octaveSlider->getValue() != base)
    {
        // Set without notification, so updating the display does not fire onValueChange and
        // request the octave again.
        octaveSlider->setValue ((double) base, juce::dontSendNotification);
    }
}

void PluginEditor::applyModifierOctaveToKeyboards()
{
    const int base = processor.published().modOctave.load();
    // Every layer keyboard gets the same base; empty slots are skipped.
    for (auto& keyboard : layerKeyboards)
        if (keyboard != nullptr)
            keyboard->setModifierOctaveBase (base);
}
