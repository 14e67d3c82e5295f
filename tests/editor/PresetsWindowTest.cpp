// The preset controls in a real window with real X input: a preset saved through the save-as dialog by
// typing its name, another loaded from the folder menu, the step buttons going back and wrapping, and the
// confirm dialog answered; the label and its "*" follow every step, and the files on disk hold what the
// window showed. Snapshots of both dialogs and of the open menu are kept as build artefacts.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/ImageDifference.h"
#include "support/ScopedGlobalScale.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/XTestInput.h"

#include <X11/keysym.h>

#include <optional>

namespace
{
using vexillo::test::hover;
using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

KeySequence phrase (int root, int notes, int channel)
{
    KeySequence s;
    for (int i = 0; i < notes; ++i)
    {
        s.events.push_back ({ root + (i * 7) % 12, 80 + i, channel, true, i == 0 ? 0.0 : 90.0, false });
        s.events.push_back ({ root + (i * 7) % 12, 0, channel, false, 160.0, i == 1 });
    }
    s.bpm = 100.0 + root;
    s.updateNoteStats();
    return s;
}

// Writes a preset file as the processor writes it, with clips on the given (layer, key) pairs.
void writePresetWithClips (const juce::File& file, std::initializer_list<std::pair<int, int>> clips, bool loop)
{
    PluginProcessor source;
    source.setLoopEnabled (loop);
    for (const auto& [layer, key] : clips)
        source.getKeyMap (layer)[(size_t) key] = phrase (key, 2 + key % 3, 1 + layer);
    ASSERT_TRUE (source.writePresetFile (file));
}

// Every clip of the three layers, as a comparable value.
std::vector<std::tuple<int, int, double, double, std::vector<std::tuple<int, int, int, bool, double, bool>>>>
    clipsOf (PluginProcessor& p)
{
    std::vector<std::tuple<int, int, double, double, std::vector<std::tuple<int, int, int, bool, double, bool>>>> clips;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
        {
            const auto s = p.getKeySequence (key, layer);
            if (s.events.empty())
                continue;
            std::vector<std::tuple<int, int, int, bool, double, bool>> events;
            for (const auto& e : s.events)
                events.emplace_back (e.note, e.velocity, e.channel, e.noteOn, e.waitMs, e.muted);
            clips.emplace_back (layer, key, s.bpm, s.tailMs, std::move (events));
        }
    return clips;
}

// The clips a preset file holds, read by a processor of its own.
auto clipsInFile (const juce::File& file)
{
    PluginProcessor reader;
    EXPECT_TRUE (reader.loadPresetFile (file)) << file.getFullPathName();
    return clipsOf (reader);
}

// The centre of the menu row with this text, on screen, once the menu has laid its rows out.
std::optional<juce::Point<int>> rowOnScreen (DropdownMenu& menu, const juce::String& text)
{
    std::optional<juce::Point<int>> row;
    waitFor (
        [&]
        {
            int index = -1;
            for (size_t i = 0; i < menu.items.size(); ++i)
                if (menu.items[i].text == text)
                    index = (int) i;
            int top = -1, bottom = -1;
            const int x = menu.panelBounds.getCentreX();
            for (int y = 0; index >= 0 && y < menu.getHeight(); ++y)
                if (menu.itemIndexAt ({ x, y }) == index)
                {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
            if (top >= 0)
                row = menu.localPointToGlobal (juce::Point<int> (x, (top + bottom) / 2));
            return row.has_value();
        },
        3000);
    return row;
}

// The largest difference of a colour channel between what the window shows (its cached, composed picture)
// and a fresh drawing of everything, in the band around a dialog that its drop shadow covers: anything of
// the shadow missing, or left behind after the dialog closed, shows here.
constexpr int maxShadowDifference = 4; // rounding between the cached and the fresh drawing

int shadowBandDifference (PluginEditor& editor, FigmaElement& dialog)
{
    const auto inner = editor.getLocalArea (&dialog, dialog.getLocalBounds());
    const auto outer = inner.expanded (40).getIntersection (editor.getLocalBounds());
    const auto shown = editor.createComponentSnapshot (editor.getLocalBounds());
    FigmaElement::setPaintCacheEnabled (false);
    const auto fresh = editor.createComponentSnapshot (editor.getLocalBounds());
    FigmaElement::setPaintCacheEnabled (true);

    int largest = 0;
    for (int y = outer.getY(); y < outer.getBottom(); ++y)
        for (int x = outer.getX(); x < outer.getRight(); ++x)
        {
            if (inner.contains (x, y))
                continue;
            const auto a = shown.getPixelAt (x, y), b = fresh.getPixelAt (x, y);
            largest = std::max ({ largest, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                  std::abs (a.getBlue() - b.getBlue()) });
        }
    return largest;
}

// Types text with real key presses: letters (capitals with Shift held), digits and spaces.
void typeText (vexillo::test::XTestInput& input, const juce::String& text)
{
    for (const auto c : text)
    {
        if (c == ' ')
            input.key (XK_space);
        else if (juce::CharacterFunctions::isUpperCase (c))
            input.chord ({ XK_Shift_L }, (KeySym) juce::CharacterFunctions::toLowerCase (c));
        else
            input.key ((KeySym) c);
        runFor (vexillo::test::waitStepMs);
    }
}
} // namespace

// The plug-in window on the real display, its processor loaded with "Bass" from a presets folder that
// holds "Bass" and "Keys/Pad" (a test adds what else it needs before openWindow). Each press starts from
// beside its target, so the element sees the pointer arrive.
class PresetsWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
        ASSERT_NO_FATAL_FAILURE (writePresetWithClips (presets.getChildFile ("Bass.sketch"), { { 0, 36 }, { 0, 43 } }, false));
        ASSERT_NO_FATAL_FAILURE (writePresetWithClips (presets.getChildFile ("Keys/Pad.sketch"), { { 0, 60 }, { 0, 64 }, { 1, 72 } }, true));
    }

    // The pointer is left on the window's lower edge, away from every control, and the menu's record of
    // the element that last closed it is cleared: the preset name element goes with the window.
    void TearDown() override
    {
        if (editor != nullptr)
        {
            input.moveTo (editor->localPointToGlobal (juce::Point<int> (editor->getWidth() / 2, editor->getHeight() - 10)));
            runFor (100);
        }
        DropdownMenu::lastDismissOwner = nullptr;
    }

    void openWindow()
    {
        processor.prepareToPlay (48000.0, 512);
        ASSERT_TRUE (processor.loadPresetByName ("Bass"));
        editor = std::make_unique<PluginEditor> (processor);
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        runFor (200);
        renderer = editor->getRenderer();
        ASSERT_NE (renderer, nullptr);
    }

    juce::String label() const { return renderer->findElement ("preset_browser")->textContent; }
    bool shown (const char* name) const { return renderer->findElement (name)->isShowing(); }

    juce::Point<int> centreOf (const char* name) const
    {
        auto* e = renderer->findElement (name);
        return e->localPointToGlobal (e->getLocalBounds().getCentre());
    }

    void clickOn (const char* name)
    {
        const auto target = centreOf (name);
        input.moveTo (target.translated (-30, -8));
        EXPECT_TRUE (hover (input, *renderer->findElement (name), target.translated (-30, -8), target)) << name;
        input.click();
        runFor (60);
    }

    vexillo::test::XTestInput input;
    vexillo::test::TempDocuments documents;
    const juce::File presets = documents.presetsFolder();
    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;
    FigmaRenderer* renderer = nullptr;
};

TEST_F (PresetsWindow, SaveTypedNameLoadFromMenuStepBackAndAnswerTheConfirmDialog)
{
    writePresetWithClips (presets.getChildFile ("User Presets/Mine.sketch"), { { 0, 40 }, { 2, 84 } }, false);
    ASSERT_NO_FATAL_FAILURE (openWindow());
    const auto snapshot = [&] (const juce::String& name)
    {
        runFor (150);
        saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), name + ".png");
        saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f), name + "@2x.png");
    };

    const auto clickAt = [&] (juce::Point<int> from, juce::Point<int> to)
    {
        input.glide (from, to);
        runFor (60);
        input.click();
        runFor (60);
    };

    EXPECT_TRUE (waitFor ([&] { return label() == "Bass"; }));

    // An edit of the clips and a real click on a control: the label marks the preset modified.
    processor.setKeySequences ({ { 50, phrase (50, 3, 2) } }, {}, 0, false);
    clickOn ("mono");
    ASSERT_TRUE (waitFor ([&] { return processor.getSettings().monoMode.load(); }));
    EXPECT_TRUE (waitFor ([&] { return label() == "Bass*"; })) << label();
    const auto editedClips = clipsOf (processor);

    // Save as: the dialog opens with the name selected, a typed name replaces it, Return saves.
    clickOn ("save_preset");
    ASSERT_TRUE (waitFor ([&] { return shown ("save_preset_as_dialog"); }));
    auto* nameInput = renderer->findTextEditor ("save_preset_as_text_input");
    ASSERT_NE (nameInput, nullptr);
    EXPECT_TRUE (waitFor ([&] { return nameInput->hasKeyboardFocus (false); }));
    EXPECT_EQ (nameInput->getText(), "Bass");
    EXPECT_EQ (nameInput->getHighlightedRegion().getLength(), 4);
    auto* saveAsDialog = renderer->findElement ("save_preset_as_dialog");
    EXPECT_LE (shadowBandDifference (*editor, *saveAsDialog), maxShadowDifference) << "the dialog's shadow is drawn";
    snapshot ("presets-save-as-dialog");

    typeText (input, "Groove 1");
    ASSERT_TRUE (waitFor ([&] { return nameInput->getText() == "Groove 1"; })) << nameInput->getText();
    input.key (XK_Return);
    const auto grooveFile = presets.getChildFile ("User Presets/Groove 1.sketch");
    ASSERT_TRUE (waitFor ([&] { return ! shown ("save_preset_as_dialog") && grooveFile.existsAsFile(); }));
    EXPECT_TRUE (waitFor ([&] { return label() == "Groove 1"; })) << label();
    EXPECT_LE (shadowBandDifference (*editor, *saveAsDialog), maxShadowDifference) << "nothing of the dialog stays";
    EXPECT_EQ (PresetsController::currentPresetName (processor), "User Presets/Groove 1");
    EXPECT_EQ (probe (processor).presetPath(), grooveFile.getFullPathName());
    EXPECT_EQ (clipsInFile (grooveFile), editedClips);
    EXPECT_EQ (clipsInFile (presets.getChildFile ("Bass.sketch")).size(), 2u) << "the factory preset is untouched";
    EXPECT_TRUE (processor.listPresets().contains ("User Presets/Groove 1"));

    // The folder menu: a real click on the name opens it; Keys, then Pad in its submenu.
    clickOn ("preset_browser");
    ASSERT_TRUE (waitFor ([] { return DropdownMenu::openMenu != nullptr && DropdownMenu::openMenu->isShowing(); }));
    auto* menu = DropdownMenu::openMenu;
    ASSERT_GE (menu->items.size(), 3u);
    EXPECT_EQ (menu->items[0].text, "Bass");
    EXPECT_EQ (menu->items[1].text, "Keys");
    EXPECT_EQ (menu->items[2].text, "User Presets");
    EXPECT_TRUE (menu->items[2].ticked) << "the folder of the current preset";
    const auto keysRow = rowOnScreen (*menu, "Keys");
    ASSERT_TRUE (keysRow.has_value());
    input.glide (centreOf ("preset_browser"), *keysRow);
    ASSERT_TRUE (waitFor ([&] { return menu->submenu != nullptr && menu->submenu->isShowing(); }));
    snapshot ("presets-menu");
    const auto padRow = rowOnScreen (*menu->submenu, "Pad");
    ASSERT_TRUE (padRow.has_value());
    // Straight right first, so the pointer stays on the folder row until it reaches the submenu.
    const juce::Point<int> besideKeysRow { padRow->x, keysRow->y };
    input.glide (*keysRow, besideKeysRow);
    clickAt (besideKeysRow, *padRow);

    EXPECT_TRUE (waitFor ([&] { return label() == "Pad"; })) << label();
    EXPECT_TRUE (waitFor ([] { return DropdownMenu::openMenu == nullptr; }));
    EXPECT_EQ (PresetsController::currentPresetName (processor), "Keys/Pad");
    EXPECT_EQ (clipsOf (processor), clipsInFile (presets.getChildFile ("Keys/Pad.sketch")));
    EXPECT_TRUE (processor.getSettings().loopEnabled.load());

    // Back one step: Bass, as its file holds it (the edits went into Groove 1).
    clickOn ("dec_preset");
    EXPECT_TRUE (waitFor ([&] { return label() == "Bass"; })) << label();
    EXPECT_EQ (clipsOf (processor), clipsInFile (presets.getChildFile ("Bass.sketch")));
    EXPECT_FALSE (processor.getSettings().monoMode.load());

    // Modified again, back one more from the first preset: the confirm dialog holds the step; "No" drops
    // the changes and the step wraps to the last preset of the list.
    clickOn ("mono");
    EXPECT_TRUE (waitFor ([&] { return label() == "Bass*"; })) << label();
    clickOn ("dec_preset");
    ASSERT_TRUE (waitFor ([&] { return shown ("confirm_change_preset"); }));
    EXPECT_EQ (label(), "Bass*") << "nothing loads before the answer";
    auto* confirmDialog = renderer->findElement ("confirm_change_preset");
    EXPECT_LE (shadowBandDifference (*editor, *confirmDialog), maxShadowDifference) << "the dialog's shadow is drawn";
    snapshot ("presets-confirm-dialog");
    clickOn ("no_dont_save_changes");
    EXPECT_TRUE (waitFor ([&] { return label() == "Mine"; })) << label();
    EXPECT_FALSE (shown ("confirm_change_preset"));
    EXPECT_LE (shadowBandDifference (*editor, *confirmDialog), maxShadowDifference) << "nothing of the dialog stays";
    EXPECT_EQ (PresetsController::currentPresetName (processor), "User Presets/Mine");
    EXPECT_EQ (clipsOf (processor), clipsInFile (presets.getChildFile ("User Presets/Mine.sketch")));
    EXPECT_EQ (clipsInFile (presets.getChildFile ("Bass.sketch")).size(), 2u) << "\"No\" wrote nothing";

    // Forward from the last preset wraps to the first.
    clickOn ("inc_preset");
    EXPECT_TRUE (waitFor ([&] { return label() == "Bass"; })) << label();
    EXPECT_EQ (PresetsController::currentPresetName (processor), "Bass");

    // The folder holds exactly the files the window named.
    juce::StringArray files;
    for (const auto& f : presets.findChildFiles (juce::File::findFiles, true, "*"))
        files.add (f.getRelativePathFrom (presets));
    files.sort (true);
    EXPECT_EQ (files.joinIntoString ("|"), "Bass.sketch|Keys/Pad.sketch|User Presets/Groove 1.sketch|User Presets/Mine.sketch");
}

// A step held back by the confirm dialog, then a preset chosen from the menu: that load drops the waiting
// step and closes the dialog, so nothing is left that could load the old step target over the changes
// made to the chosen preset afterwards.
TEST_F (PresetsWindow, AMenuLoadClosesTheConfirmDialogAndDropsTheWaitingStep)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());

    EXPECT_TRUE (waitFor ([&] { return label() == "Bass"; }));
    clickOn ("mono");
    EXPECT_TRUE (waitFor ([&] { return label() == "Bass*"; })) << label();
    clickOn ("inc_preset");
    ASSERT_TRUE (waitFor ([&] { return shown ("confirm_change_preset"); }));
    EXPECT_EQ (editor->presets().getPendingPresetName(), "Keys/Pad");

    // Bass again, from the menu: it loads at once, and the dialog and its step go with the old changes.
    clickOn ("preset_browser");
    ASSERT_TRUE (waitFor ([] { return DropdownMenu::openMenu != nullptr && DropdownMenu::openMenu->isShowing(); }));
    auto* menu = DropdownMenu::openMenu;
    ASSERT_GE (menu->items.size(), 1u);
    ASSERT_EQ (menu->items[0].text, "Bass");
    const auto bassRow = rowOnScreen (*menu, "Bass");
    ASSERT_TRUE (bassRow.has_value());
    input.glide (centreOf ("preset_browser"), *bassRow);
    runFor (60);
    input.click();
    EXPECT_TRUE (waitFor ([&] { return label() == "Bass" && DropdownMenu::openMenu == nullptr; })) << label();
    EXPECT_FALSE (processor.getSettings().monoMode.load()) << "Bass as its file holds it";
    EXPECT_TRUE (waitFor ([&] { return ! shown ("confirm_change_preset"); })) << "the dialog closed";
    EXPECT_EQ (editor->presets().getPendingPresetName(), "");
    vexillo::test::saveSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "presets-menu-load-closes-dialog.png");

    // New changes to Bass stay: no answer is left to give that would load Keys/Pad over them.
    clickOn ("mono");
    EXPECT_TRUE (waitFor ([&] { return label() == "Bass*"; })) << label();
    EXPECT_FALSE (shown ("confirm_change_preset"));
    EXPECT_EQ (PresetsController::currentPresetName (processor), "Bass");
    EXPECT_TRUE (processor.getSettings().monoMode.load());
}

// A 64-character name does not fit the top bar: it is cut, but the star of unsaved changes stays after the
// ellipsis, at 1x and at 2x. The window draws the label differently once the preset is edited (were the star
// cut with the name, both drawings would end in the same ellipsis). The screen's pictures of the label
// before and after the edit are kept.
TEST_F (PresetsWindow, ALongNameKeepsTheStarOfUnsavedChanges)
{
    const juce::String longName ("Warm Evening Strings with a Slow Attack and a Long Release Tails");
    ASSERT_EQ (longName.length(), 64);
    writePresetWithClips (presets.getChildFile ("User Presets/" + longName + ".sketch"), { { 0, 40 } }, false);

    for (const int scale : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (scale) + "x");
        const vexillo::test::ScopedGlobalScale globalScale (scale);
        editor.reset();
        ASSERT_NO_FATAL_FAILURE (openWindow());
        // The pointer rests away from the label, whose picture changes under it.
        input.moveTo (editor->localPointToGlobal (juce::Point<int> (editor->getWidth() / 2, editor->getHeight() - 10)) * scale);

        auto* browser = renderer->findElement ("preset_browser");
        // What the window draws of the label at the display's scale, and what the screen shows of it.
        const auto drawn = [&]
        { return editor->createComponentSnapshot (editor->getLocalArea (browser, browser->getLocalBounds()), true, (float) scale); };
        const auto shown = [&]
        {
            runFor (150);
            return input.capture (browser->getScreenBounds() * scale);
        };

        ASSERT_TRUE (processor.loadPresetByName ("User Presets/" + longName));
        ASSERT_TRUE (waitFor ([&] { return label() == longName; })) << label();
        const auto saved = drawn();
        const auto savedOnScreen = shown();

        processor.setKeySequences ({ { 50, phrase (50, 3, 2) } }, {}, 0, false);
        ASSERT_TRUE (waitFor ([&] { return label() == longName + "*"; })) << label();
        EXPECT_GT (vexillo::test::compare (drawn(), saved, 0).pixelsOver, 0) << "the label shows no mark of the edit";

        const auto suffix = "-" + juce::String (scale) + "x.png";
        saveSnapshot (savedOnScreen, "preset-long-name-saved" + suffix);
        saveSnapshot (shown(), "preset-long-name-edited" + suffix);
    }
}
