/*
 * Turns drop positions in physical screen pixels into the editor window's coordinates, using a
 * snapshot of the desktop's displays. It also records which native window the editor's drop target
 * serves, so that a new window from the host can be detected and the target installed again.
 */
#include "platform/ExternalMidiDrop.h"

namespace ExternalMidiDrop
{
juce::Point<int> physicalToLogical (juce::Point<int> physical, const std::vector<DisplayArea>& displays,
                                    double globalScale) noexcept
{
    for (const auto& d : displays)
    {
        // Displays with a zero, negative or NaN scale are skipped, which keeps the division below
        // defined; the first display that holds the point is used.
        if (! d.physicalBounds.contains (physical) || ! (d.scale > 0.0))
            continue;
        const auto axis = [&] (int p, int physicalOrigin, int logicalOrigin) {
            // E.g. a display at physical x 1920, logical x 1280, scale 1.5, global scale 1:
            // physical x 2070 gives 150 / 1.5 = 100, plus 1280, so 1380.
            return (int) ((p - physicalOrigin) * globalScale / d.scale) + (int) (logicalOrigin * globalScale);
        };
        return { axis (physical.x, d.physicalBounds.getX(), d.logicalTopLeft.x),
                 axis (physical.y, d.physicalBounds.getY(), d.logicalTopLeft.y) };
    }
    return physical;
}

std::vector<DisplayArea> desktopDisplayAreas()
{
    std::vector<DisplayArea> areas;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
    {
        // The physical size is the logical area times the display's scale, rounded outwards to
        // whole pixels.
        const auto size = (d.totalArea.toDouble() * d.scale).getSmallestIntegerContainer();
        areas.push_back ({ { d.topLeftPhysical.x, d.topLeftPhysical.y, size.getWidth(), size.getHeight() },
                           d.totalArea.getTopLeft(), d.scale });
    }
    return areas;
}

juce::Point<int> Target::toPeerPosition (juce::Point<int> physicalScreen) const
{
    const auto screen = physicalToLogical (physicalScreen, desktopDisplayAreas(),
                                           (double) juce::Desktop::getInstance().getGlobalScaleFactor());
    if (auto* peer = editor.getPeer())
        return peer->globalToLocal (screen.toFloat()).roundToInt();
    return screen;
}

bool Registration::install (WindowHandle newWindow, juce::Component& editor)
{
    // Cleared first, so a null window also leaves the registration empty.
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
