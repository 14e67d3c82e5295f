#include "processor/PluginProcessor.h"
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
    const std::lock_guard<std::mutex> lock (p.engineMutex);
    p.injectedMessages.push_back (m);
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
            p.modOctaveRequest = 24;
        else
            h.playHead().playing = true;
        h.runBlocks (1);

        if (c.strikeAgain)
        {
            audition (p, juce::MidiMessage::noteOn (1, 83, (juce::uint8) 90));
            h.runBlocks (1);
        }
        p.panicRequest = true;
        h.runBlocks (1);

        const auto ledger = ledgerOf (h);
        EXPECT_TRUE (ledger.violations().empty()) << (ledger.violations().empty() ? "" : ledger.violations().front());
        EXPECT_TRUE (ledger.sounding().empty()) << "the audition note was forgotten";
    }
}
