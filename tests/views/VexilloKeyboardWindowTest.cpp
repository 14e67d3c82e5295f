// Three layer keyboards with the embedded design's skins in a real window over the design, played with the
// real pointer and keyboard: the X server's test extension presses, drags and types, JUCE delivers the
// events. The screen itself is captured (the X server's pixels, not a component snapshot) and kept as
// build artefacts for a person to look at.

#include "figma/FigmaElement.h"
#include "figma/FigmaRenderer.h"
#include "views/VexilloKeyboard.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/XTestInput.h"
#include "views/KeyboardTestKeys.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace
{
using namespace vexillo::test;
constexpr int settleMs = 200;

void settle() { runFor (settleMs); }

// The design with a keyboard in place of each layer element, as the editor mounts them: layer 0 focused,
// the upper layers not (their modifier octave is ordinary keys).
class KeyboardWindow : public juce::Component
{
public:
    KeyboardWindow()
    {
        loaded = renderer.load();
        setOpaque (true);
        setSize (renderer.designWidth, renderer.designHeight);
        addAndMakeVisible (renderer.rootComponent);
        for (auto* name : { "save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend", "paste_modifiers_hint" })
            if (auto* e = renderer.findElement (name))
                e->setVisible (false);

        for (int layer = 0; layer < 3; ++layer)
        {
            auto* place = renderer.findElement ("keyboard_" + juce::String (layer + 1));
            if (place == nullptr)
                continue;
            auto& keyboard = keyboards[(size_t) layer];
            keyboard.setKeys (designKeys());
            applyKeySkin (keyboard, renderer);
            keyboard.setFocusedLayer (layer == 0);
            keyboard.setBounds (place->getBounds());
            renderer.rootComponent.addAndMakeVisible (keyboard);
            place->setVisible (false);
        }
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff0d1620u)); }

    FigmaRenderer renderer;
    bool loaded = false;
    std::array<VexilloKeyboard, 3> keyboards;
};

// What the keyboard told its owner, as the editor would hear it.
struct Heard
{
    std::vector<std::pair<std::set<int>, int>> selections;
    std::vector<int> downs, ups, taps;
    struct Drag
    {
        std::set<int> keys;
        int key;
        juce::Point<int> screen;
        bool copy, mix, transpose, released;
    };
    std::vector<Drag> drags;
    std::vector<std::set<int>> deletes;
};

class VexilloKeyboardWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
        ASSERT_TRUE (window.loaded);
        auto& main = window.keyboards[0];
        main.onSelectionChanged = [this] (const std::set<int>& keys, int key) { heard.selections.emplace_back (keys, key); };
        main.onKeyDown = [this] (int key, float) { heard.downs.push_back (key); };
        main.onKeyUp = [this] (int key) { heard.ups.push_back (key); };
        main.onModifierTap = [this] (int offset) { heard.taps.push_back (offset); };
        main.onDeleteKeys = [this] (const std::set<int>& keys) { heard.deletes.push_back (keys); };
        // As the editor's drag handler does: preview the keys the clips would land on.
        main.onDragKeys = [this, &main] (const std::set<int>& keys, int key, juce::Point<int> screen, bool copy, bool mix,
                                         bool transpose, bool released)
        {
            heard.drags.push_back ({ keys, key, screen, copy, mix, transpose, released });
            main.clearDropPreview();
            const auto over = main.keyAt (main.getLocalPoint (nullptr, screen));
            if (! released && over && over->note != key)
            {
                const auto offset = over->note - key;
                std::set<int> targets;
                bool valid = true;
                for (const auto k : keys)
                {
                    targets.insert (k + offset);
                    valid = valid && main.isPlayableKey (k + offset);
                }
                main.setDropPreview (targets, copy, valid, transpose, transpose ? offset : 0);
            }
            return false;
        };

        window.setTopLeftPosition (20, 20);
        window.addToDesktop (0);
        window.setVisible (true);
        ASSERT_TRUE (waitFor ([this] { return window.isShowing() && window.getPeer() != nullptr; }));
        window.toFront (true);
        settle();
    }

    void TearDown() override
    {
        input.hold (XK_Control_L, false);
        input.button (1, false);
        window.removeFromDesktop();
    }

    // A point on a key in screen coordinates: low on a white key, mid on a black one.
    juce::Point<int> onKey (int layer, int note) const
    {
        const auto& keyboard = window.keyboards[(size_t) layer];
        const auto* key = keyboard.findKey (note);
        const auto local = key->isBlack ? key->bounds.getCentre() : juce::Point<float> (key->bounds.getCentreX(), key->bounds.getBottom() - 30.0f);
        return keyboard.localPointToGlobal (local.roundToInt());
    }

    void clickAt (juce::Point<int> screen)
    {
        input.moveTo (screen);
        settle();
        input.click();
        settle();
    }

    juce::Image captureWindow() { return input.capture (window.getScreenBounds()); }

    juce::Image captureKeys (int first, int last)
    {
        const auto& keyboard = window.keyboards[0];
        const auto left = keyboard.localPointToGlobal (keyboard.findKey (first)->bounds.getTopLeft().roundToInt());
        const auto right = keyboard.localPointToGlobal (keyboard.findKey (last)->bounds.getBottomRight().roundToInt());
        return input.capture (juce::Rectangle<int>::leftTopRightBottom (left.x - 6, left.y - 6, right.x + 6, right.y + 6));
    }

    KeyboardWindow window;
    XTestInput input;
    Heard heard;
};

TEST_F (VexilloKeyboardWindow, ClicksHeldModifiersRangesAndKeyCommands)
{
    auto& main = window.keyboards[0];
    main.setKeySequence (60, melody ({ 60, 64, 67, 72 }, 200.0));

    clickAt (onKey (0, 60));
    ASSERT_TRUE (waitFor ([this] { return ! heard.selections.empty(); }));
    EXPECT_EQ (main.getSelectedKeys(), (std::set<int> { 60 }));
    EXPECT_EQ (heard.selections.back().second, 60);

    // The undo key is held like a note while the button is down; the screen shows it pressed.
    input.moveTo (onKey (0, 49));
    settle();
    input.button (1, true);
    ASSERT_TRUE (waitFor ([this] { return heard.downs == std::vector<int> { 49 }; }));
    settle();
    const auto held = captureKeys (48, 59);
    saveSnapshot (held, "keyboard-window-undo-held.png");
    input.button (1, false);
    ASSERT_TRUE (waitFor ([this] { return heard.ups == std::vector<int> { 49 }; }));
    EXPECT_TRUE (main.getSelectedKeys().empty()) << "a modifier key clears the selection";

    clickAt (onKey (0, 50));
    ASSERT_TRUE (waitFor ([this] { return heard.taps == std::vector<int> { 2 }; })) << "thru is a tap";

    // A drag from a key without a clip selects the range it crosses.
    input.moveTo (onKey (0, 65));
    settle();
    input.button (1, true);
    input.glide (onKey (0, 65), onKey (0, 69), 8);
    input.button (1, false);
    ASSERT_TRUE (waitFor ([&main] { return main.getSelectedKeys() == std::set<int> { 65, 66, 67, 68, 69 }; }));
    EXPECT_TRUE (heard.drags.empty());

    // Keys typed on the X keyboard: a plain click keeps one key, Right moves it, x deletes it.
    clickAt (onKey (0, 62));
    ASSERT_TRUE (waitFor ([&main] { return main.getSelectedKeys() == std::set<int> { 62 }; }));
    input.key (XK_Right);
    ASSERT_TRUE (waitFor ([&main] { return main.getSelectedKeys() == std::set<int> { 63 }; }));
    input.key (XK_x);
    ASSERT_TRUE (waitFor ([this] { return heard.deletes.size() == 1; }));
    EXPECT_EQ (heard.deletes[0], (std::set<int> { 63 }));
}

TEST_F (VexilloKeyboardWindow, ClipDragPreviewsTargetsAndCopiesWhenCtrlComesDuringTheDrag)
{
    auto& main = window.keyboards[0];
    showEveryState (main);
    main.setSelectedKeys ({});
    main.setDropPreview ({}, false, true, true, 0);
    main.clearDragLegend();
    for (int layer = 1; layer < 3; ++layer)
    {
        auto& upper = window.keyboards[(size_t) layer];
        upper.setKeySequence (60 + 7 * layer, melody ({ 60, 67, 72, 67 }, 300.0));
        upper.setKeySequence (48 + layer, chordOnChannels ({ 48, 55, 64 }, 1, 600.0));
        upper.setPlayingKeys ({ 60 + 7 * layer });
        upper.setKeyPlayheads ({ { 60 + 7 * layer, { 450.0 } } });
    }

    clickAt (onKey (0, 60));
    ASSERT_TRUE (waitFor ([&main] { return main.getSelectedKeys() == std::set<int> { 60 }; }));
    input.key (XK_Right);
    input.key (XK_Right);
    ASSERT_TRUE (waitFor ([&main] { return main.getSelectedKeys() == std::set<int> { 62 }; }));
    clickAt (onKey (0, 64));
    ASSERT_TRUE (waitFor ([&main] { return main.getSelectedKeys() == std::set<int> { 64 }; }));

    // Ctrl-click on a second key with a clip adds it.
    input.hold (XK_Control_L, true);
    settle();
    clickAt (onKey (0, 62));
    input.hold (XK_Control_L, false);
    ASSERT_TRUE (waitFor ([&main] { return main.getSelectedKeys() == std::set<int> { 62, 64 }; }));

    // Press on 62 and drag an octave up: the targets show "+12".
    heard.drags.clear();
    input.moveTo (onKey (0, 62));
    settle();
    input.button (1, true);
    settle();
    input.glide (onKey (0, 62), onKey (0, 74), 12);
    ASSERT_TRUE (waitFor ([this] { return ! heard.drags.empty() && heard.drags.back().screen == onKey (0, 74); }));
    EXPECT_EQ (heard.drags.back().keys, (std::set<int> { 62, 64 }));
    EXPECT_EQ (heard.drags.back().key, 62);
    EXPECT_FALSE (heard.drags.back().copy);
    EXPECT_TRUE (heard.drags.back().transpose);
    EXPECT_EQ (main.getModel().dropPreviewKeys, (std::set<int> { 74, 76 }));
    settle();
    saveSnapshot (captureWindow(), "keyboard-window-drag.png");
    saveSnapshot (captureKeys (55, 84), "keyboard-window-drag-closeup.png");

    // Ctrl pressed during the drag re-reports at once, as a copy.
    const auto before = heard.drags.size();
    input.hold (XK_Control_L, true);
    ASSERT_TRUE (waitFor ([&] { return heard.drags.size() > before && heard.drags.back().copy; }));
    EXPECT_FALSE (heard.drags.back().released);
    EXPECT_TRUE (main.getModel().previewCopy);
    settle();
    saveSnapshot (captureKeys (55, 84), "keyboard-window-drag-copy-closeup.png");

    // Released with Ctrl still down: the clips are copied.
    input.button (1, false);
    ASSERT_TRUE (waitFor ([this] { return heard.drags.back().released; }));
    EXPECT_TRUE (heard.drags.back().copy);
    input.hold (XK_Control_L, false);
    settle();
    EXPECT_EQ (main.getSelectedKeys(), (std::set<int> { 62, 64 })) << "a drag keeps the selection";
}
} // namespace
