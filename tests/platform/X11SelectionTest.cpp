#include "platform/X11Selection.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>

#include <poll.h>

// Our selection's text served in chunks to readers on a connection of the test's own, on the display, with
// the order of what reaches the server set by a grab of it: no timing decides the outcome.
namespace
{
using vexillo::platform::X11Selection;

constexpr int waitLimitMs = 10000; // ends a reader that waits for nothing; no duration is asserted

Window reusedId = None;
XID giveReusedId (Display*) { return reusedId; }

// A window with the id of one of ours that was destroyed: what a new program gets when it takes the place of
// one that ended (the server hands it the same range of ids).
Window createWindowWithId (Display* display, Window id)
{
    auto* connection = reinterpret_cast<_XPrivDisplay> (display);
    const auto allocate = connection->resource_alloc;
    reusedId = id;
    connection->resource_alloc = giveReusedId;
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    connection->resource_alloc = allocate;
    return window;
}

bool waitReadable (int descriptor)
{
    pollfd wanted { descriptor, POLLIN, 0 };
    return poll (&wanted, 1, waitLimitMs) == 1;
}

struct X11SelectionWindow : public testing::Test
{
    Display* reader = nullptr;
    std::unique_ptr<X11Selection> selection;
    Atom clipboard = None, utf8 = None, incr = None, property = None;

    void SetUp() override
    {
        reader = XOpenDisplay (nullptr);
        selection = X11Selection::open();
        if (reader == nullptr || selection == nullptr)
            GTEST_SKIP() << "no display";
        clipboard = XInternAtom (reader, "CLIPBOARD", False);
        utf8 = XInternAtom (reader, "UTF8_STRING", False);
        incr = XInternAtom (reader, "INCR", False);
        property = XInternAtom (reader, "VEXILLO_TEST_READ", False);
    }

    void TearDown() override
    {
        selection.reset();
        if (reader != nullptr)
            XCloseDisplay (reader);
    }

    // Waits for an event of the reader's that matches, while our side answers whatever reaches it.
    bool waitForEvent (XEvent& event, const std::function<bool (const XEvent&)>& matches)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds (waitLimitMs))
        {
            selection->dispatchPending();
            while (XPending (reader) > 0)
            {
                XNextEvent (reader, &event);
                if (matches (event))
                    return true;
            }
            pollfd both[] = { { ConnectionNumber (reader), POLLIN, 0 }, { selection->connectionNumber(), POLLIN, 0 } };
            poll (both, 2, 50);
        }
        return false;
    }

    // Reads the property whole and deletes it (the go-ahead for the next chunk).
    std::string take (Window window, Atom* type = nullptr)
    {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string bytes;
        if (XGetWindowProperty (reader, window, property, 0, 0x1fffffff, True, AnyPropertyType, &actualType, &format,
                                &items, &after, &data)
                == Success
            && data != nullptr)
        {
            if (format == 8)
                bytes.assign (reinterpret_cast<const char*> (data), items);
            XFree (data);
        }
        if (type != nullptr)
            *type = actualType;
        XFlush (reader);
        return bytes;
    }

    // What a reader whose request has been sent reads on window: the whole text, or what came before it
    // waited in vain.
    std::string readIncrementally (Window window)
    {
        XEvent event;
        if (! waitForEvent (event, [&] (const XEvent& e)
                            { return e.type == SelectionNotify && e.xselection.requestor == window; }))
            return "(no answer)";
        if (event.xselection.property == None)
            return "(refused)";
        Atom type = None;
        take (window, &type);
        if (type != incr)
            return "(not INCR)";
        std::string text;
        for (;;)
        {
            if (! waitForEvent (event, [&] (const XEvent& e)
                                { return e.type == PropertyNotify && e.xproperty.window == window
                                         && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue; }))
                return text + "(waited in vain)";
            const auto chunk = take (window);
            if (chunk.empty())
                return text;
            text += chunk;
        }
    }
};
} // namespace

// A reader asks for our large text and its window is gone before our answer reaches the server: our
// requests on it fail. The next program takes the window id and asks on the same property before our side
// has dispatched that failure. It reads the whole text, at once: it does not wait for the failed write.
TEST_F (X11SelectionWindow, ANewReaderOnTheWindowIdAndPropertyOfOneGoneBeforeOurAnswerReadsTheWholeText)
{
    std::string bytes (2 * selection->chunkBytes() + 1000, ' ');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char) ('a' + i % 26);
    ASSERT_TRUE (selection->own (std::make_shared<const std::string_view> (bytes)));
    // PRIMARY given up: reading it is then a question to the server that handles no event on our side.
    XSetSelectionOwner (reader, XA_PRIMARY, None, CurrentTime);
    XSync (reader, False);
    ASSERT_TRUE (waitReadable (selection->connectionNumber()));
    selection->dispatchPending();

    const auto root = DefaultRootWindow (reader);
    const auto gone = XCreateSimpleWindow (reader, root, 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection (reader, clipboard, utf8, property, gone, CurrentTime);
    XDestroyWindow (reader, gone);
    // The grab holds our answer at the server until the reader's window is gone.
    XGrabServer (reader);
    XSync (reader, False);
    ASSERT_TRUE (waitReadable (selection->connectionNumber()));
    selection->dispatchPending();
    XUngrabServer (reader);
    XSync (reader, False);
    // Our next question's answer comes after the server handled our answer: its failures are read now, not
    // yet dispatched.
    EXPECT_EQ (selection->read (X11Selection::Which::primary, 1, waitLimitMs, waitLimitMs).outcome,
               X11Selection::Outcome::noOwner);

    const auto next = createWindowWithId (reader, gone);
    XSelectInput (reader, next, PropertyChangeMask);
    XConvertSelection (reader, clipboard, utf8, property, next, CurrentTime);
    XSync (reader, False);
    const auto got = readIncrementally (next);
    EXPECT_EQ (got.size(), bytes.size()) << got.substr (got.size() > 40 ? got.size() - 40 : 0);
    EXPECT_TRUE (got == bytes);
    XDestroyWindow (reader, next);
    XSync (reader, False);
}
