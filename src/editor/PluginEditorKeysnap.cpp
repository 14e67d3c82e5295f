// The key-snap handles under the keyboards, the shading of the track outside the key-snap range and the
// placement of the modifier-octave handle, from the processor's published range and octave and the
// layer-0 key columns. Message thread only.

#include "editor/PluginEditor.h"

#include "editor/KeysnapHandles.h"
#include "processor/PluginProcessor.h"

namespace
{
// The layout element names this file looks up; each lookup is checked, so a layout without one of
// these elements skips only the steps that use it.
constexpr const char* lowHandleName = "keysnap_handle_low";
constexpr const char* highHandleName = "keysnap_handle_high";
constexpr const char* octaveHandleName = "move_modifiers";

// Moves the element sideways only, keeping its y, so that its centre lands at originX plus centreX
// rounded to whole pixels; for example, width 20, origin 100 and centre 37.6 give a left edge of
// 100 + 38 - 10 = 128.
void centreElementAt (FigmaElement& element, int originX, float centreX)
{
    element.setTopLeftPosition (originX + juce::roundToInt (centreX) - element.getWidth() / 2, element.getY());
}
} // namespace

void PluginEditor::wireKeysnapHandles()
{
    // Both handles get the same setup; the lambda captures which handle it serves, so one drag
    // function handles both ends of the range.
    for (const bool low : { true, false })
        if (auto* handle = renderer->findElement (low ? lowHandleName : highHandleName))
        {
            handle->setInterceptsMouseClicks (true, false);
            handle->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
            handle->onMouseDrag = [this, low] (FigmaElement*, const juce::MouseEvent& e) { dragKeysnapHandle (low, e); };
        }
    // Placed once here so the handles show the processor's current range before any drag.
    placeKeysnapHandles();
}

void PluginEditor::placeKeysnapHandles()
{
    if (renderer == nullptr)
        return;
    // The range comes from the processor's published values rather than from a drag, so this also
    // redraws after a change made elsewhere; without a fill element its size is passed as 0 by 0.
    const int low = processor.published().keysnapLow.load();
    const int high = processor.published().keysnapHigh.load();
    const float fillWidth = keysnapFill != nullptr ? (float) keysnapFill->getWidth() : 0.0f;
    const float fillHeight = keysnapFill != nullptr ? (float) keysnapFill->getHeight() : 0.0f;
    const auto p = KeysnapHandles::place (keyColumns, low, high, fillWidth, fillHeight);

    // Both handles are offset by layerZeroOrigin because the key columns they are placed against
    // are layer 0's.
    if (auto* handle = renderer->findElement (lowHandleName))
        centreElementAt (*handle, layerZeroOrigin, p.lowCentreX);
    if (auto* handle = renderer->findElement (highHandleName))
        centreElementAt (*handle, layerZeroOrigin, p.highCentreX);
    if (keysnapFill != nullptr)
        keysnapFill->setAreas (p.below, p.above);

    // Remembers the range that these positions were drawn for.
    keysnapHandlesRange = { low, high };
}

void PluginEditor::placeModifierOctaveHandle()
{
    if (renderer == nullptr)
        return;
    auto* handle = renderer->findElement (octaveHandleName);
    if (handle == nullptr)
        return;
    // When no centre is returned for the published octave, the handle stays where it was.
    if (const auto centre = KeysnapHandles::modifierOctaveCentreX (keyColumns, processor.published().modOctave.load()))
        centreElementAt (*handle, layerZeroOrigin, *centre);
}

void PluginEditor::applyKeysnapRangeToKeyboards()
{
    const int low = processor.published().keysnapLow.load();
    const int high = processor.published().keysnapHigh.load();
    for (auto& keyboard : layerKeyboards)
        if (keyboard != nullptr)
            keyboard->setKeysnapRange (low, high);
}

// The pointer's x is taken in the layer-0 keyboard's coordinates, the same space as keyColumns.
// Only the dragged end is recomputed, with the other end and the octave base passed in as its
// limits. The new range then goes to the processor, and the handles and keyboards are redrawn from
// the published values.
void PluginEditor::dragKeysnapHandle (bool lowHandle, const juce::MouseEvent& e)
{
    auto* keyboard = layerKeyboards[0].get();
    if (keyboard == nullptr || keyColumns.empty())
        return;

    const float x = e.getEventRelativeTo (keyboard).position.x;
    const int base = processor.published().modOctave.load();
    int low = processor.published().keysnapLow.load();
    int high = processor.published().keysnapHigh.load();
    if (lowHandle)
        low = KeysnapHandles::lowForDrag (keyColumns, x, base, high);
    else
        high = KeysnapHandles::highForDrag (keyColumns, x, base, low);

    processor.setKeysnapRange (low, high);
    placeKeysnapHandles();
    applyKeysnapRangeToKeyboards();
}

void PluginEditor::fitKeysnapRangeToModifierOctave (int newBase)
{
    // When rangeHoldingOctave gives no range, the processor, the handles and the keyboards are all
    // left untouched.
    const auto range = KeysnapHandles::rangeHoldingOctave (processor.published().keysnapLow.load(),
                                                           processor.published().keysnapHigh.load(), newBase);
    if (! range)
        return;
    processor.setKeysnapRange (range->first, range->second);
    placeKeysnapHandles();
    applyKeysnapRangeToKeyboards();
}
