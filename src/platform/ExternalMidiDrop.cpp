#include "platform/ExternalMidiDrop.h"

namespace ExternalMidiDrop
{
bool Registration::install (WindowHandle newWindow, juce::Component& editor)
{
    uninstall();
    if (newWindow == nullptr)
        return false;

    target = std::make_unique<Target> (editor);
    window = newWindow;
    return true;
}

void Registration::uninstall() noexcept
{
    target.reset();
    window = nullptr;
}

WindowHandle windowOf (juce::Component& editor)
{
    if (auto* peer = editor.getPeer())
        return peer->getNativeHandle();
    return nullptr;
}
} // namespace ExternalMidiDrop
