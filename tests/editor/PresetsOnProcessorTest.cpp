#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A preset whose layer-0 key 60 holds one note; the loop setting tells presets apart.
juce::String presetText (bool loop)
{
    return juce::String ("<VexilloSketch version=\"3\" loopEnabled=\"") + (loop ? "1" : "0") + "\">\n"
           "  <Keys><Key key=\"60\"><E n=\"60\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/>"
           "<E n=\"60\" v=\"0\" c=\"1\" on=\"0\" w=\"100.0\"/></Key></Keys>\n</VexilloSketch>";
}

// The preset section in the real editor over a real processor: what it loads, writes and drops, which a
// fake store cannot show (the section alone is proven in PresetsControllerTest). The processor's documents
// folder is the test's own, holding the presets Bass, Keys/Pad and User Presets/Mine.
struct PresetsOnProcessor : public testing::Test
{
    vexillo::test::TempDocuments documents;
    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<PluginEditor> editor;

    void SetUp() override
    {
        documents.writePreset ("Bass.sketch", presetText (false));
        documents.writePreset ("Keys/Pad.sketch", presetText (true));
        documents.writePreset ("User Presets/Mine.sketch", presetText (false));
        processor = std::make_unique<PluginProcessor>();
        editor = std::make_unique<PluginEditor> (*processor);
    }

    void TearDown() override
    {
        if (DropdownMenu::openMenu != nullptr)
            DropdownMenu::openMenu->dismiss();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // lets dismissed menus go
        DropdownMenu::lastDismissOwner = nullptr; // the preset name element goes with the editor
        editor.reset();
        processor.reset();
    }

    juce::String name() const { return PresetsController::currentPresetName (*processor); }
    juce::String label() const { return element ("preset_browser")->textContent; }
    FigmaElement* element (const char* n) const { return editor->getRenderer()->findElement (n); }
    bool shown (const char* n) const { return element (n)->isVisible(); }
    juce::TextEditor* input() const { return editor->getRenderer()->findTextEditor ("save_preset_as_text_input"); }

    // An unsaved change: a clip stored on key 70.
    void modify()
    {
        KeyedSequence k;
        k.key = 70;
        k.sequence.events = { { 70, 100, 1, true, 0.0, false }, { 70, 0, 1, false, 100.0, false } };
        k.sequence.updateNoteStats();
        processor->setKeySequences ({ k }, {}, 0, false);
        ASSERT_TRUE (processor->isPresetModified());
    }

    void saveAs (const juce::String& typed)
    {
        editor->presets().showSaveAsDialog();
        input()->setText (typed, false);
        editor->presets().confirmSaveAs();
    }

    juce::File userFolder() const { return documents.presetsFolder().getChildFile ("User Presets"); }
};
} // namespace

// The whole window wires the preset section with the rest: both dialogs wait hidden.
TEST_F (PresetsOnProcessor, TheWindowOpensWithBothDialogsHidden)
{
    ASSERT_NE (element ("save_preset_as_dialog"), nullptr);
    ASSERT_NE (element ("confirm_change_preset"), nullptr);
    EXPECT_FALSE (element ("save_preset_as_dialog")->isVisible());
    EXPECT_FALSE (element ("confirm_change_preset")->isVisible());
}

TEST_F (PresetsOnProcessor, StepsWrapAndLoad)
{
    // Listed: Bass, Keys/Pad, User Presets/Mine. From no preset next is the first, previous the last.
    editor->presets().stepPreset (1);
    EXPECT_EQ (name(), "Bass");
    editor->presets().stepPreset (-1);
    EXPECT_EQ (name(), "User Presets/Mine");
    EXPECT_EQ (label(), "Mine");
    editor->presets().stepPreset (1);
    EXPECT_EQ (name(), "Bass");
    editor->presets().stepPreset (1);
    EXPECT_EQ (name(), "Keys/Pad");
    EXPECT_EQ (label(), "Pad");
    EXPECT_TRUE (processor->getSettings().loopEnabled.load());
}

TEST_F (PresetsOnProcessor, StepWithUnsavedChangesWaitsForTheAnswer)
{
    ASSERT_TRUE (editor->presets().selectPreset ("Bass"));
    modify();
    editor->presets().stepPreset (1);
    EXPECT_EQ (name(), "Bass");
    EXPECT_TRUE (shown ("confirm_change_preset"));
    EXPECT_EQ (editor->presets().getPendingPresetName(), "Keys/Pad");

    // Cancel keeps everything.
    editor->presets().answerCancelChange();
    EXPECT_FALSE (shown ("confirm_change_preset"));
    EXPECT_EQ (editor->presets().getPendingPresetName(), "");
    EXPECT_EQ (name(), "Bass");
    EXPECT_TRUE (processor->isPresetModified());

    // No drops the changes and loads the next preset.
    editor->presets().stepPreset (1);
    editor->presets().answerNoDontSave();
    EXPECT_EQ (name(), "Keys/Pad");
    EXPECT_FALSE (processor->isPresetModified());
    EXPECT_TRUE (processor->getKeySequence (70, 0).events.empty());
}

TEST_F (PresetsOnProcessor, YesSavesAUserPresetInPlaceThenLoads)
{
    ASSERT_TRUE (editor->presets().selectPreset ("User Presets/Mine"));
    modify();
    editor->presets().stepPreset (-1); // Keys/Pad
    editor->presets().answerYesSaveChanges();
    EXPECT_FALSE (shown ("save_preset_as_dialog"));
    EXPECT_EQ (name(), "Keys/Pad");
    EXPECT_TRUE (userFolder().getChildFile ("Mine.sketch").loadFileAsString().contains ("key=\"70\""));
}

TEST_F (PresetsOnProcessor, YesOnAFactoryPresetAsksForANameFirst)
{
    const juce::String before = documents.presetsFolder().getChildFile ("Bass.sketch").loadFileAsString();
    ASSERT_TRUE (editor->presets().selectPreset ("Bass"));
    modify();
    editor->presets().stepPreset (1);
    editor->presets().answerYesSaveChanges();
    ASSERT_TRUE (shown ("save_preset_as_dialog"));
    EXPECT_EQ (input()->getText(), "Bass");
    EXPECT_EQ (documents.presetsFolder().getChildFile ("Bass.sketch").loadFileAsString(), before);

    input()->setText ("My Bass", false);
    editor->presets().confirmSaveAs();
    EXPECT_TRUE (userFolder().getChildFile ("My Bass.sketch").loadFileAsString().contains ("key=\"70\""));
    EXPECT_EQ (name(), "Keys/Pad"); // the waiting step went on after the save

    // Cancel in the save-as dialog forgets the step.
    modify();
    editor->presets().stepPreset (1);
    editor->presets().answerYesSaveChanges();
    editor->presets().cancelSaveAs();
    EXPECT_EQ (name(), "Keys/Pad");
    EXPECT_EQ (editor->presets().getPendingPresetName(), "");
    EXPECT_FALSE (shown ("save_preset_as_dialog"));

    // A name that cleans to nothing saves nothing and drops the waiting step.
    editor->presets().stepPreset (1);
    editor->presets().answerYesSaveChanges();
    input()->setText (" :? ", false);
    editor->presets().confirmSaveAs();
    EXPECT_EQ (name(), "Keys/Pad");
    EXPECT_EQ (editor->presets().getPendingPresetName(), "");
    EXPECT_TRUE (processor->isPresetModified());
}

TEST_F (PresetsOnProcessor, SaveAsWritesOnlyBelowTheUserFolder)
{
    const struct { const char* typed; const char* file; const char* name; const char* label; } cases[] = {
        { "Drums/Kick 1", "Drums/Kick 1.sketch", "User Presets/Drums/Kick 1", "Kick 1" },
        { "User Presets/Mine2", "Mine2.sketch", "User Presets/Mine2", "Mine2" },
        { "../x", "x.sketch", "User Presets/x", "x" },
        { "Back\\Slash", "Back/Slash.sketch", "User Presets/Back/Slash", "Slash" },
        { "What:is?", "Whatis.sketch", "User Presets/Whatis", "Whatis" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        modify();
        saveAs (c.typed);
        EXPECT_TRUE (userFolder().getChildFile (c.file).existsAsFile());
        EXPECT_EQ (name(), c.name);
        EXPECT_EQ (label(), c.label);
        EXPECT_FALSE (processor->isPresetModified());
        EXPECT_FALSE (shown ("save_preset_as_dialog"));
    }

    // Nothing landed outside the user folder, and names that clean to nothing wrote nothing.
    const auto before = documents.homeFolder().findChildFiles (juce::File::findFiles, true, "*.sketch").size();
    for (const auto* typed : { "   ", "..", ":?", "./../.." })
        saveAs (typed);
    EXPECT_EQ (documents.homeFolder().findChildFiles (juce::File::findFiles, true, "*.sketch").size(), before);
    for (const auto& f : documents.homeFolder().findChildFiles (juce::File::findFiles, true, "*.sketch"))
        EXPECT_TRUE (f.isAChildOf (documents.presetsFolder())) << f.getFullPathName();
}

TEST_F (PresetsOnProcessor, SaveButtonAsksForANameUnlessShiftSavesInPlace)
{
    ASSERT_TRUE (editor->presets().selectPreset ("User Presets/Mine"));
    modify();
    editor->presets().pressSavePreset (false);
    EXPECT_TRUE (shown ("save_preset_as_dialog"));
    EXPECT_EQ (input()->getText(), "Mine");
    EXPECT_TRUE (input()->hasKeyboardFocus (false) || ! editor->isShowing());
    editor->presets().cancelSaveAs();
    EXPECT_TRUE (processor->isPresetModified());

    editor->presets().pressSavePreset (true);
    EXPECT_FALSE (shown ("save_preset_as_dialog"));
    EXPECT_FALSE (processor->isPresetModified());
    EXPECT_TRUE (userFolder().getChildFile ("Mine.sketch").loadFileAsString().contains ("key=\"70\""));

    // Without a current preset Shift-click has nothing to save over and asks for a name.
    PluginProcessor fresh;
    PluginEditor other (fresh);
    other.presets().pressSavePreset (true);
    EXPECT_TRUE (other.getRenderer()->findElement ("save_preset_as_dialog")->isVisible());
}

TEST_F (PresetsOnProcessor, DroppedPresetFilesLoadTheFirstInAnyCase)
{
    const auto upper = documents.homeFolder().getChildFile ("Loose.SKETCH");
    upper.replaceWithText (presetText (true));
    const auto second = documents.homeFolder().getChildFile ("Other.sketch");
    second.replaceWithText (presetText (false));
    const juce::StringArray dropped { documents.homeFolder().getChildFile ("x.mid").getFullPathName(),
                                      upper.getFullPathName(), second.getFullPathName() };

    EXPECT_TRUE (editor->isInterestedInFileDrag (dropped));
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/a/x.mid" }));
    EXPECT_FALSE (editor->isInterestedInFileDrag ({}));

    editor->filesDropped (dropped, 0, 0);
    EXPECT_EQ (name(), "Loose");
    EXPECT_EQ (label(), "Loose");

    // A file that is no preset changes nothing; nor does a relative path.
    const auto junk = documents.homeFolder().getChildFile ("Junk.sketch");
    junk.replaceWithText ("<VexilloState/>");
    editor->filesDropped ({ junk.getFullPathName() }, 0, 0);
    editor->filesDropped ({ "Other.sketch" }, 0, 0);
    EXPECT_EQ (name(), "Loose");
}

TEST_F (PresetsOnProcessor, DroppedFileWithUnsavedChangesAsksFirst)
{
    const auto file = documents.homeFolder().getChildFile ("Dropped.sketch");
    file.replaceWithText (presetText (true));
    ASSERT_TRUE (editor->presets().selectPreset ("Bass"));
    modify();

    editor->filesDropped ({ file.getFullPathName() }, 0, 0);
    EXPECT_EQ (name(), "Bass");
    EXPECT_TRUE (shown ("confirm_change_preset"));
    EXPECT_EQ (editor->presets().getPendingPresetFile(), file.getFullPathName());
    EXPECT_EQ (editor->presets().getPendingPresetName(), "");

    editor->presets().answerNoDontSave();
    EXPECT_EQ (name(), "Dropped");
    EXPECT_EQ (label(), "Dropped");
}

// A change held back by a dialog belongs to the preset that was current when the dialog opened. Every
// way a preset loads meanwhile (the menu, a dropped file, a step answered elsewhere, the host restoring its
// project) drops it and closes both dialogs, so a later "Don't save" or save-as cannot act on the new
// preset's changes.
TEST_F (PresetsOnProcessor, AnyLoadDropsTheWaitingChangeAndClosesBothDialogs)
{
    const auto dropped = documents.homeFolder().getChildFile ("Dropped.sketch");
    dropped.replaceWithText (presetText (true));

    const struct
    {
        const char* how;
        std::function<void (PresetsOnProcessor&)> load;
        const char* loaded;
    } loads[] = {
        { "chosen from the menu", [] (PresetsOnProcessor& t) { ASSERT_TRUE (t.editor->presets().selectPreset ("User Presets/Mine")); },
          "User Presets/Mine" },
        { "a dropped file without unsaved changes",
          [&] (PresetsOnProcessor& t)
          {
              t.processor->markPresetSaved();
              t.editor->filesDropped ({ dropped.getFullPathName() }, 0, 0);
          },
          "Dropped" },
        { "loaded by the host's state", [] (PresetsOnProcessor& t)
          {
              ASSERT_TRUE (t.processor->loadPresetByName ("User Presets/Mine"));
              t.editor->timerCallback();
              t.editor->timerCallback();
          },
          "User Presets/Mine" },
    };

    for (const bool throughSaveAs : { false, true })
        for (const auto& l : loads)
        {
            SCOPED_TRACE (juce::String (l.how) + (throughSaveAs ? ", save-as dialog open" : ", confirm dialog open"));
            ASSERT_TRUE (editor->presets().selectPreset ("Bass"));
            modify();
            editor->presets().stepPreset (1); // Keys/Pad waits for the answer
            ASSERT_TRUE (shown ("confirm_change_preset"));
            if (throughSaveAs)
            {
                editor->presets().answerYesSaveChanges(); // a factory preset: asks for a name, the step still waits
                ASSERT_TRUE (shown ("save_preset_as_dialog"));
            }

            l.load (*this);
            EXPECT_EQ (name(), l.loaded);
            EXPECT_FALSE (shown ("confirm_change_preset"));
            EXPECT_FALSE (shown ("save_preset_as_dialog"));
            EXPECT_EQ (editor->presets().getPendingPresetName(), "");
            EXPECT_EQ (editor->presets().getPendingPresetFile(), "");

            // The loaded preset changed: the stale answers load nothing and drop nothing.
            modify();
            editor->presets().answerNoDontSave();
            EXPECT_EQ (name(), l.loaded);
            EXPECT_FALSE (processor->getKeySequence (70, 0).events.empty()) << "the new changes are kept";
            input()->setText ("Stale", false);
            editor->presets().confirmSaveAs();
            EXPECT_EQ (name(), "User Presets/Stale") << "a save-as of its own, nothing resumed after it";
            EXPECT_TRUE (userFolder().getChildFile ("Stale.sketch").deleteFile());
        }
}

// Puts the editor on the shared display, where it takes the keyboard focus, so it runs with the window
// suites, one at a time.
struct PresetsOnProcessorWindow : public PresetsOnProcessor
{
};

TEST_F (PresetsOnProcessorWindow, MenuLoadsAtOnceEvenWhenModified)
{
    ASSERT_TRUE (editor->presets().selectPreset ("Bass"));
    modify();
    editor->setVisible (true);
    editor->addToDesktop (0);
    editor->presets().showPresetMenu (element ("preset_browser"));
    auto* menu = DropdownMenu::openMenu;
    ASSERT_NE (menu, nullptr);
    ASSERT_EQ (menu->items.size(), 3u); // Bass, then the folders Keys and User Presets
    EXPECT_TRUE (menu->items[0].ticked);
    EXPECT_EQ (menu->items[1].text, "Keys");
    ASSERT_TRUE (menu->onSelect != nullptr);
    menu->onSelect (2, false); // Keys/Pad, chosen from the submenu
    menu->dismiss();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (name(), "Keys/Pad");
    EXPECT_FALSE (shown ("confirm_change_preset"));

    // A second press on the name closes the open menu.
    editor->presets().showPresetMenu (element ("preset_browser"));
    ASSERT_NE (DropdownMenu::openMenu, nullptr);
    editor->presets().showPresetMenu (element ("preset_browser"));
    EXPECT_EQ (DropdownMenu::openMenu, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    editor->removeFromDesktop();
}
