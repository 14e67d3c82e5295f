#pragma once

// The window at work, shared by the window benchmarks: three layers shown, clips on every third key of
// every layer outside the modifier octave, and clips playing on every layer (started from the main input
// and the upper keyboards), played block by block so that playheads and sounding notes move.

#include "editor/PluginEditor.h"
#include "../tests/support/EngineProbe.h"
#include "../tests/support/RepaintRecorder.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

namespace vexillo::bench
{
// A processor that reads and writes no settings file, so the runs neither depend on nor change the
// settings of whoever runs them.
inline std::unique_ptr<PluginProcessor> makeProcessor()
{
    auto processor = std::make_unique<PluginProcessor>();
    probe (*processor).windowSettings().file = juce::File();
    processor->setWindowWidth (0);
    return processor;
}

// Sixteen notes a quarter second apart on channel, each `interval` semitones (within the octave) on from
// the one before.
inline KeySequence phrase (int root, int channel, int interval)
{
    KeySequence s;
    for (int i = 0; i < 16; ++i)
    {
        s.events.push_back ({ root + (i * interval) % 12, 100, channel, true, i == 0 ? 0.0 : 250.0, false });
        s.events.push_back ({ root + (i * interval) % 12, 0, channel, false, 200.0, false });
    }
    s.updateNoteStats();
    return s;
}

struct BusyWindowOptions
{
    int phraseInterval = 7;
    int upperKeyOffset = 3; // the upper keyboards press the main input's keys this many keys up
    std::function<void (PluginProcessor&)> configure;  // settings, before the clips are stored
    std::function<void (PluginEditor&)> prepareEditor; // before the window's first two ticks
};

struct BusyWindow
{
    using Options = BusyWindowOptions;

    explicit BusyWindow (Options optionsToUse = {}) : options (std::move (optionsToUse))
    {
        auto& p = *processor;
        p.prepareToPlay (48000.0, 512);
        p.setVisibleLayerCount (3);
        if (options.configure)
            options.configure (p);
        for (int layer = 0; layer < 3; ++layer)
            for (int key = 24; key < 108; key += 3)
                if (key < 48 || key > 59)
                    p.setKeySequences ({ { key, phrase (48 + layer * 12, 1 + layer, options.phraseInterval) } }, {}, layer, false);

        strike();
        for (int block = 0; block < 20; ++block)
            play();

        editor = std::make_unique<PluginEditor> (p);
        if (options.prepareEditor)
            options.prepareEditor (*editor);
        editor->timerCallback();
        editor->timerCallback();
    }

    // Presses the playing keys again (a press restarts a one-shot clip): five on every layer.
    void strike()
    {
        for (const int key : { 60, 63, 66, 69, 72 })
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 1);
            for (const int layer : { 1, 2 })
            {
                auto& state = processor->getKeyboardState (layer);
                state.noteOff (1, key + options.upperKeyOffset, 0.0f);
                state.noteOn (1, key + options.upperKeyOffset, 0.8f);
            }
        }
    }

    // One block of playback, restriking the keys every 2 seconds or so so that clips keep playing.
    void play()
    {
        if (++blocks % 180 == 0)
            strike();
        processor->processBlock (audio, midi);
        midi.clear();
    }

    Options options;
    std::unique_ptr<PluginProcessor> processor = makeProcessor();
    std::unique_ptr<PluginEditor> editor;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer midi;
    int blocks = 0;
};

// Times two ticks of the window's 16 ms timer (the light one and the one with the full refresh from the
// processor) per iteration, with a block of playback before each pair (not timed) so that playheads and
// sounding notes move.
inline void timeTwoTicks (benchmark::State& state, BusyWindow& window)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        window.play();
        state.ResumeTiming();

        window.editor->timerCallback();
        window.editor->timerCallback();
    }
}

//==================================================================================================
// Painting the window as its peer does: into a backing store of the window's size at the display scale
// (an ARGB image, as the X11 peer's on a 32-bit visual), clipped to the areas to redraw.

// Benchmarks take the display scale as a percentage (100, 150, 200).
inline float scaleArgument (const benchmark::State& state, int index = 0) { return (float) state.range (index) / 100.0f; }

inline std::string scaleLabel (float scale) { return juce::String (scale, 1).toStdString() + "x"; }

struct BackingStore
{
    BackingStore (juce::Component& windowToPaint, float displayScale)
        : window (windowToPaint), scale (displayScale),
          image (juce::Image::ARGB, juce::roundToInt ((float) window.getWidth() * scale),
                 juce::roundToInt ((float) window.getHeight() * scale), true)
    {
    }

    void paint (const juce::RectangleList<int>& areas)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (areas);
        window.paintEntireComponent (g, true);
    }

    void paintAll() { paint (juce::RectangleList<int> (window.getLocalBounds())); }

    juce::Component& window;
    float scale;
    juce::Image image;
};

// The window's repaints are recorded by a stand-in for its peer (no real peer: the window's own paint
// never goes through it, a peer paints the top-level component directly).
using vexillo::test::RepaintRecorder;

// Records what the window asks to repaint from now on (the window must be visible for repaints to reach
// it). The window owns the recorder.
inline RepaintRecorder& recordRepaints (juce::Component& window)
{
    window.setVisible (true);
    auto* recorder = new RepaintRecorder (window);
    window.setCachedComponentImage (recorder);
    return *recorder;
}
} // namespace vexillo::bench
