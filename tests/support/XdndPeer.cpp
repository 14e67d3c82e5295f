/*
 * A helper process with two modes: a drop target window that logs each XDND message and the files
 * it is given, or a drag source that drops one file onto the XDND-aware window under a point.
 * XdndPeerProcess::start runs the test binary again with --xdnd-peer, the mode, a log path and the
 * mode's arguments, which runXdndPeer reads. The peer reports each step as a line in that log, and
 * the test side reads it back through lines, hasLine and waitForLine. The spawned pid is held in a
 * StartedChild, so a peer still running when its holder goes is killed, and each exit code names
 * where a run stopped.
 */
#include "support/XdndPeer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace vexillo::test
{
namespace
{
// The version announced in XdndAware by the target; the drop mode uses the lower of this and the
// target's version.
constexpr long ourXdndVersion = 5;
constexpr int targetLifetimeMs = 30000;
// Also how long the target waits for its window to be mapped, and how long the drop waits for each
// status.
constexpr int statusWaitMs = 5000;
constexpr int finishWaitMs = 10000;
// The pause between positions, which gives the target time to fetch the data.
constexpr int dataSettleMs = 300;
constexpr int pollMs = 2;

using Clock = std::chrono::steady_clock;

// Interned once per connection; the last two names belong only to this peer: the property the
// dropped data is converted into, and a message that releases a held finish.
struct Atoms
{
    explicit Atoms (Display* d)
    {
        const auto get = [d] (const char* name) { return XInternAtom (d, name, False); };
        aware = get ("XdndAware");
        enter = get ("XdndEnter");
        position = get ("XdndPosition");
        status = get ("XdndStatus");
        leave = get ("XdndLeave");
        drop = get ("XdndDrop");
        finished = get ("XdndFinished");
        selection = get ("XdndSelection");
        actionCopy = get ("XdndActionCopy");
        uriList = get ("text/uri-list");
        dataProperty = get ("VEXILLO_XDND_DATA");
        finishNow = get ("VEXILLO_XDND_FINISH_NOW");
    }

    Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, uriList, dataProperty, finishNow;
};

class Log
{
public:
    // If the file cannot be opened, file stays null and line writes nothing, so the peer still
    // runs but reports nothing.
    explicit Log (const char* path) : file (std::fopen (path, "w")) {}
    ~Log()
    {
        if (file != nullptr)
            std::fclose (file);
    }

    void line (const std::string& text)
    {
        if (file == nullptr)
            return;
        std::fprintf (file, "%s\n", text.c_str());
        // Each line is flushed at once, so a test reading the file while the peer runs sees every
        // line written so far.
        std::fflush (file);
    }

private:
    FILE* file;
};

// Five longs in format 32, the layout of XDND's client messages; with no event mask, XSendEvent
// delivers the event to the client that created the window.
void sendClientMessage (Display* d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent (d, to, False, NoEventMask, &e);
    XFlush (d);
}

// Handles events until done() holds or limitMs passed; false on the time limit.
bool pump (Display* d, int limitMs, const std::function<void (XEvent&)>& handle, const std::function<bool()>& done)
{
    const auto end = Clock::now() + std::chrono::milliseconds (limitMs);
    while (Clock::now() < end)
    {
        // Every queued event is handled before done is asked again; with no done, pump runs for
        // its whole limit and returns false, which serves as a plain pause.
        while (XPending (d) > 0)
        {
            XEvent e;
            XNextEvent (d, &e);
            handle (e);
        }
        if (done && done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
    }
    return done && done();
}

long awareVersion (Display* d, const Atoms& atoms, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = -1;
    // Only one 32-bit item is read, and Xlib hands format 32 items back as longs; a missing or
    // malformed property leaves -1.
    if (XGetWindowProperty (d, w, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && format == 32 && count == 1)
        version = *reinterpret_cast<long*> (data);
    if (data != nullptr)
        XFree (data);
    return version;
}

// The XDND-aware window under a screen point: from the root down through the topmost mapped children.
Window awareWindowAt (Display* d, const Atoms& atoms, int x, int y)
{
    const Window root = DefaultRootWindow (d);
    Window w = root;
    // Each step asks which child of w holds the point given in root coordinates; None ends the
    // walk, and so does the cap of 32 levels. The root itself is never checked.
    for (int depth = 0; depth < 32 && w != None; ++depth)
    {
        if (w != root && awareVersion (d, atoms, w) >= 3)
            return w;
        int cx = 0, cy = 0;
        Window child = None;
        if (! XTranslateCoordinates (d, root, w, x, y, &cx, &cy, &child))
            return None;
        w = child;
    }
    return None;
}

std::string readProperty (Display* d, Window w, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // Up to 1<<20 32-bit units are read, and the property is deleted as it is read; only 8-bit
    // data is kept.
    if (XGetWindowProperty (d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && format == 8)
        text.assign (reinterpret_cast<const char*> (data), count);
    if (data != nullptr)
        XFree (data);
    return text;
}

int runTarget (Display* d, const Atoms& atoms, Log& log, int x, int y, int w, int h, bool holdFinish)
{
    XSetWindowAttributes attributes {};
    // override_redirect keeps the window manager from moving or framing the window, so it sits
    // exactly at x, y.
    attributes.override_redirect = True;
    attributes.background_pixel = 0x304860;
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    const Window window = XCreateWindow (d, DefaultRootWindow (d), x, y, (unsigned) w, (unsigned) h, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                         &attributes);
    const long version = ourXdndVersion;
    XChangeProperty (d, window, atoms.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&version), 1);
    XMapRaised (d, window);
    // Syncing first puts the window on the server before the wait for its MapNotify begins.
    XSync (d, False);

    bool mapped = false, finished = false, holding = false;
    Window source = None;
    const auto finish = [&]
    {
        // data.l[1] = 1 reports the drop as accepted, and l[2] names the copy action.
        sendClientMessage (d, source, atoms.finished, (long) window, 1, (long) atoms.actionCopy, 0, 0);
        finished = true;
    };
    pump (d, statusWaitMs, [&] (XEvent& e) { mapped = mapped || e.type == MapNotify; }, [&] { return mapped; });
    // READY is logged even when no MapNotify came within the wait; the window id it carries is
    // what releaseHeldFinish reads.
    log.line ("READY " + std::to_string (window));

    const auto handle = [&] (XEvent& e) {
        if (e.type == ClientMessage)
        {
            const auto& m = e.xclient;
            if (m.message_type == atoms.enter)
            {
                source = (Window) m.data.l[0];
                log.line ("ENTER");
            }
            else if (m.message_type == atoms.position)
            {
                source = (Window) m.data.l[0];
                // Flags 1|2 accept the drop and ask for a position message on every move; the
                // point arrives packed as x << 16 | y in l[2].
                sendClientMessage (d, source, atoms.status, (long) window, 1 | 2, 0, 0, (long) atoms.actionCopy);
                log.line ("POSITION " + std::to_string (m.data.l[2] >> 16) + " " + std::to_string (m.data.l[2] & 0xffff));
            }
            else if (m.message_type == atoms.leave)
            {
                log.line ("LEAVE");
            }
            else if (m.message_type == atoms.finishNow && holding)
            {
                holding = false;
                finish();
            }
            else if (m.message_type == atoms.drop)
            {
                source = (Window) m.data.l[0];
                log.line ("DROP");
                // Asks for the selection as text/uri-list in dataProperty on the target's own
                // window, stamped with the drop's time from l[2]; the answer arrives as a
                // SelectionNotify.
                XConvertSelection (d, atoms.selection, atoms.uriList, atoms.dataProperty, window, (Time) m.data.l[2]);
                XFlush (d);
            }
        }
        else if (e.type == SelectionNotify && e.xselection.property != None)
        {
            const auto text = readProperty (d, window, e.xselection.property);
            for (const auto& uri : juce::StringArray::fromLines (juce::String::fromUTF8 (text.c_str())))
                if (uri.trim().isNotEmpty())
                    log.line ("FILE " + juce::URL::removeEscapeChars (uri.trim().fromFirstOccurrenceOf ("file://", false, false)).toStdString());
            // A program that takes its time with the file (a host importing it) answers only when told.
            holding = holdFinish;
            if (holding)
                log.line ("HOLDING");
            else
                finish();
        }
    };

    const bool done = pump (d, targetLifetimeMs, handle, [&] { return finished; });
    log.line (done ? "DONE" : "TIMEOUT");
    XDestroyWindow (d, window);
    XSync (d, False);
    // 0 once a finish was sent, 2 when the lifetime ran out first.
    return done ? 0 : 2;
}

int runDrop (Display* d, const Atoms& atoms, Log& log, const std::string& path, int x, int y)
{
    const Window target = awareWindowAt (d, atoms, x, y);
    if (target == None)
    {
        log.line ("NOTARGET");
        // 3: no aware window under the point.
        return 3;
    }
    // -1 from a failed read would make this negative, but awareWindowAt only returns windows
    // announcing 3 or higher.
    const long version = std::min (ourXdndVersion, awareVersion (d, atoms, target));
    log.line ("TARGET " + std::to_string (target) + " version=" + std::to_string (version));

    // An unmapped 1x1 window that owns XdndSelection and stands as the source in every message.
    const Window window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner (d, atoms.selection, window, CurrentTime);
    // The file's URL, ended by the CRLF that text/uri-list uses.
    const std::string uris = juce::URL (juce::File (path)).toString (false).toStdString() + "\r\n";

    bool statusSeen = false, accepted = false, finished = false, finishAccepted = false;
    const auto handle = [&] (XEvent& e) {
        if (e.type == SelectionRequest)
        {
            const auto& r = e.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            // Only text/uri-list is served; a request for any other target gets a reply with
            // property None, a refusal.
            if (r.target == atoms.uriList)
            {
                XChangeProperty (d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (uris.data()), (int) uris.size());
                reply.xselection.property = r.property;
            }
            XSendEvent (d, r.requestor, False, NoEventMask, &reply);
            XFlush (d);
            log.line ("REQUEST");
        }
        else if (e.type == ClientMessage && e.xclient.message_type == atoms.status)
        {
            statusSeen = true;
            // accepted keeps bit 0 of the latest status only.
            accepted = (e.xclient.data.l[1] & 1) != 0;
        }
        else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished)
        {
            finished = true;
            // Before version 5 a finish carries no success flag, so any finish counts as accepted.
            finishAccepted = version < 5 || (e.xclient.data.l[1] & 1) != 0;
        }
    };

    const auto position = [&] (int px, int py) {
        // Cleared before each position, so each wait needs a status sent after that position.
        statusSeen = false;
        sendClientMessage (d, target, atoms.position, (long) window, 0, ((long) px << 16) | (long) py, CurrentTime,
                           (long) atoms.actionCopy);
        return pump (d, statusWaitMs, handle, [&] { return statusSeen; });
    };

    // The version goes in the top byte of l[1] with bit 0 clear, meaning the three type slots list
    // every type; l[2] offers text/uri-list.
    sendClientMessage (d, target, atoms.enter, (long) window, version << 24, (long) atoms.uriList, 0, 0);
    // The target asks for the data after the first position and shows the drag on a later one, as it does
    // while a hand moves the pointer.
    bool ok = position (x, y);
    pump (d, dataSettleMs, handle, {});
    ok = ok && position (x + 1, y);
    pump (d, dataSettleMs, handle, {});
    ok = ok && position (x, y);
    log.line ("STATUS accept=" + std::string (accepted ? "1" : "0"));
    // A missed status or a refusal ends the drag with a leave and exit code 4.
    if (! ok || ! accepted)
    {
        sendClientMessage (d, target, atoms.leave, (long) window, 0, 0, 0, 0);
        log.line ("LEFT");
        return 4;
    }

    // The drop's CurrentTime stamp is the time the target passes on to XConvertSelection.
    sendClientMessage (d, target, atoms.drop, (long) window, 0, CurrentTime, 0, 0);
    pump (d, finishWaitMs, handle, [&] { return finished; });
    log.line (finished ? "FINISHED accepted=" + std::string (finishAccepted ? "1" : "0") : "NOFINISH");
    XDestroyWindow (d, window);
    XSync (d, False);
    // 5 when no finish came within finishWaitMs.
    return finished ? 0 : 5;
}
} // namespace

int runXdndPeer (int argc, char** argv)
{
    // 64 means bad arguments: too few, an unknown mode or the wrong count for the mode.
    if (argc < 4)
        return 64;
    const std::string mode = argv[2];
    Log log (argv[3]);

    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
    {
        log.line ("NODISPLAY");
        return 65;
    }
    const Atoms atoms (d);

    int result = 64;
    // A target takes x, y, width and height (argc 8), plus an optional hold-finish.
    if (mode == "target" && (argc == 8 || (argc == 9 && std::string (argv[8]) == "hold-finish")))
        result = runTarget (d, atoms, log, std::atoi (argv[4]), std::atoi (argv[5]), std::atoi (argv[6]), std::atoi (argv[7]),
                            argc == 9);
    else if (mode == "drop" && argc == 7)
        result = runDrop (d, atoms, log, argv[4], std::atoi (argv[5]), std::atoi (argv[6]));
    XCloseDisplay (d);
    return result;
}

//==================================================================================================

bool XdndPeerProcess::start (const juce::String& mode, const juce::StringArray& arguments)
{
    // createTempFile supplies a unique name; the file is deleted so that it exists only once the
    // peer opens it, and lines stays empty until then.
    log = juce::File::createTempFile (".xdnd-peer.log");
    log.deleteFile();
    juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                "--xdnd-peer", mode, log.getFullPathName() };
    command.addArray (arguments);

    // Its output goes nowhere (it reports through the log); it inherits none of our pipes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child's stdout and stderr are opened onto /dev/null.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // words keeps the strings alive while argv points into them, up to posix_spawn's return.
    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back (word.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, hence the full path; environ hands on this process's
    // environment, DISPLAY included.
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // On a failed spawn the child held before is left as it was.
    if (spawned != 0)
        return false;
    // The move assignment kills and reaps any peer held before.
    child = StartedChild (pid);
    return true;
}

bool XdndPeerProcess::startTarget (juce::Rectangle<int> area, bool holdFinish)
{
    juce::StringArray arguments { juce::String (area.getX()), juce::String (area.getY()), juce::String (area.getWidth()),
                                  juce::String (area.getHeight()) };
    if (holdFinish)
        arguments.add ("hold-finish");
    return start ("target", arguments);
}

bool XdndPeerProcess::releaseHeldFinish()
{
    Window window = None;
    // The last READY line wins, its window id parsed as a number.
    for (const auto& line : lines())
        if (line.startsWith ("READY "))
            window = (Window) line.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();
    // The peer's window is reached through a fresh connection; false before any READY line or
    // without a display.
    Display* d = window != None ? XOpenDisplay (nullptr) : nullptr;
    if (d == nullptr)
        return false;
    // True once the message is sent, whether or not the target was holding.
    sendClientMessage (d, window, XInternAtom (d, "VEXILLO_XDND_FINISH_NOW", False), 0, 0, 0, 0, 0);
    XCloseDisplay (d);
    return true;
}

bool XdndPeerProcess::startDrop (const juce::File& file, juce::Point<int> at)
{
    return start ("drop", { file.getFullPathName(), juce::String (at.x), juce::String (at.y) });
}

juce::StringArray XdndPeerProcess::lines() const
{
    juce::StringArray result;
    if (log.existsAsFile())
        result.addLines (log.loadFileAsString());
    // Empty lines, including a trailing one, are dropped.
    result.removeEmptyStrings();
    return result;
}

bool XdndPeerProcess::hasLine (const juce::String& prefix) const
{
    for (const auto& line : lines())
        if (line.startsWith (prefix))
            return true;
    return false;
}

bool XdndPeerProcess::waitForLine (const juce::String& prefix, int limitMs, const std::function<void()>& onEachWait)
{
    constexpr int stepMs = 20;
    // Waits in 20 ms steps, running the message loop so the window under test handles its XDND
    // events meanwhile; onEachWait lets the test act between steps.
    for (int waited = 0; waited < limitMs; waited += stepMs)
    {
        if (hasLine (prefix))
            return true;
        if (onEachWait)
            onEachWait();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (stepMs);
    }
    return hasLine (prefix);
}

juce::StringArray XdndPeerProcess::droppedFiles() const
{
    juce::StringArray files;
    for (const auto& line : lines())
        if (line.startsWith ("FILE "))
            files.add (line.substring (5));
    return files;
}

XdndPeerProcess::~XdndPeerProcess()
{
    // The peer ends by itself within its own limits; one still running is killed and reaped by its holder.
    child.killAndReap();
    // The log is removed only after the child is gone.
    log.deleteFile();
}
} // namespace vexillo::test
