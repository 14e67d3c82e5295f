/*
 * Supplies the real pointer, read through JUCE's desktop, as one shared instance created on the
 * first call.
 */
#include "platform/PointerState.h"

namespace vexillo::platform
{
namespace
{
class SystemPointerState final : public PointerState
{
public:
    bool isLeftButtonDown() const override { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); }

    // Unlike isLeftButtonDown, which reads the modifiers JUCE last recorded, this asks the window
    // system at the moment of the call.
    bool isAnyButtonDownNow() const override
    {
        return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
    }

    juce::Point<float> screenPosition() const override { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition(); }
};
} // namespace

PointerState& systemPointerState()
{
    static SystemPointerState instance;
    return instance;
}
} // namespace vexillo::platform
