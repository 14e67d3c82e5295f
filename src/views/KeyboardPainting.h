#pragma once

#include "views/KeySkin.h"
#include "views/KeyboardModel.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// How a keyboard draws itself: every key in its state from the skin (or as a plain key without one),
// the mini piano roll of a key's clip, and the marks over the keys. The geometry is in pure functions so
// tests check it without drawing. Message thread.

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

// Paints the keys and marks that meet the area (keyboard coordinates).
void paintKeyboard (juce::Graphics& g, const KeyboardModel& model, const KeySkin& skin, juce::Rectangle<int> area,
                    float componentHeight);
