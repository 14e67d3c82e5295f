// The window's controls: their wiring, labels, dropdown menus and refresh. Message thread only.

#include "editor/ControlsController.h"

#include "editor/ControlLabels.h"
#include "editor/ControlMenus.h"
#include "editor/LayoutElements.h"

namespace
{
// The radio groups: element name and the setting's value it stands for.
struct RadioElement
{
    const char* name;
    int value;
};
// Layout element names paired with the LayerMode value stored when clicked; refreshLayerModeRadio
// lights the one whose value equals the setting.
constexpr RadioElement layerModeRadio[] = { { "layer", (int) LayerMode::oneLayer },
                                            { "mix", (int) LayerMode::mix },
                                            { "cascade", (int) LayerMode::cascade } };
constexpr RadioElement triggerModeRadio[] = { { "gate", (int) TriggerMode::gate },
                                              { "one_shot", (int) TriggerMode::oneShot },
                                              { "latch", (int) TriggerMode::latch } };

// Order matters: wireQuantizeMenus reads i >= 2 as clip launch and odd i as a unit field, so 0 is
// input value, 1 input unit, 2 clip value, 3 clip unit.
constexpr const char* quantizeFieldNames[] = { "input_quantization_time_value", "input_quantization_time_unit",
                                               "clip_quantization_time_value", "clip_quantization_time_unit" };

// Alpha for the two amount fields, which are faded rather than switched off when their power is
// off.
constexpr float fullOpacity = 1.0f;
constexpr float dimmedOpacity = 0.5f;
// Modifier presses are sent as notes on this channel into keyboard state 0.
constexpr int mainKeyboardChannel = 1;
} // namespace

//==================================================================================================
// Wiring

ControlsController::ControlsController (SettingsAndRequests& p, FigmaRenderer& r, juce::Component& w, WindowHooks h)
    : settings (p), renderer (r), window (w), hooks (std::move (h)),
      takesEndedFullSeen (p.published().takesEndedFull.load()),
      takesRefusedFullSeen (p.published().takesRefusedFull.load())
{
}

// Elements the layout lacks are skipped throughout, so wiring works on a layout holding only some
// of the controls; the setting controls also seed the cache's shown values.
void ControlsController::wire()
{
    for (const auto& row : ModButtonTable)
        wireModifierButton (row);

    // The test tone element is hidden and gets no handler.
    if (auto* tone = renderer.findElement ("test_tone"))
        tone->setVisible (false);

    wireQuantizeMenus();
    wireSettingControls();
}

void ControlsController::wireModifierButton (const ModButtonDef& row)
{
    auto* button = renderer.findElement (row.id);
    if (button == nullptr)
        return;

    button->manualToggle = true;
    const int modifier = row.modifier;
    // Held modifiers follow the mouse, down sending a note-on and up a note-off; the others act on
    // mouse down only, and their lit state is set later from the published flags in
    // applyModifierButtonLights.
    if (isHeldModifier (modifier))
    {
        button->onMouseDown = [this, modifier] (FigmaElement*, const juce::MouseEvent&) { pressModifierButton (modifier, true); };
        button->onMouseUp = [this, modifier] (FigmaElement*, const juce::MouseEvent&) { pressModifierButton (modifier, false); };
    }
    else
    {
        button->onMouseDown = [this, modifier] (FigmaElement*, const juce::MouseEvent&)
        {
            // A modifier latched by an earlier click is released by the engine; one held as a key is
            // released here; otherwise the click holds it.
            if (settings.published().modifierLatched[(size_t) modifier].load())
                settings.requestModifier (modifier);
            else
                pressModifierButton (modifier, ! settings.published().modifierHeld[(size_t) modifier].load());
        };
    }

    // Only rows with an options element get a dropdown; in the table those are the invert and
    // speed pairs.
    if (row.optionsId == nullptr)
        return;
    if (auto* options = renderer.findElement (row.optionsId))
    {
        options->manualToggle = true;
        // row is captured by reference into ModButtonTable, which has static storage, so the
        // reference stays valid for as long as the handler exists.
        options->onMouseDown = [this, &row] (FigmaElement* e, const juce::MouseEvent&) { showModifierDropdown (row, e); };
    }
}

void ControlsController::pressModifierButton (int modifier, bool down)
{
    // A modifier is sent as note modOctave plus its number, e.g. a base of 36 and modifier 2 give
    // note 38, with velocity 1 on press and 0 on release.
    const int note = settings.published().modOctave.load() + modifier;
    if (down)
        settings.getKeyboardState (0).noteOn (mainKeyboardChannel, note, 1.0f);
    else
        settings.getKeyboardState (0).noteOff (mainKeyboardChannel, note, 0.0f);
}

void ControlsController::wireQuantizeMenus()
{
    for (int i = 0; i < 4; ++i)
    {
        auto* field = renderer.findElement (quantizeFieldNames[i]);
        if (field == nullptr)
            continue;
        field->manualToggle = true;
        // Derives the field's role from its index in quantizeFieldNames, matching the order noted
        // there.
        const bool clip = i >= 2;
        const bool unit = (i % 2) == 1;
        field->onMouseDown = [this, clip, unit] (FigmaElement* e, const juce::MouseEvent&)
        {
            if (unit)
                showQuantizeUnitMenu (clip, e);
            else
                showQuantizeValueMenu (clip, e);
        };
    }

    // The quantise amount shares the drag and reset code with the velocity amount;
    // quantizeAmountDragStart holds the value read at mouse down.
    wireAmountField ("note_quantize_amt", quantizeAmountField, true, quantizeAmountDragStart);
    refreshQuantizeLabels();
}

// Reads the live setting rather than the cache, so drags and resets compare against what the
// processor holds now.
int ControlsController::readAmount (bool quantiseAmount) const
{
    const auto& s = settings.getSettings();
    return (quantiseAmount ? s.inputQuantAmount : s.velControlAmount).load();
}

void ControlsController::wireAmountField (const char* name, const AmountField& field, bool quantiseAmount, int& dragStart)
{
    auto* element = renderer.findElement (name);
    if (element == nullptr)
        return;

    // The element takes clicks itself and not through its children, so presses and drags reach the
    // handlers set below.
    element->setInterceptsMouseClicks (true, false);
    element->setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    // The velocity amount is always stored and redrawn on a reset; the quantise amount only when it
    // changes, since storing it re-times the running clips.
    auto reset = [this, field, quantiseAmount]
    {
        if (! quantiseAmount || readAmount (quantiseAmount) != field.resetValue)
            setAmount (quantiseAmount, field.resetValue);
    };

    // Ctrl+click resets before the start value is read, so a drag that follows moves from the
    // reset value.
    element->onMouseDown = [this, reset, quantiseAmount, &dragStart] (FigmaElement*, const juce::MouseEvent& e)
    {
        if (e.mods.isCtrlDown())
            reset();
        dragStart = readAmount (quantiseAmount);
    };
    element->onDoubleClick = [reset] (FigmaElement*, const juce::MouseEvent&) { reset(); };
    // Each drag event recomputes from the press-time start and the total distance, so rounding
    // does not build up; e.g. start 0 dragged 15 pixels up, coarse, gives 10, and an unchanged
    // value is not stored.
    element->onMouseDrag = [this, field, quantiseAmount, &dragStart] (FigmaElement*, const juce::MouseEvent& e)
    {
        const int value = draggedAmount (dragStart, (float) e.getDistanceFromDragStartY(), e.mods.isShiftDown(),
                                         field.lowest, field.highest);
        if (value != readAmount (quantiseAmount))
            setAmount (quantiseAmount, value);
    };
}

// The quantise amount is also written into the cache so the next refresh does not report it as
// changed and redraw the labels a second time; the velocity amount only redraws its own text.
void ControlsController::setAmount (bool quantiseAmount, int value)
{
    if (quantiseAmount)
    {
        settings.setInputQuantAmount (value); // re-times the running clips
        controlCache.shown.inputQuantAmount = value;
        refreshQuantizeLabels();
    }
    else
    {
        settings.setVelControlAmount (value);
        refreshDynamicsAmountText();
    }
}

// Each found control is drawn from the current setting, its shown value is recorded in the cache
// where it is drawn here, and its handler writes user changes back and redraws the matching label.
void ControlsController::wireSettingControls()
{
    const auto& s = settings.getSettings();
    auto& shown = controlCache.shown;

    if (auto* loop = renderer.findElement ("loop"))
    {
        loop->on = s.loopEnabled.load();
        loop->refreshFrame();
        // Recording what was drawn keeps the first refresh from reporting the loop toggle as
        // changed.
        shown.loopEnabled = loop->on;
        refreshLoopLabel();
        loop->onValueChange = [this] (FigmaElement* e, float)
        {
            settings.setLoopEnabled (e->on);
            refreshLoopLabel();
        };
    }

    if (auto* resampling = renderer.findElement ("resampling"))
    {
        resampling->on = s.liveResample.load();
        resampling->refreshFrame();
        shown.liveResample = resampling->on;
        refreshResamplingLabel();
        resampling->onValueChange = [this] (FigmaElement* e, float)
        {
            settings.setLiveResample (e->on);
            refreshResamplingLabel();
        };
    }

    for (const auto& radio : layerModeRadio)
    {
        if (auto* element = renderer.findElement (radio.name))
        {
            element->manualToggle = true;
            const int value = radio.value;
            element->onMouseDown = [this, value] (FigmaElement*, const juce::MouseEvent&)
            {
                settings.setKeyboardInteraction (value);
                refreshLayerModeRadio();
            };
        }
    }
    // Kept at -1 so the first refresh reports the layer mode as changed and redraws the group from
    // the setting again.
    shown.keyboardInteraction = -1;
    refreshLayerModeRadio();

    // The note-input power re-times the running clips when it changes (setInputQuantPower).
    using PowerSetter = void (*) (SettingsAndRequests&, bool);
    // store is a plain function pointer, so each row's captureless lambda converts to it and the
    // handler captures only that pointer.
    struct PowerSwitch
    {
        const char* name;
        const std::atomic<bool>& setting;
        PowerSetter store;
    };
    // Row order matches powerToggleNames and ControlSnapshot::powerToggles; loop_length_power
    // stores the same loopEnabled setting as the loop toggle.
    const PowerSwitch powers[] = {
        { "note_quantize_power", s.inputQuantPower, [] (SettingsAndRequests& p, bool on) { p.setInputQuantPower (on); } },
        { "clip_launch_power", s.launchQuantPower, [] (SettingsAndRequests& p, bool on) { p.setLaunchQuantPower (on); } },
        { "loop_length_power", s.loopEnabled, [] (SettingsAndRequests& p, bool on) { p.setLoopEnabled (on); } },
        { "dynamics_power", s.velControlPower, [] (SettingsAndRequests& p, bool on) { p.setVelControlPower (on); } },
    };
    for (const auto& power : powers)
    {
        auto* element = renderer.findElement (power.name);
        if (element == nullptr)
            continue;
        // The cache's powerToggles are not recorded here, so the first refresh reports each power
        // whose value differs from the cache's start values.
        element->on = power.setting.load();
        element->refreshFrame();
        const PowerSetter store = power.store;
        element->onValueChange = [this, store] (FigmaElement* e, float)
        {
            store (settings, e->on);
            // Any power change redraws every dependent field, since each power gates different
            // fields.
            refreshQuantizeControls();
        };
    }
    refreshQuantizeControls();

    wireAmountField ("dynamics_control_amt", velocityAmountField, false, velocityAmountDragStart);
    refreshDynamicsAmountText();

    if (auto* loopLength = renderer.findElement ("loop_length"))
    {
        loopLength->manualToggle = true;
        loopLength->onMouseDown = [this] (FigmaElement* e, const juce::MouseEvent&) { showLoopLengthDropdown (e); };
        refreshLoopLengthLabel();
    }

    if (auto* dynamics = renderer.findElement ("dynamics_control"))
    {
        dynamics->manualToggle = true;
        dynamics->onMouseDown = [this] (FigmaElement* e, const juce::MouseEvent&) { showVelocityControlDropdown (e); };
        refreshVelocitySourceLabel();
    }

    // One handler per direction; the new count must stay within 1..numLayers, so removing at one
    // layer or adding at numLayers does nothing.
    for (const int step : { 1, -1 })
    {
        if (auto* element = renderer.findElement (step > 0 ? "add_keyboard" : "remove_keyboard"))
        {
            element->manualToggle = true;
            element->onValueChange = [this, step] (FigmaElement*, float)
            {
                const int n = settings.getVisibleLayers();
                const int wanted = n + step;
                if (wanted < 1 || wanted > numLayers)
                    return;
                settings.stopRecordingFromEditor(); // a running take is kept before its layer may go
                settings.setVisibleLayerCount (wanted);
                hooks.showKeyboardCount (wanted);
            };
        }
    }

    for (const auto& radio : triggerModeRadio)
    {
        if (auto* element = renderer.findElement (radio.name))
        {
            const int value = radio.value;
            element->onValueChange = [this, value] (FigmaElement*, float)
            {
                settings.setTriggerMode (value);
                refreshTriggerMode();
            };
        }
    }
    refreshTriggerMode();
    // Recorded after the draw so the first refresh does not report the trigger mode as changed.
    shown.triggerMode = (int) s.triggerMode.load();

    if (auto* legato = renderer.findElement ("legato"))
    {
        legato->on = s.legato.load();
        legato->refreshFrame();
        shown.legato = legato->on;
        legato->onValueChange = [this] (FigmaElement* e, float) { settings.setLegato (e->on); };
    }

    auto* mono = renderer.findElement ("mono");
    auto* poly = renderer.findElement ("poly");
    if (mono != nullptr && poly != nullptr)
    {
        mono->onValueChange = [this] (FigmaElement*, float)
        {
            settings.setMonoMode (true);
            refreshMonoPoly();
        };
    }
    if (poly != nullptr)
    {
        poly->onValueChange = [this] (FigmaElement*, float)
        {
            settings.setMonoMode (false);
            refreshMonoPoly();
        };
    }
    refreshMonoPoly();
    // Recorded so the first refresh does not report mono or poly as changed.
    shown.monoMode = s.monoMode.load();
}

//==================================================================================================
// Labels and refreshers

void ControlsController::refreshLoopLabel()
{
    setElementText (renderer, "loop", loopLabel (settings.getSettings().loopEnabled.load()));
}

void ControlsController::refreshResamplingLabel()
{
    setElementText (renderer, "resampling", resamplingLabel (settings.getSettings().liveResample.load()));
}

// Each radio element is lit exactly when its value equals the current setting.
void ControlsController::refreshLayerModeRadio()
{
    const int mode = (int) settings.getSettings().keyboardInteraction.load();
    for (const auto& radio : layerModeRadio)
        setElementOn (renderer, radio.name, mode == radio.value, true);
}

void ControlsController::refreshTriggerMode()
{
    const int mode = (int) settings.getSettings().triggerMode.load();
    for (const auto& radio : triggerModeRadio)
        setElementOn (renderer, radio.name, mode == radio.value, false);
}

void ControlsController::refreshMonoPoly()
{
    const bool mono = settings.getSettings().monoMode.load();
    setElementOn (renderer, "mono", mono, false);
    setElementOn (renderer, "poly", ! mono, false);
}

void ControlsController::refreshLoopLengthLabel()
{
    setElementText (renderer, "loop_length", loopLengthLabel (settings.getSettings().loopLengthIdx.load()));
}

void ControlsController::refreshVelocitySourceLabel()
{
    setElementText (renderer, "dynamics_control", velocitySourceLabel ((int) settings.getSettings().velModSource.load()));
}

void ControlsController::refreshDynamicsAmountText()
{
    setElementText (renderer, "dynamics_control_amt", percentText (settings.getSettings().velControlAmount.load()));
}

void ControlsController::refreshQuantizeLabels()
{
    const auto& s = settings.getSettings();
    setElementText (renderer, "input_quantization_time_value", quantizeValueLabel (s.inputQuantNote.load()));
    setElementText (renderer, "input_quantization_time_unit", quantizeUnitLabel (s.inputQuantFeel.load()));
    setElementText (renderer, "clip_quantization_time_value", quantizeValueLabel (s.launchQuantNote.load()));
    setElementText (renderer, "clip_quantization_time_unit", quantizeUnitLabel (s.launchQuantFeel.load()));
    setElementText (renderer, "note_quantize_amt", percentText (s.inputQuantAmount.load()));
}

// The note-input power counts as off during a grid bypass even when the setting is on;
// readControlSnapshot applies the same rule, so the cache and the display agree.
bool ControlsController::isNoteQuantizeActive() const
{
    return settings.getSettings().inputQuantPower.load() && ! gridBypass;
}

// Sets the on state of each gated field and the alpha of the two amount fields from the four
// powers.
void ControlsController::refreshQuantizeControls()
{
    const auto& s = settings.getSettings();
    const bool noteInput = isNoteQuantizeActive();
    const bool clipLaunch = s.launchQuantPower.load();
    const bool looping = s.loopEnabled.load();
    const bool dynamics = s.velControlPower.load();

    setElementOn (renderer, "input_quantization_time_value", noteInput, true);
    setElementOn (renderer, "input_quantization_time_unit", noteInput, true);
    if (auto* amount = renderer.findElement ("note_quantize_amt"))
        amount->setAlpha (noteInput ? fullOpacity : dimmedOpacity);
    setElementOn (renderer, "clip_quantization_time_value", clipLaunch, true);
    setElementOn (renderer, "clip_quantization_time_unit", clipLaunch, true);
    setElementOn (renderer, "loop_length", looping, true);
    setElementOn (renderer, "dynamics_control", dynamics, true);
    if (auto* amount = renderer.findElement ("dynamics_control_amt"))
        amount->setAlpha (dynamics ? fullOpacity : dimmedOpacity);
}

// Redraws only on a real change; the note_quantize_power toggle itself follows on the next
// refresh, whose snapshot reads gridBypass.
void ControlsController::setGridBypass (bool bypassed)
{
    if (gridBypass == bypassed)
        return;
    gridBypass = bypassed;
    refreshQuantizeControls();
}

//==================================================================================================
// Dropdown menus

void ControlsController::showMenu (FigmaElement* element, std::vector<DropdownMenu::Item> rows, int minWidth,
                             int maxHeight, std::function<void (int)> onChoice)
{
    // An empty row list opens nothing, so onChoice is never called.
    if (rows.empty())
        return;
    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->minWidth = minWidth;
    menu->maxHeight = maxHeight;
    // The menu's second callback argument is dropped; callers get only the chosen id.
    menu->onSelect = [choose = std::move (onChoice)] (int id, bool) { choose (id); };
    menu->showAt (element, rows, hooks.menuScale(), &window);
}

void ControlsController::showQuantizeValueMenu (bool clip, FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    const auto& s = settings.getSettings();
    const int current = (clip ? s.launchQuantNote : s.inputQuantNote).load();
    showMenu (element, quantizeValueRows (current), element->getWidth(), 0, [this, clip] (int id)
              {
                  // The id is mapped back to a setting value and the labels are redrawn at once
                  // instead of waiting for the refresh.
                  const int v = quantizeValueChoice (id);
                  if (clip)
                      settings.setLaunchQuantNote (v);
                  else
                      settings.setInputQuantNote (v); // re-times the running clips when it changes
                  refreshQuantizeLabels();
              });
}

void ControlsController::showQuantizeUnitMenu (bool clip, FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    const auto& s = settings.getSettings();
    const int current = (clip ? s.launchQuantFeel : s.inputQuantFeel).load();
    showMenu (element, quantizeUnitRows (current), element->getWidth(), 0, [this, clip] (int id)
              {
                  // The unit menu follows the same path as the value menu, with the unit mapping.
                  const int v = quantizeUnitChoice (id);
                  if (clip)
                      settings.setLaunchQuantFeel (v);
                  else
                      settings.setInputQuantFeel (v); // re-times the running clips when it changes
                  refreshQuantizeLabels();
              });
}

void ControlsController::showVelocityControlDropdown (FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    showMenu (element, velocitySourceRows ((int) settings.getSettings().velModSource.load()), element->getWidth(), 0,
              [this] (int id)
              {
                  // The chosen id is mapped to a source value before storing, and the label is
                  // redrawn at once.
                  settings.setVelModSource (velocitySourceChoice (id));
                  refreshVelocitySourceLabel();
              });
}

void ControlsController::showLoopLengthDropdown (FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    showMenu (element, loopLengthRows (settings.getSettings().loopLengthIdx.load()), element->getWidth(), 0,
              [this] (int id)
              {
                  // The chosen id is mapped to a loop length index before storing, and the label
                  // is redrawn at once.
                  settings.setLoopLengthIdx (loopLengthChoice (id));
                  refreshLoopLengthLabel();
              });
}

void ControlsController::showModifierDropdown (const ModButtonDef& row, FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;

    // The up button of a pair holds the second option (transpose2 and so on).
    const auto& s = settings.getSettings();
    const std::atomic<int>* setting = nullptr;
    void (SettingsAndRequests::*store) (bool, int) noexcept = nullptr;
    // setting and store are chosen by the row's kind; isUp picks the second setting of the pair
    // and is passed to store as its first argument.
    switch (row.dropdownKind)
    {
        case ModifierOptions::repeatRate:
            setting = row.isUp ? &s.repeat2Rate : &s.repeat1Rate;
            store = &SettingsAndRequests::setRepeatRate;
            break;
        case ModifierOptions::transpose:
            setting = row.isUp ? &s.transpose2 : &s.transpose1;
            store = &SettingsAndRequests::setTranspose;
            break;
        case ModifierOptions::speed:
            setting = row.isUp ? &s.speed2Idx : &s.speed1Idx;
            store = &SettingsAndRequests::setSpeedIdx;
            break;
        case ModifierOptions::invert:
            setting = row.isUp ? &s.invert2Dir : &s.invert1Dir;
            store = &SettingsAndRequests::setInvertDir;
            break;
        // A kind without a case, such as none, opens no menu.
        default: return;
    }

    const int kind = row.dropdownKind;
    const bool second = row.isUp;
    // Only the transpose menu gets a height limit.
    const int maxHeight = kind == ModifierOptions::transpose ? transposeMenuMaxHeight : 0;
    showMenu (element, modifierOptionRows (kind, setting->load()), 0, maxHeight,
              [&p = settings, store, second, kind] (int id) { (p.*store) (second, modifierOptionChoice (kind, id)); });
}

//==================================================================================================
// The refresh from the processor (every second tick)

ModifierFlags ControlsController::getModifierLights() const
{
    // Collects held flags from the published state and lights them through modifierLights; thru's
    // held flag feeds the resampling display only while no take is recording.
    const auto& published = settings.published();
    ModifierFlags held {};
    for (size_t i = 0; i < held.size(); ++i)
        held[i] = published.modifierHeld[i].load();
    const bool recording = published.recording.load();
    const bool resampling = resamplingDisplayState (recording, published.takeTriggersClips.load(), held[modifierIndex (Modifier::thru)]);
    return modifierLights (held, recording, resampling, published.stepMode.load());
}

ControlSnapshot ControlsController::readControlSnapshot() const
{
    const auto& s = settings.getSettings();
    ControlSnapshot now;
    now.modifierLights = getModifierLights();
    now.loopEnabled = s.loopEnabled.load();
    now.liveResample = s.liveResample.load();
    now.keyboardInteraction = (int) s.keyboardInteraction.load();
    // The note-input power is gated by gridBypass as in isNoteQuantizeActive, so a bypass change
    // reaches the cache as a power change.
    now.powerToggles = { s.inputQuantPower.load() && ! gridBypass, s.launchQuantPower.load(), now.loopEnabled,
                         s.velControlPower.load() };
    now.velControlAmount = s.velControlAmount.load();
    now.triggerMode = (int) s.triggerMode.load();
    now.monoMode = s.monoMode.load();
    now.legato = s.legato.load();
    now.inputQuantNote = s.inputQuantNote.load();
    now.inputQuantFeel = s.inputQuantFeel.load();
    now.launchQuantNote = s.launchQuantNote.load();
    now.launchQuantFeel = s.launchQuantFeel.load();
    now.inputQuantAmount = s.inputQuantAmount.load();
    now.loopLengthIdx = s.loopLengthIdx.load();
    now.velModSource = (int) s.velModSource.load();
    return now;
}

// Compares both counters with the values last seen, first taken at construction; a change writes
// one line and the seen values catch up, so a counter going from 3 to 5 between ticks still logs a
// single line.
void ControlsController::reportFullTakes()
{
    // One line each, where the window tells the other refusals of the clips' bounds.
    const auto& published = settings.published();
    const auto ended = published.takesEndedFull.load();
    const auto refused = published.takesRefusedFull.load();
    if (ended == takesEndedFullSeen && refused == takesRefusedFullSeen)
        return; // every tick: nothing new to tell, nothing built
    const juce::String bounds = "a take holds at most " + juce::String ((juce::int64) clipbounds::maxClipEvents)
                                + " events and all clips together at most "
                                + juce::String ((juce::int64) clipbounds::maxStoredEvents);
    if (ended != takesEndedFullSeen)
        juce::Logger::writeToLog ("Take: ended where it was full (" + bounds + "); what was played up to there is kept");
    if (refused != takesRefusedFullSeen)
        juce::Logger::writeToLog ("Take: refused, the clips are full (" + bounds + "); clear or shorten a clip to record");
    takesEndedFullSeen = ended;
    takesRefusedFullSeen = refused;
}

// update replaces the cache's shown values with the snapshot before the apply steps run, and those
// steps draw from the cache.
void ControlsController::syncFromProcessor()
{
    reportFullTakes();
    const auto changes = controlCache.update (readControlSnapshot());
    applyModifierButtonLights (changes);
    applyToggleAndLabelChanges (changes);
    applyLabelChanges (changes);
}

void ControlsController::applyModifierButtonLights (const ControlChanges& changes)
{
    // Each table row's modifier number indexes both the change flags and the cached lights.
    for (const auto& row : ModButtonTable)
        if (changes.modifierButtons[(size_t) row.modifier])
            setElementOn (renderer, row.id, controlCache.shown.modifierLights[(size_t) row.modifier], false);
}

void ControlsController::applyToggleAndLabelChanges (const ControlChanges& changes)
{
    const auto& shown = controlCache.shown;
    if (changes.loopToggle)
    {
        setElementOn (renderer, "loop", shown.loopEnabled, false);
        refreshLoopLabel();
    }
    if (changes.resamplingToggle)
    {
        setElementOn (renderer, "resampling", shown.liveResample, false);
        refreshResamplingLabel();
    }
    if (changes.layerMode)
        refreshLayerModeRadio();
    for (size_t i = 0; i < powerToggleNames.size(); ++i)
        if (changes.powerToggles[i])
            setElementOn (renderer, powerToggleNames[i], shown.powerToggles[i], false);
    // One dependent redraw for any number of changed powers.
    if (changes.anyPowerToggle)
        refreshQuantizeControls();
    if (changes.dynamicsAmount)
        refreshDynamicsAmountText();
    if (changes.triggerMode)
        refreshTriggerMode();
    if (changes.monoPoly)
        refreshMonoPoly();
    if (changes.legato)
        setElementOn (renderer, "legato", shown.legato, false);
}

void ControlsController::applyLabelChanges (const ControlChanges& changes)
{
    if (changes.quantizeLabels)
        refreshQuantizeLabels();
    if (changes.loopLengthLabel)
        refreshLoopLengthLabel();
    if (changes.velocitySourceLabel)
        refreshVelocitySourceLabel();
}

bool ControlsController::isRecordIndicatorOn (const SettingsAndRequests& p, int modifier)
{
    // Only the record modifier shows this indicator, and only while a take is recording.
    return modifier == modifierNumber (Modifier::record) && p.published().recording.load();
}

bool ControlsController::isModifierHeld (const SettingsAndRequests& p, int modifier)
{
    // A number that is not a modifier gives false before the held flags are indexed.
    return isModifier (modifier) && p.published().modifierHeld[(size_t) modifier].load();
}

bool ControlsController::isResampleIndicatorOn (const SettingsAndRequests& p)
{
    // Same rule as resamplingDisplayState, read directly from the published state.
    if (p.published().recording.load())
        return ! p.published().takeTriggersClips.load();
    return p.published().modifierHeld[modifierIndex (Modifier::thru)].load();
}
