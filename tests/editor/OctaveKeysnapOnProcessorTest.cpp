// The version label, the modifier-octave control in its three forms and the key-snap handles in the
// editor without a display: the pointer's callbacks are called with events as JUCE makes them.

#include "editor/OctaveControl.h"
#include "support/EngineProbe.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/DesignRenaming.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using vexillo::test::designRenaming;

// A mouse event on component at a position in its own coordinates, pressed at pressedAt.
juce::MouseEvent eventOn (juce::Component& component, juce::Point<float> at, juce::Point<float> pressedAt)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, pressedAt, now, 1, at != pressedAt);
}

struct OctaveKeysnapOnProcessor : public testing::Test
{
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;

    int base() const { return processor.published().modOctave.load(); }
    int request() { return probe (processor).pending().modifierOctave; }
    std::pair<int, int> range() const { return { processor.published().keysnapLow.load(), processor.published().keysnapHigh.load() }; }

    // Presses on element at its centre and drags it by (dx, dy) in its own coordinates.
    static void drag (FigmaElement& element, float dx, float dy)
    {
        const auto press = element.getLocalBounds().getCentre().toFloat();
        if (element.onMouseDown)
            element.onMouseDown (&element, eventOn (element, press, press));
        element.onMouseDrag (&element, eventOn (element, press + juce::Point<float> (dx, dy), press));
        if (element.onMouseUp)
            element.onMouseUp (&element, eventOn (element, press + juce::Point<float> (dx, dy), press));
    }

    static int centreXInRoot (FigmaElement& e) { return e.getX() + e.getWidth() / 2; }
};
} // namespace

TEST_F (OctaveKeysnapOnProcessor, VersionLabelBesideTheTitleTogglesOnTitleClicks)
{
    PluginEditor editor (processor);
    auto* label = editor.getVersionLabel();
    ASSERT_NE (label, nullptr);
    auto* title = editor.getRenderer()->findElement ("title");
    ASSERT_NE (title, nullptr);

    EXPECT_EQ (label->getText(), "1.1.0");
    EXPECT_EQ (label->getName(), "version");
    EXPECT_EQ (label->getParentComponent(), &editor.getRenderer()->rootComponent);
    EXPECT_FALSE (label->isVisible());
    // The title is 82 x 26 at (50, 13): the label starts 10 px right of it, 140 wide, the title's height
    // plus the font's descent (a 15.08 px font).
    EXPECT_EQ (label->getX(), 142);
    EXPECT_EQ (label->getY(), 13);
    EXPECT_EQ (label->getWidth(), 140);
    EXPECT_NEAR (label->getFont().getHeight(), 26.0f * 0.58f, 0.01f);
    EXPECT_EQ (label->getHeight(), 26 + (int) std::ceil (label->getFont().getDescent()));
    EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xfff4b03c));
    EXPECT_EQ (label->getJustificationType(), juce::Justification::bottomLeft);
    EXPECT_EQ (label->getFont().getTypefaceName(), "DM Sans");
    bool self = true, children = true;
    label->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);

    const auto press = title->getLocalBounds().getCentre().toFloat();
    title->onMouseDown (title, eventOn (*title, press, press));
    EXPECT_TRUE (label->isVisible());
    title->onMouseDown (title, eventOn (*title, press, press));
    EXPECT_FALSE (label->isVisible());
}

TEST_F (OctaveKeysnapOnProcessor, WithoutATitleThereIsNoVersionLabel)
{
    PluginEditor editor (processor, designRenaming ({ { "\"name\": \"title\"", "\"name\": \"title_gone\"" } }));
    EXPECT_EQ (editor.getVersionLabel(), nullptr);
}

TEST_F (OctaveKeysnapOnProcessor, EmbeddedLayoutBuildsTheHandleThatMovesByWholeOctaves)
{
    PluginEditor editor (processor);
    EXPECT_EQ (editor.octaveKeysnap().getOctaveSlider(), nullptr);
    EXPECT_EQ (editor.octaveKeysnap().getOctaveSliderLabel(), nullptr);
    EXPECT_EQ (editor.octaveKeysnap().getOctaveTextElement(), nullptr);

    auto* handle = editor.getRenderer()->findElement ("move_modifiers");
    ASSERT_NE (handle, nullptr);
    auto* keyboard = editor.getLayerKeyboard (0);
    ASSERT_NE (keyboard, nullptr);
    EXPECT_EQ (handle->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));

    // The handle sits centred over the twelve modifier keys 48..59 (their keys' span on the keyboard).
    const auto spanCentre = [&] (int base) {
        const auto& keys = keyboard->getModel().keys;
        float left = 1e9f, right = -1e9f;
        for (const auto& k : keys)
            if (k.note == base)
                left = std::min (left, k.bounds.getX());
            else if (k.note == base + 11)
                right = std::max (right, k.bounds.getRight());
        return keyboard->getX() + juce::roundToInt ((left + right) * 0.5f);
    };
    EXPECT_NEAR (centreXInRoot (*handle), spanCentre (48), 1);

    // One octave width to the right: 48 becomes 60 in the publication, the request and every keyboard.
    const float octave = (float) (spanCentre (60) - spanCentre (48));
    ASSERT_GT (octave, 50.0f);
    drag (*handle, octave, 0.0f);
    EXPECT_EQ (base(), 60);
    EXPECT_EQ (request(), 60);
    EXPECT_EQ (keyboard->getModifierOctaveBase(), 60);
    EXPECT_NEAR (centreXInRoot (*handle), spanCentre (60), 1);

    // A drag that comes to the same base writes nothing.
    probe (processor).requestOctaveUnpublished (-1);
    drag (*handle, octave * 0.4f, 0.0f);
    EXPECT_EQ (base(), 60);
    EXPECT_EQ (request(), -1);

    // However far: never outside 24..96.
    drag (*handle, 100000.0f, 0.0f);
    EXPECT_EQ (base(), 96);
    drag (*handle, -100000.0f, 0.0f);
    EXPECT_EQ (base(), 24);
}

TEST_F (OctaveKeysnapOnProcessor, TextFormMovesAnOctavePerSixteenPixelsAndShowsTheNoteName)
{
    PluginEditor editor (processor, designRenaming ({ { "\"name\": \"move_modifiers\"", "\"name\": \"modifier_octave\"" } }));
    auto* text = editor.octaveKeysnap().getOctaveTextElement();
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (editor.octaveKeysnap().getOctaveSlider(), nullptr);
    EXPECT_EQ (text->textContent, "C2");
    EXPECT_EQ (text->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));

    drag (*text, 0.0f, -47.0f);
    EXPECT_EQ (base(), 72);
    EXPECT_EQ (request(), 72);
    EXPECT_EQ (text->textContent, "C4");
    EXPECT_EQ (editor.getLayerKeyboard (0)->getModifierOctaveBase(), 72);

    drag (*text, 0.0f, 900.0f);
    EXPECT_EQ (base(), 0);
    EXPECT_EQ (text->textContent, "C-2");
    drag (*text, 0.0f, -2000.0f);
    EXPECT_EQ (base(), 108);

    // A drag without its press (the press went elsewhere) does nothing.
    probe (processor).requestOctaveUnpublished (-1);
    const auto at = text->getLocalBounds().getCentre().toFloat();
    text->onMouseDrag (text, eventOn (*text, at + juce::Point<float> (0, 100), at));
    EXPECT_EQ (request(), -1);
}

TEST_F (OctaveKeysnapOnProcessor, SliderFormReadsNoteNamesItShows)
{
    PluginEditor editor (processor, designRenaming ({ { "\"name\": \"move_modifiers\"", "\"name\": \"move_gone\"" } }));
    auto* slider = editor.octaveKeysnap().getOctaveSlider();
    auto* caption = editor.octaveKeysnap().getOctaveSliderLabel();
    ASSERT_NE (slider, nullptr);
    ASSERT_NE (caption, nullptr);
    EXPECT_EQ (slider->getParentComponent(), &editor);
    EXPECT_EQ (caption->getText(), "Mod oct");
    EXPECT_EQ (caption->getBounds(), juce::Rectangle<int> (8, 6, 78, 22));
    EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (88, 6, 150, 22));
    EXPECT_EQ (slider->getSliderStyle(), juce::Slider::IncDecButtons);
    EXPECT_EQ (slider->getTextFromValue (48.0), "C2");
    EXPECT_EQ (slider->getValue(), 48.0);

    // Confirming the shown text keeps the octave; a typed name or number moves it; other text does not.
    const struct
    {
        const char* typed;
        double value;
    } cases[] = { { "C2", 48 }, { "C3", 60 }, { "72", 72 }, { "mod", 72 }, { "C-2", 0 } };
    for (const auto& c : cases)
    {
        slider->setValue (slider->getValueFromText (c.typed), juce::sendNotificationSync);
        EXPECT_EQ (slider->getValue(), c.value) << c.typed;
        EXPECT_EQ (base(), (int) c.value) << c.typed;
    }
    EXPECT_EQ (request(), 0);

    // The window keeps the caption and slider at their pixel bounds whatever its size.
    editor.setSize (1800, 716);
    EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (88, 6, 150, 22));

    // The refresh shows a base the engine moved (a modifier key, an undo).
    probe (processor).publication().modOctave.store (36);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (slider->getValue(), 36.0);
}

TEST_F (OctaveKeysnapOnProcessor, KeysnapHandlesDragTheRangeAroundTheModifierOctave)
{
    PluginEditor editor (processor);
    auto* low = editor.getRenderer()->findElement ("keysnap_handle_low");
    auto* high = editor.getRenderer()->findElement ("keysnap_handle_high");
    auto* keyboard = editor.getLayerKeyboard (0);
    auto* fill = editor.octaveKeysnap().getKeysnapFill();
    ASSERT_TRUE (low != nullptr && high != nullptr && keyboard != nullptr && fill != nullptr);
    EXPECT_EQ (low->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));

    // The full range: the handles on the keyboard's outer edges, nothing shaded.
    EXPECT_EQ (range(), std::make_pair (24, 107));
    EXPECT_EQ (centreXInRoot (*low), keyboard->getX());
    EXPECT_NEAR (centreXInRoot (*high), keyboard->getRight(), 1);
    EXPECT_TRUE (fill->getAreaBelow().isEmpty());

    // Dragging the low handle far right stops at the modifier octave's base.
    drag (*low, 2000.0f, 0.0f);
    EXPECT_EQ (range(), std::make_pair (48, 107));
    EXPECT_EQ (keyboard->getModel().keysnapLow, 48);
    EXPECT_GT (fill->getAreaBelow().getWidth(), 0.0f);
    EXPECT_TRUE (fill->getAreaAbove().isEmpty());

    // Dragging the high handle far left stops at the octave's top key.
    drag (*high, -2000.0f, 0.0f);
    EXPECT_EQ (range(), std::make_pair (48, 59));
    EXPECT_EQ (keyboard->getModel().keysnapHigh, 59);
    EXPECT_GT (fill->getAreaAbove().getWidth(), 0.0f);
    EXPECT_LT (centreXInRoot (*low), centreXInRoot (*high));

    // Moving the octave up takes the range along.
    auto* handle = editor.getRenderer()->findElement ("move_modifiers");
    drag (*handle, 120.0f, 0.0f);
    EXPECT_EQ (base(), 60);
    EXPECT_EQ (range(), std::make_pair (48, 71));

    // Far left with the low handle again: back to 24, the low end of the keyboard.
    drag (*low, -5000.0f, 0.0f);
    EXPECT_EQ (range().first, 24);
}
