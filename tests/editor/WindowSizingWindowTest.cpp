// The window grown from one layer to three by real clicks on "add_keyboard", low on a 1920 x 1080 screen (its
// top at y 560, as a musician's window may stand) at 1x and at 2x: in a window like the standalone app's
// (JUCE's title bar and border around the editor), which moves up until all of it is on the screen, and on
// its own as a host shows it, which keeps its place. At 2x the screen (960 x 540 desktop pixels) is too
// short for two or three layers at the design's minimum width: the window is as large as the screen's
// height holds, all of it on the screen. Then the same screen under a desktop whose panel takes its top:
// the window fits the work area the desktop publishes, less the margin, and a drag on its corner grows it
// no further. The test display is taller, so each test starts a screen of that size for itself (a nested
// Xvfb) and runs its own case again there, in a child process.

#include "editor/PluginEditor.h"
#include "editor/WindowSizing.h"
#include "support/EngineProbe.h"
#include "support/ImageDifference.h"
#include "plugin/PluginProcessor.h"
#include "support/OwnXServer.h"
#include "support/StartedChild.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include "support/Hover.h"
#include "support/XTestInput.h"
#include "support/TestPaths.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace
{
using vexillo::test::hover;
using vexillo::test::runFor;
using vexillo::test::saveSnapshot;
using vexillo::test::waitFor;

constexpr int screenWidth = 1920, screenHeight = 1080;
constexpr int windowTop = 560; // in screen pixels
constexpr const char* scaleVariable = "VEXILLO_SHORT_SCREEN_SCALE";
constexpr const char* workAreaVariable = "VEXILLO_WORK_AREA_SCREEN";
constexpr int designWidth = 1200, minimumWidth = 900;

double aspectOfLayers (int layers) { return 1200.0 / (1049.0 - 286.0 * (3 - layers)); }

// Starts a program with the given environment (ours when none is given); the pid, or -1.
pid_t spawn (const std::vector<std::string>& words, const posix_spawn_file_actions_t* actions,
             const std::vector<std::string>* environment = nullptr)
{
    std::vector<char*> argv, envp;
    for (const auto& w : words)
        argv.push_back (const_cast<char*> (w.c_str()));
    argv.push_back (nullptr);
    if (environment != nullptr)
        for (const auto& e : *environment)
            envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);
    pid_t pid = -1;
    return posix_spawn (&pid, argv[0], actions, nullptr, argv.data(), environment != nullptr ? envp.data() : environ) == 0
               ? pid
               : -1;
}

// Clicks "add_keyboard" once and waits for the layer to show. At 2x a desktop pixel is two screen pixels.
void addKeyboardByClicking (PluginEditor& editor, PluginProcessor& processor, vexillo::test::XTestInput& input, int scale)
{
    const int wanted = processor.getVisibleLayers() + 1;
    auto* element = editor.getRenderer()->findElement ("add_keyboard");
    ASSERT_NE (element, nullptr);
    const auto target = element->localPointToGlobal (element->getLocalBounds().getCentre()) * scale;
    ASSERT_TRUE (hover (input, *element, target.translated (-30, -10), target));
    input.click();
    ASSERT_TRUE (waitFor ([&] { return processor.getVisibleLayers() == wanted && editor.getVisibleKeyboardCount() == wanted; }));
}

// For the pictures: waits until the screen shows the editor's top bar and controls as the editor paints
// them now (after a fit, the X server may still show the paint at the earlier size). The pictures are for
// people to look at, so a wait that runs out only leaves the picture as the screen has it.
void waitUntilTheScreenShowsTheEditor (PluginEditor& editor, const vexillo::test::XTestInput& input, int scale)
{
    const juce::Rectangle<int> top { 0, 0, editor.getWidth(), std::min (editor.getHeight(), 160) };
    waitFor ([&] {
        const auto shown = input.capture (editor.localAreaToGlobal (top) * scale);
        const auto painted = editor.createComponentSnapshot (top, true, (float) scale);
        if (! shown.isValid() || shown.getBounds() != painted.getBounds())
            return false;
        const auto pixels = shown.getWidth() * shown.getHeight();
        return vexillo::test::compare (shown, painted, 40).pixelsOver < pixels / 100;
    });
}

// The case itself, on the 1920 x 1080 screen the parent started.
void growLowOnTheShortScreen (int scale)
{
    vexillo::test::XTestInput input;
    ASSERT_TRUE (input.isAvailable (screenWidth, screenHeight)) << input.unavailableReason (screenWidth, screenHeight);
    juce::Desktop::getInstance().setGlobalScaleFactor ((float) scale);
    vexillo::test::TempDocuments documents;
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_EQ (area, juce::Rectangle<int> (0, 0, screenWidth / scale, screenHeight / scale));

    for (const bool standalone : { true, false })
    {
        SCOPED_TRACE (standalone ? "standalone" : "host");
        const juce::String name = juce::String (standalone ? "standalone" : "host") + "@" + juce::String (scale) + "x";
        PluginProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        processor.setVisibleLayerCount (1);
        PluginEditor editor (processor);

        // As the standalone app holds its editor: a title bar with its buttons, a border to resize by.
        std::unique_ptr<juce::DocumentWindow> frame;
        juce::Component* window = &editor;
        if (standalone)
        {
            frame = std::make_unique<juce::DocumentWindow> ("Vexillo", juce::Colours::darkgrey,
                                                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
            frame->setContentNonOwned (&editor, true);
            frame->setResizable (true, false);
            window = frame.get();
        }
        // One layer fits low on the screen; two or three do not fit below its top.
        const int top = std::min (windowTop / scale, area.getBottom() - window->getHeight());
        window->setTopLeftPosition (std::max (0, std::min (40, area.getRight() - window->getWidth())), top);
        if (! standalone)
            window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        window->toFront (true);
        // Once the editor is on the desktop its window's frame is known and the editor fits to it.
        ASSERT_TRUE (waitFor ([&] { return editor.isShowing() && area.contains (window->getScreenBounds()); }))
            << "one layer starts whole on the screen";
        const auto before = window->getScreenBounds();

        for (int layers = 2; layers <= 3; ++layers)
        {
            SCOPED_TRACE (layers);
            addKeyboardByClicking (editor, processor, input, scale);
            ASSERT_TRUE (waitFor ([&] { return std::abs ((double) editor.getWidth() / editor.getHeight() - aspectOfLayers (layers)) < 0.003; }));

            const auto after = window->getScreenBounds();
            const int frameHeight = window->getHeight() - editor.getHeight();
            // What the editor leaves free of the screen's height: the margin, which holds the title bar.
            const int aroundHeight = std::max (screenMarginHeight, frameHeight);
            EXPECT_GE (editor.getWidth(), editor.getBoundsConstrainer().getMinimumWidth()) << "a corner drag does not snap";
            EXPECT_LE (editor.getBoundsConstrainer().getMinimumHeight() + frameHeight, area.getHeight())
                << "nor grow the window past the screen's bottom";
            const int designHeight = (int) std::lround (designWidth / aspectOfLayers (layers));
            const int minimumHeight = (int) std::lround (minimumWidth / aspectOfLayers (layers));
            if (designHeight + aroundHeight <= area.getHeight())
            {
                EXPECT_EQ (editor.getWidth(), designWidth) << "the screen holds the whole design: it is not cut";
            }
            else if (minimumHeight + aroundHeight <= area.getHeight())
            {
                EXPECT_LT (editor.getWidth(), designWidth);
                EXPECT_GE (editor.getWidth(), minimumWidth) << "never narrower than the design's minimum when the screen holds it";
                EXPECT_GE (editor.getHeight() + aroundHeight, area.getHeight() - 1) << "as large as the screen holds";
            }
            else
            {
                EXPECT_LT (editor.getWidth(), minimumWidth) << "too short a screen for the minimum: the height wins";
                EXPECT_GE (editor.getHeight() + aroundHeight, area.getHeight() - 1) << "as large as the screen holds";
            }
            EXPECT_LE (editor.getHeight() + aroundHeight, area.getHeight()) << "never taller than the screen less the margin";
            EXPECT_LE (editor.getBoundsConstrainer().getMaximumHeight() + aroundHeight, area.getHeight())
                << "nor can a corner drag make it taller";
            if (standalone)
            {
                EXPECT_TRUE (area.contains (after)) << "all of the app's window, the modifier track at its bottom too, is on the screen";
                EXPECT_EQ (after.getX(), before.getX()) << "it moved up, not sideways";
            }
            else
            {
                EXPECT_EQ (after.getTopLeft(), before.getTopLeft()) << "a host's window is the host's to move";
            }
            EXPECT_EQ (processor.getWindowWidth(), 0) << "the fitted size is not the musician's choice";

            waitUntilTheScreenShowsTheEditor (editor, input, scale);
            saveSnapshot (input.capture ({ 0, 0, screenWidth, screenHeight }).rescaled (screenWidth / 2, screenHeight / 2),
                          "short-screen-" + name + "-" + juce::String (layers) + "-layers.png");
        }
        saveSnapshot (input.capture ((window->getScreenBounds() * scale).getIntersection ({ 0, 0, screenWidth, screenHeight })),
                      "short-screen-" + name + "-window.png");
        window->removeFromDesktop();
    }
}

// What the desktop publishes on the root window, as a window manager with a panel does: two desktops, the
// second the current one, whose work area leaves the panel's 40 px at the top and a 30 px dock at the
// bottom free; the first desktop's is the whole screen, so reading the wrong entry shows.
constexpr int panelHeight = 40, dockHeight = 30;
const juce::Rectangle<int> workArea { 0, panelHeight, screenWidth, screenHeight - panelHeight - dockHeight };

void publishWorkArea()
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto root = DefaultRootWindow (display);
    const long areas[] = { 0, 0, screenWidth, screenHeight, workArea.getX(), workArea.getY(), workArea.getWidth(), workArea.getHeight() };
    const long current = 1;
    XChangeProperty (display, root, XInternAtom (display, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (areas), 8);
    XChangeProperty (display, root, XInternAtom (display, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                     PropModeReplace, reinterpret_cast<const unsigned char*> (&current), 1);
    XSync (display, False);
    XCloseDisplay (display);
}

// Drags the editor's resize corner by `by` screen pixels with the real pointer, and waits until the
// editor has taken the size the drag asks for, in which `arrived` says it is.
void dragCorner (PluginEditor& editor, vexillo::test::XTestInput& input, juce::Point<int> by,
                 const std::function<bool()>& arrived)
{
    const auto corner = editor.localPointToGlobal (juce::Point<int> (editor.getWidth() - 5, editor.getHeight() - 5));
    input.glide (corner.translated (-20, -20), corner);
    ASSERT_TRUE (waitFor ([&] {
        auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        return dynamic_cast<juce::ResizableCornerComponent*> (under) != nullptr;
    })) << "the pointer is over the corner";
    input.button (1, true);
    input.glide (corner, corner + by, 10);
    const bool done = waitFor (arrived);
    input.button (1, false);
    runFor (50);
    ASSERT_TRUE (done) << "the editor is " << editor.getWidth() << " x " << editor.getHeight();
}

// The standalone app's window with three layers, low on the screen (its top at y 560): it moves up into the
// work area, as large as the work area's height less the margin holds; a drag of its corner up and left
// shrinks it, and one far to the right grows it back to that size and no further.
void fitToTheWorkArea()
{
    vexillo::test::XTestInput input;
    ASSERT_TRUE (input.isAvailable (screenWidth, screenHeight)) << input.unavailableReason (screenWidth, screenHeight);
    publishWorkArea();
    vexillo::test::TempDocuments documents;
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.setVisibleLayerCount (3);
    PluginEditor editor (processor);

    juce::DocumentWindow window ("Vexillo", juce::Colours::darkgrey,
                                 juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
    window.setContentNonOwned (&editor, true);
    window.setResizable (true, false);
    window.setTopLeftPosition (360, windowTop);
    window.setVisible (true);
    window.toFront (true);

    // The room: the work area's height less the margin; the width the nearest at the layers' aspect.
    const int fittedHeight = workArea.getHeight() - screenMarginHeight;
    const int fittedWidth = (int) std::lround (fittedHeight * aspectOfLayers (3));
    ASSERT_TRUE (waitFor ([&] { return editor.isShowing() && editor.getHeight() == fittedHeight && window.getY() < windowTop; }))
        << "the editor is " << editor.getWidth() << " x " << editor.getHeight() << ", the window's top at " << window.getY();
    EXPECT_EQ (editor.getWidth(), fittedWidth);
    EXPECT_TRUE (workArea.contains (window.getScreenBounds())) << "the window, title bar too, is off the panel and the dock";
    runFor (100); // for the picture: the X server shows what the window painted
    saveSnapshot (input.capture ({ 0, 0, screenWidth, screenHeight }).rescaled (screenWidth / 2, screenHeight / 2),
                  "work-area-fitted.png");

    const int narrowed = fittedWidth - 150;
    // Up and left: a drag only left asks for a narrower window of the same height, which the aspect
    // turns back into the same width.
    dragCorner (editor, input, { -150, -150 }, [&] { return editor.getWidth() == narrowed; });
    EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), aspectOfLayers (3), 0.003) << "the height followed";

    dragCorner (editor, input, { 400, 0 }, [&] { return editor.getWidth() >= fittedWidth; });
    runFor (100); // any drag steps still on their way
    EXPECT_EQ (editor.getWidth(), fittedWidth) << "grown back to what the work area holds, and no further";
    EXPECT_EQ (editor.getHeight(), fittedHeight);
    EXPECT_TRUE (workArea.contains (window.getScreenBounds())) << "its corner still above the dock";
    runFor (100);
    saveSnapshot (input.capture ({ 0, 0, screenWidth, screenHeight }).rescaled (screenWidth / 2, screenHeight / 2),
                  "work-area-dragged.png");
    window.removeFromDesktop();
}

// Runs this test again in a child process on a screen of its own, 1920 x 1080 (a nested Xvfb), with the
// variable set to the value. The child's output goes to the log named.
void runOnOwnScreen (const juce::File& xvfb, const char* variable, const std::string& value, const juce::String& logName)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const auto filter = std::string ("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    vexillo::test::OwnXServer screen (xvfb, screenWidth, screenHeight);
    ASSERT_GE (screen.displayNumber(), 0) << "Xvfb did not start";

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            environment.emplace_back (*e);
    environment.push_back ("DISPLAY=:" + std::to_string (screen.displayNumber()));
    environment.push_back (std::string (variable) + "=" + value);

    const auto log = juce::File (testPaths::artefactsDir).getChildFile (logName);
    log.getParentDirectory().createDirectory();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    vexillo::test::StartedChild run (spawn ({ self, filter }, &actions, &environment));
    posix_spawn_file_actions_destroy (&actions);
    ASSERT_TRUE (run.isLive());
    constexpr int runLimitMs = 180000; // ends a hang; the run takes seconds
    ASSERT_TRUE (run.waitFor (runLimitMs)) << "the run on the screen of its own did not end";
    EXPECT_TRUE (run.exitedCleanly()) << log.loadFileAsString();
}
} // namespace

TEST (WindowSizingWindow, LayersAddedLowOnAShortScreenKeepTheWindowWholeAndUsable)
{
    if (const char* scale = std::getenv (scaleVariable))
        return growLowOnTheShortScreen (std::atoi (scale));

    const auto server = vexillo::test::findXvfb();
    if (! server.existsAsFile())
        GTEST_SKIP() << "no Xvfb to start a 1920 x 1080 screen with (the test packages install it)";

    for (const int scale : { 1, 2 })
    {
        SCOPED_TRACE (std::to_string (scale) + "x");
        runOnOwnScreen (server, scaleVariable, std::to_string (scale), "short-screen-" + juce::String (scale) + "x.log");
    }
}

TEST (WindowSizingWindow, StandaloneFitsTheDesktopsWorkAreaAndACornerDragStaysInIt)
{
    if (std::getenv (workAreaVariable) != nullptr)
        return fitToTheWorkArea();

    const auto server = vexillo::test::findXvfb();
    if (! server.existsAsFile())
        GTEST_SKIP() << "no Xvfb to start a 1920 x 1080 screen with (the test packages install it)";
    runOnOwnScreen (server, workAreaVariable, "1", "work-area.log");
}
