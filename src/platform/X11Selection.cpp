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
// A transfer to another program that has not read a chunk for this long is given up: the program
// ended, or stopped reading.
constexpr long long staleTransferMs = 10000;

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

std::unique_ptr<X11Selection> X11Selection::open()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    return std::unique_ptr<X11Selection> (new X11Selection (std::make_unique<Connection> (display)));
}

X11Selection::X11Selection (std::unique_ptr<Connection> c) : connection (std::move (c))
{
    auto* d = connection->display;
    // Never mapped. The owner needs no events selected: requests and the loss of a selection always come.
    XSetWindowAttributes attributes {};
    attributes.event_mask = NoEventMask;
    owner = XCreateWindow (d, DefaultRootWindow (d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
    makeReaderWindow();

    // One ChangeProperty request holds at most the server's request size (4-byte units) less its header.
    const long requestBytes = XMaxRequestSize (d) * 4;
    chunk = (size_t) std::clamp (requestBytes - 1024L, 4096L, 256L * 1024L);
}

X11Selection::~X11Selection()
{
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

unsigned long X11Selection::ownerOf (Which which) const
{
    return XGetSelectionOwner (connection->display, connection->selectionAtom (which));
}

X11Selection::Read X11Selection::read (Which which, size_t maxBytes, int stepWaitMs, int totalWaitMs)
{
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
        XFlush (d);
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

bool X11Selection::own (std::string utf8)
{
    auto* d = connection->display;
    // A loss of an earlier ownership still queued must not end this one.
    XSync (d, False);
    dispatchPending();

    text = std::make_shared<const std::string> (std::move (utf8));
    XSetSelectionOwner (d, connection->clipboard, owner, CurrentTime);
    XSetSelectionOwner (d, XA_PRIMARY, owner, CurrentTime);
    ownsClipboard = XGetSelectionOwner (d, connection->clipboard) == owner;
    ownsPrimary = XGetSelectionOwner (d, XA_PRIMARY) == owner;
    if (! ownsClipboard && ! ownsPrimary)
        text.reset();
    XFlush (d);
    return ownsClipboard;
}

void X11Selection::dispatchPending()
{
    auto* d = connection->display;
    while (XPending (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);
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
                if (event.xproperty.state == PropertyDelete && event.xproperty.window != reader)
                    continueTransfer (event.xproperty.window, event.xproperty.atom);
                break;
            default:
                break;
        }
    }
    dropStaleTransfers();
    XFlush (d);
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
        if (text->size() <= chunk)
        {
            XChangeProperty (d, request.requestor, property, request.target, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (text->data()), (int) text->size());
        }
        else
        {
            // Too large for one request: the requestor learns the size and reads chunk by chunk, each
            // written when it has deleted the one before.
            XSelectInput (d, request.requestor, PropertyChangeMask);
            const long size = (long) text->size();
            XChangeProperty (d, request.requestor, property, c.incr, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (&size), 1);
            transfers.push_back ({ request.requestor, property, request.target, text, 0, nowMs() });
        }
        reply.property = property;
    }

    XSendEvent (d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*> (&reply));
}

void X11Selection::continueTransfer (unsigned long window, unsigned long property)
{
    const auto found = std::find_if (transfers.begin(), transfers.end(), [&] (const Transfer& t)
                                     { return t.requestor == window && t.property == property; });
    if (found == transfers.end())
        return;

    auto& t = *found;
    const size_t count = std::min (chunk, t.text->size() - t.offset);
    XChangeProperty (connection->display, window, property, t.type, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (t.text->data() + t.offset), (int) count);
    t.offset += count;
    t.lastActivityMs = nowMs();
    if (count == 0)
        forgetTransfer ((size_t) (found - transfers.begin())); // the empty chunk ends it
}

void X11Selection::forgetTransfer (size_t index)
{
    const auto window = transfers[index].requestor;
    transfers.erase (transfers.begin() + (std::ptrdiff_t) index);
    const bool more = std::any_of (transfers.begin(), transfers.end(),
                                   [window] (const Transfer& t) { return t.requestor == window; });
    if (! more)
        XSelectInput (connection->display, window, NoEventMask);
}

void X11Selection::dropStaleTransfers()
{
    const auto now = nowMs();
    for (size_t i = transfers.size(); i-- > 0;)
        if (now - transfers[i].lastActivityMs > staleTransferMs)
            forgetTransfer (i);
}
} // namespace vexillo::platform
