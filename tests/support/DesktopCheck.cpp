#include "support/DesktopCheck.h"

#include "support/XTestInput.h" // X11 headers last: their macros clash with JUCE and GoogleTest

namespace vexillo::test
{
juce::String desktopUnavailableReason()
{
    return XTestInput().unavailableReason();
}
} // namespace vexillo::test
