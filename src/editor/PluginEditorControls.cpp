// The window's controls: wiring every control of the layout to its setting, the labels and lit states
// that show the settings, the controls' dropdown menus, and the part of the periodic refresh that keeps
// the controls in step with the processor. Message thread only. Settings are atomics of the processor,
// written directly; requests the audio thread must act on go through its EditorCommands.

#include "editor/ControlLabels.h"
#include "editor/ControlMenus.h"
#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

namespace
{
// The radio groups: element name and the setting's value it stands for.
struct RadioElement
{
    const char* name;
    int value;
};
constexpr RadioElement layerModeRadio[] = { { "layer", 0 }, { "mix", 1 }, { "cascade", 2 } };
constexpr RadioElement triggerModeRadio[] = { { "gate", 0 }, { "one_shot", 1 }, { "latch", 2 } };

constexpr const char* quantizeFieldNames[] = { "input_quantization_time_value", "input_quantization_time_unit",
                                               "clip_quantization_time_value", "clip_quantization_time_unit" };

constexpr float fullOpacity = 1.0f;
constexpr float dimmedOpacity = 0.5f;
constexpr int mainKeyboardChannel = 1;
constexpr int thruModifier = 2;

// Writes a setting and says whether it changed.
template <typename T>
bool exchangeSetting (std::atomic<T>& setting, T value)
{
    return setting.exchange (value) != value;
}
} // namespace

//==================================================================================================
// Wiring

void PluginEditor::wireControls()
{
    // With no renderer there are no elements to find, so nothing is wired and every control stays
    // inert.
    if (renderer == nullptr)
        return;

    // The editor listens to mouse events of the root component and, through the second argument,
    // of every component nested inside it.
    renderer->rootComponent.addMouseListener (this, true);

    // Each row of ModButtonTable is wired by reference to the table entry, and the options
    // dropdown later keeps that reference, so the table must outlive the buttons.
    for (const auto& row : ModButtonTable)
        wireModifierButton (row);

    wirePresetControls();

    // The test_tone element is hidden rather than wired, so it never takes clicks.
    if (auto* tone = renderer->findElement ("test_tone"))
        tone->setVisible (false);

    // The quantise menus come before the setting controls, and both write their first labels and
    // lit states while wiring.
    wireQuantizeMenus();
    wireSettingControls();
}

void PluginEditor::wireModifierButton (const ModButtonDef& row)
{
    // A row whose element is absent from the layout is skipped, options element included.
    auto* button = renderer->findElement (row.id);
    if (button == nullptr)
        return;

    // With manualToggle set, the button's lit state is left to the periodic refresh from the
    // processor's modifier lights.
    button->manualToggle = true;
    const int modifier = row.modifier;
    // Held-style modifiers follow the mouse: pressed on mouse down and released on mouse up, so
    // the note lasts exactly as long as the press.
    if (isHeldModifierButton (modifier))
    {
        button->onMouseDown = [this, modifier] (FigmaElement*, const juce::MouseEvent&) { pressModifierButton (modifier, true); };
        button->onMouseUp = [this, modifier] (FigmaElement*, const juce::MouseEvent&) { pressModifierButton (modifier, false); };
    }
    else
    {
        // The other modifiers act on each click: the first click presses the modifier and a later
        // click releases it.
        button->onMouseDown = [this, modifier] (FigmaElement*, const juce::MouseEvent&)
        {
            // A modifier latched by an earlier click is released by the engine; one held as a key is
            // released here; otherwise the click holds it.
            if (processor.ui.modifierLatched[(size_t) modifier].load())
                processor.commands.modifierRequestMask.fetch_or (1 << modifier);
            else
                pressModifierButton (modifier, ! processor.ui.modifierHeld[(size_t) modifier].load());
        };
    }

    // Rows without an options element get no dropdown.
    if (row.optionsId == nullptr)
        return;
    if (auto* options = renderer->findElement (row.optionsId))
    {
        options->manualToggle = true;
        // The lambda keeps a reference to the table row, not a copy, and passes it to
        // showModifierDropdown on every press.
        options->onMouseDown = [this, &row] (FigmaElement* e, const juce::MouseEvent&) { showModifierDropdown (row, e); };
    }
}

void PluginEditor::pressModifierButton (int modifier, bool down)
{
    // The note is the modifier octave plus the modifier index; with a modifier octave of 48 and
    // modifier 2, the note is 50 on channel 1.
    const int note = processor.ui.modOctave.load() + modifier;
    if (down)
        processor.keyboardState.noteOn (mainKeyboardChannel, note, 1.0f);
    else
        processor.keyboardState.noteOff (mainKeyboardChannel, note, 0.0f);
}

void PluginEditor::wireQuantizeMenus()
{
    // The four names map by index: i = 0 is the input value, 1 the input unit, 2 the clip value
    // and 3 the clip unit, so i = 3 gives clip true and unit true.
    for (int i = 0; i < 4; ++i)
    {
        auto* field = renderer->findElement (quantizeFieldNames[i]);
        if (field == nullptr)
            continue;
        field->manualToggle = true;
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

    // The note quantise amount re-times, so its reset and drag take the path that raises a retime
    // request.
    wireAmountField ("note_quantize_amt", quantizeAmountField, processor.settings.inputQuantAmount,
                     quantizeAmountDragStart, true);
    // Draws all four quantise labels and the amount once from the current settings before any
    // periodic refresh.
    refreshQuantizeLabels();
}

void PluginEditor::wireAmountField (const char* name, const AmountField& field, std::atomic<int>& amount,
                                    int& dragStart, bool retimes)
{
    auto* element = renderer->findElement (name);
    if (element == nullptr)
        return;

    // The element takes clicks itself while its children do not, so a drag always reaches this
    // element's handlers.
    element->setInterceptsMouseClicks (true, false);
    element->setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    // The velocity amount is always stored and redrawn on a reset; the quantise amount only when it
    // changes, since storing it re-times the running clips.
    auto reset = [this, field, &amount, retimes]
    {
        // For the velocity amount (retimes false), a reset always stores; for the quantise amount,
        // a reset at the value already stored does nothing, so no retime is requested.
        if (! retimes || amount.load() != field.resetValue)
            setAmount (amount, field.resetValue, retimes);
    };

    element->onMouseDown = [reset, &amount, &dragStart] (FigmaElement*, const juce::MouseEvent& e)
    {
        if (e.mods.isCtrlDown())
            reset();
        // The drag origin is taken after a possible Ctrl reset, so a Ctrl-drag starts from the
        // reset value.
        dragStart = amount.load();
    };
    element->onDoubleClick = [reset] (FigmaElement*, const juce::MouseEvent&) { reset(); };
    // The captured amount and dragStart are references into the caller's objects, so those must
    // live as long as the element's handlers.
    element->onMouseDrag = [this, field, &amount, &dragStart, retimes] (FigmaElement*, const juce::MouseEvent& e)
    {
        // The new value is worked out from the value at the press and the vertical drag distance,
        // with the Shift state and the field's lowest and highest passed along.
        const int value = draggedAmount (dragStart, (float) e.getDistanceFromDragStartY(), e.mods.isShiftDown(),
                                         field.lowest, field.highest);
        // Mouse moves that leave the value unchanged store nothing, so dragging within one step
        // raises no extra retime requests.
        if (value != amount.load())
            setAmount (amount, value, retimes);
    };
}

void PluginEditor::setAmount (std::atomic<int>& amount, int value, bool retimes)
{
    // The returned old value is ignored; this is a plain store.
    amount.exchange (value);
    if (retimes)
    {
        // The audio thread picks up the retime request; the cache gets the new amount so it
        // already agrees with the label drawn next.
        processor.commands.retimeRequest.store (true);
        controlCache.shown.inputQuantAmount = value;
        refreshQuantizeLabels();
    }
    else
    {
        // The velocity amount only needs its text redrawn.
        refreshDynamicsAmountText();
    }
}

void PluginEditor::wireSettingControls()
{
    auto& s = processor.settings;
    auto& shown = controlCache.shown;

    if (auto* loop = renderer->findElement ("loop"))
    {
        // Each toggle is set from its setting, redrawn and recorded in the cache, so the first
        // periodic refresh finds nothing changed.
        loop->on = s.loopEnabled.load();
        loop->refreshFrame();
        shown.loopEnabled = loop->on;
        refreshLoopLabel();
        loop->onValueChange = [this] (FigmaElement* e, float)
        {
            // By the time onValueChange runs, the element has already flipped on, so its new state
            // is the value written.
            processor.settings.loopEnabled.exchange (e->on);
            refreshLoopLabel();
        };
    }

    if (auto* resampling = renderer->findElement ("resampling"))
    {
        resampling->on = s.liveResample.load();
        resampling->refreshFrame();
        shown.liveResample = resampling->on;
        refreshResamplingLabel();
        resampling->onValueChange = [this] (FigmaElement* e, float)
        {
            processor.settings.liveResample.exchange (e->on);
            refreshResamplingLabel();
        };
    }

    for (const auto& radio : layerModeRadio)
    {
        if (auto* element = renderer->findElement (radio.name))
        {
            // These radios act on mouse down, and their lit states are drawn by
            // refreshLayerModeRadio from the stored setting.
            element->manualToggle = true;
            const int value = radio.value;
            element->onMouseDown = [this, value] (FigmaElement*, const juce::MouseEvent&)
            {
                // The value is clamped to 0..interactionMax, and cascadeEnabled is set to whether
                // that value equals cascadeInteraction, so the two settings are always written
                // together.
                const int v = juce::jlimit (0, SettingsRange::interactionMax, value);
                processor.settings.keyboardInteraction.exchange (v);
                processor.settings.cascadeEnabled.exchange (v == SettingsRange::cascadeInteraction);
                refreshLayerModeRadio();
            };
        }
    }
    // The cache gets -1, a value no radio element stands for, instead of the current mode.
    shown.keyboardInteraction = -1;
    refreshLayerModeRadio();

    // Each entry holds a reference to its setting atomic and says whether changing it re-times
    // clips.
    struct PowerSwitch
    {
        const char* name;
        std::atomic<bool>& setting;
        bool retimes;
    };
    // Only note_quantize_power re-times; loop_length_power shares loopEnabled with the loop
    // toggle, so both show the same setting.
    const PowerSwitch powers[] = { { "note_quantize_power", s.inputQuantPower, true },
                                   { "clip_launch_power", s.launchQuantPower, false },
                                   { "loop_length_power", s.loopEnabled, false },
                                   { "dynamics_power", s.velControlPower, false } };
    for (const auto& power : powers)
    {
        auto* element = renderer->findElement (power.name);
        if (element == nullptr)
            continue;
        element->on = power.setting.load();
        element->refreshFrame();
        auto& setting = power.setting;
        const bool retimes = power.retimes;
        element->onValueChange = [this, &setting, retimes] (FigmaElement* e, float)
        {
            // A retime is requested only when the stored value actually changed; the dimming of
            // the quantise controls is redrawn either way.
            if (exchangeSetting (setting, e->on) && retimes)
                processor.commands.retimeRequest.store (true);
            refreshQuantizeControls();
        };
    }
    refreshQuantizeControls();

    wireAmountField ("dynamics_control_amt", velocityAmountField, s.velControlAmount, velocityAmountDragStart, false);
    refreshDynamicsAmountText();

    if (auto* loopLength = renderer->findElement ("loop_length"))
    {
        loopLength->manualToggle = true;
        loopLength->onMouseDown = [this] (FigmaElement* e, const juce::MouseEvent&) { showLoopLengthDropdown (e); };
        refreshLoopLengthLabel();
    }

    if (auto* dynamics = renderer->findElement ("dynamics_control"))
    {
        dynamics->manualToggle = true;
        dynamics->onMouseDown = [this] (FigmaElement* e, const juce::MouseEvent&) { showVelocityControlDropdown (e); };
        refreshVelocitySourceLabel();
    }

    // One loop wires both buttons: step 1 for add_keyboard and -1 for remove_keyboard.
    for (const int step : { 1, -1 })
    {
        if (auto* element = renderer->findElement (step > 0 ? "add_keyboard" : "remove_keyboard"))
        {
            element->manualToggle = true;
            element->onValueChange = [this, step] (FigmaElement*, float)
            {
                const int n = processor.visibleLayers.load();
                const int wanted = n + step;
                // Counts outside 1..numLayers are ignored; with one visible layer, removing gives
                // 0 and nothing happens.
                if (wanted < 1 || wanted > numLayers)
                    return;
                processor.stopRecordingFromEditor(); // a running take is kept before its layer may go
                // The processor's layer count is set first, then the editor's keyboards follow the
                // same count.
                processor.setVisibleLayerCount (wanted);
                setVisibleKeyboardCount (wanted);
            };
        }
    }

    for (const auto& radio : triggerModeRadio)
    {
        if (auto* element = renderer->findElement (radio.name))
        {
            const int value = radio.value;
            element->onValueChange = [this, value] (FigmaElement*, float)
            {
                // The trigger value is clamped to 0..triggerModeMax before it is stored.
                processor.settings.triggerMode.exchange (juce::jlimit (0, SettingsRange::triggerModeMax, value));
                refreshTriggerMode();
            };
        }
    }
    refreshTriggerMode();
    // The cache records the trigger mode after the radio has been drawn from it.
    shown.triggerMode = s.triggerMode.load();

    if (auto* legato = renderer->findElement ("legato"))
    {
        legato->on = s.legato.load();
        legato->refreshFrame();
        shown.legato = legato->on;
        // Legato writes its setting and redraws nothing here; the toggle already shows its own
        // state.
        legato->onValueChange = [this] (FigmaElement* e, float) { processor.settings.legato.exchange (e->on); };
    }

    auto* mono = renderer->findElement ("mono");
    auto* poly = renderer->findElement ("poly");
    if (mono != nullptr && poly != nullptr)
    {
        mono->onValueChange = [this] (FigmaElement*, float)
        {
            processor.settings.monoMode.exchange (true);
            refreshMonoPoly();
        };
    }
    if (poly != nullptr)
    {
        poly->onValueChange = [this] (FigmaElement*, float)
        {
            processor.settings.monoMode.exchange (false);
            refreshMonoPoly();
        };
    }
    refreshMonoPoly();
    shown.monoMode = s.monoMode.load();
}

//==================================================================================================
// Labels and refreshers

void PluginEditor::setElementText (const char* name, const juce::String& text)
{
    // A missing renderer or element makes this a no-op, and unchanged text skips the repaint.
    auto* element = renderer != nullptr ? renderer->findElement (name) : nullptr;
    if (element == nullptr || element->textContent == text)
        return;
    element->textContent = text;
    element->repaint();
}

void PluginEditor::setElementOn (const char* name, bool on, bool onlyOnChange)
{
    auto* element = renderer != nullptr ? renderer->findElement (name) : nullptr;
    // With onlyOnChange, an element already in the wanted state is not redrawn; without it,
    // refreshFrame runs every time.
    if (element == nullptr || (onlyOnChange && element->on == on))
        return;
    element->on = on;
    element->refreshFrame();
}

void PluginEditor::refreshLoopLabel() { setElementText ("loop", loopLabel (processor.settings.loopEnabled.load())); }

void PluginEditor::refreshResamplingLabel()
{
    setElementText ("resampling", resamplingLabel (processor.settings.liveResample.load()));
}

void PluginEditor::refreshLayerModeRadio()
{
    const int mode = processor.settings.keyboardInteraction.load();
    // Exactly one radio lights, the one whose value equals the stored mode; a mode matching none
    // leaves all three unlit.
    for (const auto& radio : layerModeRadio)
        setElementOn (radio.name, mode == radio.value, true);
}

void PluginEditor::refreshTriggerMode()
{
    const int mode = processor.settings.triggerMode.load();
    for (const auto& radio : triggerModeRadio)
        setElementOn (radio.name, mode == radio.value, false);
}

void PluginEditor::refreshMonoPoly()
{
    const bool mono = processor.settings.monoMode.load();
    setElementOn ("mono", mono, false);
    setElementOn ("poly", ! mono, false);
}

void PluginEditor::refreshLoopLengthLabel()
{
    setElementText ("loop_length", loopLengthLabel (processor.settings.loopLengthIdx.load()));
}

void PluginEditor::refreshVelocitySourceLabel()
{
    setElementText ("dynamics_control", velocitySourceLabel (processor.settings.velModSource.load()));
}

void PluginEditor::refreshDynamicsAmountText()
{
    setElementText ("dynamics_control_amt", percentText (processor.settings.velControlAmount.load()));
}

void PluginEditor::refreshQuantizeLabels()
{
    const auto& s = processor.settings;
    setElementText ("input_quantization_time_value", quantizeValueLabel (s.inputQuantNote.load()));
    setElementText ("input_quantization_time_unit", quantizeUnitLabel (s.inputQuantFeel.load()));
    setElementText ("clip_quantization_time_value", quantizeValueLabel (s.launchQuantNote.load()));
    setElementText ("clip_quantization_time_unit", quantizeUnitLabel (s.launchQuantFeel.load()));
    setElementText ("note_quantize_amt", percentText (s.inputQuantAmount.load()));
}

bool PluginEditor::isNoteQuantizeActive() const
{
    // The grid bypass hides the note quantise power on screen without changing the stored setting.
    return processor.settings.inputQuantPower.load() && ! gridBypass;
}

void PluginEditor::refreshQuantizeControls()
{
    if (renderer == nullptr)
        return;

    const auto& s = processor.settings;
    const bool noteInput = isNoteQuantizeActive();
    const bool clipLaunch = s.launchQuantPower.load();
    const bool looping = s.loopEnabled.load();
    const bool dynamics = s.velControlPower.load();

    setElementOn ("input_quantization_time_value", noteInput, true);
    setElementOn ("input_quantization_time_unit", noteInput, true);
    // The amount field is dimmed to half opacity rather than switched off while note quantise is
    // inactive.
    if (auto* amount = renderer->findElement ("note_quantize_amt"))
        amount->setAlpha (noteInput ? fullOpacity : dimmedOpacity);
    setElementOn ("clip_quantization_time_value", clipLaunch, true);
    setElementOn ("clip_quantization_time_unit", clipLaunch, true);
    setElementOn ("loop_length", looping, true);
    setElementOn ("dynamics_control", dynamics, true);
    if (auto* amount = renderer->findElement ("dynamics_control_amt"))
        amount->setAlpha (dynamics ? fullOpacity : dimmedOpacity);
}

void PluginEditor::setGridBypass (bool bypassed)
{
    if (gridBypass == bypassed)
        return;
    gridBypass = bypassed;
    refreshQuantizeControls();
}

//==================================================================================================
// Dropdown menus

float PluginEditor::menuScale() const
{
    // Without a renderer or a positive design width, menus use a scale of 1.
    if (renderer == nullptr || renderer->designWidth <= 0)
        return 1.0f;
    // The scale is the window width over the design width; for example, a 1200-pixel window drawn
    // from an 800-pixel design gives 1.5.
    return (float) getWidth() / (float) renderer->designWidth;
}

bool PluginEditor::mayOpenMenuFrom (FigmaElement* element)
{
    // Three facts go to menuOpening: whether this element owns the open menu, whether this
    // element's menu was the last one dismissed, and how many milliseconds have passed since that
    // dismissal.
    const bool ownsOpenMenu = DropdownMenu::openMenu != nullptr && DropdownMenu::openMenu->owner == element;
    const bool closedByThisPress = DropdownMenu::lastDismissOwner == element;
    const double sinceClose = juce::Time::getMillisecondCounterHiRes() - DropdownMenu::lastDismissTime;

    switch (menuOpening (ownsOpenMenu, closedByThisPress, sinceClose))
    {
        // Pressing the owner of the open menu closes it instead of reopening it.
        case MenuOpening::closeOpenMenu:
            DropdownMenu::openMenu->dismiss();
            return false;
        // A press that has just closed this element's menu is swallowed once, and clearing the
        // owner lets the next press open the menu.
        case MenuOpening::swallowPress:
            DropdownMenu::lastDismissOwner = nullptr;
            return false;
        case MenuOpening::open:
            return true;
    }
    // Reached only for a value outside the three cases; no menu opens.
    return false;
}

void PluginEditor::showMenu (FigmaElement* element, std::vector<DropdownMenu::Item> rows, int minWidth,
                             int maxHeight, std::function<void (int)> onChoice)
{
    // An empty row list opens no menu.
    if (rows.empty())
        return;
    auto* menu = new DropdownMenu(); // deletes itself when closed
    menu->minWidth = minWidth;
    menu->maxHeight = maxHeight;
    // The menu's two-argument select callback is reduced to the chosen id.
    menu->onSelect = [choose = std::move (onChoice)] (int id, bool) { choose (id); };
    menu->showAt (element, rows, menuScale(), this);
}

void PluginEditor::showQuantizeValueMenu (bool clip, FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    auto& setting = clip ? processor.settings.launchQuantNote : processor.settings.inputQuantNote;
    showMenu (element, quantizeValueRows (setting.load()), element->getWidth(), 0, [this, clip, &setting] (int id)
              {
                  const int v = quantizeValueChoice (id);
                  // The clip launch grid is stored directly, while the note input grid goes
                  // through storeThenRequestRetime so running clips are re-timed.
                  if (clip)
                      setting.exchange (v);
                  else
                      storeThenRequestRetime (setting, v, processor.commands.retimeRequest);
                  refreshQuantizeLabels();
              });
}

void PluginEditor::showQuantizeUnitMenu (bool clip, FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    auto& setting = clip ? processor.settings.launchQuantFeel : processor.settings.inputQuantFeel;
    showMenu (element, quantizeUnitRows (setting.load()), element->getWidth(), 0, [this, clip, &setting] (int id)
              {
                  const int v = quantizeUnitChoice (id);
                  if (clip)
                      setting.exchange (v);
                  else
                      storeThenRequestRetime (setting, v, processor.commands.retimeRequest);
                  refreshQuantizeLabels();
              });
}

void PluginEditor::showVelocityControlDropdown (FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    showMenu (element, velocitySourceRows (processor.settings.velModSource.load()), element->getWidth(), 0,
              [this] (int id)
              {
                  processor.settings.velModSource.exchange (velocitySourceChoice (id));
                  refreshVelocitySourceLabel();
              });
}

void PluginEditor::showLoopLengthDropdown (FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;
    showMenu (element, loopLengthRows (processor.settings.loopLengthIdx.load()), element->getWidth(), 0,
              [this] (int id)
              {
                  processor.settings.loopLengthIdx.exchange (loopLengthChoice (id));
                  refreshLoopLengthLabel();
              });
}

void PluginEditor::showModifierDropdown (const ModButtonDef& row, FigmaElement* element)
{
    if (! mayOpenMenuFrom (element))
        return;

    auto& s = processor.settings;
    // The row's kind and isUp pick one setting; for example, a transpose row with isUp true edits
    // transpose2, and kinds with no menu return without one.
    std::atomic<int>* setting = nullptr;
    switch (row.dropdownKind)
    {
        case ModifierOptions::repeatRate: setting = row.isUp ? &s.repeat2Rate : &s.repeat1Rate; break;
        case ModifierOptions::transpose: setting = row.isUp ? &s.transpose2 : &s.transpose1; break;
        case ModifierOptions::speed: setting = row.isUp ? &s.speed2Idx : &s.speed1Idx; break;
        case ModifierOptions::invert: setting = row.isUp ? &s.invert2Dir : &s.invert1Dir; break;
        default: return;
    }

    const int kind = row.dropdownKind;
    // Only the transpose menu has its height limited; 0 is passed for all other kinds.
    const int maxHeight = kind == ModifierOptions::transpose ? transposeMenuMaxHeight : 0;
    // The choice writes only the setting; nothing here redraws the modifier button.
    showMenu (element, modifierOptionRows (kind, setting->load()), 0, maxHeight,
              [setting, kind] (int id) { setting->exchange (modifierOptionChoice (kind, id)); });
}

//==================================================================================================
// The refresh from the processor (every second tick)

ModifierFlags PluginEditor::getModifierLights() const
{
    ModifierFlags held {};
    // The held state of each modifier is read one atomic at a time, so the snapshot may mix reads
    // from different moments.
    for (size_t i = 0; i < held.size(); ++i)
        held[i] = processor.ui.modifierHeld[i].load();
    const bool recording = processor.ui.recording.load();
    // The resampling light comes from the recording state, whether a take triggers clips, and
    // whether the thru modifier (index 2) is held.
    const bool resampling = resamplingDisplayState (recording, processor.ui.takeTriggersClips.load(), held[thruModifier]);
    return modifierLights (held, recording, resampling, processor.ui.stepMode.load());
}

ControlSnapshot PluginEditor::readControlSnapshot() const
{
    const auto& s = processor.settings;
    ControlSnapshot now;
    now.modifierLights = getModifierLights();
    now.loopEnabled = s.loopEnabled.load();
    now.liveResample = s.liveResample.load();
    now.keyboardInteraction = s.keyboardInteraction.load();
    // The note input power goes through the grid bypass, just as in isNoteQuantizeActive, so the
    // lit toggle matches the dimming.
    now.powerToggles = { s.inputQuantPower.load() && ! gridBypass, s.launchQuantPower.load(), now.loopEnabled,
                         s.velControlPower.load() };
    now.velControlAmount = s.velControlAmount.load();
    now.triggerMode = s.triggerMode.load();
    now.monoMode = s.monoMode.load();
    now.legato = s.legato.load();
    now.inputQuantNote = s.inputQuantNote.load();
    now.inputQuantFeel = s.inputQuantFeel.load();
    now.launchQuantNote = s.launchQuantNote.load();
    now.launchQuantFeel = s.launchQuantFeel.load();
    now.inputQuantAmount = s.inputQuantAmount.load();
    now.loopLengthIdx = s.loopLengthIdx.load();
    now.velModSource = s.velModSource.load();
    return now;
}

void PluginEditor::syncFromProcessor()
{
    // Until the layout has loaded, no elements exist to update.
    if (! layoutLoaded)
        return;

    // The cache compares the new snapshot with what is shown, records it, and returns flags for
    // what differs; the steps below redraw only what is flagged.
    const auto changes = controlCache.update (readControlSnapshot());
    applyModifierButtonLights (changes);
    applyToggleAndLabelChanges (changes);
    syncLayerZeroKeyboard();
    applyLabelChanges (changes);
    syncUpperKeyboards();
    syncCascadeLinks();
    syncPresetLabel();
}

void PluginEditor::applyModifierButtonLights (const ControlChanges& changes)
{
    // Only modifiers flagged as changed are redrawn, lit from the cached lights.
    for (const auto& row : ModButtonTable)
        if (changes.modifierButtons[(size_t) row.modifier])
            setElementOn (row.id, controlCache.shown.modifierLights[(size_t) row.modifier], false);
}

void PluginEditor::applyToggleAndLabelChanges (const ControlChanges& changes)
{
    const auto& shown = controlCache.shown;
    if (changes.loopToggle)
    {
        setElementOn ("loop", shown.loopEnabled, false);
        refreshLoopLabel();
    }
    if (changes.resamplingToggle)
    {
        setElementOn ("resampling", shown.liveResample, false);
        refreshResamplingLabel();
    }
    if (changes.layerMode)
        refreshLayerModeRadio();
    // powerToggleNames is indexed in step with powerToggles, in the same order as the snapshot's
    // four power flags.
    for (size_t i = 0; i < powerToggleNames.size(); ++i)
        if (changes.powerToggles[i])
            setElementOn (powerToggleNames[i], shown.powerToggles[i], false);
    // Any power change also redraws the dimming of the dependent controls.
    if (changes.anyPowerToggle)
        refreshQuantizeControls();
    if (changes.dynamicsAmount)
        refreshDynamicsAmountText();
    if (changes.triggerMode)
        refreshTriggerMode();
    if (changes.monoPoly)
        refreshMonoPoly();
    if (changes.legato)
        setElementOn ("legato", shown.legato, false);
}

void PluginEditor::applyLabelChanges (const ControlChanges& changes)
{
    if (changes.quantizeLabels)
        refreshQuantizeLabels();
    if (changes.loopLengthLabel)
        refreshLoopLengthLabel();
    if (changes.velocitySourceLabel)
        refreshVelocitySourceLabel();
}

void PluginEditor::syncPresetLabel()
{
    const bool modified = isPresetModified (processor);
    // The label is redrawn only when the modified flag flips.
    if (modified != shownPresetModified)
    {
        shownPresetModified = modified;
        refreshPresetLabel();
    }

    // The window's own loads and saves show their name at once; a name it did not show is a preset
    // loaded elsewhere (the host restoring its project), which settles the dialogs like any load.
    if (currentPresetName (processor) != shownPresetName)
    {
        // The open preset dialogs are dropped before the label shows the new name.
        dropPresetDialogs();
        refreshPresetLabel();
    }
}
