#pragma once

// The window at work, shared by the window benchmarks: three layers shown, clips on every third key of
// every layer outside the modifier octave, and clips playing on every layer (started from the main input
// and the upper keyboards), played block by block so that playheads and sounding notes move.

#include "editor/PluginEditor.h"
#include "../tests/support/EngineProbe.h"
#include "../tests/support/RepaintRecorder.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <functional>
#include <memory>
#include <new>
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

// An ARGB picture in memory fresh from the system, as the X11 peer's shared-memory backing store is when it
// is remade: each page costs a fault when first written, and the paint into it pays them. A heap image of
// that size may instead reuse pages the process freed before, so its cost would depend on what the
// benchmark did earlier (glibc keeps blocks below a threshold it raises when large blocks are freed).
class FreshPixelData : public juce::ImagePixelData
{
public:
    FreshPixelData (int w, int h)
        : juce::ImagePixelData (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h)),
          lineStride (4 * width), bytes ((size_t) lineStride * (size_t) height)
    {
        data = static_cast<juce::uint8*> (mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (data == MAP_FAILED)
            throw std::bad_alloc();
    }
    ~FreshPixelData() override { munmap (data, bytes); }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (size_t) x * 4 + (size_t) y * (size_t) lineStride;
        bitmap.data = data + offset;
        bitmap.size = bytes - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = 4;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        auto* copy = new FreshPixelData (width, height);
        memcpy (copy->data, data, bytes);
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    const int lineStride;
    const size_t bytes;
    juce::uint8* data = nullptr;
};

// The peer's backing store across paints: remade from fresh memory only when a paint of the whole window
// needs more than it holds (the window grew), kept otherwise, as the X11 peer keeps its image.
struct PeerBackingStore
{
    explicit PeerBackingStore (float displayScale) : scale (displayScale) {}

    void paintAll (juce::Component& window)
    {
        const auto w = juce::roundToInt ((float) window.getWidth() * scale);
        const auto h = juce::roundToInt ((float) window.getHeight() * scale);
        if (! image.isValid() || image.getWidth() < w || image.getHeight() < h)
            image = juce::Image (*new FreshPixelData (w, h));
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (window.getLocalBounds());
        window.paintEntireComponent (g, true);
    }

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
