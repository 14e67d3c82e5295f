/*
 * Tests the processor's editor-facing setters and requests: each check builds a fresh
 * PluginProcessor, calls a setter, then reads the stored setting or what the probe shows as
 * pending for the next audio block. Out-of-range arguments are shown to be ignored or clamped. The
 * keyboard-state test runs real blocks through EngineHarness to see which layer's active keys hold
 * the pressed note. The last test drives vexillo::storeThenRequestRetime with small local types.
 * It checks that the value is stored before the request is raised, and that the request is raised
 * only when the value changes.
 */
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

// The window's way in: the requests and setters store what the next audio block takes, and the
// note-input settings ask for a re-time exactly when they change.

TEST (EditorRequests, NoteInputSettingsAskForARetimeOnlyWhenTheyChange)
{
    // Each case pairs a change with a check that the settings hold it, and says whether that
    // change must leave a re-time request pending.
    struct Case
    {
        const char* name;
        std::function<void (PluginProcessor&)> change;
        std::function<bool (const MusicalSettings&)> stored;
        bool retimes;
    };
    const Case cases[] = {
        { "input power", [] (PluginProcessor& p) { p.setInputQuantPower (true); },
          [] (const MusicalSettings& s) { return s.inputQuantPower.load(); }, true },
        { "input note", [] (PluginProcessor& p) { p.setInputQuantNote (2); },
          [] (const MusicalSettings& s) { return s.inputQuantNote.load() == 2; }, true },
        { "input feel", [] (PluginProcessor& p) { p.setInputQuantFeel (2); },
          [] (const MusicalSettings& s) { return s.inputQuantFeel.load() == 2; }, true },
        { "input amount", [] (PluginProcessor& p) { p.setInputQuantAmount (-40); },
          [] (const MusicalSettings& s) { return s.inputQuantAmount.load() == -40; }, true },
        { "launch power", [] (PluginProcessor& p) { p.setLaunchQuantPower (true); },
          [] (const MusicalSettings& s) { return s.launchQuantPower.load(); }, false },
        { "launch note", [] (PluginProcessor& p) { p.setLaunchQuantNote (1); },
          [] (const MusicalSettings& s) { return s.launchQuantNote.load() == 1; }, false },
        { "launch feel", [] (PluginProcessor& p) { p.setLaunchQuantFeel (1); },
          [] (const MusicalSettings& s) { return s.launchQuantFeel.load() == 1; }, false },
        { "velocity amount", [] (PluginProcessor& p) { p.setVelControlAmount (80); },
          [] (const MusicalSettings& s) { return s.velControlAmount.load() == 80; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PluginProcessor p;
        // Takes any request already pending, so the check below sees only the one raised by this
        // change.
        probe (p).takeRetimeRequest();

        c.change (p);
        EXPECT_TRUE (c.stored (p.getSettings()));
        // The four input settings must request a re-time; launch and velocity settings are stored
        // without one.
        EXPECT_EQ (probe (p).pending().retime, c.retimes);

        // Taking the request clears it, so the repeated change is judged on its own.
        probe (p).takeRetimeRequest();
        c.change (p); // the same value again
        EXPECT_FALSE (probe (p).pending().retime);
    }
}

TEST (EditorRequests, RequestsLandWhereTheNextBlockTakesThem)
{
    PluginProcessor p;
    auto engine = probe (p);

    p.requestModifier (3);
    p.requestModifier (numModifiers); // not a modifier
    // The taps form a bitmask: modifier 3 sets 1 << 3 = 8, and index numModifiers leaves it
    // unchanged.
    EXPECT_EQ (engine.pending().modifierTaps, 1 << 3);

    p.togglePitchClass (4);
    p.togglePitchClass (12); // not a pitch class
    // Pitch classes run 0..11, so 12 adds no bit; only 1 << 4 = 16 is set.
    EXPECT_EQ (engine.pending().pitchClassToggles, 1 << 4);

    p.requestRootKey (65);
    EXPECT_EQ (engine.pending().rootKey, 65);
    p.requestHistoryCommand (-1);
    EXPECT_EQ (engine.pending().historyCommand, -1);

    // The window shows the new octave before the block confirms it.
    p.requestModifierOctave (60);
    EXPECT_EQ (p.published().modOctave.load(), 60);
    EXPECT_EQ (engine.pending().modifierOctave, 60);

    p.requestPlayFromCursor (2, 70, 1500.0);
    EXPECT_EQ (engine.cue (2).key, 70);
    EXPECT_DOUBLE_EQ (engine.cue (2).positionMs, 1500.0);
    p.cancelPlayFromCursor (2);
    // Cancelling returns the cue to key -1 at position 0.
    EXPECT_EQ (engine.cue (2).key, -1);
    EXPECT_DOUBLE_EQ (engine.cue (2).positionMs, 0.0);

    p.setKeyboardInteraction (7); // clamped to cascade
    // 7 lies past the top value and is stored as 2, which also turns cascade on; value 1 turns it
    // off again.
    EXPECT_EQ ((int) p.getSettings().keyboardInteraction.load(), 2);
    EXPECT_TRUE (p.getSettings().cascadeEnabled.load());
    p.setKeyboardInteraction (1);
    EXPECT_FALSE (p.getSettings().cascadeEnabled.load());

    p.setVelLaneH (1, 120);
    p.setVelLaneH (3, 200); // no such layer
    EXPECT_EQ (p.getVelLaneH (1), 120);
    // A layer index out of range stores nothing, and reading it gives 0.
    EXPECT_EQ (p.getVelLaneH (3), 0);
}

TEST (EditorRequests, EachLayersKeyboardStatePlaysThatLayerAndOtherNumbersTheMainOne)
{
    struct Case
    {
        int state, playedLayer;
    };
    // States 0..2 each play their own layer, while 3, which is no layer, plays layer 0.
    for (const auto& c : { Case { 0, 0 }, Case { 1, 1 }, Case { 2, 2 }, Case { 3, 0 } })
    {
        SCOPED_TRACE (testing::Message() << "keyboard state " << c.state);
        vexillo::test::EngineHarness h;
        auto& p = h.processor();
        p.setVisibleLayerCount (3);
        p.setKeyboardInteraction (0); // one layer: the main input plays the focused layer 0 alone
        KeySequence clip;
        // Key 64 gets a clip with a note-on at 0 ms and its note-off 500 ms later, on every layer,
        // so any layer could sound it.
        clip.events = { { 64, 100, 1, true, 0.0, false }, { 64, 0, 1, false, 500.0, false } };
        for (int layer = 0; layer < numLayers; ++layer)
            p.setKeySequences ({ { 64, clip } }, {}, layer, false);
        // One block takes the new sequences before any key is pressed.
        h.runBlocks (1);

        p.getKeyboardState (c.state).noteOn (1, 64, 0.8f);
        h.runBlocks (1);
        // Key 64 must be active on the chosen layer alone.
        for (int layer = 0; layer < numLayers; ++layer)
            EXPECT_EQ (p.getActiveKeys (layer).count (64), layer == c.playedLayer ? 1u : 0u) << "layer " << layer;
    }
}

namespace
{
// Stand-ins for the processor's setting and re-time request: the request notes the setting's value at the
// moment it is raised, as the audio block that takes it would read it.
struct WatchedSetting
{
    int value = 0;
    int stores = 0;
    // Counts every store and returns the previous value, so the caller can compare old and new.
    int exchange (int v)
    {
        ++stores;
        return std::exchange (value, v);
    }
};

struct WatchingRequest
{
    const WatchedSetting& setting;
    int raised = 0;
    // -99 marks a request that was never raised.
    int settingWhenRaised = -99;
    void store (bool)
    {
        ++raised;
        // Captures the setting at the moment of the request, which reveals whether the store came
        // first.
        settingWhenRaised = setting.value;
    }
};
} // namespace

TEST (EditorRequests, RetimeRequestFollowsTheStoredGrid)
{
    const struct
    {
        const char* what;
        int before, chosen;
        bool retimes;
    } cases[] = {
        { "a finer grid", 4, 5, true },
        { "the grid switched off", 2, -1, true },
        { "a feel", 0, 2, true },
        { "the value already stored", 3, 3, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        WatchedSetting setting { c.before };
        WatchingRequest request { setting };
        // Returns whether a re-time was requested.
        EXPECT_EQ (vexillo::storeThenRequestRetime (setting, c.chosen, request), c.retimes);
        EXPECT_EQ (setting.value, c.chosen);
        // The value is stored exactly once, even when it is unchanged.
        EXPECT_EQ (setting.stores, 1);
        EXPECT_EQ (request.raised, c.retimes ? 1 : 0);
        if (c.retimes)
        {
            // A request raised before the store would have captured the old value.
            EXPECT_EQ (request.settingWhenRaised, c.chosen) << "the block that takes the request finds the new value";
        }
    }
}
