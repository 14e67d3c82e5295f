/*
 * Runs a clipboard request that never blocks, on its own X connection, as a small state machine.
 * takeClipboardWithANewWindow makes a fresh 1x1 window own the clipboard. ask sends the
 * UTF8_STRING conversion into a property on that window. Each step handles only events already
 * queued. An INCR answer moves on to read the first chunk; any other answer ends at done with no
 * chunk counted. Callers check isOpen first, since the other methods use the display unchecked.
 */
#include "ClipboardReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vexillo::bench
{
struct ClipboardReader::State
{
    enum class Stage
    {
        idle,
        asked,
        incremental,
        done
    };

    struct Taken
    {
        Atom type = None;
        size_t bytes = 0;
    };

    // Reads the property whole and deletes it, which asks an incremental sender for the next chunk.
    Taken take()
    {
        Taken taken;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length, counted in 32-bit units, is large enough to read the property in one call,
        // and True deletes it as it is read.
        if (XGetWindowProperty (display, window, property, 0, 0x1fffffff, True, AnyPropertyType, &taken.type, &format,
                                &items, &after, &data)
                == Success
            && data != nullptr)
        {
            // Only 8-bit data counts, where items equal bytes; the 32-bit INCR notice counts 0.
            taken.bytes = format == 8 ? items : 0;
            XFree (data);
        }
        // Sends the delete at once, so the owner sees it without waiting for a later request.
        XFlush (display);
        return taken;
    }

    Display* display = nullptr;
    Window window = None;
    Atom clipboard = None, utf8 = None, incr = None, property = None;
    Stage stage = Stage::idle;
    size_t firstChunk = 0;
};

ClipboardReader::ClipboardReader() : s (std::make_unique<State>())
{
    s->display = XOpenDisplay (nullptr);
    // Without a display the atoms stay None and isOpen reports false.
    if (s->display == nullptr)
        return;
    s->clipboard = XInternAtom (s->display, "CLIPBOARD", False);
    s->utf8 = XInternAtom (s->display, "UTF8_STRING", False);
    s->incr = XInternAtom (s->display, "INCR", False);
    s->property = XInternAtom (s->display, "BENCH_CLIPBOARD", False);
}

ClipboardReader::~ClipboardReader()
{
    if (s->display != nullptr)
        XCloseDisplay (s->display);
}

bool ClipboardReader::isOpen() const noexcept { return s->display != nullptr; }

size_t ClipboardReader::firstChunkBytes() const noexcept { return s->firstChunk; }

void ClipboardReader::takeClipboardWithANewWindow()
{
    auto* d = s->display;
    if (s->window != None)
        XDestroyWindow (d, s->window);
    s->window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput (d, s->window, PropertyChangeMask);
    XSetSelectionOwner (d, s->clipboard, s->window, CurrentTime);
    // The sync lets the ownership change reach the server, and dropping the events it raised
    // leaves step only the answers to the next ask.
    XSync (d, False);
    XEvent event;
    while (XPending (d) > 0)
        XNextEvent (d, &event);
    s->stage = State::Stage::idle;
}

void ClipboardReader::ask()
{
    XConvertSelection (s->display, s->clipboard, s->utf8, s->property, s->window, CurrentTime);
    XFlush (s->display);
    s->stage = State::Stage::asked;
    s->firstChunk = 0;
}

bool ClipboardReader::step()
{
    auto* d = s->display;
    // Stops once done, so calls after that leave later events queued.
    while (s->stage != State::Stage::done && XPending (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);
        if (s->stage == State::Stage::asked && event.type == SelectionNotify)
        {
            // The notice, deleted as it is read, asks for the first chunk.
            const auto notice = s->take();
            s->stage = notice.type == s->incr ? State::Stage::incremental : State::Stage::done;
        }
        else if (s->stage == State::Stage::incremental && event.type == PropertyNotify
                 && event.xproperty.atom == s->property && event.xproperty.state == PropertyNewValue)
        {
            s->firstChunk = s->take().bytes;
            s->stage = State::Stage::done;
        }
    }
    return s->stage == State::Stage::done;
}
} // namespace vexillo::bench
