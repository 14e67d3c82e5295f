#pragma once

#include "views/DrawablePictureCache.h"
#include "views/KeySkin.h"
#include "views/KeyboardModel.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// How a keyboard draws itself: every key in its state from the skin (or as a plain key without one),
// the mini piano roll of a key's clip, and the marks over the keys. The geometry is in pure functions so
// tests check it without drawing. Message thread.

// Outlines and marks reach this far beyond a key's bounds (keyboard pixels): what a key's repaint covers.
constexpr float repaintMarginPx = 2.0f;

// One note of a key's clip in the roll, before it is placed.
struct ClipRollNote
{
    double startMs = 0.0;
    double endMs = 0.0;
    int note = 0;
    int channel = 1;
    int eventIndex = 0; // of its note-on in the clip
};

// A key's clip as a vertical roll: time runs upwards from the bottom edge, pitch from left to right.
struct ClipRoll
{
    bool visible = false;       // false: nothing to draw (no notes, not the recording target)
    juce::Rectangle<float> area; // the roll inside the key's inner rectangle
    double spanMs = 1.0;         // the time the roll's height stands for
    struct Bar
    {
        juce::Rectangle<float> bounds;
        int channel = 1;
        int eventIndex = 0;
    };
    std::vector<Bar> bars;

    // The y of a play position inside the roll (clamped to its height).
    float yOf (double positionMs) const noexcept;
};

// Notes of a clip as the roll shows them: a note without its note-off ends at the clip's end, or, with a
// minimum length (a take being recorded), at that length.
std::vector<ClipRollNote> clipRollNotes (const KeySequence& sequence, double minLengthMs);

// minLengthMs > 0 while the key records; loopLengthBeats > 0 folds a loop of several events into that length.
ClipRoll layoutClipRoll (const KeySequence& sequence, juce::Rectangle<float> inner, double minLengthMs,
                         double loopLengthBeats, bool isRecordingTarget);

// Label bubbles.
float labelFontHeight (const std::vector<KeyRect>& keys, float componentHeight);
juce::Rectangle<float> labelBubbleBounds (juce::Point<float> centre, const juce::String& text, float fontHeight);
// Bubbles for a map of key to text, in ascending key order, in two rows so neighbours do not overlap.
std::vector<std::pair<juce::Rectangle<float>, juce::String>> layoutLabelMap (const KeyboardModel& model,
                                                                            const std::map<int, juce::String>& labels,
                                                                            float fontHeight);

// A key's clip roll apart from what plays on it: its layout and a picture of its notes in their colours as
// they land on the device, made again only when the clip, the way it is shown (its place, the loop length,
// a take's length, its colour) or the display scale changes; sounding notes and playheads are drawn over
// it on every paint.
struct ClipRollPicture
{
    std::uint64_t clipVersion = 0;
    juce::Rectangle<float> inner;
    double minLengthMs = 0.0, loopLengthBeats = 0.0;
    bool isTarget = false;
    juce::Colour colour;
    ClipRoll roll;

    float scale = 0.0f;
    juce::Point<int> origin;
    juce::Point<float> whole; // the picture's top left on the device
    juce::Image image;
};

// What a keyboard keeps between paints so that unchanged things are not drawn again: pictures of the key
// faces and of the clip rolls. Owned by the keyboard; used only while the design's paint caches are on.
struct KeyboardPaintCache
{
    DrawablePictureCache faces;
    std::unordered_map<int, ClipRollPicture> rolls; // by key
};

// Paints the keys and marks that meet the clip region (keyboard coordinates). origin: the keyboard's
// position in its top-level component, where the device's pixel grid starts.
void paintKeyboard (juce::Graphics& g, const KeyboardModel& model, const KeySkin& skin, KeyboardPaintCache& cache,
                    juce::Point<int> origin, float componentHeight);

// Draws ahead the key face pictures a paint of every key would use at a display scale with the keyboard's
// origin there (the window about to change its size, or a hidden keyboard about to be shown), at most
// maxPictures of them. True once none is missing. Draws nothing else; the marks and clip rolls are drawn
// by the paint.
bool prepareKeyFaces (const KeyboardModel& model, const KeySkin& skin, KeyboardPaintCache& cache, juce::Point<int> origin,
                      float scale, int maxPictures);
