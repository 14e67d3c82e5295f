#include "platform/X11Selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>

#include <poll.h>

namespace vexillo::platform
{
namespace
{
// The bytes of one chunk of an incremental transfer: one ChangeProperty request holds at most the server's
// request size (4-byte units) less its header.
size_t chunkBytesOf (Display* display)
{
    const long requestBytes = XMaxRequestSize (display) * 4;
    return (size_t) std::clamp (requestBytes - 1024L, 4096L, 256L * 1024L);
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// STRING is Latin-1: each byte is the code point of the same number.
std::string latin1ToUtf8 (const std::string& latin1)
{
    std::string utf8;
    utf8.reserve (latin1.size());
    for (const unsigned char c : latin1)
    {
        if (c < 0x80)
        {
            utf8.push_back ((char) c);
        }
        else
        {
            utf8.push_back ((char) (0xc0 | (c >> 6)));
            utf8.push_back ((char) (0x80 | (c & 0x3f)));
        }
    }
    return utf8;
}

struct EventMatch
{
    Window window;
    int type;
    Atom property; // PropertyNotify only: the property and the state wanted
    int state;
};

Bool matchesEvent (Display*, XEvent* event, XPointer argument)
{
    const auto& match = *reinterpret_cast<const EventMatch*> (argument);
    if (event->type != match.type || event->xany.window != match.window)
        return False;
    if (match.type == PropertyNotify)
        return event->xproperty.atom == match.property && event->xproperty.state == match.state ? True : False;
    return True;
}

Bool isEventOf (Display*, XEvent* event, XPointer argument)
{
    const auto window = *reinterpret_cast<const Window*> (argument);
    return (event->type == SelectionNotify || event->type == PropertyNotify) && event->xany.window == window ? True
                                                                                                          : False;
}
} // namespace

struct X11Selection::Connection
{
    explicit Connection (Display* d)
        : display (d),
          clipboard (XInternAtom (d, "CLIPBOARD", False)),
          utf8String (XInternAtom (d, "UTF8_STRING", False)),
          targets (XInternAtom (d, "TARGETS", False)),
          incr (XInternAtom (d, "INCR", False)),
          property (XInternAtom (d, "VEXILLO_CLIPBOARD", False))
    {
    }

    ~Connection() { XCloseDisplay (display); }

    Atom selectionAtom (Which which) const { return which == Which::clipboard ? clipboard : XA_PRIMARY; }
    bool isText (Atom type) const { return type == utf8String || type == XA_STRING; }

    // Waits for an event that matches, until deadlineMs (steady clock); false when none came in time.
    bool waitFor (XEvent& event, EventMatch match, long long deadlineMs)
    {
        for (;;)
        {
            if (XCheckIfEvent (display, &event, matchesEvent, reinterpret_cast<XPointer> (&match)))
                return true;
            const long long remaining = deadlineMs - nowMs();
            if (remaining <= 0)
                return false;
            pollfd descriptor { ConnectionNumber (display), POLLIN, 0 };
            poll (&descriptor, 1, (int) std::min<long long> (remaining, 1000));
        }
    }

    // Removes the queued events of the window that a read waits for.
    void dropQueuedEventsOf (Window window)
    {
        XEvent event;
        while (XCheckIfEvent (display, &event, isEventOf, reinterpret_cast<XPointer> (&window)))
        {
        }
    }

    struct PropertyHead
    {
        bool exists = false;
        Atom type = None;
        int format = 0;
        unsigned long bytes = 0; // the whole value, in bytes
    };

    PropertyHead headOf (Window window) const
    {
        PropertyHead head;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                &after, &data)
            != Success)
            return head;
        if (data != nullptr)
            XFree (data);
        head.exists = type != None;
        head.type = type;
        head.format = format;
        head.bytes = after;
        return head;
    }

    // Reads the whole property and deletes it (which tells an incremental sender to go on).
    bool take (Window window, std::string& into) const
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in 32-bit units; one request can return the largest property the server holds.
        if (XGetWindowProperty (display, window, property, 0, 0x1fffffff, True, AnyPropertyType, &type, &format,
                                &items, &after, &data)
            != Success)
            return false;
        if (data != nullptr)
        {
            if (format == 8)
                into.append (reinterpret_cast<const char*> (data), items);
            XFree (data);
        }
        return type != None && format == 8;
    }

    Display* display;
    Atom clipboard, utf8String, targets, incr, property;
};

// Xlib reports the errors of every connection through one handler for the whole process: JUCE's, which
// ignores them, or Xlib's default, which ends the process. While we use our connection, a handler of ours
// takes that connection's errors, so that a request on the window of a reader that has gone (BadWindow)
// ends the reader's transfer at once; the errors of other connections go on to the handler before ours.
// Xlib calls it while it reads the connection, so it only records. Message thread; calls nest.
class X11Selection::ErrorTrap
{
public:
    explicit ErrorTrap (X11Selection& s)
    {
        if (depth++ == 0)
        {
            selection = &s;
            previous = XSetErrorHandler (&ErrorTrap::handle);
        }
    }

    ~ErrorTrap()
    {
        if (--depth == 0)
        {
            XSetErrorHandler (previous);
            selection = nullptr;
        }
    }

    ErrorTrap (const ErrorTrap&) = delete;
    ErrorTrap& operator= (const ErrorTrap&) = delete;

private:
    static int handle (Display* display, XErrorEvent* error)
    {
        if (selection != nullptr && display == selection->connection->display)
        {
            if (error->error_code == BadWindow)
                selection->failedRequests.push_back ({ error->resourceid, error->serial });
            return 0;
        }
        return previous != nullptr ? previous (display, error) : 0;
    }

    static inline int depth = 0;
    static inline X11Selection* selection = nullptr;
    static inline XErrorHandler previous = nullptr;
};

std::unique_ptr<X11Selection> X11Selection::open()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    return std::unique_ptr<X11Selection> (new X11Selection (std::make_unique<Connection> (display)));
}

X11Selection::X11Selection (std::unique_ptr<Connection> c)
    : connection (std::move (c)), chunk (chunkBytesOf (connection->display)), transfers (chunk)
{
    const ErrorTrap trap (*this);
    auto* d = connection->display;
    // Never mapped. The owner needs no events selected: requests and the loss of a selection always come.
    XSetWindowAttributes attributes {};
    attributes.event_mask = NoEventMask;
    owner = XCreateWindow (d, DefaultRootWindow (d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
    makeReaderWindow();
}

X11Selection::~X11Selection()
{
    const ErrorTrap trap (*this);
    auto* d = connection->display;
    XDestroyWindow (d, owner);
    XDestroyWindow (d, reader);
    XSync (d, False);
}

void X11Selection::makeReaderWindow()
{
    auto* d = connection->display;
    if (reader != 0)
        XDestroyWindow (d, reader);
    // Property changes on it tell an incremental read that the next chunk arrived.
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    reader = XCreateWindow (d, DefaultRootWindow (d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
}

int X11Selection::connectionNumber() const noexcept { return ConnectionNumber (connection->display); }

unsigned long X11Selection::ownerOf (Which which)
{
    const ErrorTrap trap (*this);
    const auto window = XGetSelectionOwner (connection->display, connection->selectionAtom (which));
    // The round trip may have queued requests and go-aheads of readers: answered now, or they would wait
    // for the next event to come.
    dispatchPending();
    return window;
}

X11Selection::Read X11Selection::read (Which which, size_t maxBytes, int stepWaitMs, int totalWaitMs)
{
    const ErrorTrap trap (*this);
    auto& c = *connection;
    auto* d = c.display;
    const Atom selection = c.selectionAtom (which);
    Read result;
    if (XGetSelectionOwner (d, selection) == None)
        return result;

    const long long start = nowMs();
    const auto deadline = [&] { return std::min (nowMs() + stepWaitMs, start + totalWaitMs); };
    // A read that stopped halfway leaves an owner that may still write to the reader: a fresh window
    // keeps its chunks out of the next read.
    bool abandoned = false;
    const auto finish = [&] (Outcome outcome) -> Read
    {
        result.outcome = outcome;
        if (abandoned)
            makeReaderWindow();
        else
            XDeleteProperty (d, reader, c.property);
        // Requests for our text and readers' go-aheads that came while this waited are queued, not
        // signalled on the descriptor again.
        dispatchPending();
        return result;
    };

    XSync (d, False);
    c.dropQueuedEventsOf (reader);

    for (const Atom target : { c.utf8String, (Atom) XA_STRING })
    {
        XDeleteProperty (d, reader, c.property);
        XConvertSelection (d, selection, target, c.property, reader, CurrentTime);
        XFlush (d);

        XEvent event;
        if (! c.waitFor (event, { reader, SelectionNotify, None, 0 }, deadline()))
        {
            abandoned = true;
            return finish (Outcome::noAnswer);
        }
        if (event.xselection.property == None)
            continue; // not offered in this form
        // The property's own change events came before the answer; chunks come only after the delete below.
        c.dropQueuedEventsOf (reader);

        const auto head = c.headOf (reader);
        if (! head.exists)
            continue;

        if (head.type == c.incr)
        {
            // An incremental transfer: the property holds a lower bound of the size; deleting it asks for
            // the first chunk, deleting each chunk for the next, until an empty one ends it.
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            unsigned long size = 0;
            if (XGetWindowProperty (d, reader, c.property, 0, 1, True, AnyPropertyType, &type, &format, &items, &after,
                                    &data)
                    == Success
                && data != nullptr)
            {
                if (format == 32 && items == 1)
                    size = (unsigned long) *reinterpret_cast<const long*> (data);
                XFree (data);
            }
            XFlush (d);
            if (size > maxBytes)
            {
                result.offeredBytes = size;
                abandoned = true;
                return finish (Outcome::tooLarge);
            }

            std::string bytes;
            Atom chunkType = None;
            for (;;)
            {
                if (! c.waitFor (event, { reader, PropertyNotify, c.property, PropertyNewValue }, deadline()))
                {
                    abandoned = true;
                    return finish (Outcome::noAnswer);
                }
                const auto part = c.headOf (reader);
                if (! part.exists)
                    continue; // a change we already read
                if (part.bytes == 0)
                    break; // the empty chunk: the end
                if (bytes.size() + part.bytes > maxBytes)
                {
                    result.offeredBytes = bytes.size() + part.bytes;
                    abandoned = true;
                    return finish (Outcome::tooLarge);
                }
                if (! c.isText (part.type))
                {
                    abandoned = true;
                    return finish (Outcome::notText);
                }
                chunkType = part.type;
                if (! c.take (reader, bytes))
                {
                    abandoned = true;
                    return finish (Outcome::notText);
                }
                XFlush (d);
            }
            result.bytes = chunkType == XA_STRING ? latin1ToUtf8 (bytes) : std::move (bytes);
            return finish (Outcome::text);
        }

        // Some owners answer any request with the one form they hold (xclip with an image): that is no text.
        if (head.format != 8 || ! c.isText (head.type))
            continue;
        if (head.bytes > maxBytes)
        {
            result.offeredBytes = head.bytes;
            return finish (Outcome::tooLarge);
        }
        std::string bytes;
        if (! c.take (reader, bytes))
            continue;
        result.bytes = head.type == XA_STRING ? latin1ToUtf8 (bytes) : std::move (bytes);
        return finish (Outcome::text);
    }
    return finish (Outcome::notText);
}

bool X11Selection::own (std::shared_ptr<const std::string_view> utf8)
{
    const ErrorTrap trap (*this);
    auto* d = connection->display;
    // A loss of an earlier ownership still queued must not end this one.
    XSync (d, False);
    dispatchPending();

    text = std::move (utf8);
    XSetSelectionOwner (d, connection->clipboard, owner, CurrentTime);
    XSetSelectionOwner (d, XA_PRIMARY, owner, CurrentTime);
    ownsClipboard = XGetSelectionOwner (d, connection->clipboard) == owner;
    ownsPrimary = XGetSelectionOwner (d, XA_PRIMARY) == owner;
    if (! ownsClipboard && ! ownsPrimary)
        text.reset();
    // The round trips may have queued events of transfers still running (as ownerOf).
    dispatchPending();
    return ownsClipboard;
}

void X11Selection::dispatchPending()
{
    const ErrorTrap trap (*this);
    auto* d = connection->display;
    // XPending sends what is buffered, reads what has arrived and counts the queue; it alone ends the
    // loop. Xlib also reads the connection when it flushes (XFlush) or waits to write, moving events off
    // the descriptor into its queue, so a dispatch that ended with a flush could leave a reader's go-ahead
    // in the queue with nothing to signal it until some other event arrived: that reader waited.
    for (;;)
    {
        while (XPending (d) > 0)
        {
            XEvent event;
            XNextEvent (d, &event);
            // The errors read so far (before this event or with it) end the transfers they concern before
            // the event is handled: a request from a new reader with the window id and the property of one
            // that went before our answer would otherwise take over our writes that failed on it.
            settleTransfers();
            handleEvent (&event);
        }
        transfers.dropStale (nowMs());
        settleTransfers();
        if (XPending (d) == 0)
            return;
    }
}

void X11Selection::handleEvent (void* xEvent)
{
    auto& event = *static_cast<XEvent*> (xEvent);
    switch (event.type)
    {
        case SelectionRequest:
            if (event.xselectionrequest.owner == owner)
                answerRequest (&event.xselectionrequest);
            break;
        case SelectionClear:
            if (event.xselectionclear.window == owner)
            {
                if (event.xselectionclear.selection == connection->clipboard)
                    ownsClipboard = false;
                else if (event.xselectionclear.selection == XA_PRIMARY)
                    ownsPrimary = false;
                if (! ownsClipboard && ! ownsPrimary)
                    text.reset(); // transfers in progress keep their own reference
            }
            break;
        case PropertyNotify:
            if (event.xproperty.window != reader)
                propertyChanged (event.xproperty.window, event.xproperty.atom, event.xproperty.state == PropertyDelete);
            break;
        case DestroyNotify:
            // A reader's window we watch went, with its program or not: its transfers end.
            transfers.windowGone (event.xdestroywindow.window);
            break;
        default:
            break;
    }
}

void X11Selection::settleTransfers()
{
    for (const auto& failed : failedRequests)
        transfers.windowGone (failed.window, failed.serial);
    failedRequests.clear();
    for (const auto window : transfers.takeReleased())
        XSelectInput (connection->display, window, NoEventMask);
}

void X11Selection::answerRequest (const void* selectionRequestEvent)
{
    const auto& request = *static_cast<const XSelectionRequestEvent*> (selectionRequestEvent);
    auto& c = *connection;
    auto* d = c.display;

    XSelectionEvent reply {};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = None; // refused
    reply.time = request.time;

    // Clients older than the current conventions name no property: the target's name serves as one.
    const Atom property = request.property != None ? request.property : request.target;
    const bool ours = text != nullptr
                      && ((request.selection == c.clipboard && ownsClipboard)
                          || (request.selection == XA_PRIMARY && ownsPrimary));
    const bool incremental = ours && (request.target == c.utf8String || request.target == XA_STRING)
                             && text->size() > chunk;
    if (incremental)
    {
        // Too large for one request: the requestor learns the size and reads chunk by chunk, each written
        // when it has deleted the one before. Its window's property changes tell when, and its
        // destruction ends the transfer; both are watched before anything is written.
        const auto serial = NextRequest (d);
        XSelectInput (d, request.requestor, PropertyChangeMask | StructureNotifyMask);
        const long size = (long) text->size();
        XChangeProperty (d, request.requestor, property, c.incr, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&size), 1);
        transfers.start (request.requestor, property, request.target, text, serial, nowMs());
        reply.property = property;
    }
    else
    {
        // A request answered whole ends any transfer of the pair: its reader asked anew.
        transfers.answeredWhole (request.requestor, property);
        if (ours && request.target == c.targets)
        {
            const Atom offered[] = { c.targets, c.utf8String, XA_STRING };
            XChangeProperty (d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (offered), 3);
            reply.property = property;
        }
        else if (ours && (request.target == c.utf8String || request.target == XA_STRING))
        {
            // The text is UTF-8 in both forms, as JUCE gives it; clip XML is ASCII.
            XChangeProperty (d, request.requestor, property, request.target, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (text->data()), (int) text->size());
            reply.property = property;
        }
    }

    XSendEvent (d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*> (&reply));
}

void X11Selection::propertyChanged (unsigned long window, unsigned long property, bool deleted)
{
    const auto next = transfers.changed (window, property, deleted, nowMs());
    if (! next.has_value())
        return;
    XChangeProperty (connection->display, window, property, next->type, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (next->data), (int) next->bytes);
}
} // namespace vexillo::platform
