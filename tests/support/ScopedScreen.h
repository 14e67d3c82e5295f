#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::test
{
// For as long as it lives, JUCE's displays are one screen of the given size (desktop pixels, scale 1), so
// a window that sizes itself to its screen does so the same way whatever display the test runs on. The
// screen stands, in physical pixels, beyond any X screen (whose coordinates end at 32767), so no work area
// the test display's desktop publishes reaches it: all of it is usable. For tests whose windows stay off
// the desktop (no peer maps a point through it). Message thread.
class ScopedScreen
{
public:
    explicit ScopedScreen (juce::Rectangle<int> area)
        : displays (const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays())),
          saved (displays.displays)
    {
        juce::Displays::Display screen {};
        screen.isMain = true;
        screen.totalArea = area;
        screen.userArea = area;
        screen.topLeftPhysical = { 1 << 16, 1 << 16 };
        screen.scale = 1.0;
        screen.dpi = 96.0;
        displays.displays = { screen };
    }

    ~ScopedScreen() { displays.displays = saved; }

    ScopedScreen (const ScopedScreen&) = delete;
    ScopedScreen& operator= (const ScopedScreen&) = delete;

private:
    juce::Displays& displays;
    juce::Array<juce::Displays::Display> saved;
};
} // namespace vexillo::test
