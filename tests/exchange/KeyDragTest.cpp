/*
 * Tests for the key-drag decision and the drag-out export. The table test feeds decideKeyDrag one
 * input per case, each built by over() with keys 60 and 62 dragged from anchor 60, and checks the
 * action, targets, validity and legend. A second test passes one KeyDragHover through several
 * calls to show what the hover keeps between steps. The ClipDragOut tests place clips through the
 * engine probe and begin an export into a temporary folder. They then follow the returned-file
 * check and planReturnedDrop, and show that the drag stops only after both of its ends arrive.
 */
#include "exchange/ClipDragOut.h"
#include "support/EngineProbe.h"
#include "exchange/KeyDrag.h"
#include "ClipTestSupport.h"
#include "support/EngineHarness.h"

using vexillo::test::EngineHarness;
using vexillo::test::phrase;
namespace ex = vexillo::exchange;
using Action = ex::KeyDragAction;
using Pointer = ex::KeyDragInput::Pointer;

namespace
{
// Keyboards of 24..107 with the focused layer 0's modifier octave at 48..59; keys 60 and 62 of layer 0 hold
// clips.
bool playable (int layer, int key) { return key >= 24 && key <= 107 && ! (layer == 0 && key >= 48 && key < 60); }
// Two notes on keys 60 and 62 of layer 0 and none elsewhere, so only those dragged keys count as
// holding clips.
int notes (int key, int layer) { return layer == 0 && (key == 60 || key == 62) ? 2 : 0; }

// Builds a drag of keys 60 and 62 anchored at 60, with the pointer over hoverKey of hoverLayer;
// released marks the button-up step.
ex::KeyDragInput over (int layer, int key, bool released = false)
{
    ex::KeyDragInput in;
    in.keys = { 60, 62 };
    in.anchorKey = 60;
    in.pointer = Pointer::overKey;
    in.hoverLayer = layer;
    in.hoverKey = key;
    in.released = released;
    return in;
}
} // namespace

TEST (KeyDrag, PreviewsAndReleasesTable)
{
    struct Case
    {
        const char* name;
        ex::KeyDragInput input;
        Action action;
        std::set<int> targets;
        bool valid, showLegend;
        juce::String legend;
    };
    // The variants below start from one input with no hovered key and change only the pointer, the
    // release and dragOutActive.
    auto outside = over (-1, -1);
    outside.pointer = Pointer::outside;
    auto outsideReleased = outside;
    outsideReleased.released = true;
    auto outsideWhileAnEarlierDragRuns = outside;
    outsideWhileAnEarlierDragRuns.dragOutActive = true;
    auto releasedWhileAnEarlierDragRuns = outsideWhileAnEarlierDragRuns;
    releasedWhileAnEarlierDragRuns.released = true;
    auto unfocusedModifier = over (1, 57);
    auto withoutClips = over (0, 57);
    // Key 70 has no notes under notes(), so this drag carries no clip even though it hovers a
    // modifier key of the focused layer.
    withoutClips.keys = { 70 };

    // Targets shift every dragged key by hoverKey minus the anchor: hovering 65 moves 60 and 62 by
    // 5, to 65 and 67. They are invalid when any target fails playable, as 49 (a layer-0 modifier)
    // or 109 (past 107). In these cases the legend shows only for a valid target set that differs
    // from the start.
    const Case cases[] = {
        { "over another key of the layer", over (0, 65), Action::previewTargets, { 65, 67 }, true, true, {} },
        { "at the start", over (0, 60), Action::previewTargets, { 60, 62 }, true, false, {} },
        { "a target on a modifier key", over (0, 47), Action::previewTargets, { 47, 49 }, false, false, {} },
        { "a target past the keyboard", over (0, 107), Action::previewTargets, { 107, 109 }, false, false, {} },
        { "release moves", over (0, 65, true), Action::moveWithinLayer, { 65, 67 }, true, false, {} },
        { "release at the start does nothing", over (0, 60, true), Action::clear, { 60, 62 }, true, false, {} },
        { "release on invalid targets does nothing", over (0, 47, true), Action::clear, { 47, 49 }, false, false, {} },
        { "release on another layer", over (2, 60, true), Action::moveToLayer, { 60, 62 }, true, false, {} },
        { "over modifier 9 of the focused layer", over (0, 57), Action::previewModifier, {}, false, false, "-12" },
        { "released on modifier 10", over (0, 58, true), Action::dropOnModifier, {}, false, false, "x2" },
        { "a modifier key of an unfocused layer is a key", unfocusedModifier, Action::previewTargets, { 57, 59 }, true,
          true, {} },
        { "no dragged key holds a clip", withoutClips, Action::clear, {}, false, false, {} },
        { "outside the window exports", outside, Action::exportDrag, {}, false, false, {} },
        { "released outside", outsideReleased, Action::leaveWindow, {}, false, false, {} },
        { "outside while an earlier gesture's drag-out runs (ending, or its release not yet reported)",
          outsideWhileAnEarlierDragRuns, Action::awaitDragOutEnd, {}, false, false, {} },
        { "released outside while an earlier drag-out runs", releasedWhileAnEarlierDragRuns, Action::leaveWindow, {},
          false, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ex::KeyDragHover hover;
        // A fresh hover per case, so no earlier case's last key can stand in for a missing one.
        const auto step = ex::decideKeyDrag (hover, c.input, playable, notes);
        EXPECT_EQ (step.action, c.action);
        EXPECT_EQ (step.targets, c.targets);
        EXPECT_EQ (step.valid, c.valid);
        EXPECT_EQ (step.showLegend, c.showLegend);
        EXPECT_EQ (step.legendText, c.legend);
        EXPECT_EQ (step.pointerOutside, c.input.pointer == Pointer::outside);
        // withClips is checked only for the modifier actions; both dragged keys 60 and 62 hold
        // clips, so both must appear.
        if (c.action == Action::previewModifier || c.action == Action::dropOnModifier)
        {
            EXPECT_EQ (step.withClips, (std::set<int> { 60, 62 }));
        }
    }
}

TEST (KeyDrag, TheLastHoveredKeyCarriesOverGapsUntilARelease)
{
    ex::KeyDragHover hover;
    ex::decideKeyDrag (hover, over (0, 65), playable, notes);
    EXPECT_EQ (hover.key, 65);

    // Inside the window but over no key: the step reuses the remembered key 65 rather than
    // clearing.
    auto gap = over (-1, -1);
    gap.pointer = Pointer::insideWindow;
    auto step = ex::decideKeyDrag (hover, gap, playable, notes);
    EXPECT_EQ (step.action, Action::previewTargets);
    EXPECT_EQ (step.targets, (std::set<int> { 65, 67 }));

    // A release uses up the remembered hover, so the gap after it has nothing to fall back on.
    gap.released = true;
    step = ex::decideKeyDrag (hover, gap, playable, notes);
    EXPECT_EQ (step.action, Action::moveWithinLayer) << "a release over a gap acts on the last key";
    EXPECT_EQ (hover.key, -1);

    step = ex::decideKeyDrag (hover, gap, playable, notes);
    EXPECT_EQ (step.action, Action::clear) << "no key hovered since";

    // A key is hovered first so that the outside step has something to forget.
    ex::decideKeyDrag (hover, over (1, 70), playable, notes);
    auto out = over (-1, -1);
    out.pointer = Pointer::outside;
    ex::decideKeyDrag (hover, out, playable, notes);
    EXPECT_EQ (hover.layer, -1) << "leaving the window forgets the hover";

    // With no dragged keys the step clears, even over a key that would give valid targets.
    auto none = over (0, 65);
    none.keys.clear();
    EXPECT_EQ (ex::decideKeyDrag (hover, none, playable, notes).action, Action::clear);
}

TEST (KeyDrag, DragOutWritesOnceAndItsFileComingBackIsAMove)
{
    EngineHarness harness;
    auto& p = harness.processor();
    // Clips sit on keys 60 and 64 of layer 0 only; 61 and 62 stay empty.
    probe (p).placeClip (0, 60, phrase (60));
    probe (p).placeClip (0, 64, phrase (64));
    // createTempFile only names an unused path, so the folder is made here and removed at the end.
    const auto folder = juce::File::createTempFile ("dragout");
    ASSERT_TRUE (folder.createDirectory());

    ex::ClipDragOut dragOut;
    juce::StringArray started;
    auto start = [&started] (const juce::String& path) { started.add (path); };

    EXPECT_FALSE (dragOut.begin (p, { 61, 62 }, 0, 61, folder, start)) << "no clip: nothing written, no drag";
    EXPECT_FALSE (dragOut.isActive());

    // Two of the three keys hold clips, which gives the file name its count of 2.
    ASSERT_TRUE (dragOut.begin (p, { 60, 61, 64 }, 0, 60, folder, start));
    EXPECT_EQ (started, juce::StringArray (folder.getChildFile ("Vexillo_2_clips.mid").getFullPathName()));
    EXPECT_EQ (dragOut.draggedKeys(), (std::set<int> { 60, 61, 64 })) << "every dragged key, also those without notes";
    EXPECT_FALSE (dragOut.begin (p, { 60 }, 0, 60, folder, start)) << "a second export while the drag runs";
    EXPECT_EQ (started.size(), 1);

    EXPECT_FALSE (dragOut.takeReturningFile ({ "/elsewhere/other.mid" }).has_value());
    EXPECT_TRUE (dragOut.isActive());
    // The match ignores case and finds the dragged file among several offered paths.
    const auto back = dragOut.takeReturningFile ({ "/x.mid", dragOut.draggedFile().toUpperCase() });
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->anchorKey, 60);
    EXPECT_FALSE (dragOut.takeReturningFile ({ dragOut.draggedFile() }).has_value()) << "it comes back once";
    EXPECT_TRUE (dragOut.isRepeatOfReturnedFile ({ dragOut.draggedFile() }));
    EXPECT_FALSE (dragOut.isRepeatOfReturnedFile ({ "/elsewhere/other.mid" }));

    auto playableHere = [] (int key) { return key >= 24 && key <= 107; };
    // Dropping at 70 shifts by 10 from anchor 60, so 60, 61 and 64 become 70, 71 and 74, all
    // inside 24..107.
    const auto moved = ex::planReturnedDrop (*back, 70, 0, false, playableHere);
    EXPECT_TRUE (moved.act);
    EXPECT_EQ (moved.targets, (std::set<int> { 70, 71, 74 }));
    EXPECT_FALSE (ex::planReturnedDrop (*back, 60, 0, false, playableHere).act) << "the anchor without Ctrl";
    EXPECT_TRUE (ex::planReturnedDrop (*back, 60, 1, false, playableHere).act) << "the same key one layer up";
    // 105 gives 105, 106 and 109; 109 is past the keyboard, so the drop does not act.
    EXPECT_FALSE (ex::planReturnedDrop (*back, 105, 0, true, playableHere).act) << "targets past the keyboard";

    EXPECT_TRUE (dragOut.isActive()) << "until the drag's two ends";
    // Both ends arrive here, the system's first; the release then returns false, so the caller
    // does not end the drag itself.
    dragOut.systemDragEnded();
    EXPECT_FALSE (dragOut.pointerReleased (true));
    EXPECT_FALSE (dragOut.isActive());
    EXPECT_TRUE (dragOut.isRepeatOfReturnedFile ({ started[0] })) << "remembered past the end, until forgotten";
    dragOut.forgetReturnedFile();
    EXPECT_FALSE (dragOut.isRepeatOfReturnedFile ({ started[0] }));

    // A lone key names the file after its note instead of a clip count.
    EXPECT_TRUE (dragOut.begin (p, { 60 }, 0, 60, folder, start)) << "after the drag ended";
    EXPECT_EQ (juce::File (started[1]).getFileName(), "Vexillo_C3.mid");
    dragOut.finish();
    folder.deleteRecursively();
}

// The system drag's end and the button's release come in either order; on X11 a release over one of the
// process's own windows never reaches the system drag, which the window must then end itself.
TEST (KeyDrag, DragOutLastsUntilTheSystemDragAndTheButtonHaveBothEnded)
{
    EngineHarness harness;
    auto& p = harness.processor();
    probe (p).placeClip (0, 60, phrase (60));
    const auto folder = juce::File::createTempFile ("dragout-ends");
    ASSERT_TRUE (folder.createDirectory());

    struct Case
    {
        const char* what;
        bool systemEndsFirst;
        bool overOwnWindow;
        bool mustEndSystemDrag;
    };
    const Case cases[] = {
        { "dropped elsewhere or refused, then the release seen", true, false, false },
        { "the system drag gave up at the release over the own window", true, true, false },
        { "released over the own window while the system drag waits", false, true, true },
        { "released over another program, which then finishes", false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ex::ClipDragOut dragOut;
        // No start callback: these cases follow only the two ends.
        ASSERT_TRUE (dragOut.begin (p, { 60 }, 0, 60, folder, {}));
        if (c.systemEndsFirst)
        {
            dragOut.systemDragEnded();
            EXPECT_TRUE (dragOut.isActive()) << "the release may still drop the file on this window";
            EXPECT_TRUE (dragOut.takeReturningFile ({ dragOut.draggedFile() }).has_value());
            // With the system drag already over, pointerReleased never asks the window to end it.
            EXPECT_EQ (dragOut.pointerReleased (c.overOwnWindow), c.mustEndSystemDrag);
            EXPECT_FALSE (dragOut.isActive());
        }
        else
        {
            // Only a release over the process's own window while the system drag still runs
            // returns true.
            EXPECT_EQ (dragOut.pointerReleased (c.overOwnWindow), c.mustEndSystemDrag);
            EXPECT_TRUE (dragOut.isActive()) << "until the system drag ends";
            EXPECT_FALSE (dragOut.begin (p, { 60 }, 0, 60, folder, {})) << "no second export meanwhile";
            dragOut.systemDragEnded();
            EXPECT_FALSE (dragOut.isActive());
        }
        // After both ends, any further release report returns false.
        EXPECT_FALSE (dragOut.pointerReleased (true)) << "a late report after the end asks nothing";
    }
    folder.deleteRecursively();
}
