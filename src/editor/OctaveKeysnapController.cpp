// The modifier-octave control and the key-snap handles. Message thread only.

#include "editor/OctaveKeysnapController.h"

#include "editor/KeysnapHandles.h"
#include "editor/OctaveControl.h"

namespace
{
const juce::Colour sliderCaptionBackground { 0xcc101014u };
const juce::Rectangle<int> sliderCaptionBounds { 8, 6, 78, 22 }; // window pixels, not scaled
const juce::Rectangle<int> sliderBounds { 88, 6, 150, 22 };
constexpr int sliderTextBoxWidth = 70;
constexpr int sliderTextBoxHeight = 22;

// Layout element names; each lookup below skips its step when the layout lacks the element.
constexpr const char* trackName = "modifers_track";
constexpr const char* lowHandleName = "keysnap_handle_low";
constexpr const char* highHandleName = "keysnap_handle_high";
constexpr const char* octaveHandleName = "move_modifiers";

// Keeps the element's Y and puts its middle at centreX, a layer-0 keyboard position, shifted by
// originX; origin 40, centre 100.4 and width 12 give x = 134.
void centreElementAt (FigmaElement& element, int originX, float centreX)
{
    element.setTopLeftPosition (originX + juce::roundToInt (centreX) - element.getWidth() / 2, element.getY());
}

// Bit i of the mask becomes flag i, so mask 5 lights flags 0 and 2.
std::array<bool, keysPerOctave> maskFlags (int mask)
{
    std::array<bool, keysPerOctave> flags {};
    for (int i = 0; i < keysPerOctave; ++i)
        flags[(size_t) i] = (mask >> i) & 1;
    return flags;
}
} // namespace

// layerKeyboards refers to the caller's array, so keyboards mounted after construction are seen by
// every later call.
OctaveKeysnapController::OctaveKeysnapController (SettingsAndRequests& p, FigmaRenderer& r, juce::Component& w,
                                                  const LayerKeyboards& keyboards)
    : settings (p), renderer (r), window (w), layerKeyboards (keyboards)
{
}

//==================================================================================================
// Mounting and layout

void OctaveKeysnapController::setKeyColumns (std::vector<KeyColumn> columns, int origin)
{
    // The octave width is derived once here; the handle drag ignores moves until it is positive,
    // and placements made before this call see no columns.
    keyColumns = std::move (columns);
    layerZeroOrigin = origin;
    octaveWidth = octaveWidthOf (keyColumns);
}

void OctaveKeysnapController::mountKeysnapHandles()
{
    // Made even when the layout has no track; it then stays unadded with empty bounds, so its
    // width and height read 0.
    keysnapFill = std::make_unique<KeysnapFill>();
    // Lets clicks pass through the shading to what lies under it.
    keysnapFill->setInterceptsMouseClicks (false, false);
    if (auto* track = renderer.findElement (trackName))
    {
        keysnapFill->setBounds (track->getBounds());
        renderer.rootComponent.addAndMakeVisible (*keysnapFill);
    }
    // The mounted Y is kept so followLayers offsets from it instead of adding offsets up.
    keysnapFillY = keysnapFill->getY();

    for (const bool low : { true, false })
        if (auto* handle = renderer.findElement (low ? lowHandleName : highHandleName))
        {
            // The handle takes the press itself, not its children, so drags reach onMouseDrag.
            handle->setInterceptsMouseClicks (true, false);
            handle->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
            handle->onMouseDrag = [this, low] (FigmaElement*, const juce::MouseEvent& e) { dragKeysnapHandle (low, e); };
        }
    placeKeysnapHandles();

    // Brought to the front after the fill is added; false keeps keyboard focus where it is.
    for (const auto* name : { octaveHandleName, lowHandleName, highHandleName })
        if (auto* e = renderer.findElement (name))
            e->toFront (false);
}

void OctaveKeysnapController::followLayers (int offset)
{
    // Only the fill moves vertically here; the handles are re-placed by X alone.
    if (keysnapFill != nullptr)
        keysnapFill->setTopLeftPosition (keysnapFill->getX(), keysnapFillY + offset);

    placeKeysnapHandles();
    placeModifierOctaveHandle();
}

//==================================================================================================
// The key-snap state of the keyboards

void OctaveKeysnapController::applyKeysnapTo (VexilloKeyboard& keyboard, int layer) const
{
    // The range and scale mask are shared by all layers; only the enable flag is per layer.
    keyboard.setKeysnapRange (settings.published().keysnapLow.load(), settings.published().keysnapHigh.load());
    keyboard.setKeysnapMask (maskFlags (settings.published().scaleMask.load()));
    keyboard.setKeysnapEnabled (settings.getSettings().layerKeysnap[(size_t) layer].load());
}

bool OctaveKeysnapController::isKeysnapControlKey (int key, int layer) const
{
    // Out-of-range layers answer false before the per-layer array is indexed.
    if (! isLayer (layer))
        return false;
    return isKeysnapControlKeyFor (settings.getSettings().layerKeysnap[(size_t) layer].load(), key,
                                   settings.published().modOctave.load(), settings.published().keysnapLow.load(),
                                   settings.published().keysnapHigh.load());
}

//==================================================================================================
// The refresh from the processor

void OctaveKeysnapController::showModifierOctave()
{
    refreshOctaveControl();
    placeModifierOctaveHandle();
}

void OctaveKeysnapController::syncKeysnapHandles()
{
    const auto& ui = settings.published();
    const std::pair<int, int> range { ui.keysnapLow.load(), ui.keysnapHigh.load() };
    // Re-placed only when the published range differs from the one last drawn, which
    // placeKeysnapHandles records.
    if (range != keysnapHandlesRange)
    {
        keysnapHandlesRange = range;
        placeKeysnapHandles();
    }
}

//==================================================================================================
// The octave control

void OctaveKeysnapController::moveModifierOctave (int base)
{
    // Clamped to 0..116 so the twelve modifier keys stay below note 128, whichever form asked.
    settings.requestModifierOctave (juce::jlimit (0, OctaveControl::highestBase, base));
}

void OctaveKeysnapController::buildOctaveControl()
{
    // Earlier forms are cleared first so a rebuild leaves one form; the layout's handle wins over
    // its text element, and the slider is the fallback when the layout has neither.
    octaveTextElement = nullptr;
    octaveSlider.reset();
    octaveSliderLabel.reset();

    if (auto* handle = renderer.findElement (octaveHandleName))
        buildOctaveHandle (*handle);
    else if (auto* text = renderer.findElement ("modifier_octave"))
        buildOctaveText (*text);
    else
        buildOctaveSlider();
}

void OctaveKeysnapController::buildOctaveHandle (FigmaElement& handle)
{
    handle.setInterceptsMouseClicks (true, false);
    handle.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);

    handle.onMouseDown = [this] (FigmaElement*, const juce::MouseEvent& e) {
        if (auto* keyboard = layerKeyboards[0].get())
        {
            // The press position and start base anchor the whole drag, so each move is measured
            // from the press and rounding does not build up.
            handlePressX = e.getEventRelativeTo (keyboard).position.x;
            handleStartBase = settings.published().modOctave.load();
        }
    };
    handle.onMouseDrag = [this] (FigmaElement*, const juce::MouseEvent& e) {
        auto* keyboard = layerKeyboards[0].get();
        // Ignored until a layer-0 keyboard exists and setKeyColumns has given a positive octave
        // width.
        if (keyboard == nullptr || octaveWidth <= 0.0f)
            return;
        const float x = e.getEventRelativeTo (keyboard).position.x;
        const int base = OctaveControl::baseForHandleDrag (handleStartBase, x - handlePressX, octaveWidth);
        // A move within the same rounded step changes nothing, so no request is sent.
        if (base == settings.published().modOctave.load())
            return;
        // The range fit takes the new base directly; the keyboards, handle and control read the
        // published base.
        moveModifierOctave (base);
        applyModifierOctaveToKeyboards();
        fitKeysnapRangeToModifierOctave (base);
        placeModifierOctaveHandle();
        refreshOctaveControl();
    };
    placeModifierOctaveHandle();
}

void OctaveKeysnapController::buildOctaveText (FigmaElement& text)
{
    octaveTextElement = &text;
    text.setInterceptsMouseClicks (true, false);
    text.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    text.onMouseDown = [this] (FigmaElement*, const juce::MouseEvent& e) {
        // The flag ties drags to a press on this element; the mouse-up clears it.
        octaveTextDragActive = true;
        octaveTextPressY = e.y;
        octaveTextStartBase = settings.published().modOctave.load();
    };
    text.onMouseDrag = [this] (FigmaElement*, const juce::MouseEvent& e) {
        if (! octaveTextDragActive)
            return;
        // Each drag computes from the press, so dragging back to the press point returns to the
        // start base's whole octave.
        const int base = OctaveControl::baseForTextDrag (octaveTextStartBase, octaveTextPressY, e.y);
        moveModifierOctave (base);
        applyModifierOctaveToKeyboards();
        fitKeysnapRangeToModifierOctave (base);
        refreshOctaveControl();
    };
    text.onMouseUp = [this] (FigmaElement*, const juce::MouseEvent&) { octaveTextDragActive = false; };
    refreshOctaveControl();
}

void OctaveKeysnapController::buildOctaveSlider()
{
    octaveSliderLabel = std::make_unique<juce::Label>();
    octaveSliderLabel->setText ("Mod oct", juce::dontSendNotification);
    octaveSliderLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    octaveSliderLabel->setColour (juce::Label::backgroundColourId, sliderCaptionBackground);
    octaveSliderLabel->setJustificationType (juce::Justification::centred);
    window.addAndMakeVisible (*octaveSliderLabel);

    octaveSlider = std::make_unique<juce::Slider> (juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
    auto& slider = *octaveSlider;
    // Steps of 12 from 0, the whole-octave bases the text form produces.
    slider.setRange (0.0, (double) OctaveControl::highestBase, 12.0);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, sliderTextBoxWidth, sliderTextBoxHeight);
    slider.textFromValueFunction = [] (double value) { return noteName ((int) value); };
    // The box shows note names, so it reads them back; a number is read as a note too. Text that is
    // neither leaves the octave where it is.
    slider.valueFromTextFunction = [this] (const juce::String& text) {
        if (const auto note = OctaveControl::noteForText (text))
            return (double) *note;
        return octaveSlider != nullptr ? octaveSlider->getValue() : (double) settings.published().modOctave.load();
    };
    // Set before onValueChange is attached and without notification, so mounting sends no request.
    slider.setValue ((double) settings.published().modOctave.load(), juce::dontSendNotification);
    // No refreshOctaveControl here: the slider already shows the value it reports.
    slider.onValueChange = [this] {
        const int v = (int) octaveSlider->getValue();
        moveModifierOctave (v);
        applyModifierOctaveToKeyboards();
        fitKeysnapRangeToModifierOctave (v);
    };
    window.addAndMakeVisible (slider);
    placeOctaveSlider();
}

void OctaveKeysnapController::placeOctaveSlider()
{
    // Only the slider form has these; the handle and text forms are placed by the layout.
    if (octaveSlider == nullptr || octaveSliderLabel == nullptr)
        return;
    octaveSliderLabel->setBounds (sliderCaptionBounds);
    octaveSlider->setBounds (sliderBounds);
}

void OctaveKeysnapController::refreshOctaveControl()
{
    const int base = settings.published().modOctave.load();
    // The handle form has nothing to refresh here; placeModifierOctaveHandle moves it instead.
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
        // No notification, so a refresh from the processor does not loop back into onValueChange
        // and a new request.
        octaveSlider->setValue ((double) base, juce::dontSendNotification);
    }
}

void OctaveKeysnapController::applyModifierOctaveToKeyboards()
{
    const int base = settings.published().modOctave.load();
    for (auto& keyboard : layerKeyboards)
        if (keyboard != nullptr)
            keyboard->setModifierOctaveBase (base);
}

//==================================================================================================
// The key-snap handles and the octave handle

void OctaveKeysnapController::placeKeysnapHandles()
{
    // Reads the published ends, so the placement follows whatever the settings hold after a drag
    // or a fit.
    const int low = settings.published().keysnapLow.load();
    const int high = settings.published().keysnapHigh.load();
    // Without a track the fill measures 0 by 0.
    const float fillWidth = keysnapFill != nullptr ? (float) keysnapFill->getWidth() : 0.0f;
    const float fillHeight = keysnapFill != nullptr ? (float) keysnapFill->getHeight() : 0.0f;
    const auto p = KeysnapHandles::place (keyColumns, low, high, fillWidth, fillHeight);

    if (auto* handle = renderer.findElement (lowHandleName))
        centreElementAt (*handle, layerZeroOrigin, p.lowCentreX);
    if (auto* handle = renderer.findElement (highHandleName))
        centreElementAt (*handle, layerZeroOrigin, p.highCentreX);
    if (keysnapFill != nullptr)
        keysnapFill->setAreas (p.below, p.above);

    // Records what was drawn so syncKeysnapHandles skips an unchanged range.
    keysnapHandlesRange = { low, high };
}

void OctaveKeysnapController::placeModifierOctaveHandle()
{
    auto* handle = renderer.findElement (octaveHandleName);
    if (handle == nullptr)
        return;
    // When either end of the octave has no column the handle stays where it was.
    if (const auto centre = KeysnapHandles::modifierOctaveCentreX (keyColumns, settings.published().modOctave.load()))
        centreElementAt (*handle, layerZeroOrigin, *centre);
}

void OctaveKeysnapController::applyKeysnapRangeToKeyboards()
{
    const int low = settings.published().keysnapLow.load();
    const int high = settings.published().keysnapHigh.load();
    for (auto& keyboard : layerKeyboards)
        if (keyboard != nullptr)
            keyboard->setKeysnapRange (low, high);
}

void OctaveKeysnapController::dragKeysnapHandle (bool lowHandle, const juce::MouseEvent& e)
{
    // Both the pointer x and the key columns are in layer-0 keyboard coordinates, so they are
    // compared without conversion.
    auto* keyboard = layerKeyboards[0].get();
    if (keyboard == nullptr || keyColumns.empty())
        return;

    const float x = e.getEventRelativeTo (keyboard).position.x;
    const int base = settings.published().modOctave.load();
    int low = settings.published().keysnapLow.load();
    int high = settings.published().keysnapHigh.load();
    // Only the dragged end moves; the other end and the modifier octave bound it.
    if (lowHandle)
        low = KeysnapHandles::lowForDrag (keyColumns, x, base, high);
    else
        high = KeysnapHandles::highForDrag (keyColumns, x, base, low);

    // Stored first; the handles and keyboards that follow read the range back from the published
    // values.
    settings.setKeysnapRange (low, high);
    placeKeysnapHandles();
    applyKeysnapRangeToKeyboards();
}

void OctaveKeysnapController::fitKeysnapRangeToModifierOctave (int newBase)
{
    const auto range = KeysnapHandles::rangeHoldingOctave (settings.published().keysnapLow.load(),
                                                           settings.published().keysnapHigh.load(), newBase);
    // Nothing to store when the range already holds the octave or is the full 24..107.
    if (! range)
        return;
    settings.setKeysnapRange (range->first, range->second);
    placeKeysnapHandles();
    applyKeysnapRangeToKeyboards();
}
