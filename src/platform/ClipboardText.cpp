#include "platform/ClipboardText.h"

#include "platform/X11Selection.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// The hidden window through which JUCE owns the selections when it was given the text (X11 Window id).
extern unsigned long juce_messageWindowHandle;
} // namespace juce

namespace vexillo::platform
{
namespace
{
// Our connection to the display, open from the first use until JUCE shuts down (with the last window of
// a plug-in, or at the app's end). Its descriptor is watched with JUCE's display's, so other programs'
// requests for our text are answered on the message thread, in a host through the host's run loop.
class SelectionPort final : private juce::DeletedAtShutdown
{
public:
    SelectionPort() : selection (X11Selection::open())
    {
        if (selection != nullptr)
            juce::LinuxEventLoop::registerFdCallback (selection->connectionNumber(),
                                                      [this] (int) { selection->dispatchPending(); });
    }

    ~SelectionPort() override
    {
        if (selection != nullptr)
            juce::LinuxEventLoop::unregisterFdCallback (selection->connectionNumber());
        clearSingletonInstance();
    }

    X11Selection* get() const noexcept { return selection.get(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SelectionPort)

private:
    std::unique_ptr<X11Selection> selection;
};

JUCE_IMPLEMENT_SINGLETON (SelectionPort)

ClipboardText limited (juce::String text, size_t maxBytes)
{
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > maxBytes)
        return { {}, ClipboardRefusal::tooLarge, bytes };
    return { std::move (text), ClipboardRefusal::none, 0 };
}
} // namespace

ClipboardText readClipboardText (size_t maxBytes)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* selection = SelectionPort::getInstance()->get();
    if (selection == nullptr)
        return limited (juce::SystemClipboard::getTextFromClipboard(), maxBytes);

    for (const auto which : { X11Selection::Which::clipboard, X11Selection::Which::primary })
    {
        const auto owner = selection->ownerOf (which);
        if (owner == 0)
            continue; // nobody holds it: PRIMARY stands in for an empty CLIPBOARD, as JUCE read it

        // Our own selections are answered on this thread, which a request to them would wait on.
        if (owner == selection->ownerWindow())
        {
            const auto* text = selection->ownedText();
            return text != nullptr ? limited (juce::String::fromUTF8 (text->data(), (int) text->size()), maxBytes)
                                   : ClipboardText {};
        }
        if (owner == juce::juce_messageWindowHandle)
            return limited (juce::SystemClipboard::getTextFromClipboard(), maxBytes);

        auto read = selection->read (which, maxBytes, clipboardStepWaitMs, clipboardTotalWaitMs);
        switch (read.outcome)
        {
            case X11Selection::Outcome::text:
                return { juce::String::fromUTF8 (read.bytes.data(), (int) read.bytes.size()), ClipboardRefusal::none, 0 };
            case X11Selection::Outcome::tooLarge: return { {}, ClipboardRefusal::tooLarge, read.offeredBytes };
            case X11Selection::Outcome::noAnswer: return { {}, ClipboardRefusal::noAnswer, 0 };
            case X11Selection::Outcome::notText: return { {}, ClipboardRefusal::notText, 0 };
            case X11Selection::Outcome::noOwner:
            default: continue; // given up between the two questions
        }
    }
    return {};
}

void writeClipboardText (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* selection = SelectionPort::getInstance()->get();
    // The string holds UTF-8 already: its bytes are given out where they are, kept alive by a copy of the
    // string (which shares them), not copied.
    static_assert (std::is_same_v<juce::String::CharPointerType, juce::CharPointer_UTF8>);
    struct Held
    {
        juce::String string;
        std::string_view bytes;
    };
    auto held = std::make_shared<Held> (Held { text, {} });
    held->bytes = std::string_view (held->string.toRawUTF8());
    // A text that fits one request goes through JUCE, whose own text fields then read it without asking
    // the server (a request to us from this thread would wait on itself) and whose answer every program,
    // incremental or not, can read. A larger one is ours to give out in chunks.
    if (selection == nullptr || held->bytes.size() <= selection->chunkBytes()
        || ! selection->own (std::shared_ptr<const std::string_view> (held, &held->bytes)))
        juce::SystemClipboard::copyTextToClipboard (text);
}

juce::String describeClipboardRefusal (const ClipboardText& read, size_t maxBytes)
{
    switch (read.refusal)
    {
        case ClipboardRefusal::tooLarge:
            return "is larger than " + juce::String ((juce::int64) maxBytes) + " bytes"
                   + (read.offeredBytes > 0 ? " (" + juce::String ((juce::int64) read.offeredBytes) + " offered)"
                                            : juce::String());
        case ClipboardRefusal::noAnswer:
            return "cannot be read: the program holding it did not answer within "
                   + juce::String (clipboardStepWaitMs / 1000.0, 1) + " s";
        case ClipboardRefusal::notText: return "holds no text";
        case ClipboardRefusal::none:
        default: return "was read";
    }
}
} // namespace vexillo::platform
