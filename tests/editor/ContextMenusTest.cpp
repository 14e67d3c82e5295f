/*
 * Tests the context menus module at three levels: row building from a ClipMenuState, checked row
 * by row against expected tables; the channel and key-snap helpers; and runClipMenuChoice on the
 * ClipProcessorTest fixture's real processor, watched through its undo steps, its returned stored
 * flag and refresh list, and the keys whose clips differ. Clipboard rows are followed through
 * ClipMenuServices callbacks, and then through a real editor and the system clipboard.
 * runNoteMenuChoice is driven on a MidiNoteEditor, with commits counted through its edit callback.
 * Each TEST_F shares the fixture's processor p, clipAt, undoSteps and undo.
 */
#include "editor/ContextMenus.h"
#include "support/EngineProbe.h"
#include "exchange/ClipPaste.h"
#include "editor/PluginEditor.h"
#include "exchange/ClipTestSupport.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"
#include "views/MidiNoteEditor.h"
#include "support/DesktopCheck.h"

using vexillo::test::ClipProcessorTest;
using vexillo::test::TempDocuments;
using vexillo::test::allClips;
using vexillo::test::differingKeys;
using vexillo::test::noteOffEvent;
using vexillo::test::noteOnEvent;
using vexillo::test::phrase;
namespace cm = vexillo::menus;
namespace id = vexillo::menus::menuid;

namespace
{
// A row a menu should have; a separator is written { "-" } (no text, shortcut or id of its own).
struct ExpectedRow
{
    // The text "-" alone marks a separator; every other row names its text.
    const char* text;
    // With these defaults, a row written with only text, shortcut and id is expected disabled and
    // unticked, so enabled rows must say so.
    const char* shortcut = "";
    int id = 0;
    bool enabled = false, ticked = false;
};

// The menu's rows, in order, each whole: text, shortcut, id, enabling and tick.
void expectRows (const std::vector<DropdownMenu::Item>& rows, const std::vector<ExpectedRow>& expected)
{
    // Stops this helper before indexing when the counts differ, so a missing or extra row fails
    // once instead of reading past the end of either vector.
    ASSERT_EQ (rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto& want = expected[i];
        SCOPED_TRACE ("row " + std::to_string (i) + " \"" + want.text + "\"");
        // The expected text is a const char*, so it is turned into std::string to compare
        // contents; comparing the pointer with a literal would not be reliable.
        if (std::string (want.text) == "-")
        {
            EXPECT_TRUE (row.isSeparator);
            // A separator must carry nothing of its own: no text, no shortcut and id 0.
            EXPECT_TRUE (row.text.isEmpty() && row.shortcut.isEmpty() && row.id == 0);
            continue;
        }
        EXPECT_FALSE (row.isSeparator);
        EXPECT_EQ (row.text, want.text);
        EXPECT_EQ (row.shortcut, want.shortcut);
        EXPECT_EQ (row.id, want.id);
        EXPECT_EQ (row.enabled, want.enabled);
        EXPECT_EQ (row.ticked, want.ticked);
    }
}

// Takes the clip by value and sets the channel on every event, note-offs included, so the caller's
// clip is untouched.
KeySequence onChannel (KeySequence clip, int channel)
{
    for (auto& e : clip.events)
        e.channel = channel;
    return clip;
}

// Adds nothing to ClipProcessorTest; it only gives these tests their own suite name.
class ContextMenuActions : public ClipProcessorTest
{
};

// Copies and pastes through the display's one system clipboard, which the window suites' copy and paste use
// too (and another program may write), so it runs with them, one at a time.
class ContextMenuActionsWindow : public ContextMenuActions
{
};
} // namespace

// With a full key-snap range (keysnapLimited false), Apply Keysnapping stays disabled even on an
// enabled clip, and with nothing to paste both paste rows are disabled. The hint row is disabled
// and has id 0 in every case here.
TEST (ContextMenuRows, ClipMenuRowsShortcutsAndEnabling)
{
    cm::ClipMenuState state;
    state.channel = 3;
    state.enabled = true;
    state.quantizeAvailable = true;
    state.keysnapLimited = false;
    state.pasteAvailable = false;
    const auto rows = cm::buildClipMenuItems (state);
    // The channel row has id 0 because it only opens its submenu. Action ids run from 100 to 107,
    // clear of the channel ids 1 to 16 below.
    expectRows (rows, { { "MIDI Channel: 3", "", 0, true },
                        { "-" },
                        { "Apply Quantization", "Q", 100, true },
                        { "Apply Keysnapping", "K", 107, false },
                        { "-" },
                        { "Copy", "Ctrl+C", 102, true },
                        { "Paste", "Ctrl+V", 103, false },
                        { "Paste Mix", "Ctrl+Alt+V", 104, false },
                        { "Hold Shift to paste without transposing", "", 0, false },
                        { "-" },
                        { "Clear", "Del", 106, true } });

    // Sixteen channel rows with only the clip's channel ticked.
    ASSERT_EQ (rows[0].subItems.size(), 16u);
    // Channel n sits at index n - 1 and uses n itself as its id, so a chosen id is the channel
    // number.
    for (int n = 1; n <= 16; ++n)
    {
        const auto& sub = rows[0].subItems[(size_t) n - 1];
        EXPECT_EQ (sub.text, "Channel " + juce::String (n));
        EXPECT_EQ (sub.id, n);
        EXPECT_EQ (sub.ticked, n == 3);
    }
}

// A selection over more than one channel names no channel and ticks no submenu row.
TEST (ContextMenuRows, ChannelRowForMixedAndEmptySelections)
{
    cm::ClipMenuState mixed;
    mixed.channel = cm::mixedChannel;
    mixed.enabled = true;
    const auto m = cm::buildClipMenuItems (mixed);
    EXPECT_EQ (m[0].text, "MIDI Channel (mixed)");
    for (const auto& sub : m[0].subItems)
        EXPECT_FALSE (sub.ticked);

    // A default state is an empty key: every row that needs a clip is disabled; only the paste
    // rows follow pasteAvailable.
    cm::ClipMenuState empty; // a key without a clip
    empty.pasteAvailable = true;
    expectRows (cm::buildClipMenuItems (empty), { { "MIDI Channel", "", 0, false },
                                                  { "-" },
                                                  { "Apply Quantization", "Q", 100, false },
                                                  { "Apply Keysnapping", "K", 107, false },
                                                  { "-" },
                                                  { "Copy", "Ctrl+C", 102, false },
                                                  { "Paste", "Ctrl+V", 103, true },
                                                  { "Paste Mix", "Ctrl+Alt+V", 104, true },
                                                  { "Hold Shift to paste without transposing", "", 0, false },
                                                  { "-" },
                                                  { "Clear", "Del", 106, false } });
}

// The note variant has no Paste Mix row, no hint row and no separator after the snap rows. It adds
// Snapping (ticked from snappingOn) and Mute, and says Delete with the same id 106 as Clear.
// Several rows are enabled even though state.enabled is false.
TEST (ContextMenuRows, NoteMenuRows)
{
    cm::ClipMenuState state;
    state.noteVariant = true;
    state.channel = 2;
    state.enabled = false;
    state.keysnapLimited = true;
    state.snappingOn = true;
    state.pasteAvailable = true;
    // No grid (quantisation off); a narrowed key-snap range.
    expectRows (cm::buildClipMenuItems (state), { { "MIDI Channel", "", 0, false },
                                                  { "-" },
                                                  { "Apply Quantization", "Q", 100, false },
                                                  { "Apply Keysnapping", "K", 107, true },
                                                  { "Snapping", "S", 101, true, true },
                                                  { "Mute", "M", 105, true },
                                                  { "Copy", "Ctrl+C", 102, false },
                                                  { "Paste", "Ctrl+V", 103, true },
                                                  { "Delete", "Del", 106, true } });
}

TEST (ContextMenuRows, ChannelWalkAndKeysnapRange)
{
    std::map<int, KeySequence> clips { { 60, onChannel (phrase (60), 3) }, { 62, onChannel (phrase (62), 5) } };
    // The layer is ignored. count() is checked before indexing so an unknown key yields an empty
    // clip instead of inserting one into the map.
    const auto read = [&] (int key, int) { return clips.count (key) ? clips[key] : KeySequence(); };
    EXPECT_EQ (cm::channelOfClips ({ 60 }, 0, read), 3);
    // Key 61 has no clip and is skipped, so {60, 61} still reads as channel 3; a selection of
    // empty keys only is noChannel.
    EXPECT_EQ (cm::channelOfClips ({ 60, 61 }, 0, read), 3);
    EXPECT_EQ (cm::channelOfClips ({ 60, 62 }, 0, read), cm::mixedChannel);
    EXPECT_EQ (cm::channelOfClips ({ 61 }, 0, read), cm::noChannel);
    // One differing event inside a single clip is enough to make the clip count as mixed.
    clips[60].events[2].channel = 4;
    EXPECT_EQ (cm::channelOfClips ({ 60 }, 0, read), cm::mixedChannel);

    // Only 24 to 107 counts as the full range; trimming a single key at the top, as in 24 to 106,
    // already narrows it.
    EXPECT_TRUE (cm::isFullKeysnapRange (24, 107));
    EXPECT_FALSE (cm::isFullKeysnapRange (36, 96));
    EXPECT_FALSE (cm::isFullKeysnapRange (24, 106));
}

TEST_F (ContextMenuActions, ChannelChangeIsOneUndoStepAndSkipsClipsAlreadyOnIt)
{
    clipAt (1, 60) = onChannel (phrase (60), 5);
    clipAt (1, 62) = onChannel (phrase (62), 2);
    clipAt (1, 64) = onChannel (phrase (64), 5);
    const auto before = allClips (p);

    // Keys 60 and 64 are already on channel 5 and 63 has no clip, so only 62 is rewritten. Both
    // result.refresh and differingKeys list pairs as { layer, key }.
    const auto result = cm::runClipMenuChoice (p, p, { { 60, 62, 63, 64 }, 1, false }, 5, {});
    EXPECT_TRUE (result.stored);
    EXPECT_EQ (result.refresh, (std::vector<std::pair<int, int>> { { 1, 62 } }));
    EXPECT_EQ (undoSteps(), 1u);
    for (const auto& e : clipAt (1, 62).events)
        EXPECT_EQ (e.channel, 5);
    EXPECT_EQ (differingKeys (before, allClips (p)), (std::vector<std::pair<int, int>> { { 1, 62 } }));
    // A single undo brings every key back, proving the rewrite went in as one step.
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());

    // Already on channel 5 throughout: nothing written, no undo step.
    const auto steps = undoSteps();
    // A choice that would change nothing reports stored false and pushes no undo step.
    EXPECT_FALSE (cm::runClipMenuChoice (p, p, { { 60, 64 }, 1, false }, 5, {}).stored);
    EXPECT_EQ (undoSteps(), steps);
}

TEST_F (ContextMenuActions, QuantiseKeepsTheClipLengthAndLeavesGriddedClipsAlone)
{
    // Worked: 120 BPM is 500 ms a beat, and a sixteenth is 0.25 beat, so the grid is 125 ms.
    probe (p).settingsToPlace().inputQuantNote = 4; // a sixteenth: 125 ms at 120 BPM
    probe (p).settingsToPlace().inputQuantFeel = 0;
    probe (p).settingsToPlace().inputQuantAmount = 100;
    // Switched off, yet the row still quantises: the menu action does not depend on this switch.
    probe (p).settingsToPlace().inputQuantPower = false; // not consulted

    // Worked: the waits 30 + 250 + 0 + 250 make 530 ms, and with the 470 ms tail the clip lasts
    // 1000 ms.
    KeySequence late; // notes 30 ms late; 1000 ms long in all
    late.events = { noteOnEvent (60, 30), noteOffEvent (60, 250), noteOnEvent (62, 0), noteOffEvent (62, 250) };
    late.tailMs = 470.0;
    late.updateNoteStats();
    clipAt (0, 60) = late;
    clipAt (0, 61) = phrase (61); // already on the grid
    const auto before = allClips (p);

    // Key 62 has no clip and 61 is already on the grid, so only key 60 is written, still in one
    // undo step.
    const auto result = cm::runClipMenuChoice (p, p, { { 60, 61, 62 }, 0, true }, id::applyQuantization, {});
    ASSERT_TRUE (result.stored);
    EXPECT_EQ (undoSteps(), 1u);
    EXPECT_EQ (differingKeys (before, allClips (p)), (std::vector<std::pair<int, int>> { { 0, 60 } }));
    const auto& q = clipAt (0, 60);
    double sum = 0.0;
    for (const auto& e : q.events)
        sum += e.waitMs;
    EXPECT_NEAR (q.events.front().waitMs, 0.0, 1e-9);
    // The first wait snaps from 30 ms to 0 while the total stays 1000 ms, so the 30 ms moves into
    // the tail.
    EXPECT_NEAR (sum + q.tailMs, 1000.0, 1e-9); // the earlier notes left a longer tail
    EXPECT_GT (q.tailMs, 470.0);
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());

    // No grid value: nothing.
    probe (p).settingsToPlace().inputQuantNote = -1;
    // An inputQuantNote of -1 gives no grid, so quantizeKeyClips reports nothing stored.
    EXPECT_FALSE (cm::quantizeKeyClips (p, { 60 }, 0).stored);

    // A dotted-triplet sixteenth feel: the 1/32 triplet grid, 41.667 ms at 120 BPM.
    probe (p).settingsToPlace().inputQuantNote = 5;
    probe (p).settingsToPlace().inputQuantFeel = 2;
    double seenGrid = 0.0;
    // planQuantize hands the grid to its callback in milliseconds; the callback only records it,
    // and the reader supplies the processor's clips.
    cm::planQuantize ({ 60 }, 0, PluginEditor::noteGridBeats (p),
                      [&] (std::vector<ClipEvent>&, double gridMs) { seenGrid = gridMs; },
                      [&] (int key, int layer) { return p.getKeySequence (key, layer); });
    // Worked: a 1/32 is 0.125 beat, its triplet is two thirds of that, and at 500 ms a beat that
    // gives about 41.667 ms.
    EXPECT_NEAR (seenGrid, 0.125 * 2.0 / 3.0 * 500.0, 1e-9);
}

TEST_F (ContextMenuActions, KeysnapSnapsEveryNoteOnlyWithANarrowedRange)
{
    // With the range 36 to 96 and only C in the scale, D (62) snaps down to C (60), checked before
    // any clip is built.
    p.setKeysnapRange (36, 96);
    probe (p).toggleScale (1 << 0); // C only
    ASSERT_EQ (p.snapToKeysnap (62, 0), 60);
    KeySequence clip;
    clip.events = { noteOnEvent (62, 0), noteOffEvent (62, 100), noteOnEvent (60, 0), noteOffEvent (60, 100) };
    clip.updateNoteStats();
    clipAt (0, 70) = clip;
    clipAt (0, 72) = phrase (72, 120.0, 0.0); // C and D
    // A clip with no events also sits in the selection, beside the two clips with notes.
    clipAt (0, 74) = onChannel (KeySequence(), 1);
    const auto before = allClips (p);

    p.setKeysnapRange (24, 107);
    // At the full range the row stores nothing, even with a one-note scale set.
    EXPECT_FALSE (cm::runClipMenuChoice (p, p, { { 70 }, 0, false }, id::applyKeysnapping, {}).stored);

    p.setKeysnapRange (36, 96);
    ASSERT_EQ (p.snapToKeysnap (62, 0), 60);
    const auto result = cm::runClipMenuChoice (p, p, { { 70, 72, 74 }, 0, false }, id::applyKeysnapping, {});
    ASSERT_TRUE (result.stored);
    EXPECT_EQ (undoSteps(), 1u);
    for (const int key : { 70, 72 })
        for (const auto& e : clipAt (0, key).events)
            EXPECT_EQ (e.note % 12, 0) << key;
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
}

TEST_F (ContextMenuActions, ClearSnappingAndIdsWithoutAction)
{
    clipAt (2, 40) = phrase (40);
    clipAt (2, 41) = phrase (41);
    const auto before = allClips (p);
    // The clicked key counts as selected, yet with empty services Clear acts only on the listed
    // keys.
    const auto result = cm::runClipMenuChoice (p, p, { { 40, 41 }, 2, true }, id::clear, {});
    EXPECT_TRUE (result.stored);
    EXPECT_EQ (undoSteps(), 1u);
    EXPECT_FALSE (clipAt (2, 40).hasClip());
    EXPECT_FALSE (clipAt (2, 41).hasClip());
    undo();
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
    // An empty key set clears nothing and reports stored false.
    EXPECT_FALSE (cm::runClipMenuChoice (p, p, { {}, 2, false }, id::clear, {}).stored);

    // Snapping flips on and off, asking for a re-time every time.
    probe (p).settingsToPlace().inputQuantPower = true;
    // Starting from true, three choices flip the switch to false, true and false.
    for (const bool expected : { false, true, false })
    {
        // The pending re-time request is taken before each choice, so the check after it proves
        // that this toggle asked for one again.
        probe (p).takeRetimeRequest();
        cm::runClipMenuChoice (p, p, { { 40 }, 2, false }, id::snapping, {});
        EXPECT_EQ (p.getSettings().inputQuantPower.load(), expected);
        EXPECT_TRUE (probe (p).pending().retime);
    }

    const auto steps = undoSteps();
    // None of these runs a clip action: 0 is the channel row's id, mute belongs to the note menu,
    // 17 lies past channel 16, 108 lies past 107, and 99 and -1 lie below the channel and action
    // ids.
    for (const int other : { 0, id::mute, 17, 99, 108, -1 })
        EXPECT_FALSE (cm::runClipMenuChoice (p, p, { { 40 }, 2, false }, other, {}).stored);
    EXPECT_EQ (undoSteps(), steps);
}

TEST_F (ContextMenuActions, ClipboardRowsUseTheMenuSelectionAndShiftAtTheChoice)
{
    struct Call
    {
        cm::KeySelection selection;
        bool transpose = false, mix = false;
    };
    std::vector<Call> copies, pastes;
    bool shift = false;
    cm::ClipMenuServices services;
    // Stands in for the other layers' selections: layer 0 always brings keys 10 and 11, and the
    // clicked layer's keys are added.
    services.collectSelection = [] (int layer, const std::set<int>& keys)
    {
        cm::KeySelection all { { 0, { 10, 11 } } };
        all[layer].insert (keys.begin(), keys.end());
        return all;
    };
    services.copy = [&] (const cm::KeySelection& s) { copies.push_back ({ s }); };
    services.paste = [&] (const cm::KeySelection& s, bool transpose, bool mix) { pastes.push_back ({ s, transpose, mix }); };
    // Shift is read when the choice runs, not when the menu opens.
    services.shiftHeld = [&] { return shift; };

    // Outside the selection: only the clicked key.
    cm::runClipMenuChoice (p, p, { { 60 }, 1, false }, id::copy, services);
    // Part of the selection: every visible layer's selection.
    cm::runClipMenuChoice (p, p, { { 60, 61 }, 1, true }, id::copy, services);
    ASSERT_EQ (copies.size(), 2u);
    EXPECT_EQ (copies[0].selection, (cm::KeySelection { { 1, { 60 } } }));
    EXPECT_EQ (copies[1].selection, (cm::KeySelection { { 0, { 10, 11 } }, { 1, { 60, 61 } } }));

    cm::runClipMenuChoice (p, p, { { 60 }, 1, false }, id::paste, services);
    shift = true; // pressed after the menu opened
    cm::runClipMenuChoice (p, p, { { 60 }, 1, false }, id::paste, services);
    // Shift is still held here, so Paste Mix also pastes without transposing.
    cm::runClipMenuChoice (p, p, { { 60 }, 1, false }, id::pasteMix, services);
    ASSERT_EQ (pastes.size(), 3u);
    EXPECT_TRUE (pastes[0].transpose);
    EXPECT_FALSE (pastes[0].mix);
    EXPECT_FALSE (pastes[1].transpose);
    EXPECT_FALSE (pastes[2].transpose);
    EXPECT_TRUE (pastes[2].mix);
    // The clipboard rows only call the services and write no clip, so no undo step is taken.
    EXPECT_EQ (undoSteps(), 0u);
}

// The window's clip menu takes the keyboards' own copy and paste: a copy from a selected key carries every
// visible layer's selection, and a paste lands, selects and labels the keys as Ctrl+V does, in one undo step.
// A copy or paste that did not land (the clipboard taken by another program meanwhile) stops the test there.
TEST_F (ContextMenuActionsWindow, WindowClipboardRowsTakeTheKeyboardsCopyAndPastePath)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    TempDocuments documents;
    clipAt (0, 60) = phrase (60);
    clipAt (1, 62) = phrase (62);
    PluginEditor editor (p);
    harness.runBlocks (2);
    editor.timerCallback();
    editor.timerCallback();
    auto* board0 = editor.getLayerKeyboard (0);
    auto* board1 = editor.getLayerKeyboard (1);
    ASSERT_NE (board0, nullptr);
    ASSERT_NE (board1, nullptr);
    board0->setSelectedKeys ({ 60 });
    board1->setSelectedKeys ({ 62 });

    // The clipboard is seeded with other text so the check below proves that the menu's copy wrote
    // it.
    juce::SystemClipboard::copyTextToClipboard ("not a clip");
    editor.contextMenus().runClipMenuChoice ({ { 60 }, 0, true }, id::copy);
    const auto copied = juce::SystemClipboard::getTextFromClipboard();
    // Key 60 was clicked while selected, so the copy carries both layers' selections: layer 0's
    // key 60 and layer 1's key 62.
    ASSERT_EQ (copied, vexillo::exchange::copyClipsText (p, { { 0, { 60 } }, { 1, { 62 } } }));
    EXPECT_EQ (undoSteps(), 0u) << "the menu's copy never cuts";

    // Pasted on key 72 of layer 1 alone: the top copied layer lands there, the other one below it.
    const auto before = allClips (p);
    // Worked: the copy's lowest key is 60, so pasting at 72 shifts everything by 12. Layer 0's 60
    // lands on 72 and layer 1's 62 on 74, each labelled "+12".
    editor.contextMenus().runClipMenuChoice ({ { 72 }, 1, false }, id::paste);
    EXPECT_EQ (undoSteps(), 1u);
    ASSERT_EQ (differingKeys (before, allClips (p)), (std::vector<std::pair<int, int>> { { 0, 72 }, { 1, 74 } }));
    ASSERT_FALSE (clipAt (0, 72).events.empty() || clipAt (1, 74).events.empty());
    EXPECT_EQ (clipAt (0, 72).events.front().note, 72);
    EXPECT_EQ (clipAt (1, 74).events.front().note, 74);
    EXPECT_EQ (board0->getSelectedKeys(), (std::set<int> { 72 }));
    EXPECT_EQ (board1->getSelectedKeys(), (std::set<int> { 74 }));
    EXPECT_EQ (board0->getModel().flashLabels, (std::map<int, juce::String> { { 72, "+12" } }));
    EXPECT_EQ (board1->getModel().flashLabels, (std::map<int, juce::String> { { 74, "+12" } }));

    // Paste Mix onto the same keys: the copy mixes in, again one undo step.
    editor.contextMenus().runClipMenuChoice ({ { 72 }, 1, false }, id::pasteMix);
    // Paste Mix takes one undo step of its own, making two in all.
    EXPECT_EQ (undoSteps(), 2u);
    EXPECT_EQ (clipAt (1, 74).noteCount, 4);
    undo();
    undo();
    // Two undos take back both pastes, leaving every clip as it was before the first paste.
    EXPECT_TRUE (differingKeys (before, allClips (p)).empty());
}

// Notes 0 and 2 are on channels 3 and 7; choosing channel 9 must move those two and leave note 1
// on channel 3.
TEST (NoteContextMenu, ChoicesReachTheNoteEditor)
{
    MidiNoteEditor editor;
    KeySequence clip;
    clip.events = { noteOnEvent (60, 0, 100, 3), noteOffEvent (60, 200, 3), noteOnEvent (64, 0, 100, 3),
                    noteOffEvent (64, 200, 3), noteOnEvent (67, 0, 100, 7), noteOffEvent (67, 200, 7) };
    clip.updateNoteStats();
    editor.loadClip (60, 0, clip);
    ASSERT_EQ (editor.getNotes().size(), 3u);
    int commits = 0;
    editor.onSequenceEdited = [&] (int, int, const KeySequence&) { ++commits; };

    editor.setSelection ({ 0, 2 });

    // The third argument is only used by the Snapping choice; an empty one is passed for the
    // others.
    cm::runNoteMenuChoice (editor, 9, {});
    EXPECT_EQ (commits, 1);
    EXPECT_EQ (editor.getNotes()[0].channel, 9);
    EXPECT_EQ (editor.getNotes()[2].channel, 9);
    EXPECT_EQ (editor.getNotes()[1].channel, 3);

    int toggles = 0;
    // Snapping goes to the callback alone, so the note editor reports no commit for it.
    cm::runNoteMenuChoice (editor, id::snapping, [&] { ++toggles; });
    EXPECT_EQ (toggles, 1);

    // Mute applies to the notes still selected, 0 and 2, as one commit.
    cm::runNoteMenuChoice (editor, id::mute, {});
    EXPECT_EQ (commits, 2);
    EXPECT_TRUE (editor.getNotes()[0].muted);

    editor.setSelection ({ 1 });
    // Deleting the one selected note leaves two notes and commits once more.
    cm::runNoteMenuChoice (editor, id::clear, {});
    EXPECT_EQ (commits, 3);
    EXPECT_EQ (editor.getNotes().size(), 2u);

    // Nothing selected: a channel choice does nothing.
    editor.setSelection ({});
    // Without a selection a channel choice changes nothing, and 200 is neither a channel nor a row
    // id, so no commit follows either call.
    cm::runNoteMenuChoice (editor, 4, {});
    cm::runNoteMenuChoice (editor, 200, {});
    EXPECT_EQ (commits, 3);
}
