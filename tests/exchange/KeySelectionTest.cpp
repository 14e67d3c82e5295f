/*
 * Tests pin the selection helpers for layered keyboards: setting an anchor from a one-key click,
 * extending a shift-click into a block across layers, collecting the selection from the visible
 * boards, choosing which keyboard stands for a layer, and placing the drag legend inside the
 * layout. Each helper is a free function fed plain values, so no engine is needed.
 */
#include "exchange/KeySelection.h"

#include <gtest/gtest.h>

namespace ex = vexillo::exchange;

TEST (KeySelection, ASingleKeyBecomesTheAnchorAndClearsTheOtherLayers)
{
    ex::SelectionAnchor anchor;
    EXPECT_FALSE (anchor.isSet());

    // The anchor is set only when exactly one key is selected and it is the clicked key; the
    // returned vector lists the layers to clear.
    EXPECT_TRUE (ex::takeSelectionAnchor (anchor, 1, { 60, 62 }, 62, 3).empty()) << "two keys: no anchor";
    EXPECT_TRUE (ex::takeSelectionAnchor (anchor, 1, { 62 }, -1, 3).empty()) << "a clear, not a click";
    EXPECT_FALSE (anchor.isSet());

    // Of three layers, anchoring on layer 1 leaves layers 0 and 2 to clear.
    EXPECT_EQ (ex::takeSelectionAnchor (anchor, 1, { 62 }, 62, 3), (std::vector<int> { 0, 2 }));
    EXPECT_EQ (anchor.layer, 1);
    EXPECT_EQ (anchor.key, 62);
    // With a single layer there is nothing else to clear.
    EXPECT_EQ (ex::takeSelectionAnchor (anchor, 0, { 40 }, 40, 1), std::vector<int> {});
}

TEST (KeySelection, ShiftClickOnAnotherLayerSelectsTheBlockAcrossLayers)
{
    // The focused layer is 1 with its modifier octave at 48..59: those keys are not selectable there.
    auto selectable = [] (int layer, int key) { return ! (layer == 1 && key >= 48 && key < 60); };

    const ex::SelectionAnchor anchor { 1, 62 };
    // The block spans keys 57..62, from the click to the anchor, on layers 0 and 1. Layer 1 loses
    // 57..59 to selectable, and layer 2, outside the range, still gets an empty entry.
    const auto block = ex::extendSelectionAcrossLayers (anchor, 0, 57, 3, selectable);
    ASSERT_TRUE (block.has_value());
    EXPECT_EQ (*block, (ex::KeySelection { { 0, { 57, 58, 59, 60, 61, 62 } }, { 1, { 60, 61, 62 } }, { 2, {} } }));

    EXPECT_FALSE (ex::extendSelectionAcrossLayers (anchor, 1, 70, 3, selectable).has_value()) << "the anchor's layer";
    EXPECT_FALSE (ex::extendSelectionAcrossLayers ({}, 0, 70, 3, selectable).has_value()) << "no anchor";
}

TEST (KeySelection, CollectedSelectionIsEveryVisibleBoardPlusTheCallersKeys)
{
    const std::array<std::set<int>, numLayers> boards { std::set<int> { 60 }, std::set<int> {}, std::set<int> { 70, 71 } };
    // The caller's keys join its own layer's board, as 60 and 61 on layer 0. Layers past the
    // visible count are dropped, and an empty layer is left out unless the caller adds keys to it.
    EXPECT_EQ (ex::collectKeySelection (boards, 3, 1, { 48 }),
               (ex::KeySelection { { 0, { 60 } }, { 1, { 48 } }, { 2, { 70, 71 } } }));
    EXPECT_EQ (ex::collectKeySelection (boards, 2, 0, { 61 }), (ex::KeySelection { { 0, { 60, 61 } } }));
    EXPECT_EQ (ex::collectKeySelection (boards, 1, 0, {}), (ex::KeySelection { { 0, { 60 } } }));
}

TEST (KeySelection, TheStripKeyboardStandsForItsLayerWhileItsNoteEditorShows)
{
    using B = ex::LayerBoard;
    struct Case
    {
        int layer;
        ex::LayerBoards boards;
        B expected;
    };
    // For layer 2, clearing the first flag falls back to ownMain, and clearing the second flag too
    // gives layer0Main. Layer 3 gets layer0Main even with every flag set.
    const Case cases[] = {
        { 2, { true, true, true }, B::strip },      { 2, { false, true, true }, B::ownMain },
        { 2, { false, false, true }, B::layer0Main }, { 0, { false, true, true }, B::layer0Main },
        { 0, { true, false, true }, B::strip },     { 1, { false, false, false }, B::none },
        { 3, { true, true, true }, B::layer0Main },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layer);
        EXPECT_EQ (ex::keyboardChoiceForLayer (c.layer, c.boards), c.expected);
    }
}

TEST (KeySelection, DragLegendCentresOverTheKeyAndStaysInsideTheLayout)
{
    struct Case
    {
        const char* name;
        ex::LegendPlacement placement;
        juce::Rectangle<int> expected;
    };
    // Worked first case: the key's centre 110 plus origin 10, minus half the 60 width, gives x 90;
    // the top is 200 plus 84 of the key's 100 height. At the right edge, 1170 is pulled back to
    // 1200 - 60. In the last case the top of 284 would put the bottom at 308, past 489 - 240 =
    // 249, so the legend moves up to 225.
    const Case cases[] = {
        { "centred, top at 84 % of the key", { { 100.0f, 0.0f, 20.0f, 100.0f }, { 10, 200 }, 60, 24, 1200, 489, 120, 3 },
          { 10 + 110 - 30, 284, 60, 24 } },
        { "pushed left at the right edge", { { 1180.0f, 0.0f, 20.0f, 100.0f }, { 10, 200 }, 60, 24, 1200, 489, 120, 3 },
          { 1140, 284, 60, 24 } },
        { "pushed right at the left edge", { { 0.0f, 0.0f, 20.0f, 100.0f }, { 0, 200 }, 60, 24, 1200, 489, 120, 3 },
          { 0, 284, 60, 24 } },
        { "one visible layer: within the shorter layout", { { 100.0f, 0.0f, 20.0f, 100.0f }, { 10, 200 }, 60, 24, 1200, 489, 120, 1 },
          { 90, 489 - 240 - 24, 60, 24 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ex::dragLegendBounds (c.placement), c.expected);
    }
}
