#pragma once

// The X11 side of the system clipboard: a connection to the display of our own with two hidden windows,
// one that asks other programs for the CLIPBOARD (or PRIMARY) selection's text and one that owns the
// selections when we put a large text there and answers other programs' requests for it. Both directions
// take the incremental transfer (INCR) that X uses for texts larger than one request, which JUCE's
// clipboard does neither way. Kept apart from JUCE's headers, whose names the Xlib macros would clash
// with. Message thread only (reads block it for at most the wait given).
#include "platform/SelectionTransfers.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexillo::platform
{
class X11Selection
{
public:
    enum class Which
    {
        clipboard,
        primary
    };

    enum class Outcome
    {
        text,      // bytes holds the text, UTF-8
        noOwner,   // nobody holds the selection
        tooLarge,  // the owner offered more than the limit; reading stopped there
        noAnswer,  // the owner did not answer, or stopped sending, within the wait
        notText    // the owner offers no text (an image, a file list) or refused the request
    };

    struct Read
    {
        Outcome outcome = Outcome::noOwner;
        std::string bytes;
        size_t offeredBytes = 0; // what the owner announced or sent, when the text was too large
    };

    // Opens the connection; nullptr without a display.
    static std::unique_ptr<X11Selection> open();
    ~X11Selection();

    X11Selection (const X11Selection&) = delete;
    X11Selection& operator= (const X11Selection&) = delete;

    // The connection's file descriptor: readable when requests for our text or other events arrive.
    int connectionNumber() const noexcept;

    // The window that holds the selection now, 0 for none (asked of the server).
    unsigned long ownerOf (Which which);
    // The hidden window that owns the selections for us.
    unsigned long ownerWindow() const noexcept { return owner; }

    // Asks the selection's owner for its text, UTF8_STRING first, then STRING (Latin-1, returned as
    // UTF-8), reading an incremental transfer chunk by chunk. Waits at most stepWaitMs for each answer and
    // each chunk, and at most totalWaitMs in all. More than maxBytes stops the reading. The selection must
    // not be ours (we would wait on ourselves): the caller answers that case from what it put there.
    Read read (Which which, size_t maxBytes, int stepWaitMs, int totalWaitMs);

    // Makes us the owner of CLIPBOARD and PRIMARY with this UTF-8 text; false when the server gave the
    // ownership to nobody (another program took it at the same moment). The bytes stay where the caller
    // keeps them (the pointer's owner keeps them alive and unchanged): a copy of megabytes costs more than
    // the rest of the way to the clipboard.
    bool own (std::shared_ptr<const std::string_view> utf8);
    const std::string_view* ownedText() const noexcept { return text.get(); }

    // Handles every event that arrived: other programs' requests for our text (a text larger than one
    // request goes to them in chunks, each when they have read the one before; a reader that goes away
    // ends its transfer), a selection taken from us. Call it whenever the connection's descriptor is
    // readable. The calls above that wait for the server handle the events that arrived meanwhile
    // themselves: those no longer make the descriptor readable.
    void dispatchPending();

    // The size of one chunk of an incremental transfer, and the largest text given in one piece.
    size_t chunkBytes() const noexcept { return chunk; }

private:
    struct Connection;
    class ErrorTrap;
    // A request of ours that failed on a window that no longer exists (BadWindow).
    struct FailedRequest
    {
        unsigned long window = 0;
        unsigned long serial = 0;
    };

    explicit X11Selection (std::unique_ptr<Connection>);
    void makeReaderWindow();
    void handleEvent (void* xEvent);
    void answerRequest (const void* selectionRequestEvent);
    void propertyChanged (unsigned long window, unsigned long property, bool deleted);
    void settleTransfers();

    std::unique_ptr<Connection> connection;
    unsigned long owner = 0;
    unsigned long reader = 0;
    size_t chunk = 0;
    std::shared_ptr<const std::string_view> text;
    bool ownsClipboard = false, ownsPrimary = false;
    SelectionTransfers transfers;
    std::vector<FailedRequest> failedRequests; // filled by the error trap, read by settleTransfers
};
} // namespace vexillo::platform
