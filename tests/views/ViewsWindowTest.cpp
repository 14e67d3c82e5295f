// The monitor and the keyboard overlays in a real window over the embedded design, placed where the
// editor places them, with the real pointer dragging the monitor: the X server's test extension moves and
// presses, JUCE delivers the events. Snapshots of the window and a close-up of the monitor are kept as
// build artefacts.

#include "figma/FigmaElement.h"
#include "figma/FigmaRenderer.h"
#include "views/CascadeOverlay.h"
#include "views/KeysnapFill.h"
#include "views/MidiMonitor.h"
#include "views/VexilloKeyboard.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/PointerSeen.h"
#include "support/XTestInput.h"
#include "views/KeyboardTestKeys.h"

namespace
{
constexpr int settleMs = 150;
constexpr double nowMs = 64000.0;

using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

void settle() { runFor (settleMs); }

void addNote (MonitorHistory& h, double start, double lengthMs, int pitch, int velocity, int channel)
{
    MonitorNote n;
    n.startMs = start;
    n.endMs = lengthMs < 0.0 ? -1.0 : start + lengthMs;
    n.note = pitch;
    n.velocity = velocity;
    n.channel = channel;
    h.notes.push_back (n);
}

// Eight seconds of a phrase at 120 bpm as the plug-in sends it out: chords on channel 1 under the pedal,
// a bass line on channel 2, a hi-hat on channel 10 and a lead on channel 3, the last chord still held.
MonitorHistory phrase()
{
    MonitorHistory h;
    const double beatMs = 500.0, bar = 4 * beatMs, t0 = nowMs - 8000.0;
    const int chords[4][3] = { { 60, 64, 67 }, { 57, 60, 64 }, { 62, 65, 69 }, { 59, 62, 67 } };
    const int bass[4] = { 48, 45, 50, 43 };
    for (int b = 0; b < 4; ++b)
    {
        const double barStart = t0 + b * bar;
        for (int i = 0; i < 3; ++i)
            addNote (h, barStart + i * 6.0, b == 3 ? -1.0 : bar - 120.0, chords[b][i], 84 + 12 * i, 1);
        for (int beat = 0; beat < 4; ++beat)
            addNote (h, barStart + beat * beatMs, beatMs * 0.45, bass[b] + (beat == 3 ? 7 : 0), 110 - 10 * (beat % 2), 2);
        for (int eighth = 0; eighth < 8; ++eighth)
            addNote (h, barStart + eighth * beatMs * 0.5, 60.0, 78, eighth % 2 == 0 ? 100 : 45, 10);
        addNote (h, barStart + beatMs * 1.5, beatMs * 0.9, 72 + (b % 2) * 2, 96, 3);
        addNote (h, barStart + beatMs * 2.5, beatMs * 1.2, 76 - b, 70, 3);

        MonitorSustainSpan pedal;
        pedal.startMs = barStart + 20.0;
        pedal.endMs = b == 3 ? -1.0 : barStart + bar - 150.0;
        h.sustainSpans.push_back (pedal);
    }
    std::sort (h.notes.begin(), h.notes.end(), [] (auto& a, auto& b) { return a.startMs < b.startMs; });
    h.latestMs = nowMs;
    return h;
}

// The design with the views mounted as the editor mounts them: three layer keyboards in place of the
// keyboard elements, the monitor in place of "monitor", the keysnap fill over the modifier track, the
// cascade overlay over the whole layout.
class ViewsWindow : public juce::Component
{
public:
    ViewsWindow()
    {
        loaded = renderer.load();
        setOpaque (true);
        setSize (renderer.designWidth, renderer.designHeight);
        addAndMakeVisible (renderer.rootComponent);
        if (! loaded)
            return;

        // Dialogs and hints the editor shows only on demand.
        for (auto* name : { "save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend", "paste_modifiers_hint" })
            if (auto* e = renderer.findElement (name))
                e->setVisible (false);

        for (int layer = 0; layer < 3; ++layer)
            if (auto* place = renderer.findElement ("keyboard_" + juce::String (layer + 1)))
            {
                auto& keyboard = keyboards[(size_t) layer];
                applyKeySkin (keyboard, renderer);
                keyboard.setKeys (vexillo::test::designKeys());
                keyboard.setBounds (place->getBounds());
                renderer.rootComponent.addAndMakeVisible (keyboard);
                place->setVisible (false);
            }

        if (auto* place = renderer.findElement ("monitor"))
        {
            monitor.setNoteColour (renderer.noteEditor.note);
            if (place->fill.getAlpha() != 0)
                monitor.setFillColour (place->fill);
            if (place->stroke.getAlpha() != 0)
                monitor.setStrokeColour (place->stroke);
            monitor.setStrokeWidth (place->strokeWeight > 0.0f ? place->strokeWeight : 0.0f);
            monitor.setBounds (place->getBounds());
            renderer.rootComponent.addAndMakeVisible (monitor);
            place->setVisible (false);
            monitor.onDragOut = [this] { ++dragOuts; };
        }
        if (auto* track = renderer.findElement ("modifers_track"))
        {
            fill.setBounds (track->getBounds());
            renderer.rootComponent.addAndMakeVisible (fill);
        }
        overlay.setBounds (renderer.rootComponent.getLocalBounds());
        renderer.rootComponent.addAndMakeVisible (overlay);
        for (auto* name : { "trash", "keysnap_handle_low", "keysnap_handle_high", "move_modifiers" })
            if (auto* e = renderer.findElement (name))
                e->toFront (false);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1a1a1e)); }

    // A cascade link as the editor builds one: from the top of the source key on the layer below to the
    // bottom of the key it plays on the layer above, with the id of that step.
    CascadeLinkEnds cascadeLink (int targetLayer, int sourceKey, int targetKey) const
    {
        const auto& source = keyboards[(size_t) targetLayer - 1];
        const auto& target = keyboards[(size_t) targetLayer];
        const auto from = source.getPosition().toFloat() + source.getKeyAnchor (sourceKey, true);
        const auto to = target.getPosition().toFloat() + target.getKeyAnchor (targetKey, false);
        return { targetLayer * 16384 + targetKey * 128 + sourceKey, from.x, from.y, to.x, to.y };
    }

    FigmaRenderer renderer;
    bool loaded = false;
    std::array<VexilloKeyboard, 3> keyboards; // by layer: 0 is the main keyboard at the bottom
    MidiMonitor monitor;
    KeysnapFill fill;
    CascadeOverlay overlay;
    int dragOuts = 0;
};

// A cascading session: a chord clip playing on the main layer reaches three keys of layer 1, one of which
// reaches a key of layer 2; the keysnap range leaves the lowest and highest octave to teach the scale.
void showCascade (ViewsWindow& window)
{
    using vexillo::test::chordOnChannels;
    using vexillo::test::melody;
    auto& [main, middle, top] = window.keyboards;
    for (auto* keyboard : { &main, &middle, &top })
    {
        keyboard->setKeysnapEnabled (keyboard == &main);
        keyboard->setKeysnapRange (36, 95);
        keyboard->setKeysnapMask ({ true, false, true, false, true, true, false, true, false, true, false, true });
    }
    main.setFocusedLayer (true);
    main.setKeySequence (60, chordOnChannels ({ 64, 67, 71 }, 1, 900.0));
    main.setKeySequence (55, melody ({ 55, 59, 62 }, 200.0));
    main.setKeySequence (62, melody ({ 62, 65, 69, 72 }, 160.0));
    main.setPlayingKeys ({ 60 });
    main.setKeyPlayheads ({ { 60, { 420.0 } } });

    middle.setKeySequence (64, melody ({ 64, 67, 71, 74 }, 150.0));
    middle.setKeySequence (67, melody ({ 79, 74, 71 }, 220.0));
    middle.setKeySequence (71, chordOnChannels ({ 71, 74, 78 }, 3, 600.0));
    middle.setCascadeKeys ({ 64, 67, 71 });
    top.setKeySequence (79, melody ({ 79, 83, 86, 91 }, 140.0));
    top.setCascadeKeys ({ 79 });

    window.overlay.setLinks ({ window.cascadeLink (1, 60, 64), window.cascadeLink (1, 60, 67), window.cascadeLink (1, 60, 71),
                               window.cascadeLink (2, 67, 79) });
}
} // namespace

TEST (ViewsWindow, MonitorDragsOutOnceAndOverlaysDrawOverTheDesign)
{
    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();

    ViewsWindow window;
    ASSERT_TRUE (window.loaded);

    auto history = phrase();
    window.monitor.showHistory (history);
    for (int tick = 0; tick < 120; ++tick)
        window.monitor.followVisiblePitches();

    // The range from C2 to B5 on a keyboard whose lowest key is C1; the modifier octave sits inside it.
    // The handles sit on the range's ends as the editor places them.
    const float trackWidth = (float) window.fill.getWidth();
    const float lowEnd = trackWidth * 0.143f, highStart = trackWidth * 0.857f;
    window.fill.setAreas ({ 0.0f, 0.0f, lowEnd, 6.0f }, { highStart, 0.0f, trackWidth - highStart, 6.0f });
    for (auto [name, x] : { std::pair<const char*, float> { "keysnap_handle_low", lowEnd },
                            std::pair<const char*, float> { "keysnap_handle_high", highStart } })
        if (auto* handle = window.renderer.findElement (name))
            handle->setTopLeftPosition (window.fill.getX() + juce::roundToInt (x) - handle->getWidth() / 2, handle->getY());

    showCascade (window);
    ASSERT_EQ (window.overlay.getLinks().size(), 4u);

    window.setTopLeftPosition (40, 40);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    window.toFront (true);
    settle();

    const auto shot = window.createComponentSnapshot (window.getLocalBounds());
    saveSnapshot (shot, "views-window.png");
    saveSnapshot (window.monitor.createComponentSnapshot (window.monitor.getLocalBounds(), true, 4.0f),
                  "views-monitor-closeup.png");
    EXPECT_EQ (shot.getPixelAt (window.fill.getX() + 40, window.fill.getY() + 3), juce::Colour (KeysnapFill::shadeArgb));

    // A press on the monitor, then 4 px: nothing; 5 px: the drag-out, once; further: nothing more. The
    // pointer comes in from below the strip, as a hand does, so the window sees it enter.
    // However the test ends, the button is up and nothing points at the closed window.
    const std::unique_ptr<void, std::function<void (void*)>> cleanUp (&input, [&] (void*) {
        input.button (1, false);
    });
    const auto press = window.monitor.getScreenBounds().getCentre();
    input.moveTo (press + juce::Point<int> (0, 120));
    settle();
    input.glide (press + juce::Point<int> (0, 120), press, 6);
    ASSERT_TRUE (vexillo::test::waitForHover (input, window.monitor));
    EXPECT_EQ (window.monitor.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return window.monitor.isMouseButtonDown(); }));

    // Each "nothing" is checked once the window has seen the pointer at the glide's end.
    const vexillo::test::PointerSeen seen (window);
    const auto seenAt = [&] (juce::Point<int> p) { return seen.at == p; };
    input.glide (press, press + juce::Point<int> (4, 0), 4, seenAt);
    ASSERT_TRUE (waitFor ([&] { return seenAt (press + juce::Point<int> (4, 0)); }));
    EXPECT_EQ (window.dragOuts, 0) << "4 px is not a drag";
    input.glide (press + juce::Point<int> (4, 0), press + juce::Point<int> (5, 0), 1);
    ASSERT_TRUE (waitFor ([&] { return window.dragOuts > 0; }));
    input.glide (press + juce::Point<int> (5, 0), press + juce::Point<int> (60, 30), 6, seenAt);
    ASSERT_TRUE (waitFor ([&] { return seenAt (press + juce::Point<int> (60, 30)); }));
    EXPECT_EQ (window.dragOuts, 1) << "once per press";
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return ! window.monitor.isMouseButtonDown(); }));

    // Cleared by the trash: the arrow comes back and a drag exports nothing.
    history.clear();
    window.monitor.showHistory (history);
    EXPECT_EQ (window.monitor.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    input.moveTo (press);
    settle();
    input.button (1, true);
    ASSERT_TRUE (waitFor ([&] { return window.monitor.isMouseButtonDown(); }));
    input.glide (press, press + juce::Point<int> (40, 0), 4, seenAt);
    ASSERT_TRUE (waitFor ([&] { return seenAt (press + juce::Point<int> (40, 0)); }));
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&] { return ! window.monitor.isMouseButtonDown(); }));
    EXPECT_EQ (window.dragOuts, 1);

    window.removeFromDesktop();
}
