/*
 * Turns plain setting values into the upper-case texts the controls draw. Indices outside a table
 * fall back to a fixed text or clamp to the nearest row, so any integer yields a label.
 */
#include "editor/ControlLabels.h"

#include "processor/MusicalSettings.h"

juce::String loopLabel (bool loopEnabled)
{
    return loopEnabled ? "LOOPING ENABLED" : "LOOPING DISABLED";
}

juce::String resamplingLabel (bool liveResample)
{
    return liveResample ? "RESAMPLE ALL" : "RESAMPLE LIVE ONLY";
}

juce::String loopLengthLabel (int loopLengthIdx)
{
    if (loopLengthIdx < 0)
        return "RECORDED";
    // An index past the table reads as "OFF", not as an out-of-range lookup.
    if (loopLengthIdx >= (int) LoopLengthTable.size())
        return "OFF";
    return juce::String (LoopLengthTable[(size_t) loopLengthIdx].label).toUpperCase();
}

juce::String velocitySourceLabel (int velModSource)
{
    // Integers that match no named source fall to the default and read as "OFF".
    switch ((DynamicsSource) velModSource)
    {
        case DynamicsSource::velocity:     return "VELOCITY";
        case DynamicsSource::modWheel:     return "MOD WHEEL";
        case DynamicsSource::monoPressure: return "MONO AFTERTOUCH";
        case DynamicsSource::polyPressure: return "POLY AFTERTOUCH";
        case DynamicsSource::off:
        default:                           return "OFF";
    }
}

juce::String percentText (int amount)
{
    return juce::String (amount) + "%";
}

juce::String quantizeValueLabel (int note)
{
    if (note < 0)
        return "FREE";
    // Clamps only from above: e.g. note 9 reads as the last row, "1/32".
    return noteLengthLabels[(size_t) juce::jmin (note, (int) noteLengthLabels.size() - 1)];
}

juce::String quantizeUnitLabel (int feel)
{
    return juce::String (feelLabels[(size_t) juce::jlimit (0, (int) feelLabels.size() - 1, feel)]).toUpperCase();
}
