/*
 * Tests for the processor's outward behaviour apart from clip playback: layer count and focus, key
 * map lookup, bus layouts, the values a host reads, start-up defaults, re-preparing, silent audio
 * and opening the editor. Each case builds a fresh PluginProcessor, or an EngineHarness when
 * blocks must run. probe and internals reach bookkeeping the public methods do not show, such as
 * the saved focus and reserved capacities.
 */
#include "plugin/PluginProcessor.h"
#include "support/EngineProbe.h"
#include "support/ProcessorTestAccess.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

using vexillo::test::EngineHarness;

TEST (ProcessorShell, VisibleLayerCountClampsAndPullsFocusDown)
{
    struct Case
    {
        int focusBefore, count;
        int storedCount, focusAfter, returned;
    };

    // The stored count clamps to 1..3 (0 and -4 give 1, 7 gives 3), and focus drops to count-1
    // when it would fall outside: focus 2 with count 2 becomes 1. The returned value equals
    // focusBefore in every row.
    const Case cases[] = {
        { 0, 0, 1, 0, 0 },  { 0, 7, 3, 0, 0 },  { 0, 1, 1, 0, 0 },  { 0, 2, 2, 0, 0 },
        { 2, 2, 2, 1, 2 },  { 2, 3, 3, 2, 2 },  { 2, 1, 1, 0, 2 },  { 1, -4, 1, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("focus " + std::to_string (c.focusBefore) + ", count " + std::to_string (c.count));
        PluginProcessor p;
        // Three visible layers first, so that each focusBefore in the table, up to 2, is a valid
        // place for the focus.
        p.setVisibleLayerCount (3);
        probe (p).placeFocus (c.focusBefore);

        EXPECT_EQ (p.setVisibleLayerCount (c.count), c.returned);
        EXPECT_EQ (p.getVisibleLayers(), c.storedCount);
        EXPECT_EQ (p.getFocusedLayer(), c.focusAfter);
        // The input side's saved focus must follow the pulled-down focus, not only the getter.
        EXPECT_EQ (probe (p).input().savedFocus, c.focusAfter);
    }
}

TEST (ProcessorShell, KeyMapAccessorFallsBackToLayerZero)
{
    // Each layer's map is the one its stored clips land in; any other layer number reaches layer 0's.
    PluginProcessor p;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        KeySequence clip;
        // Each layer gets a distinct note, 70 + layer, so a map read from the wrong layer fails
        // the note check below.
        clip.events = { { 70 + layer, 100, 1, true, 0.0, false }, { 70 + layer, 0, 1, false, 100.0, false } };
        p.setKeySequences ({ { 60, clip } }, {}, layer, false);
    }
    for (int layer = 0; layer < numLayers; ++layer)
    {
        ASSERT_EQ (p.getKeyMap (layer)[60].events.size(), 2u) << "layer " << layer;
        EXPECT_EQ (p.getKeyMap (layer)[60].events[0].note, 70 + layer) << "layer " << layer;
    }
    // Addresses are compared, so out-of-range layers must reach the very same map object as layer
    // 0, not an equal copy.
    EXPECT_EQ (&p.getKeyMap (3), &p.getKeyMap (0));
    EXPECT_EQ (&p.getKeyMap (-1), &p.getKeyMap (0));
}

TEST (ProcessorShell, AcceptsMonoAndStereoOutputOnly)
{
    PluginProcessor p;
    auto layoutWith = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };

    EXPECT_TRUE (p.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    // Surround and disabled output sets are refused, so only mono and stereo pass.
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutWith (juce::AudioChannelSet::disabled())));
}

TEST (ProcessorShell, HostInterfaceFacts)
{
    PluginProcessor p;
    EXPECT_EQ (p.getName(), "Vexillo");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default"); // hosts list it; a nameless program fails VST3 validation
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    // Exactly one parameter, and it is the processor's own bypass, so no wrapper adds a second one.
    ASSERT_EQ (p.getParameters().size(), 1);
    EXPECT_EQ (p.getBypassParameter(), p.getParameters()[0]);
    EXPECT_EQ (p.getBypassParameter()->getName (32), "Bypass");
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p.getBypassParameter());
    ASSERT_NE (withId, nullptr);
    EXPECT_EQ (withId->getParameterID(), "byps");
    // The bypass parameter starts at 0.
    EXPECT_EQ (p.getBypassParameter()->getValue(), 0.0f);
}

TEST (ProcessorShell, ConstructionOutsideAWrapperStartsFromDefaults)
{
    PluginProcessor p;
    // A plain construction has no wrapper type, so the defaults below are the ones seen outside
    // any host format.
    EXPECT_EQ (p.wrapperType, juce::AudioProcessor::wrapperType_Undefined);
    for (int layer = 0; layer < numLayers; ++layer)
        for (const auto& clip : p.getKeyMap (layer))
            EXPECT_FALSE (clip.hasClip());
    EXPECT_EQ (probe (p).input().modifierOctave, 48);
    EXPECT_EQ (p.getVisibleLayers(), 1);
    EXPECT_EQ (p.getVelLaneH (0), 34);
    const auto fields = internals (p); // door: input bookkeeping and the take's reserved room, seen nowhere else
    EXPECT_EQ (fields.polyPressure[5], 127);
    EXPECT_EQ (fields.lastNoteByChannel[16], -1);
    EXPECT_GE (fields.recording.captured.capacity(), 4096u);
    EXPECT_GE (fields.recording.targetKeys.capacity(), 16u);
}

TEST (ProcessorShell, PrepareToPlayEmitsNothingAndKeepsClips)
{
    EngineHarness h;
    auto& p = h.processor();
    p.getKeyMap (0)[60].events.push_back ({ 60, 100, 1, true, 0.0, false });

    // Blocks run first so that prepareToPlay is a re-prepare of a processor that has already
    // played; clearing afterwards keeps only the output that follows it.
    h.runBlocks (2);
    h.clearOutput();
    p.prepareToPlay (h.sampleRate(), h.blockSize());
    h.runBlocks (1);

    EXPECT_TRUE (h.output().empty());
    // Re-preparing must leave the stored clip in place, still with its one event.
    EXPECT_EQ (p.getKeySequence (60, 0).events.size(), 1u);
}

TEST (ProcessorShell, AudioOutputIsSilent)
{
    EngineHarness h;
    h.noteOn (10, 60);
    h.runBlocks (1);
    // The harness's buffer is reused, so any stale or generated sample would show here.
    juce::AudioBuffer<float> buffer (2, 64);
    // A fresh buffer is zeroed, then filled with 0.5, so processBlock must actively clear every
    // sample; leaving the buffer untouched would fail the magnitude check.
    buffer.applyGain (0.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, 0.5f);
    juce::MidiBuffer midi;
    h.processor().processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}

TEST (ProcessorShell, EditorOpensAndClosesWithoutTouchingClips)
{
    PluginProcessor p;
    p.getKeyMap (0)[61].events.push_back ({ 61, 90, 2, true, 0.0, false });
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        ASSERT_NE (editor, nullptr);
        // A positive width shows that the editor actually laid itself out.
        EXPECT_GT (editor->getWidth(), 0);
    }
    // Opening and closing the editor must not alter the clip stored on key 61.
    EXPECT_EQ (p.getKeySequence (61, 0).events.size(), 1u);
    EXPECT_EQ (probe (p).cue (1).key, -1);
}
