// The window's backing store on a real X display. JUCE's X11 window paints into a shared-memory image
// that it drops after 3 s without a paint; the next paint then makes a fresh one and faults its pages in
// one by one (on the test machine a full paint of three layers waited over 100 ms on that). The editor
// keeps it: a pause of a few seconds leaves the window's shared-memory segments as they were.

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/DesktopCheck.h"
#include "support/TempDocuments.h"
#include "support/XTestInput.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace
{
using vexillo::test::runFor;
using vexillo::test::waitFor;

// The shared-memory segments this process made that are still in use (not marked for removal).
std::set<int> liveSegmentsOfThisProcess()
{
    std::set<int> ids;
    shm_info info {};
    const int highest = shmctl (0, SHM_INFO, reinterpret_cast<shmid_ds*> (&info));
    for (int index = 0; index <= highest; ++index)
    {
        shmid_ds segment {};
        const int id = shmctl (index, SHM_STAT, &segment);
        if (id >= 0 && segment.shm_cpid == getpid() && (segment.shm_perm.mode & SHM_DEST) == 0)
            ids.insert (id);
    }
    return ids;
}

// Longer than the 3 s after which JUCE drops an unused backing image, as a musician's pause is.
constexpr int pauseMs = 4000;

// A see-through pixel in the window's corner that notes when the window has painted it: the window's first
// paint draws all of it into the backing image.
struct PaintSeen final : public juce::Component
{
    PaintSeen()
    {
        setInterceptsMouseClicks (false, false);
        setBounds (0, 0, 1, 1);
    }

    void paint (juce::Graphics&) override { painted = true; }

    bool painted = false;
};
} // namespace

TEST (EditorBackingStoreWindow, APauseKeepsTheWindowsBackingImage)
{
    if (const auto why = vexillo::test::desktopUnavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    PluginEditor editor (processor);
    const auto before = liveSegmentsOfThisProcess();

    PaintSeen paintSeen;
    editor.addAndMakeVisible (paintSeen);
    editor.setTopLeftPosition (40, 40);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    ASSERT_TRUE (waitFor ([&] { return editor.isShowing(); }));
    // The first paint makes the window's image.
    ASSERT_TRUE (waitFor ([&] { return paintSeen.painted; })) << "the window never painted";
    if (liveSegmentsOfThisProcess() == before)
        GTEST_SKIP() << "the window paints without shared memory here (no MIT-SHM on this display)";
    const auto painted = liveSegmentsOfThisProcess();

    runFor (pauseMs);
    EXPECT_EQ (liveSegmentsOfThisProcess(), painted) << "the backing image outlived the pause";
    editor.removeFromDesktop();
}
