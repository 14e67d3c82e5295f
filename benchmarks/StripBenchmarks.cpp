// The window's timer with a note-editor strip open on every layer, each showing a playing key while four
// other clips play behind it: the strips' share of a tick (their playheads, sounding notes, faint notes of
// the other clips, their keyboards and the play-from point). The baseline is the same window with the
// strips closed, measured in the same run.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
KeySequence phrase (int root, int channel)
{
    KeySequence s;
    for (int i = 0; i < 16; ++i)
    {
        s.events.push_back ({ root + (i * 5) % 12, 100, channel, true, i == 0 ? 0.0 : 250.0, false });
        s.events.push_back ({ root + (i * 5) % 12, 0, channel, false, 200.0, false });
    }
    s.updateNoteStats();
    return s;
}

struct StripWindow
{
    static constexpr int shownKey = 60;

    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    std::unique_ptr<PluginEditor> editor;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer midi;
    int blocks = 0;

    explicit StripWindow (bool stripsOpen)
    {
        auto& p = *processor;
        p.windowSettings.file = juce::File(); // reads and writes no settings file
        p.windowSettings.width = 0;
        p.prepareToPlay (48000.0, 512);
        p.setVisibleLayerCount (3);
        p.settings.keyboardInteraction.store (0);
        p.settings.cascadeEnabled.store (false);
        for (int layer = 0; layer < 3; ++layer)
            for (int key = 24; key < 108; key += 3)
                if (key < 48 || key > 59)
                    p.setKeySequences ({ { key, phrase (48 + layer * 12, 1 + layer) } }, {}, layer, false);

        strike();
        for (int block = 0; block < 20; ++block)
            play();

        editor = std::make_unique<PluginEditor> (p);
        if (stripsOpen)
            for (int layer = 0; layer < 3; ++layer)
                editor->openKeyInStrip (shownKey, layer);
        editor->timerCallback();
        editor->timerCallback();
    }

    // Five keys on every layer, the shown one among them; a press restarts a one-shot clip.
    void strike()
    {
        for (const int key : { 60, 63, 66, 69, 72 })
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 1);
            for (auto& state : processor->upperKeyboardStates)
            {
                state.noteOff (1, key, 0.0f);
                state.noteOn (1, key, 0.8f);
            }
        }
    }

    void play()
    {
        if (++blocks % 180 == 0)
            strike();
        processor->processBlock (audio, midi);
        midi.clear();
    }
};

void twoTicks (benchmark::State& state, bool stripsOpen)
{
    StripWindow window (stripsOpen);
    for (auto _ : state)
    {
        state.PauseTiming();
        window.play();
        state.ResumeTiming();

        window.editor->timerCallback();
        window.editor->timerCallback();
    }
    int open = 0;
    for (int layer = 0; layer < 3; ++layer)
        open += window.editor->getNoteEditor (layer)->isVisible() ? 1 : 0;
    state.counters["stripsOpen"] = open;
    state.counters["playingKeysLayer1"] = (double) window.processor->getActiveKeys (1).size();
}
} // namespace

static void editorTwoTicksStripsClosedBaseline (benchmark::State& state) { twoTicks (state, false); }
BENCHMARK (editorTwoTicksStripsClosedBaseline)->Unit (benchmark::kMicrosecond);

static void editorTwoTicksThreeStripsPlaying (benchmark::State& state) { twoTicks (state, true); }
BENCHMARK (editorTwoTicksThreeStripsPlaying)->Unit (benchmark::kMicrosecond);
