#include "processor/ClipData.h"

bool KeySequence::updateNoteStats()
{
    noteCount = 0;
    double t = 0.0;
    double first = -1.0;
    double last = 0.0;
    bool seenOff = false;
    bool onAfterOff = false;

    // Muted events count like any other: muting is a playback choice, not an edit of the phrase.
    for (const auto& e : events)
    {
        t += e.waitMs;

        if (e.noteOn)
        {
            ++noteCount;
            if (first < 0.0)
                first = t;
            if (seenOff)
                onAfterOff = true;
            last = t;
        }
        else
        {
            seenOff = true;
        }
    }

    singleNote = (noteCount == 1);
    chord = noteCount >= 2 && ! onAfterOff && last - first <= chordWindowMs;

    if (singleNote || chord)
        tailMs = 0.0;

    return singleNote;
}
