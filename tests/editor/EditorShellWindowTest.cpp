// The editor window on a real X display: the timer keeps the drop target on the window it has, also when
// the window is re-created, and key chords typed through the X server's test extension reach the
// processor as undo and redo. A snapshot of the opened window is kept as a build artefact.

#include "editor/PluginEditor.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/DesktopCheck.h"
#include "support/XTestInput.h"

#include <X11/keysym.h>

namespace
{
constexpr int settleMs = 150;

using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;
} // namespace

TEST (EditorShellWindow, OnTheDesktopTheTimerServesTheDropTargetAndKeysReachTheProcessor)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    PluginEditor editor (processor);

    editor.setTopLeftPosition (40, 40);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    runFor (settleMs);

    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (waitFor ([&] { return editor.getDropRegistration().window == peer->getNativeHandle(); }));
    ASSERT_NE (editor.getDropRegistration().target, nullptr);
    EXPECT_EQ (&editor.getDropRegistration().target->editor, &editor);

    // The host gives the editor a new window: the next second tick serves that one.
    editor.removeFromDesktop();
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    ASSERT_NE (editor.getPeer(), nullptr);
    ASSERT_TRUE (waitFor ([&] { return editor.getDropRegistration().window == editor.getPeer()->getNativeHandle(); }));

    const auto shot = editor.createComponentSnapshot (editor.getLocalBounds());
    saveSnapshot (shot, "editor-shell-1200x477.png");
    EXPECT_EQ (shot.getWidth(), 1200);
    EXPECT_EQ (shot.getHeight(), 477);

    vexillo::test::XTestInput input;
    if (! input.isAvailable())
        GTEST_SKIP() << input.unavailableReason();
    // Without a window manager the X server sends keys to the window under the pointer.
    const auto centre = editor.localPointToGlobal (editor.getLocalBounds().getCentre());
    input.glide (centre.translated (-40, -20), centre);
    ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getMousePosition() == centre; }));
    editor.toFront (true);
    editor.grabKeyboardFocus();
    ASSERT_TRUE (waitFor ([&] { return editor.hasKeyboardFocus (true); }));

    input.chord ({ XK_Control_L }, XK_z);
    EXPECT_TRUE (waitFor ([&] { return probe (processor).pending().historyCommand == -1; }));
    input.chord ({ XK_Control_L, XK_Shift_L }, XK_z);
    EXPECT_TRUE (waitFor ([&] { return probe (processor).pending().historyCommand == 1; }));
    processor.requestHistoryCommand (0);
    input.chord ({ XK_Control_L }, XK_y);
    EXPECT_TRUE (waitFor ([&] { return probe (processor).pending().historyCommand == 1; }));
}
