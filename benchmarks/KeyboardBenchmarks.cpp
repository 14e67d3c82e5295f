// What the on-screen keyboard costs the message thread: a full repaint of one layer's 84 keys at design
// size with the embedded skins, clips, playheads and every mark, one key's repaint as the 16 ms refresh
// asks for it, and JUCE's own MidiKeyboardComponent painting the same size in the same run, each at a
// display scale (argument: percent) into an image of that many device pixels. A plain fill of the same
// image is the baseline.

#include "figma/FigmaRenderer.h"
#include "views/VexilloKeyboard.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <benchmark/benchmark.h>

#include "../tests/views/KeyboardTestKeys.h"

namespace
{
constexpr int keyboardWidth = 1176, keyboardHeight = 262; // one layer of the embedded design

FigmaRenderer& designRenderer()
{
    static auto renderer = []
    {
        auto r = std::make_unique<FigmaRenderer>();
        r->load();
        return r;
    }();
    return *renderer;
}

// A busy layer: every state at once and eight keys playing with moving playheads.
std::unique_ptr<VexilloKeyboard> busyKeyboard()
{
    auto keyboard = std::make_unique<VexilloKeyboard>();
    applyKeySkin (*keyboard, designRenderer());
    vexillo::test::showEveryState (*keyboard);
    std::unordered_map<int, std::vector<double>> heads;
    std::unordered_map<int, std::vector<int>> sounding;
    for (const auto key : { 43, 60, 62, 64, 65, 67, 69, 81 })
    {
        heads[key] = { 120.0, 480.0 };
        sounding[key] = { 0, 2 };
    }
    keyboard->setKeyPlayheads (heads);
    keyboard->setSoundingEvents (sounding);
    keyboard->setBounds (0, 0, keyboardWidth, keyboardHeight);
    return keyboard;
}

float keyboardScaleOf (const benchmark::State& state) { return (float) state.range (0) / 100.0f; }

juce::Image imageAt (float scale)
{
    return juce::Image (juce::Image::ARGB, juce::roundToInt ((float) keyboardWidth * scale),
                        juce::roundToInt ((float) keyboardHeight * scale), true);
}

void label (benchmark::State& state) { state.SetLabel (juce::String (keyboardScaleOf (state), 1).toStdString() + "x"); }

void paintInto (juce::Component& component, juce::Image& image, juce::Rectangle<int> area, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (area);
    g.fillAll (juce::Colour (0xff13202bu));
    component.paintEntireComponent (g, true);
}
} // namespace

static void keyboardBaselineFill (benchmark::State& state)
{
    auto image = imageAt (keyboardScaleOf (state));
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff13202bu));
        benchmark::DoNotOptimize (image.getPixelData());
    }
    label (state);
}
BENCHMARK (keyboardBaselineFill)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

static void keyboardFullRepaint (benchmark::State& state)
{
    const auto scale = keyboardScaleOf (state);
    auto keyboard = busyKeyboard();
    auto image = imageAt (scale);
    for (auto _ : state)
    {
        paintInto (*keyboard, image, keyboard->getLocalBounds(), scale);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    label (state);
}
BENCHMARK (keyboardFullRepaint)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMicrosecond);

// A playing key's playhead moved: the refresh repaints that key's bounds grown by 2 px.
static void keyboardOneKeyRepaint (benchmark::State& state)
{
    const auto scale = keyboardScaleOf (state);
    auto keyboard = busyKeyboard();
    auto image = imageAt (scale);
    const auto area = keyboard->findKey (vexillo::test::scene::playing)->bounds.expanded (2.0f).getSmallestIntegerContainer();
    for (auto _ : state)
    {
        paintInto (*keyboard, image, area, scale);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    label (state);
}
BENCHMARK (keyboardOneKeyRepaint)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMicrosecond);

static void juceMidiKeyboardRepaint (benchmark::State& state)
{
    const auto scale = keyboardScaleOf (state);
    juce::MidiKeyboardState keyState;
    juce::MidiKeyboardComponent keyboard (keyState, juce::MidiKeyboardComponent::horizontalKeyboard);
    keyboard.setAvailableRange (vexillo::test::firstKeyboardNote, vexillo::test::lastKeyboardNote);
    keyboard.setBounds (0, 0, keyboardWidth, keyboardHeight);
    keyboard.setKeyWidth ((float) keyboardWidth / 49.0f); // 49 white keys from note 24 to 107
    for (const auto note : { 60, 64, 67, 72 })
        keyState.noteOn (1, note, 1.0f);
    auto image = imageAt (scale);
    for (auto _ : state)
    {
        paintInto (keyboard, image, keyboard.getLocalBounds(), scale);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    label (state);
}
BENCHMARK (juceMidiKeyboardRepaint)->Arg (100)->Arg (150)->Arg (200)->Unit (benchmark::kMicrosecond);
