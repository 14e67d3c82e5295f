#pragma once

#include "processor/ClipData.h"

#include <array>
#include <cstddef>

// The rules of key snapping as plain functions: which keys teach the scale, where an off-scale pitch goes,
// and which tonic the notes of all clips suggest. No state, no locks, no allocation: callable from any
// thread; the processor feeds them its key-snap state.
namespace keysnap
{
constexpr int fullRangeLow = 24;   // the lowest key of the on-screen keyboards
constexpr int fullRangeHigh = 107; // the highest
constexpr int pitchClasses = 12;
constexpr int modifierOctaveSize = 12;

using ScaleFlags = std::array<bool, pitchClasses>;
using PitchClassHistogram = std::array<double, pitchClasses>;

// Krumhansl and Kessler's probe-tone ratings, index 0 = the tonic.
constexpr PitchClassHistogram majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr PitchClassHistogram minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// A correlation no real tonic can reach: the estimator's starting point and the "undefined" result.
constexpr double noCorrelation = -2.0;

bool isFullRange (int low, int high) noexcept;

// Bit c set for every scale flag c (C = bit 0).
int scaleMaskOf (const ScaleFlags& scale) noexcept;
ScaleFlags scaleFlagsOf (int mask) noexcept;

// True when the key teaches the scale instead of playing: key snapping on for the layer and either the key
// lies below or above the keyboard while the range is narrowed, or it lies on the keyboard, outside the
// modifier octave [modOctaveBase, modOctaveBase + 12) and outside [low, high].
bool isControlKey (int key, bool layerSnaps, int low, int high, int modOctaveBase) noexcept;

// The scale degree of a pitch above the root: semitones x 7 / 12, halves rounded away from zero, so the
// twelve semitones give 0 1 1 2 2 3 4 4 5 5 6 6.
int scaleDegree (int pitch, int root) noexcept;

// The nearest pitch of the scale (scaleMask bit c = pitch class c). An empty scale returns the pitch as
// given, unclamped; otherwise the pitch is clamped to 0..127 first. Of two equally near candidates the one
// with the pitch's own scale degree wins, the lower one when both or neither have it.
int snapPitch (int pitch, int scaleMask, int root) noexcept;

// Pearson correlation of the histogram (centred on mean) rotated to the tonic with the profile; -2 when
// either side has no variance.
double keyProfileCorrelation (const PitchClassHistogram& histogram, double mean, const PitchClassHistogram& profile,
                              int tonic) noexcept;

// Adds every note-on of the clip to the histogram, weighted by how long it sounds: the waits up to and
// including its note-off (the first later note-off of the same note and channel; all remaining waits when
// there is none), 1.0 when that is not positive or the note-on ends the clip. Raw clip milliseconds, not
// scaled by tempo. Returns the number of note-ons added.
int addClipToHistogram (const std::vector<ClipEvent>& events, PitchClassHistogram& histogram) noexcept;

// Where a walk of addClipToHistogram over a clip stands, so that the walk can stop after any event and go
// on later with the same clip, adding the same weights in the same order.
struct ClipHistogramWalk
{
    std::array<std::array<double, 16>, 128> waitsAfterNoteOff; // by note and channel
    std::array<std::array<bool, 16>, 128> hasNoteOff {};
    double waitsAfter = 0.0;   // the sum of the waits of the events after the next one
    std::size_t remaining = 0; // events still to walk, from the clip's end
    bool begun = false;

    void reset() noexcept { begun = false; }
};

// Walks at most budget events of the clip (taking from budget what it spent), adding its note-ons to the
// histogram and their number to noteOns; true once the clip is done (the walk is reset for the next one).
bool addClipToHistogram (const std::vector<ClipEvent>& events, PitchClassHistogram& histogram, ClipHistogramWalk& walk,
                         int& noteOns, std::size_t& budget) noexcept;

// The tonic whose major or minor profile correlates best with the histogram; ties keep the lower tonic and
// a histogram that fits nothing keeps currentRoot.
int estimateRoot (const PitchClassHistogram& histogram, int currentRoot) noexcept;
} // namespace keysnap
