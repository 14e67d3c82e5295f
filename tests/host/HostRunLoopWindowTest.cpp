// The built Vexillo.vst3 hosted in this process through the bare VST3 interfaces, with a run loop of the
// test's own that calls the plug-in only when one of its descriptors is readable, as a Linux host's run
// loop does. The plug-in reads X events when its X connection is reported readable; some of its message
// queue's callbacks (the desktop's pointer query, the repaint's completion check) also read that socket,
// and what they read waits in Xlib's queue, where no readable descriptor announces it. Here a key drag's
// press, moves and release are read that way, and the drag must land without any further X traffic.

#include "editor/PluginEditor.h"
#include "host/ServedHost.h"
#include "plugin/PluginProcessor.h"
#include "support/ClipEvents.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"
#include "support/TestPaths.h"
#include "support/XTestInput.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
constexpr int clipKey = 72;
constexpr int landingKey = 74; // a plain drag moves the clip here, transposed by 2
constexpr int runLoopLimitMs = 15000; // only a failing run waits this long
constexpr int pollStepMs = 20;
const juce::Point<int> windowOrigin { 20, 20 };

bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b) { return std::memcmp (a, b, sizeof (Steinberg::TUID)) == 0; }

// The VST3 interfaces are COM-style: released through release(), never deleted through a base pointer,
// so they have no virtual destructors by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The plug-in's bytes, written and read as a host keeps them.
class MemoryStream final : public Steinberg::IBStream
{
public:
    explicit MemoryStream (juce::MemoryBlock initial = {}) : bytes (std::move (initial)) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        if (sameIid (queried, Steinberg::IBStream_iid) || sameIid (queried, Steinberg::FUnknown_iid))
        {
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Owned by the test, which outlives every use the plug-in makes of it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto n = (Steinberg::int32) std::clamp<Steinberg::int64> ((Steinberg::int64) bytes.getSize() - position, 0, numBytes);
        if (n > 0)
            bytes.copyTo (buffer, (int) position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        if ((size_t) position + (size_t) numBytes > bytes.getSize())
            bytes.setSize ((size_t) position + (size_t) numBytes);
        bytes.copyFrom (buffer, (int) position, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (Steinberg::int64) bytes.getSize() : 0;
        if (base + pos < 0)
            return Steinberg::kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;
        *pos = position;
        return Steinberg::kResultOk;
    }

    const juce::MemoryBlock& data() const noexcept { return bytes; }

private:
    juce::MemoryBlock bytes;
    Steinberg::int64 position = 0;
};

// The plug-in window's frame and the host's run loop. It only keeps the handlers the plug-in registers;
// the test decides when to call them (see HostRunLoopWindow's loops).
class FrameAndRunLoop final : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop
{
public:
    struct Registration
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        if (sameIid (queried, Steinberg::IPlugFrame_iid) || sameIid (queried, Steinberg::FUnknown_iid))
            *obj = static_cast<Steinberg::IPlugFrame*> (this);
        else if (sameIid (queried, Steinberg::Linux::IRunLoop_iid))
            *obj = static_cast<Steinberg::Linux::IRunLoop*> (this);
        else
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        return Steinberg::kResultOk;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override
    {
        return view != nullptr && newSize != nullptr ? view->onSize (newSize) : Steinberg::kInvalidArgument;
    }

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                         Steinberg::Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return Steinberg::kInvalidArgument;
        registrations.push_back ({ handler, fd });
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        registrations.erase (std::remove_if (registrations.begin(), registrations.end(),
                                             [handler] (const Registration& r) { return r.handler == handler; }),
                             registrations.end());
        return Steinberg::kResultTrue;
    }

    // The wrapper under test registers none; a host that offers timers would call them from this loop too.
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override { return Steinberg::kNotImplemented; }

    // Calls the handlers of fd (a copy of the list: a callback may change the registrations).
    void dispatch (int fd)
    {
        const auto now = registrations;
        for (const auto& r : now)
            if (r.fd == fd)
                r.handler->onFDIsSet (fd);
    }

    std::vector<Registration> registrations;
};

#pragma GCC diagnostic pop

bool isReadable (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, timeoutMs) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// A descriptor connected to an X server: a socket whose peer has an address (the plug-in's message queue
// is a socket pair, whose peer has none).
bool isXConnection (int fd)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof (peer);
    if (::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) != 0)
        return false;
    return peer.ss_family != AF_UNIX || length > sizeof (sa_family_t);
}

// The project's own editor, offscreen over the same state: where the keys of the hosted window are.
struct KeyMirror
{
    explicit KeyMirror (const juce::MemoryBlock& chunk) : harness (48000.0, 480)
    {
        harness.processor().setStateInformation (chunk.getData(), (int) chunk.getSize());
        harness.runBlocks (2);
        editor = std::make_unique<PluginEditor> (harness.processor());
    }
    ~KeyMirror() { editor.reset(); }

    // Low on a white key, centred on a black one, in the window's coordinates.
    juce::Point<int> key (int note)
    {
        auto& keyboard = *editor->getLayerKeyboard (0);
        const auto* r = keyboard.findKey (note);
        return editor->getLocalPoint (&keyboard, r->bounds.getCentre().translated (0.0f, r->isBlack ? 0.0f : r->bounds.getHeight() / 4))
            .roundToInt();
    }

    vexillo::test::EngineHarness harness;
    std::unique_ptr<PluginEditor> editor;
};

struct HostRunLoopWindow : public testing::Test
{
    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();

    vexillo::test::TempDocuments documents; // the plug-in's settings file goes here, not to the user's
    Display* display = nullptr;             // the test's own connection: the host's window and XTest
    ::Window hostWindow = 0;
    void* module = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    Steinberg::IPlugView* view = nullptr;
    bool attached = false;
    FrameAndRunLoop frame;

    void SetUp() override
    {
        if (*testPaths::bundlePath == 0)
            GTEST_SKIP() << "configured without the VST3 test host, which builds the bundle";
        const auto library = juce::File (testPaths::bundlePath).getChildFile ("Contents/x86_64-linux/Vexillo.so");
        if (! library.existsAsFile())
            GTEST_SKIP() << "build the bundle first: " << library.getFullPathName();
        vexillo::test::XTestInput input;
        if (! input.isAvailable())
            GTEST_SKIP() << input.unavailableReason();
        display = vexillo::test::openDisplayWaiting();
        ASSERT_NE (display, nullptr);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);

        module = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        auto entry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
        ASSERT_TRUE (entry != nullptr && getFactory != nullptr) << "the bundle's entry points";
        ASSERT_TRUE (entry (module));
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        if (display != nullptr)
        {
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XSync (display, False);
        }
        if (view != nullptr)
        {
            if (attached)
                view->removed();
            view->setFrame (nullptr);
            view->release();
        }
        if (controllerPoint != nullptr && componentPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }
        for (auto* point : { controllerPoint, componentPoint })
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
        if (module != nullptr)
            if (auto exit = reinterpret_cast<ModuleExit> (dlsym (module, "ModuleExit")))
                exit();
        if (hostWindow != 0)
            XDestroyWindow (display, hostWindow);
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // The processor and its controller, connected to each other directly, as one process hosts them.
    void createInstance()
    {
        Steinberg::PClassInfo info {};
        for (Steinberg::int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
            if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, reinterpret_cast<void**> (&component));
        ASSERT_NE (component, nullptr) << "the factory's processor";
        ASSERT_EQ (component->initialize (nullptr), Steinberg::kResultOk);

        Steinberg::TUID controllerId {};
        ASSERT_EQ (component->getControllerClassId (controllerId), Steinberg::kResultOk);
        factory->createInstance (controllerId, Steinberg::Vst::IEditController_iid, reinterpret_cast<void**> (&controller));
        ASSERT_NE (controller, nullptr) << "the factory's controller";
        ASSERT_EQ (controller->initialize (nullptr), Steinberg::kResultOk);

        component->queryInterface (Steinberg::Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Steinberg::Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerPoint));
        ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    vexillo::test::SavedState state()
    {
        MemoryStream stream;
        if (component->getState (&stream) != Steinberg::kResultOk)
            return {};
        return vexillo::test::SavedState::fromChunk (stream.data());
    }

    // The plug-in's window embedded in a top-level window of the test's, at windowOrigin on the screen.
    void openWindow (juce::Rectangle<int> expectedSize)
    {
        view = controller->createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultTrue);
        Steinberg::ViewRect size {};
        ASSERT_EQ (view->getSize (&size), Steinberg::kResultOk);
        EXPECT_EQ (size.getWidth(), expectedSize.getWidth());
        EXPECT_EQ (size.getHeight(), expectedSize.getHeight());

        XSetWindowAttributes attributes {};
        attributes.override_redirect = True; // placed where asked, whether or not a window manager runs
        hostWindow = XCreateWindow (display, DefaultRootWindow (display), windowOrigin.x, windowOrigin.y,
                                    (unsigned) size.getWidth(), (unsigned) size.getHeight(), 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised (display, hostWindow);
        XSync (display, False);

        ASSERT_EQ (view->setFrame (&frame), Steinberg::kResultOk);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (hostWindow), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultOk);
        attached = true;
    }

    // The plug-in's own window in the host's, once the X server shows it.
    bool pluginWindowIsViewable()
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        bool viewable = false;
        if (XQueryTree (display, hostWindow, &root, &parent, &children, &count) != 0)
        {
            for (unsigned i = 0; i < count; ++i)
            {
                XWindowAttributes a {};
                viewable = viewable || (XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable);
            }
            XFree (children);
        }
        return viewable;
    }

    std::vector<int> registeredFds() const
    {
        std::vector<int> fds;
        for (const auto& r : frame.registrations)
            if (std::find (fds.begin(), fds.end(), r.fd) == fds.end())
                fds.push_back (r.fd);
        return fds;
    }

    // One turn of the host's run loop: waits up to a step for any descriptor to be readable and calls the
    // handler of each readable one. Returns the descriptors it reported.
    std::vector<int> runOnce()
    {
        const auto fds = registeredFds();
        std::vector<pollfd> polled;
        for (const auto fd : fds)
            polled.push_back ({ fd, POLLIN, 0 });
        std::vector<int> ready;
        if (::poll (polled.data(), (nfds_t) polled.size(), pollStepMs) > 0)
            for (const auto& p : polled)
                if ((p.revents & (POLLIN | POLLHUP)) != 0)
                    ready.push_back (p.fd);
        for (const auto fd : ready)
            frame.dispatch (fd);
        return ready;
    }

    // Runs the loop until the condition holds or the limit passes; the reports of a descriptor are counted.
    bool runUntil (const std::function<bool()>& condition, int countedFd = -1, int* reports = nullptr)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() - start > (juce::uint32) runLoopLimitMs)
                return false;
            for (const auto fd : runOnce())
                if (fd == countedFd && reports != nullptr)
                    ++*reports;
        }
        return true;
    }
};

// A key drag whose press, moves and release the plug-in's message queue reads off the X connection (its
// pointer query or its repaint's check, while the host runs that queue's callback) lands at once: it does
// not wait in Xlib's queue for the X connection to be reported readable again. Each event is handled in
// the callback that read it, so this holds on a busy machine as on a quiet one.
TEST_F (HostRunLoopWindow, EventsXlibReadAheadAreHandledWithoutMoreXTraffic)
{
    juce::MemoryBlock chunk;
    {
        vexillo::test::EngineHarness maker (48000.0, 480);
        KeySequence clip;
        clip.events = { vexillo::test::on (60, 0.0), vexillo::test::off (60, 250.0) };
        clip.updateNoteStats();
        maker.processor().setKeySequences ({ { clipKey, clip } }, {}, 0, false);
        maker.processor().getStateInformation (chunk);
    }
    KeyMirror mirror (chunk);

    createInstance();
    if (HasFatalFailure())
        return;
    MemoryStream stored (chunk);
    ASSERT_EQ (component->setState (&stored), Steinberg::kResultOk);
    ASSERT_EQ (state().strikes (clipKey), std::vector<int> { 60 }) << "the hosted instance holds the clip";

    openWindow (mirror.editor->getLocalBounds());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE (runUntil ([this] { return pluginWindowIsViewable(); })) << "the plug-in's window shows";

    std::vector<int> xFds, queueFds;
    for (const auto fd : registeredFds())
        (isXConnection (fd) ? xFds : queueFds).push_back (fd);
    ASSERT_EQ (xFds.size(), 1u) << "the plug-in registers its one X connection";
    ASSERT_FALSE (queueFds.empty()) << "the plug-in registers its message queue";
    const int xFd = xFds.front();

    // The drag, performed by the X server before the host calls the plug-in again: its events wait in the
    // socket of the plug-in's X connection.
    const auto from = windowOrigin + mirror.key (clipKey), to = windowOrigin + mirror.key (landingKey);
    constexpr int dragSteps = 4;
    XTestFakeMotionEvent (display, -1, from.x, from.y, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    for (int i = 1; i <= dragSteps; ++i)
    {
        const auto step = from + (to - from) * i / dragSteps;
        XTestFakeMotionEvent (display, -1, step.x, step.y, CurrentTime);
    }
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
    ASSERT_TRUE (isReadable (xFd, runLoopLimitMs)) << "the X server sent the plug-in the drag";

    // The host calls the message queue's handler alone, as when the drag came in while that callback ran,
    // until one of its callbacks has read the X connection dry.
    int queueCallbacks = 0;
    bool readByTheQueue = false;
    const auto start = juce::Time::getMillisecondCounter();
    while (! readByTheQueue && juce::Time::getMillisecondCounter() - start < (juce::uint32) runLoopLimitMs)
    {
        for (const auto fd : queueFds)
            if (isReadable (fd, pollStepMs))
            {
                frame.dispatch (fd);
                ++queueCallbacks;
            }
        readByTheQueue = ! isReadable (xFd, 0);
    }
    ASSERT_TRUE (readByTheQueue) << "none of " << queueCallbacks << " message queue callbacks read the X connection";

    // From here the host runs as any host does. The drag must have landed before the X connection is
    // reported readable again: nothing else would deliver events that Xlib holds.
    int xReports = 0;
    const auto landed = [this] { return state().strikes (landingKey) == std::vector<int> { 62 }; };
    const bool landedInTime = runUntil (landed, xFd, &xReports);
    EXPECT_TRUE (landedInTime) << "the clip moved to key " << landingKey << " within " << runLoopLimitMs << " ms";
    EXPECT_EQ (xReports, 0) << "the drag waited in Xlib's queue for " << xReports
                            << " reports of the X connection being readable (other X traffic)";
    EXPECT_EQ (state().clip (clipKey), nullptr) << "the clip left key " << clipKey;
}
} // namespace
