#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// Files dragged onto the plug-in window from other programs. Message thread only.
//
// On X11 the window already takes part in drag and drop: JUCE's Linux peer marks its window as an XDND
// target when it is created and hands every drag that enters it to the FileDragAndDropTarget components
// under the pointer (keys, note editors, the editor itself). So there is no framework target to remove
// and no system target to add: the drop target here only names the component whose window it serves,
// and the registration only remembers which native window that is, so the editor's timer can tell when
// the host gives the editor a new window.
namespace ExternalMidiDrop
{
// The peer's native window (on X11 the window id, as juce::ComponentPeer::getNativeHandle gives it).
using WindowHandle = void*;

// One display as drop positions need it: its area in physical pixels, the logical position of its top
// left corner and its scale (physical pixels per logical pixel).
struct DisplayArea
{
    juce::Rectangle<int> physicalBounds;
    juce::Point<int> logicalTopLeft;
    double scale = 1.0;
};

// A point in physical screen pixels as a logical screen point: relative to the display that holds it,
// divided by that display's scale, with the global scale applied (both parts truncated). A point on no
// display is returned unchanged.
juce::Point<int> physicalToLogical (juce::Point<int> physical, const std::vector<DisplayArea>& displays,
                                    double globalScale) noexcept;

// The desktop's displays as DisplayAreas.
std::vector<DisplayArea> desktopDisplayAreas();

class Target
{
public:
    explicit Target (juce::Component& editorToServe) noexcept : editor (editorToServe) {}

    // A drop position in physical screen pixels in the coordinates of the editor's window, rounded to
    // whole pixels; unchanged but for the display conversion while the editor has no window.
    juce::Point<int> toPeerPosition (juce::Point<int> physicalScreen) const;

    juce::Component& editor; // the editor whose peer receives the drops; not owned

    JUCE_DECLARE_NON_COPYABLE (Target)
};

// The target in service on one window of the editor: both empty, or both set.
struct Registration
{
    Registration() = default;
    ~Registration() { uninstall(); }

    // Whether the editor's window (null when it is not on the desktop) differs from the one served.
    bool needsInstall (WindowHandle current) const noexcept { return current != window; }

    // Serves a new target on window, replacing any earlier one. A null window leaves the registration
    // empty and returns false.
    bool install (WindowHandle newWindow, juce::Component& editor);

    // Retires the target; the registration is empty afterwards. Safe when the window is already gone.
    void uninstall() noexcept;

    std::unique_ptr<Target> target;
    WindowHandle window = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Registration)
};

// The editor's peer window, or null when it has none.
WindowHandle windowOf (juce::Component& editor);
} // namespace ExternalMidiDrop
