#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "proof/ProofScenes.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <mutex>

// Regressions found by the random play: engine-wide stops must not forget notes they did not start.

using vexillo::proof::NoteLedger;
using vexillo::test::EngineHarness;

namespace
{
void audition (PluginProcessor& p, const juce::MidiMessage& m)
{
    p.queueAuditionMessage (m);
}

NoteLedger ledgerOf (const EngineHarness& h)
{
    NoteLedger ledger;
    ledger.addAll (h.output());
    return ledger;
}
} // namespace

TEST (NoteInvariants, NoteOfAnotherSourceOutlivesEngineWideStops)
{
    // An audition note sounds while the transport starts (every clip stops) or the modifier octave moves
    // (the main layer is let go); a panic afterwards must still end it, and a strike of the same note in
    // between must close it first.
    struct Case
    {
        const char* name;
        bool octaveMove;
        bool strikeAgain;
    };
    const Case cases[] = { { "transport start, panic", false, false },
                           { "transport start, strike again", false, true },
                           { "octave move, panic", true, false },
                           { "octave move, strike again", true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        audition (p, juce::MidiMessage::noteOn (1, 83, (juce::uint8) 64));
        h.runBlocks (1);
        if (c.octaveMove)
            probe (p).requestOctaveUnpublished (24);
        else
            h.playHead().playing = true;
        h.runBlocks (1);

        if (c.strikeAgain)
        {
            audition (p, juce::MidiMessage::noteOn (1, 83, (juce::uint8) 90));
            h.runBlocks (1);
        }
        probe (p).requestPanic();
        h.runBlocks (1);

        const auto ledger = ledgerOf (h);
        EXPECT_TRUE (ledger.violations().empty()) << (ledger.violations().empty() ? "" : ledger.violations().front());
        EXPECT_TRUE (ledger.sounding().empty()) << "the audition note was forgotten";
    }
}

// Notes that sound when the bypass begins and belong to no clip (an audition, or the slots a state restore
// reset silently, which wait for a panic that only comes when the bypass ends) must end at the bypass
// entry; otherwise they sound through the whole bypass and a host note of the same pitch passes as a
// second strike.
TEST (NoteInvariants, NothingSoundsThroughTheBypassButWhatPassesIt)
{
    struct Case
    {
        const char* name;
        bool restoreIntoBypass;
    };
    for (const auto& c : { Case { "audition", false }, Case { "state restore", true } })
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.processor();
        juce::MemoryBlock bypassedState;
        if (c.restoreIntoBypass)
        {
            p.getBypassParameter()->setValueNotifyingHost (1.0f);
            p.getStateInformation (bypassedState);
            p.getBypassParameter()->setValueNotifyingHost (0.0f);
            h.runBlocks (1);
            KeySequence clip;
            clip.events = { { 77, 100, 1, true, 0.0, false }, { 77, 0, 1, false, 5000.0, false } };
            clip.updateNoteStats();
            probe (p).placeClip (0, 70, clip);
            h.noteOn (h.position(), 70);
            h.runBlocks (2);
            p.setStateInformation (bypassedState.getData(), (int) bypassedState.getSize());
        }
        else
        {
            audition (p, juce::MidiMessage::noteOn (1, 77, (juce::uint8) 64));
            h.runBlocks (1);
            p.getBypassParameter()->setValueNotifyingHost (1.0f);
        }
        h.runBlocks (1);
        ASSERT_TRUE (probe (p).bypassOn());

        h.noteOn (h.position(), 77, 90);
        h.runBlocks (1);
        const auto ledger = ledgerOf (h);
        EXPECT_TRUE (ledger.violations().empty()) << (ledger.violations().empty() ? "" : ledger.violations().front());
    }
}

// An audition note sounding when a preset load is undone must stay counted, so that a panic still ends it
// and a strike of the same pitch is closed first.
TEST (NoteInvariants, NoteOfAnotherSourceOutlivesUndoingAPresetLoad)
{
    EngineHarness h;
    auto& p = h.processor();
    const juce::TemporaryFile preset (".sketch");
    ASSERT_TRUE (p.writePresetFile (preset.getFile()));
    ASSERT_TRUE (p.loadPresetFile (preset.getFile()));
    h.runBlocks (1);

    audition (p, juce::MidiMessage::noteOn (1, 22, (juce::uint8) 64));
    h.runBlocks (1);
    p.requestHistoryCommand (-1);
    h.runBlocks (1);
    probe (p).requestPanic();
    h.runBlocks (1);

    const auto ledger = ledgerOf (h);
    EXPECT_TRUE (ledger.violations().empty());
    EXPECT_TRUE (ledger.sounding().empty()) << "the audition note was forgotten by the undo";
}
