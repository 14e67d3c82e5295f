// The note-editor strips' wiring, loading and per-tick sync. Message thread only.

#include "editor/StripsController.h"

#include "editor/ClipboardCopy.h"
#include "editor/KeyboardsController.h"

#include "exchange/ClipImport.h"
#include "exchange/ClipXml.h"
#include "figma/FigmaRenderer.h"
#include "views/KeySkin.h"
#include "views/MidiNoteEditor.h"
#include "views/VexilloKeyboard.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int firstStripKey = 24, lastStripKey = 107; // the keys of a strip's small keyboard

// Bit i of the mask becomes flag i for the keysPerOctave pitch classes; higher bits are ignored.
// For example, mask 5 (binary 101) sets flags 0 and 2 and leaves the rest false.
std::array<bool, keysPerOctave> pitchClassFlags (int mask)
{
    std::array<bool, keysPerOctave> flags {};
    for (int i = 0; i < keysPerOctave; ++i)
        flags[(size_t) i] = (mask >> i) & 1;
    return flags;
}

// A missing editor counts as not shown, so callers can pass the result of getNoteEditor straight
// in.
bool isShown (const MidiNoteEditor* editor) { return editor != nullptr && editor->isVisible(); }

// True only when the strip is visible and edits this very key on this very layer; a hidden strip
// never counts as showing a key, so a load aimed at it is not skipped.
bool showsKey (const MidiNoteEditor& editor, int key, int layer)
{
    return editor.isVisible() && editor.getEditedKey() == key && editor.getEditedLayer() == layer;
}

// The cursor a held step position moves to: equal within the double's own resolution counts as unchanged.
bool sameCursor (double a, double b) noexcept
{
    // The first test is an absolute floor for values at or near zero, where a relative test would
    // fail; the second scales epsilon by the larger magnitude. For example, 1000.0 and 1000.0 +
    // 1e-13 differ by 1e-13, below 2.2e-16 × 1000, so they count as the same cursor and no repaint
    // follows.
    const double difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// Every strip preview, on and off, reaches the audition queue through this one call.
void queuePreview (ClipStore& store, juce::MidiMessage message)
{
    store.queueAuditionMessage (std::move (message));
}
} // namespace

StripsController::StripsController (ClipStore& cs, SettingsAndRequests& sr, PlaybackReader& pr, PresetStore& ps,
                                    FigmaRenderer& r, LayerViews& v, juce::Component& w,
                                    ExternalMidiDrop::WindowDropLog& log, Callbacks c)
    : clipStore (cs), settings (sr), playback (pr), presets (ps), renderer (r), views (v), window (w), dropLog (log),
      callbacks (std::move (c))
{
    // Each layer's snapshot is prepared once here, before any sync reads a layer's playing state
    // into it.
    for (auto& snapshot : stripSnapshots)
        snapshot.reserve();
}

//==================================================================================================
// Wiring, once at mount

void StripsController::wireNoteEditor (MidiNoteEditor& editor, int layer)
{
    // The previews capture the ports, not the window: the strip silences them from its destructor.
    auto& store = clipStore;
    // Both ports are taken by reference so the lambdas below reach the stores directly rather than
    // through this controller.
    auto& requests = settings;

    // A height for an invalid layer is dropped; a valid one is clamped to 0..300 before it is
    // requested.
    editor.onVelocityLaneHeightChanged = [&requests, layer] (int height)
    {
        if (isLayer (layer))
            requests.setVelLaneH (layer, stripsync::clampVelocityLaneHeight (height));
    };

    // The edited clip goes to the store for this key on this layer; only when it is taken does the
    // layer's view refresh that key.
    editor.onSequenceEdited = [this, layer, &editor] (int key, int, const KeySequence& clip)
    {
        const auto refusal = clipStore.setKeySequences ({ { key, clip } }, {}, layer, true);
        if (refusal != StoreRefusal::none)
        {
            // The edit did not reach the key: the note editor goes back to the clip the key holds.
            vexillo::exchange::logStoreRefusal ("Note editor", refusal);
            // Reloading the stored clip keeps the strip from showing notes the key does not hold.
            editor.reloadSequence (clipStore.getKeySequence (key, layer));
            return;
        }
        views.refreshKeyClip (key, layer);
    };

    // Closing goes through closeStrip, so the previews stop and the play-from request is cleared
    // as for any other close.
    editor.onClose = [this, layer] { closeStrip (layer); };

    editor.onPreviewNoteOn = [&store] (int pitch, int velocity, int channel)
    { queuePreview (store, stripsync::previewNoteOn (pitch, velocity, channel)); };
    editor.onPreviewNoteOff = [&store] (int pitch, int channel)
    { queuePreview (store, stripsync::previewNoteOff (pitch, channel)); };

    // Pitch snapping follows the keysnap of the strip's own layer.
    editor.snapPitch = [&store, layer] (int pitch) { return store.snapToKeysnap (pitch, layer); };
    editor.quantizeOnsets = [&store] (std::vector<QuantOnset>& onsets, double gridMs, int firstIndex)
    { store.quantiseOnsets (onsets, gridMs, firstIndex, 0, false); };

    editor.onContextMenu = [this, layer] (juce::Point<int> screenPosition) { showNoteContextMenu (layer, screenPosition); };

    // Toggling snapping changes the shared setting, not anything held by this strip alone.
    editor.onToggleSnapping = [&requests] { requests.toggleSnapping(); };
    editor.onSnapBypassChanged = [this] (bool bypassed) { callbacks.setGridBypass (bypassed); };

    // Ctrl+S saves over the current preset's file; with no file to save over, or when writing fails, it
    // asks for a name as Ctrl+Shift+S does.
    editor.onSave = [this]
    {
        if (presets.saveCurrentPreset())
            callbacks.refreshPresetLabel();
        else
            callbacks.showSaveAsDialog();
    };
    editor.onSaveAs = [this] { callbacks.showSaveAsDialog(); };

    // The clip is copied as text together with its key.
    editor.onCopyClip = [] (int key, const KeySequence& clip)
    { putClipCopyOnClipboard (vexillo::exchange::singleKeyClipCopyText (key, clip)); };

    // The drop is logged at the mouse position relative to the window, then every file's clips are
    // imported and merged into the single clip handed back to the editor.
    editor.loadDroppedFiles = [this] (const juce::StringArray& files)
    {
        dropLog.dropped (files, window.getMouseXYRelative(), true);
        return stripsync::mergeDroppedClips (vexillo::exchange::importClipFiles (files));
    };
}

void StripsController::wireStripKeyboard (MidiNoteEditor& editor, int layer)
{
    auto* keyboard = editor.getStripKeyboard();
    // A strip without its own keyboard gets none of the wiring below.
    if (keyboard == nullptr)
        return;

    // These values are only the starting state; syncStripKeyboard applies the same settings again
    // on every tick.
    applyKeySkin (*keyboard, renderer);
    keyboard->setStripStyle (true);
    keyboard->setModifierOctaveBase (settings.published().modOctave.load());
    keyboard->setKeysnapRange (settings.published().keysnapLow.load(), settings.published().keysnapHigh.load());
    keyboard->setKeysnapMask (pitchClassFlags (settings.published().scaleMask.load()));
    keyboard->setKeysnapEnabled (settings.getSettings().layerKeysnap[(size_t) layer].load());

    // Its keys act as the layer keyboard's do; selecting a key shows it in the strip, and opening a key
    // closes the strip.
    callbacks.wireLayerKeyboard (*keyboard, layer);

    // The handler that wireLayerKeyboard just installed is kept and called first, so this wrapper
    // only adds the strip's behaviour; it has to run after that wiring, or it would wrap an older
    // handler.
    auto selectOnLayer = keyboard->onSelectionChanged;
    keyboard->onSelectionChanged = [this, layer, selectOnLayer] (const std::set<int>& keys, int anchorKey)
    {
        if (selectOnLayer)
            selectOnLayer (keys, anchorKey);
        // A negative anchor means no anchor key, and the strip keeps the clip it shows.
        if (anchorKey >= 0)
            showKeyInStrip (anchorKey, layer);
    };
    keyboard->onDoubleClick = [this, layer] (int) { closeStrip (layer); };
    keyboard->onOpenKey = [this, layer] (int) { closeStrip (layer); };

    // These handlers are emptied, so the strip's keyboard takes no file drags and opens no context
    // menu of its own.
    keyboard->onFileDragOver = nullptr;
    keyboard->onFileDragExit = nullptr;
    keyboard->onFileDragTargets = nullptr;
    keyboard->onContextMenu = nullptr;
}

//==================================================================================================
// Opening, placing and closing

void StripsController::loadClipIntoStrip (MidiNoteEditor& editor, int key, int layer)
{
    // The strip is always loaded from the stored clip, never from anything it already holds.
    editor.loadClip (key, layer, clipStore.getKeySequence (key, layer));
}

// The strip takes the key's clip with the current metre, grids and loop, and is placed over its layer.
void StripsController::presentKeyInStrip (MidiNoteEditor& editor, int key, int layer)
{
    // The metre is set before the clip loads, and the loop length is passed as 0 when looping is
    // off.
    editor.setBeatsPerBar (settings.published().beatsPerBar.load());
    loadClipIntoStrip (editor, key, layer);
    const bool loop = settings.getSettings().loopEnabled.load();
    editor.setGridSettings (clipStore.inputGridBeatsSetting(), clipStore.noteGridBeatsSetting(),
                            loop ? clipStore.getLoopLengthBeats() : 0.0, loop);
    // Recording the current root here means the next sync sees no change of root, so
    // followMusician does not swap out the key that was just opened.
    lastRootKey = settings.published().rootKey.load();
    // Passing -1 makes placeStrip look up for itself whether a preset dialog is open.
    placeStrip (layer, -1);
}

void StripsController::showKeyInStrip (int key, int layer)
{
    auto* editor = views.getNoteEditor (layer);
    // Only a strip that is already visible changes key, and a key it already shows is not loaded
    // again.
    if (editor == nullptr || ! editor->isVisible() || showsKey (*editor, key, layer))
        return;

    presentKeyInStrip (*editor, key, layer);
}

void StripsController::openKeyInStrip (int key, int layer)
{
    // Unlike showKeyInStrip, this loads whether or not the strip is visible and reloads a key it
    // already shows; focus is taken only when the strip is on screen.
    auto* editor = views.getNoteEditor (layer);
    if (editor == nullptr)
        return;

    presentKeyInStrip (*editor, key, layer);
    if (editor->isShowing())
        editor->grabKeyboardFocus();
}

bool StripsController::isPresetDialogShown() const
{
    // These names must match the dialog elements that PresetsController shows and hides.
    for (const auto* name : { "confirm_change_preset", "save_preset_as_dialog" })
        if (const auto* dialog = renderer.findElement (name); dialog != nullptr && dialog->isVisible())
            return true;
    return false;
}

// dialogOpen: negative means look it up, 0 means no dialog, any other value means one is shown.
void StripsController::placeStrip (int layer, int dialogOpen)
{
    auto* editor = views.getNoteEditor (layer);
    if (! isShown (editor))
        return;

    const auto* keyboard = views.getLayerKeyboard (layer);
    // A strip whose layer keyboard is missing or hidden has nothing to sit over, so it closes.
    if (keyboard == nullptr || ! keyboard->isVisible())
    {
        closeStrip (layer);
        return;
    }

    // Unchanged bounds return early, so the strip is raised only when it moves.
    if (editor->getBounds() == keyboard->getBounds())
        return;
    editor->setBounds (keyboard->getBounds());
    // While a preset dialog is shown the strip is not brought to the front, so the dialog stays
    // above it.
    const bool dialog = dialogOpen < 0 ? isPresetDialogShown() : dialogOpen != 0;
    if (! dialog)
        editor->toFront (false);
}

void StripsController::postPlayFrom (int layer, int key, double positionMs)
{
    // A key of -1 with position 0 is the form every caller uses to cancel a play-from request.
    settings.requestPlayFromCursor (layer, key, positionMs);
}

void StripsController::closeStrip (int layer)
{
    // An invalid layer is ignored; for a valid one the play-from request is cleared even when
    // there is no editor.
    if (! isLayer (layer))
        return;
    if (auto* editor = views.getNoteEditor (layer))
    {
        // The previews are stopped before the strip is hidden, so no audition note is left
        // sounding.
        editor->stopAllPreviews();
        editor->setVisible (false);
    }
    postPlayFrom (layer, -1, 0.0);
}

void StripsController::closeAllStrips()
{
    for (int layer = 0; layer < numLayers; ++layer)
        closeStrip (layer);
}

void StripsController::showNoteContextMenu (int layer, juce::Point<int> screenPosition)
{
    auto* editor = views.getNoteEditor (layer);
    if (editor == nullptr)
        return;
    // The channel is the selection's common channel, -2 when the selected notes differ and -1 when
    // none is a note.
    callbacks.openNoteMenu (*editor, stripsync::noteMenuChannel (editor->getNotes(), editor->getSelection()), screenPosition);
}

//==================================================================================================
// The per-tick sync

void StripsController::sync()
{
    // The published state is read once here and shared by every layer in this tick.
    const auto& ui = settings.published();
    const int focused = settings.getFocusedLayer();
    const int interaction = (int) settings.getSettings().keyboardInteraction.load();
    const bool recording = ui.recording.load();
    const bool resampling = resamplingDisplayState (recording, ui.takeTriggersClips.load(), ui.modifierHeld[2].load());

    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto* editor = views.getNoteEditor (layer);
        // A layer keyboard's key commands are suspended while its strip is shown over it.
        if (auto* keyboard = views.getLayerKeyboard (layer))
            keyboard->setKeyCommandsSuspended (isShown (editor));
        if (editor == nullptr)
            continue;
        editor->setDimmed (isLayerDimmed (interaction, focused, layer));
        editor->setNotesFaded (resampling);
        // While the divider is being dragged the stored height is not applied, or the lane would
        // snap back on every tick.
        if (editor->getDragMode() != MidiNoteEditor::dragLaneDivider)
            editor->setVelocityLaneHeight (settings.getVelLaneH (layer));
    }

    // Cleared first, so readingsOfLastSync reports only layers that are read during this tick.
    readInLastSync.fill (false);
    // The previous root is kept before it is overwritten, for followMusician's test of a root
    // change.
    const int previousRootKey = lastRootKey;
    lastRootKey = ui.rootKey.load();
    const int counter = playback.getClipChangeCounter();
    // Any difference from the last counter seen counts as a change, and so does the first tick if
    // the counter differs from the member's starting value.
    const bool clipsChanged = counter != stripClipChangeCounter;
    stripClipChangeCounter = counter;
    const bool dialogOpen = isPresetDialogShown();
    const int recordLayer = playback.getRecordLayer();

    const bool loop = settings.getSettings().loopEnabled.load();
    const double gridBeats = clipStore.inputGridBeatsSetting();
    const double stepBeats = clipStore.noteGridBeatsSetting();
    const double loopBeats = loop ? clipStore.getLoopLengthBeats() : 0.0;
    const double beatsPerBar = ui.beatsPerBar.load();

    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto* editor = views.getNoteEditor (layer);
        // Every editor, shown or not, learns the dialog state.
        if (editor != nullptr)
            editor->setDialogShown (dialogOpen);
        if (! isShown (editor))
        {
            // Clearing clipsLoaded makes the next open read every clip count again, and a hidden
            // strip keeps no play-from request.
            stripMemory[(size_t) layer].clipsLoaded = false;
            postPlayFrom (layer, -1, 0.0);
            continue;
        }

        // Grids, loop and metre are applied on every tick, so setting changes reach an open strip.
        editor->setGridSettings (gridBeats, stepBeats, loopBeats, loop);
        editor->setBeatsPerBar (beatsPerBar);
        // Everything the strip shows of its layer's playing state, read under one hold.
        auto& snapshot = stripSnapshots[(size_t) layer];
        playback.readLayerSnapshot (layer, snapshot);
        readInLastSync[(size_t) layer] = true;
        const std::set<int> recordingKeys (snapshot.recordTargetKeys.begin(), snapshot.recordTargetKeys.end());
        auto playheads = groupByKey<std::vector<double>> (snapshot.playheads);
        auto sounding = groupByKey<std::set<int>> (snapshot.soundingPitches);

        // Recording keys are marked only on the layer being recorded.
        syncStripKeyboard (*editor, snapshot, clipsChanged, layer == recordLayer ? recordingKeys : std::set<int> {});
        syncStripGhosts (*editor, snapshot, clipsChanged, playheads, sounding);

        // Three cases: a take running on this layer is shown live; a read-only strip whose take
        // has ended falls back to the stored clip; otherwise the strip follows playing.
        if (! recordingKeys.empty() && layer == recordLayer)
        {
            showLiveTake (*editor, layer, snapshot.recordTargetKeys, dialogOpen);
        }
        else if (editor->isReadOnly())
        {
            // The take this strip showed has ended: show what it stored.
            loadClipIntoStrip (*editor, editor->getEditedKey(), layer);
            postPlayFrom (layer, -1, 0.0);
        }
        else
        {
            followMusician (*editor, snapshot, previousRootKey, clipsChanged, dialogOpen, playheads, sounding);
        }
    }
}

// Layers not read in the last sync give null; the pointers refer to member snapshots, which the
// next sync overwrites.
std::array<const LayerSnapshot*, numLayers> StripsController::readingsOfLastSync() const
{
    std::array<const LayerSnapshot*, numLayers> readings {};
    for (size_t layer = 0; layer < readings.size(); ++layer)
        if (readInLastSync[layer])
            readings[layer] = &stripSnapshots[layer];
    return readings;
}

void StripsController::syncStripKeyboard (MidiNoteEditor& editor, const LayerSnapshot& snapshot, bool clipsChanged,
                                          const std::set<int>& recordingKeys)
{
    const int layer = snapshot.layer;
    auto* keyboard = editor.getStripKeyboard();
    if (keyboard == nullptr)
        return;

    const auto& ui = settings.published();
    const int focused = settings.getFocusedLayer();
    // The latched flags are copied into a plain array to hand to the keyboard.
    std::array<bool, keysPerOctave> latched {};
    for (size_t i = 0; i < latched.size(); ++i)
        latched[i] = ui.modifierLatched[i].load();

    keyboard->setModifierOctaveBase (ui.modOctave.load());
    keyboard->setModifierActive (callbacks.getModifierLights());
    keyboard->setModifierLatched (latched);
    keyboard->setKeysnapRange (ui.keysnapLow.load(), ui.keysnapHigh.load());
    keyboard->setKeysnapMask (pitchClassFlags (ui.scaleMask.load()));
    keyboard->setKeysnapEnabled (settings.getSettings().layerKeysnap[(size_t) layer].load());
    keyboard->setFocusedLayer (layer == focused);
    keyboard->setDimmed (isLayerDimmed ((int) settings.getSettings().keyboardInteraction.load(), focused, layer));

    // The layer as its keyboard shows it, with every clip read again after a change or when the strip opens.
    auto& memory = stripMemory[(size_t) layer];
    auto& shownCounts = stripNoteCounts[(size_t) layer];
    if (clipsChanged || ! memory.clipsLoaded)
        shownCounts.fill (-1);
    // Set after the check, so only the first tick after opening forces a full read.
    memory.clipsLoaded = true;

    LayerKeysShown shown;
    shown.recordingKeys = recordingKeys;
    shown.loopLengthBeats = settings.getSettings().loopEnabled.load() ? clipStore.getLoopLengthBeats() : 0.0;
    shown.firstKey = firstStripKey;
    shown.lastKey = lastStripKey;
    applyLayerToKeyboard (*keyboard, snapshot, shown, shownCounts, clipStore);
    // The root is shown only on the focused layer and never while recording; -1 shows none.
    keyboard->setRootKey (layer == focused ? (ui.recording.load() ? -1 : ui.rootKey.load()) : -1);
}

void StripsController::syncStripGhosts (MidiNoteEditor& editor, const LayerSnapshot& snapshot, bool clipsChanged,
                                        const std::unordered_map<int, std::vector<double>>& playheads,
                                        const std::unordered_map<int, std::set<int>>& sounding)
{
    const int layer = snapshot.layer;
    const int shownKey = editor.getEditedKey();
    // The playing keys are gathered into a set so they can be compared whole with the set
    // remembered from the last build.
    std::set<int> playing;
    for (int key = 0; key < numKeys; ++key)
        if (snapshot.playing[(size_t) key])
            playing.insert (key);
    const double tempo = editor.getTempoBpm();
    auto& memory = stripMemory[(size_t) layer];

    // Rebuilt only when what they are drawn from changed: a copy and a walk of every other playing clip.
    if (clipsChanged || playing != memory.ghostActiveKeys || shownKey != memory.ghostShownKey || tempo != memory.ghostTempo)
    {
        memory.ghostActiveKeys = playing;
        memory.ghostShownKey = shownKey;
        memory.ghostTempo = tempo;
        memory.ghostTempos.clear();

        std::vector<std::pair<int, KeySequence>> clips;
        for (const int key : playing)
            if (key != shownKey && snapshot.noteCounts[(size_t) key] > 0)
            {
                clips.emplace_back (key, clipStore.getKeySequence (key, layer));
                // The tempos are remembered so that playheads between rebuilds scale the same way
                // as the notes.
                memory.ghostTempos[key] = clips.back().second.bpm;
            }
        editor.setGhostNotes (stripsync::buildGhostNotes (clips, tempo));
    }

    std::vector<GhostPlayhead> ghostHeads;
    std::set<std::pair<int, int>> ghostSounding;
    // Playheads and sounding notes are rebuilt on every tick, since they move even when the ghost
    // notes stay the same.
    for (const int key : playing)
    {
        if (key == shownKey)
            continue;
        if (const auto found = playheads.find (key); found != playheads.end())
        {
            const auto tempoOf = memory.ghostTempos.find (key);
            // A key with no remembered tempo passes 0 and so gets a ratio of 1. For example, a 60
            // bpm clip under a 120 bpm strip gives 0.5, so its playhead at 1000 ms is drawn at 500
            // ms.
            const double ratio = stripsync::ghostTempoRatio (tempoOf != memory.ghostTempos.end() ? tempoOf->second : 0.0, tempo);
            for (const double position : found->second)
                ghostHeads.push_back ({ key, ratio * position });
        }
        if (const auto found = sounding.find (key); found != sounding.end())
            for (const int pitch : found->second)
                ghostSounding.insert ({ key, pitch });
    }
    editor.setGhostPlayheads (std::move (ghostHeads));
    editor.setSoundingGhostNotes (std::move (ghostSounding));
}

void StripsController::showLiveTake (MidiNoteEditor& editor, int layer, const std::vector<int>& targets, bool dialogOpen)
{
    const auto& ui = settings.published();
    const bool stepping = ui.stepMode.load();
    const auto preview = playback.getRecordingPreview();
    const bool loop = settings.getSettings().loopEnabled.load();
    const double loopBeats = loop ? clipStore.getLoopLengthBeats() : 0.0;

    double shownMs = 0.0;
    double minimumEndMs = ui.recordLengthMs.load();
    // In step mode the shown time stays 0 and the minimum end is the recorded length; otherwise
    // the take's time runs on the editor's clock, and without a loop length the end follows it.
    if (! stepping)
    {
        shownMs = stripsync::liveShownTimeMs (ui.recordElapsedMs.load(), juce::Time::getMillisecondCounterHiRes(),
                                              recordingClockOrigin);
        if (! (loop && loopBeats > 0.0))
            minimumEndMs = shownMs;
    }

    // Only the first target key is shown, and a step position is passed only in step mode, -1
    // otherwise.
    if (! targets.empty())
        editor.showLiveClip (targets.front(), layer, preview, minimumEndMs, stepping ? ui.stepPositionMs.load() : -1.0);

    std::vector<double> heads;
    // A step-mode take shows no playhead.
    if (! stepping)
        heads.push_back (stripsync::livePlayheadMs (shownMs, loop, loopBeats, preview.bpm));
    editor.setPlayheads (std::move (heads));
    editor.setSoundingNotes ({});

    // A live take leaves no play-from request in place.
    postPlayFrom (layer, -1, 0.0);
    placeStrip (layer, dialogOpen ? 1 : 0);
}

void StripsController::followMusician (MidiNoteEditor& editor, const LayerSnapshot& snapshot, int previousRootKey,
                                       bool clipsChanged, bool dialogOpen,
                                       std::unordered_map<int, std::vector<double>>& playheads,
                                       std::unordered_map<int, std::set<int>>& sounding)
{
    const int layer = snapshot.layer;
    auto& memory = stripMemory[(size_t) layer];

    const int rootKey = settings.published().rootKey.load();
    // The strip follows the root key on the focused layer, or on every layer in mix mode.
    const bool followsRoot = layer == settings.getFocusedLayer()
                             || settings.getSettings().keyboardInteraction.load() == LayerMode::mix;
    // The root is loaded only on the tick it changes, and only if the strip is not already showing
    // it.
    if (followsRoot && rootKey != previousRootKey && rootKey >= 0 && ! showsKey (editor, rootKey, layer))
        loadClipIntoStrip (editor, rootKey, layer);

    const int cascadeKey = stripsync::cascadeFollowKey (snapshot.cascadeTriggers, layer,
                                                         [&snapshot] (int key) { return isKey (key) ? snapshot.noteCounts[(size_t) key] : 0; });
    // Only a newly reached cascade key is loaded; because the memory is updated even to -1, the
    // same key reached again later loads again.
    if (cascadeKey >= 0 && cascadeKey != memory.lastCascadeKey && ! showsKey (editor, cascadeKey, layer))
        loadClipIntoStrip (editor, cascadeKey, layer);
    memory.lastCascadeKey = cascadeKey;

    placeStrip (layer, dialogOpen ? 1 : 0);

    const int key = editor.getEditedKey();
    // A cursor past 0 asks for playback from that point in the edited key; otherwise the request
    // is cleared.
    if (editor.getCursorMs() > 0.0)
        postPlayFrom (layer, key, editor.getCursorMs());
    else
        postPlayFrom (layer, -1, 0.0);

    if (key < 0)
        return;

    // A stored clip is reloaded only after a change, while the strip shows that key and no drag is
    // in progress.
    if (clipsChanged && showsKey (editor, key, layer) && editor.getDragMode() == MidiNoteEditor::dragNone)
    {
        const auto clip = clipStore.getKeySequence (key, layer);
        // The strip's own commits come back with its own hash and leave it untouched.
        if (hashKeySequence (clip) != editor.getClipHash())
            editor.reloadSequence (clip);
    }

    const auto heads = playheads.find (key);
    // The playheads are moved out of this tick's map, which is not read again afterwards.
    editor.setPlayheads (heads != playheads.end() ? std::move (heads->second) : std::vector<double> {});

    if (key < numKeys)
    {
        const double held = snapshot.heldPositionMs[(size_t) key];
        // A held position moves the cursor only when the strip is editable and idle, clamped to
        // the timeline's length; the repaint covers only the grid area, and only when the cursor
        // actually changed.
        if (held >= 0.0 && ! editor.isReadOnly() && editor.getDragMode() == MidiNoteEditor::dragNone)
        {
            const double heldCursorMs = std::min (held, editor.getTimelineLength());
            if (! sameCursor (heldCursorMs, editor.getCursorMs()))
            {
                editor.setCursorMsDirect (heldCursorMs);
                editor.repaint (editor.getGridArea().getSmallestIntegerContainer());
            }
        }
    }

    const auto pitches = sounding.find (key);
    // The sounding pitches are moved out of this tick's map in the same way.
    editor.setSoundingNotes (pitches != sounding.end() ? std::move (pitches->second) : std::set<int> {});
}
