/*
 * Builds each layer's phrases from small tables of pitches, offsets and lengths counted in
 * sixteenths at 120 BPM. Each phrase becomes a clip through the note editor's export, and
 * fillThreeLayerSet stores every layer's clips on the processor. layerPhrases is the single source
 * for both fillThreeLayerSet and sceneKeys, so the keys sceneKeys reports are exactly the keys
 * that receive clips.
 */
#include "support/WindowScene.h"
#include "support/EngineProbe.h"

#include "views/NoteEditorModel.h"

#include <map>
#include <mutex>

namespace vexillo::test
{
namespace
{
// 60000 ms / 120 beats = 500 ms a beat, so a sixteenth is 125 ms.
constexpr double beatMs = 500.0; // 120 BPM
constexpr double sixteenthMs = beatMs / 4.0;
constexpr double tempoBpm = 120.0;

struct Phrase
{
    std::vector<EditorNote> notes;
    double lengthMs = 0.0;

    void add (int pitch, double startSixteenths, double lengthSixteenths, int velocity, int channel)
    {
        // Sixteenths become milliseconds here: a start of 3 and a length of 1.5 give 375 ms and
        // 187.5 ms.
        notes.push_back ({ pitch, velocity, channel, startSixteenths * sixteenthMs, lengthSixteenths * sixteenthMs, false });
    }

    KeySequence clip() const
    {
        double end = 0.0;
        for (const auto& n : notes)
            end = std::max (end, n.startMs + n.lengthMs);
        // The gap from the last note's end to lengthMs, never negative, goes to the export. In a
        // bass line the last note starts at 14 sixteenths and lasts 1, ending at 1875 ms in a 2000
        // ms bar, so the gap is 125 ms.
        return noteeditor::exportNotes (notes, tempoBpm, std::max (0.0, lengthMs - end));
    }
};

// A bass line of eighths and sixteenths around a root, one bar.
Phrase bassLine (int root, int channel)
{
    Phrase p;
    const int steps[] = { 0, 0, 12, 0, 7, 0, 10, 12 };
    const double at[] = { 0, 2, 3, 6, 8, 10, 12, 14 };
    for (int i = 0; i < 8; ++i)
        p.add (root + steps[i], at[i], i % 2 == 0 ? 1.5 : 1.0, i % 4 == 0 ? 112 : 88, channel);
    p.lengthMs = 16 * sixteenthMs;
    return p;
}

// A rising and falling arpeggio of a chord, sixteenths over a bar.
Phrase arpeggio (int root, std::initializer_list<int> chord, int channel)
{
    Phrase p;
    std::vector<int> tones;
    for (const int octave : { 0, 12 })
        for (const int t : chord)
            tones.push_back (root + octave + t);
    const int n = (int) tones.size();
    for (int i = 0; i < 16; ++i)
    {
        // The first n steps rise through the tones, and later steps come back down from 2n-2. With
        // a four-note chord n is 8: step 8 gives 6 and step 13 gives 1, while step 14 gives 14,
        // which jlimit clamps to 7.
        const int index = i < n ? i : 2 * n - 2 - i % (2 * n - 2);
        // Every fourth step has velocity 110; the others get 70 plus (i*13)%30, so step 5 gets 70
        // + 65%30 = 75.
        p.add (tones[(size_t) juce::jlimit (0, n - 1, index)], i, 0.9, 70 + (i % 4 == 0 ? 40 : (i * 13) % 30), channel);
    }
    p.lengthMs = 16 * sixteenthMs;
    return p;
}

// A held chord with a short push on the last eighth, two bars.
Phrase chord (int root, std::initializer_list<int> tones, int channel)
{
    Phrase p;
    for (const int t : tones)
        p.add (root + t, 0, 14, 84, channel);
    for (const int t : tones)
        p.add (root + t, 14, 2, 96, channel);
    // Over the second bar the root tone (t == 0) moves up an octave while the other tones stay.
    for (const int t : tones)
        p.add (root + t + 12 * (t == 0 ? 1 : 0), 16, 12, 76, channel);
    p.lengthMs = 32 * sixteenthMs;
    return p;
}

// A lead phrase of two bars with a held last note.
Phrase lead (int root, int channel)
{
    Phrase p;
    const int pitches[] = { 7, 10, 12, 15, 14, 12, 10, 7, 5, 7, 3, 0 };
    const double at[] = { 0, 2, 4, 6, 7, 8, 10, 12, 14, 16, 18, 20 };
    const double lengths[] = { 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 10 };
    for (int i = 0; i < 12; ++i)
        p.add (root + pitches[i], at[i], lengths[i] * 0.92, 80 + (i * 17) % 40, channel);
    p.lengthMs = 32 * sixteenthMs;
    return p;
}

// A one-bar drum pattern on channel 10: kick, snare, closed and open hats.
Phrase drums (int variation)
{
    Phrase p;
    for (int i = 0; i < 16; ++i)
    {
        // Odd variations add a kick on step 10, variations 2 and up add a soft snare on step 15,
        // and any variation above 0 opens the hat on step 14.
        if (i % 4 == 0 || (variation % 2 == 1 && i == 10))
            p.add (36, i, 1, 120, 10);
        if (i == 4 || i == 12 || (variation >= 2 && i == 15))
            p.add (38, i, 1, i == 15 ? 70 : 110, 10);
        if (i % 2 == 0)
            p.add (i == 14 && variation > 0 ? 46 : 42, i, 0.8, i % 4 == 0 ? 90 : 64, 10);
    }
    p.lengthMs = 16 * sixteenthMs;
    return p;
}

std::map<int, Phrase> layerPhrases (int layer)
{
    std::map<int, Phrase> phrases;
    if (layer == 0)
    {
        phrases[36] = bassLine (36, 2);
        phrases[39] = bassLine (39, 2);
        phrases[41] = bassLine (41, 2);
        phrases[43] = bassLine (43, 2);
        phrases[60] = arpeggio (60, { 0, 3, 7, 10 }, 1);
        phrases[63] = arpeggio (63, { 0, 4, 7, 11 }, 1);
        phrases[65] = arpeggio (65, { 0, 3, 7, 10 }, 1);
        phrases[67] = arpeggio (67, { 0, 3, 7 }, 1);
        phrases[72] = lead (72, 5);
        phrases[75] = lead (75, 5);
        // Key 79 plays a lead rooted at 67 on its own channel.
        phrases[79] = lead (67, 6);
    }
    else if (layer == 1)
    {
        phrases[60] = chord (48, { 0, 7, 12, 15 }, 3);
        phrases[62] = chord (50, { 0, 3, 7, 10 }, 3);
        phrases[63] = chord (51, { 0, 4, 7, 11 }, 3);
        phrases[65] = chord (53, { 0, 3, 7, 10 }, 3);
        phrases[67] = chord (55, { 0, 3, 7, 10 }, 3);
        phrases[68] = chord (56, { 0, 4, 7, 11 }, 4);
        phrases[70] = chord (58, { 0, 4, 7, 10 }, 4);
    }
    else
    {
        for (int i = 0; i < 4; ++i)
            phrases[60 + 2 * i] = drums (i);
        phrases[72] = drums (3);
    }
    return phrases;
}
} // namespace

void fillThreeLayerSet (PluginProcessor& processor)
{
    processor.setVisibleLayerCount (3);
    // layerPhrases gives the drum set to every layer after the second.
    for (int layer = 0; layer < numLayers; ++layer)
    {
        std::vector<KeyedSequence> clips;
        for (const auto& [key, phrase] : layerPhrases (layer))
            clips.push_back ({ key, phrase.clip() });
        processor.setKeySequences (clips, {}, layer, false);
    }
    probe (processor).forgetHistory(); // the set is where the history starts
}

std::vector<int> sceneKeys (int layer)
{
    // std::map iterates in rising key order, which is where sceneKeys gets its order.
    std::vector<int> keys;
    for (const auto& [key, phrase] : layerPhrases (layer))
        keys.push_back (key);
    return keys;
}
} // namespace vexillo::test
