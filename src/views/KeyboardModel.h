#pragma once

#include "processor/ClipData.h"
#include "processor/NoteNames.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

// What an on-screen keyboard shows and knows, as plain data: its keys, the copies of clips and playback
// state the editor pushes in, its own selection and the state of the gesture under way. The component
// (VexilloKeyboard) wraps it; the interaction and painting read and change it through the functions
// here, so all of it is tested without a window. Message thread.

// One key of an on-screen keyboard, in the keyboard's own coordinates.
struct KeyRect
{
    int note = 0; // MIDI note 0..127
    bool isBlack = false;
    juce::Rectangle<float> bounds;
};

// The colour of MIDI channel 1..16 (others clamped): hues a golden ratio apart, lifted towards white
// when too dark to read on the dark key faces.
juce::Colour channelColour (int channel);

// Perceived brightness 0..1: sqrt(0.241 R² + 0.691 G² + 0.068 B²) / 255.
float perceivedColourBrightness (juce::Colour colour);

// "" for 0, "-12" for -12, "+12" for 12.
juce::String formatSignedOffset (int n);

// The views' equality of doubles: finite values within the smallest normal double of each other, or
// within the machine epsilon of the larger magnitude, are equal; anything else compares exactly.
bool isSameDouble (double a, double b) noexcept;

bool isBlackNote (int note) noexcept;

// Where a cascade link attaches to a key: the middle of its top or bottom edge, inside the key face.
juce::Point<float> keyAnchorPoint (juce::Rectangle<float> bounds, bool top) noexcept;

// What a change asks to be redrawn: the whole keyboard, or some keys (each grown by 2 px).
struct KeyRepaint
{
    bool all = false;
    std::vector<int> keys;

    static KeyRepaint whole() { return { true, {} }; }
    bool isEmpty() const noexcept { return ! all && keys.empty(); }
};

// The mouse gesture between a press and its release.
struct KeyboardGesture
{
    bool armed = false;        // the press may turn into a drag
    bool dragStarted = false;  // the pointer moved 5 px or more since the press
    bool rangeDrag = false;    // the drag selects a range of keys instead of dragging clips
    bool copy = false;         // Ctrl held during the clip drag
    bool mix = false;          // Alt held during the clip drag
    bool transpose = true;     // Shift not held during the clip drag
    int pressedKey = -1;
    int pendingSoleKey = -1;   // a plain press on a selected key, decided on release
    bool pendingRangeExtend = false;
    int pendingDeselectKey = -1;
    juce::Point<float> pressPosition; // keyboard coordinates
    juce::Point<int> dragScreenPosition; // where the clip drag last reported the pointer (screen)
};

constexpr int keysPerOctave = 12;
constexpr int keysnapLowestNote = 24;
constexpr int keysnapHighestNote = 107;

struct KeyboardModel
{
    std::vector<KeyRect> keys; // drawing order within white and within black keys

    std::unordered_map<int, KeySequence> clips;                   // key to a copy of its clip
    std::unordered_map<int, std::uint64_t> clipVersions;          // key to a number that changes with its clip
    std::uint64_t lastClipVersion = 0;
    std::unordered_map<int, std::vector<int>> soundingEvents;     // key to indices of its sounding events
    std::unordered_map<int, std::vector<double>> playheads;       // key to play positions, ms into its clip

    std::set<int> heldKeys; // modifier keys held by the mouse
    std::set<int> recordingKeys, cascadeKeys, playingKeys;

    bool focusedLayer = true; // this layer's modifier octave acts as modifier keys
    bool dimmed = false;
    double recordingLengthMs = 0.0;
    double loopLengthBeats = 0.0;

    std::set<int> selection;
    int anchorKey = -1;
    bool keyCommandsSuspended = false;

    KeyboardGesture gesture;

    std::set<int> dropPreviewKeys;
    bool previewCopy = false, previewValid = true, previewTranspose = true;
    int previewOffset = 0;

    std::set<int> fileDropTargets;

    int dragLegendKey = -1;
    juce::String dragLegendText;
    std::set<int> dragLegendKeys;

    std::map<int, juce::String> flashLabels;

    int modifierOctaveBase = 48;
    bool stripStyle = false, recordingOverlay = false, fadeClipKeys = false;
    int rootKey = -1;
    int recordingTargetKey = -1;
    double recordingTargetPositionMs = 0.0;

    int keysnapLow = keysnapLowestNote, keysnapHigh = keysnapHighestNote;
    bool keysnapEnabled = true;
    std::array<bool, keysPerOctave> keysnapMask {}; // by pitch class, C first

    std::array<bool, keysPerOctave> modifierActive {}; // by modifier index
    std::array<bool, keysPerOctave> modifierLatched {};

    //==========================================================================================================
    // Queries.
    const KeyRect* findKey (int note) const noexcept; // the first key of that note in list order
    bool hasKey (int note) const noexcept { return findKey (note) != nullptr; }
    // Black keys first (they lie over the white ones), each group in list order.
    std::optional<KeyRect> keyAt (juce::Point<float> position) const;
    bool isInModifierOctave (int note) const noexcept;
    bool isModifierKey (int note) const noexcept { return focusedLayer && isInModifierOctave (note); }
    bool isPlayableKey (int note) const noexcept { return hasKey (note) && ! isModifierKey (note); }
    bool isKeysnapKey (int note) const noexcept;
    bool keyHasClip (int note) const;
    // (-1, -1) for a note without a key.
    juce::Point<float> getKeyAnchor (int note, bool top) const noexcept;
    // Every note from low to high (either order) that has a key and is not a modifier key.
    std::set<int> selectableKeysBetween (int a, int b) const;

    //==========================================================================================================
    // Setters: each stores only a changed value and says what to redraw (nothing when unchanged).
    KeyRepaint setKeys (std::vector<KeyRect> newKeys);
    KeyRepaint setModifierOctaveBase (int base);
    KeyRepaint setRecordingFlags (bool overlay, bool fade);
    KeyRepaint setFocusedLayer (bool focused);
    KeyRepaint setDimmed (bool isDimmed);
    KeyRepaint setStripStyle (bool strip);
    KeyRepaint setKeysnapEnabled (bool enabled);
    KeyRepaint setKeysnapMask (const std::array<bool, keysPerOctave>& mask);
    KeyRepaint setKeysnapRange (int low, int high);
    KeyRepaint setModifierActive (const std::array<bool, keysPerOctave>& active);
    KeyRepaint setModifierLatched (const std::array<bool, keysPerOctave>& latched);
    KeyRepaint setLoopLengthBeats (double beats);
    KeyRepaint setRecordingLength (double ms);
    KeyRepaint setRecordingTarget (int key, double positionMs);
    KeyRepaint setRootKey (int key);
    KeyRepaint setRecordingKeys (const std::set<int>& keySet);
    KeyRepaint setCascadeKeys (const std::set<int>& keySet);
    KeyRepaint setPlayingKeys (const std::set<int>& keySet);
    KeyRepaint setSoundingEvents (std::unordered_map<int, std::vector<int>> events);
    KeyRepaint setKeyPlayheads (std::unordered_map<int, std::vector<double>> positions);
    KeyRepaint setKeySequence (int key, const KeySequence& sequence);
    KeyRepaint removeKeySequence (int key);
    KeyRepaint setSelectedKeys (const std::set<int>& keySet);
    KeyRepaint setDropPreview (const std::set<int>& keySet, bool copy, bool valid, bool transpose, int offset);
    KeyRepaint clearDropPreview();
    KeyRepaint setDragLegend (int key, const juce::String& text);
    KeyRepaint setDragLegendKeys (const std::set<int>& keySet, const juce::String& text);
    KeyRepaint clearDragLegend();

    // The keys from min(a, b) - 1 to max(a, b) + 1.
    static KeyRepaint keysBetween (int a, int b);
};

// The keys that are in one set and not the other.
std::vector<int> changedKeys (const std::set<int>& before, const std::set<int>& after);
