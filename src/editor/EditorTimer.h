#pragma once

// The editor's periodic work, separated from the window so its schedule is tested without one.
// Message thread only.

// The steps one tick runs, in this order: every tick the width save (when due), the note-editor sync,
// the monitor's pitch range and the trash button's opacity; every second tick, after those, the drop
// target's upkeep and then the sync from the processor; once a second, after those, the backing store's
// upkeep; last, every tick, a share of readying the pictures of the window's next size.
// The editor implements them; tests record them.
class EditorTickSteps
{
public:
    virtual ~EditorTickSteps() = default;

    virtual int currentWindowWidth() = 0; // the processor's window-settings width, in pixels
    virtual void saveWindowWidth() = 0;   // writes the settings file
    virtual void syncKeyboards() = 0;
    virtual void updateMonitorRange() = 0;
    virtual void updateTrashOpacity() = 0;
    virtual void upkeepDropTarget() = 0;
    virtual void syncFromProcessor() = 0;
    // Repaints a pixel of the window. JUCE's X11 window drops its shared-memory backing image after 3 s
    // without a paint and makes a fresh one, its pages faulted in one by one, for the next paint: the
    // first layer added (a full paint of a taller window) after a pause waited on that. Kept painted,
    // the image stays at the largest size the window has had.
    virtual void keepBackingStore() = 0;
    // Readies a share of what the window's next size needs (the next layer shown changes the display
    // scale when the window fits its screen), so the first paint at that size draws no picture anew.
    virtual void prepareNextLayout() {}
};

// Saves the window width once it has stayed unchanged for a while: a drag of the window edge writes the
// settings file once, about half a second after the drag ends, and an unchanged width is never written
// again.
class WidthSaveDebounce
{
public:
    static constexpr int stableTicksBeforeSave = 30; // 30 ticks of 16 ms

    // lastSaved: the width the settings file holds now (0 when none was saved).
    explicit WidthSaveDebounce (int lastSaved) noexcept : lastWidthSaved (lastSaved) {}

    // One tick with the current width; true when it is to be written now (it then counts as saved).
    bool tick (int width) noexcept;

    int lastWidthSeen = -1;
    int stableTicks = 0;
    int lastWidthSaved = 0;
};

// The 16 ms timer's schedule and its small state.
class EditorTimerSchedule
{
public:
    explicit EditorTimerSchedule (int lastSavedWidth) noexcept : widthSave (lastSavedWidth) {}

    void tick (EditorTickSteps& steps);

    // Ticks of 16 ms between two upkeeps of the backing store: about a second, well inside JUCE's 3 s
    // even when ticks come late.
    static constexpr int backingStoreTicks = 62;

    bool windowShown = false; // set by the first tick; until then resizes are not the user's choice
    bool oddTick = false;     // the second half runs when this flips from true to false
    int ticksSinceBackingStoreKept = 0;
    WidthSaveDebounce widthSave;
};

// Whether a resize is recorded as the user's chosen width: only once the window has been shown, never
// while the editor sizes itself, and only within the constrainer's width limits.
bool isUserWidth (bool windowShown, bool resizingFromCode, int minimumWidth, int maximumWidth, int width) noexcept;

//==================================================================================================
// The trash button's resting opacity: lit over a monitor with notes, half over an empty one, faint
// elsewhere.
float trashOpacityTarget (bool pointerOverMonitor, bool historyHasNotes) noexcept;

// One tick of its fade: a quarter of the remaining distance, settling exactly on the target.
float nextTrashOpacity (float current, float target) noexcept;

constexpr float trashOpacityIdle = 0.12f;
