/*
 * Tests the pieces behind a drop from another program. A Registration tracks which window its drop
 * target is installed on. Physical pointer positions map to logical ones over a list of displays.
 * A target converts a drop position into its editor window's coordinates, which the Window suite
 * checks on a real display.
 */
#include "platform/ExternalMidiDrop.h"
#include "support/DesktopCheck.h"

#include <gtest/gtest.h>


TEST (ExternalMidiDrop, RegistrationFollowsTheWindow)
{
    juce::Component editor;
    ExternalMidiDrop::Registration r;
    EXPECT_EQ (r.target, nullptr);
    EXPECT_FALSE (r.needsInstall (nullptr)) << "no window and nothing installed: nothing to do";

    // These are two different non-null handles, and installing on them here needs no real window
    // behind them.
    auto* first = reinterpret_cast<ExternalMidiDrop::WindowHandle> (0x1234);
    auto* second = reinterpret_cast<ExternalMidiDrop::WindowHandle> (0x5678);

    EXPECT_TRUE (r.needsInstall (first));
    ASSERT_TRUE (r.install (first, editor));
    ASSERT_NE (r.target, nullptr);
    EXPECT_EQ (&r.target->editor, &editor);
    EXPECT_EQ (r.window, first);
    EXPECT_FALSE (r.needsInstall (first));

    EXPECT_TRUE (r.needsInstall (second));
    ASSERT_TRUE (r.install (second, editor));
    EXPECT_EQ (r.window, second);

    EXPECT_FALSE (r.install (nullptr, editor)) << "no window: the registration stays empty";
    EXPECT_EQ (r.target, nullptr);
    EXPECT_EQ (r.window, nullptr);

    // Installing again before uninstalling shows that uninstall clears both the target and the
    // window.
    r.install (first, editor);
    r.uninstall();
    EXPECT_EQ (r.target, nullptr);
    EXPECT_EQ (r.window, nullptr);
    r.uninstall(); // twice is harmless
}

TEST (ExternalMidiDrop, ComponentOffTheDesktopHasNoWindow)
{
    juce::Component c;
    EXPECT_EQ (ExternalMidiDrop::windowOf (c), nullptr);
}

TEST (ExternalMidiDrop, PhysicalPointsBecomeLogicalOnTheirDisplay)
{
    // A 4K panel at twice the scale with a plain HD panel to its right.
    const std::vector<ExternalMidiDrop::DisplayArea> displays {
        { { 0, 0, 3840, 2160 }, { 0, 0 }, 2.0 },
        { { 3840, 0, 1920, 1080 }, { 1920, 0 }, 1.0 },
    };
    // Worked example: x 4000 lies on the second display, so x = 1920 + (4000 - 3840) / 1 = 2080,
    // and a global scale of 1.5 then gives 3120 and y 150. On the 4K panel 1000 / 2 = 500, and
    // times 1.5 that is 750. The point -5, -5 lies on no display and is returned as it was.
    const struct
    {
        juce::Point<int> physical;
        double globalScale;
        juce::Point<int> logical;
    } cases[] = {
        { { 1000, 500 }, 1.0, { 500, 250 } },   { { 1001, 501 }, 1.0, { 500, 250 } }, // truncated
        { { 4000, 100 }, 1.0, { 2080, 100 } },  { { 1000, 500 }, 1.5, { 750, 375 } },
        { { 4000, 100 }, 1.5, { 3120, 150 } },  { { -5, -5 }, 1.0, { -5, -5 } },     // on no display
    };
    for (const auto& c : cases)
        EXPECT_EQ (ExternalMidiDrop::physicalToLogical (c.physical, displays, c.globalScale), c.logical)
            << c.physical.toString() << " at " << c.globalScale;
}

TEST (ExternalMidiDropWindow, DropPositionIsInTheWindowsCoordinates)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    juce::Component editor;
    editor.setBounds (40, 60, 300, 200);
    ExternalMidiDrop::Target target (editor);
    // Without a peer, the position only goes through the desktop-wide conversion, as the next
    // check shows.
    const auto unplaced = target.toPeerPosition ({ 100, 200 });
    EXPECT_EQ (unplaced, ExternalMidiDrop::physicalToLogical ({ 100, 200 }, ExternalMidiDrop::desktopDisplayAreas(),
                                                              juce::Desktop::getInstance().getGlobalScaleFactor()));

    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    ASSERT_NE (editor.getPeer(), nullptr);
    const auto scale = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->scale;
    if (scale != 1.0)
        GTEST_SKIP() << "the display is scaled";
    // Placed at 40, 60, the window turns the point into 100 - 40, 200 - 60.
    EXPECT_EQ (target.toPeerPosition ({ 100, 200 }), juce::Point<int> (60, 140));
}
