#include "exchange/ClipTransforms.h"

#include <algorithm>

namespace vexillo::exchange
{
namespace
{
constexpr double speedUpFactor = 0.5;  // waits halve: the clip plays twice as fast
constexpr double slowDownFactor = 2.0;
} // namespace

void transposeClip (KeySequence& clip, int semitones)
{
    // Shifts past the keyboard's width act like the width itself, and never overflow the sum.
    const int shift = juce::jlimit (-127, 127, semitones);
    for (auto& e : clip.events)
        e.note = juce::jlimit (0, 127, e.note + shift);
    clip.updateNoteStats();
}

void scaleClipTiming (KeySequence& clip, double factor)
{
    // Slowing down stays within the caps every reader of stored clips applies, so a reload keeps the timing.
    for (auto& e : clip.events)
        e.waitMs = std::min (e.waitMs * factor, KeySequence::maxWaitMs);
    clip.tailMs = std::min (clip.tailMs * factor, KeySequence::maxTailMs);
    clip.updateNoteStats();
}

bool isDropModifier (int modifierIndex) noexcept
{
    return modifierIndex >= modifierNumber (Modifier::transposeUp) && modifierIndex <= modifierNumber (Modifier::slowDown);
}

bool applyModifierTransform (KeySequence& clip, int modifierIndex)
{
    if (clip.events.empty() || ! isDropModifier (modifierIndex))
        return false;

    switch ((Modifier) modifierIndex)
    {
        case Modifier::transposeUp:   transposeClip (clip, octaveSemitones); break;
        case Modifier::transposeDown: transposeClip (clip, -octaveSemitones); break;
        case Modifier::speedUp:       scaleClipTiming (clip, speedUpFactor); break;
        default:                      scaleClipTiming (clip, slowDownFactor); break;
    }
    return true;
}

juce::String dragModifierLegendText (int modifierIndex)
{
    switch ((Modifier) modifierIndex)
    {
        case Modifier::transposeUp:   return "+12";
        case Modifier::transposeDown: return "-12";
        case Modifier::speedUp:       return "x2";
        case Modifier::slowDown:      return "x1/2";
        default:                      return {};
    }
}

juce::String shiftLabelText (int semitones)
{
    if (semitones == 0)
        return {};
    return semitones > 0 ? "+" + juce::String (semitones) : juce::String (semitones);
}
} // namespace vexillo::exchange
