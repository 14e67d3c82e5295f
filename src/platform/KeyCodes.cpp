#include "platform/KeyCodes.h"

namespace vexillo::platform
{
namespace
{
// The symbols Shift makes of the digit keys 0..9 on the US layout, which the test display and most
// Linux desktops use for the digit row.
constexpr char shiftedDigits[] = ")!@#$%^&*(";
} // namespace

int normalisedKeyCode (int keyCode) noexcept
{
    if (keyCode >= 'a' && keyCode <= 'z')
        return keyCode - 'a' + 'A';

    for (int digit = 0; digit < 10; ++digit)
        if (keyCode == shiftedDigits[digit])
            return '0' + digit;

    return keyCode;
}

juce::KeyPress normalisedKeyPress (const juce::KeyPress& key)
{
    return { normalisedKeyCode (key.getKeyCode()), key.getModifiers(), key.getTextCharacter() };
}
} // namespace vexillo::platform
