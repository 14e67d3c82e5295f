/*
 * Checks a SoundingNotes list against a std::vector<SoundingNote> that receives the same
 * operations. Each note is built by noteOf and identified by its eventIndex, and idsOf turns
 * either container into that id sequence so order can be compared directly. Three fixed cases
 * cover firstOf skipping dry notes, erased places being reused before the capacity grows, and
 * assignment from a vector. The random case then runs thousands of mixed operations on both
 * containers. After every step it compares size, dry count and emptiness, and it compares the full
 * order periodically and at the end.
 */
#include "processor/KeySlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// A slot's sounding notes against the plain vector they replace: the same notes in the same order after
// any mix of starts, clip note-offs, ends anywhere in the list and clears, and a clip note-off always
// ends the first note of its channel and pitch.

namespace soundingnotes
{
// Source and output pitch are set to the same value, so a lookup by pitch and the model's match on
// sourcePitch refer to the same notes.
SoundingNote noteOf (int channel, int pitch, int id, bool dry = false)
{
    SoundingNote n;
    n.sourcePitch = pitch;
    n.outputPitch = pitch;
    n.channel = channel;
    n.eventIndex = id; // tells notes of one channel and pitch apart
    n.isDry = dry;
    return n;
}

// Two overloads with the same body, so one EXPECT_EQ can compare the list under test with the
// plain-vector model.
std::vector<int> idsOf (const SoundingNotes& notes)
{
    std::vector<int> ids;
    for (const auto& n : notes)
        ids.push_back (n.eventIndex);
    return ids;
}

std::vector<int> idsOf (const std::vector<SoundingNote>& notes)
{
    std::vector<int> ids;
    for (const auto& n : notes)
        ids.push_back (n.eventIndex);
    return ids;
}

TEST (SoundingNotes, ClipNoteOffsEndTheFirstOfTheirPitchAndSkipDryNotes)
{
    SoundingNotes notes;
    notes.reserve (16);
    notes.push_back (noteOf (1, 64, 0, true)); // the key's dry note: no clip note-off ends it
    notes.push_back (noteOf (1, 64, 1));
    notes.push_back (noteOf (1, 65, 2));
    notes.push_back (noteOf (1, 64, 3));
    notes.push_back (noteOf (2, 64, 4));

    // firstOf returns end() when nothing matches, so this guard must pass before the lines below
    // dereference the result.
    ASSERT_NE (notes.firstOf (1, 64), notes.end());
    // The dry note with id 0 is first in the list, yet the match is id 1, because dry notes are
    // passed over.
    EXPECT_EQ (notes.firstOf (1, 64)->eventIndex, 1);
    notes.erase (notes.firstOf (1, 64));
    EXPECT_EQ (notes.firstOf (1, 64)->eventIndex, 3);
    EXPECT_EQ (notes.firstOf (2, 64)->eventIndex, 4);
    notes.erase (notes.firstOf (1, 64));
    EXPECT_EQ (notes.firstOf (1, 64), notes.end()) << "the dry note is not a clip note";
    EXPECT_EQ (notes.firstOf (3, 64), notes.end());
    EXPECT_EQ (idsOf (notes), (std::vector<int> { 0, 2, 4 }));
    EXPECT_EQ (notes.size(), 3u);
}

TEST (SoundingNotes, EndedNotesMakeRoomBeforeTheStorageGrows)
{
    SoundingNotes notes;
    notes.reserve (8);
    // The capacity can be larger than the 8 requested, so the fill uses whatever room was actually
    // given.
    const auto room = notes.capacity();
    // Pitches cycle 60, 61, 62, so pitch 61 holds ids 1, 4, 7 and pitch 62 holds ids 2, 5; the
    // three erases below remove ids 1, 2 and 4.
    for (int i = 0; i < (int) room; ++i)
        notes.push_back (noteOf (1, 60 + i % 3, i));

    // Ends in the middle, then starts as many again: the ended ones give their places.
    for (const int pitch : { 61, 62, 61 })
        notes.erase (notes.firstOf (1, pitch));
    for (int i = 0; i < 3; ++i)
        notes.push_back (noteOf (1, 61, 100 + i));

    // An unchanged capacity with a full size shows that the three new notes took the freed places
    // instead of growing the storage.
    EXPECT_EQ (notes.capacity(), room);
    EXPECT_EQ (notes.size(), room);
    // Ids 1 and 4 are gone, so the first remaining 61 is the original id 7, ahead of the new ids
    // 100 to 102.
    EXPECT_EQ (notes.firstOf (1, 61)->eventIndex, 7);
    // New notes still come after the old ones in iteration order, whatever places they reuse.
    EXPECT_EQ (idsOf (notes).back(), 102);
}

TEST (SoundingNotes, AssignedNotesKeepTheirOrderAndAnswerNoteOffs)
{
    SoundingNotes notes;
    notes = std::vector<SoundingNote> { noteOf (3, 10, 0), noteOf (3, 11, 1), noteOf (3, 10, 2) };
    EXPECT_EQ (notes.firstOf (3, 10)->eventIndex, 0);
    notes.erase (notes.firstOf (3, 10));
    EXPECT_EQ (notes.firstOf (3, 10)->eventIndex, 2);
    EXPECT_EQ (idsOf (notes), (std::vector<int> { 1, 2 }));
}

// Thousands of random steps, each checked against a vector that erases in place, as the slot's list did.
TEST (SoundingNotes, AnyMixOfStartsAndEndsMatchesAPlainList)
{
    // A room of 0 skips reserve, so the growth path is run as well as the reuse path.
    for (const std::size_t room : { std::size_t { 0 }, std::size_t { 4 }, std::size_t { 64 } })
    {
        SCOPED_TRACE ("room " + std::to_string (room));
        // The same seed for every room gives each pass the identical sequence of operations.
        std::mt19937 random (7);
        SoundingNotes notes;
        if (room > 0)
            notes.reserve (room);
        std::vector<SoundingNote> model;
        int nextId = 0;

        for (int step = 0; step < 20000; ++step)
        {
            // Two channels and four pitches keep matches crowded, so clip note-offs often have to
            // choose among several equal notes.
            const int channel = 1 + (int) (random() % 2);
            const int pitch = 60 + (int) (random() % 4);
            // Out of eight outcomes, three start a note, two are clip note-offs, and one each ends
            // by position, ends a whole pitch, or may clear.
            switch (random() % 8)
            {
                case 0: case 1: case 2: // a start, sometimes dry
                {
                    const auto n = noteOf (channel, pitch, nextId++, random() % 10 == 0);
                    notes.push_back (n);
                    model.push_back (n);
                    break;
                }
                case 3: case 4: // a clip note-off
                {
                    // The expected rule is the first non-dry note in list order with this channel
                    // and source pitch.
                    const auto inModel = std::find_if (model.begin(), model.end(), [&] (const SoundingNote& n)
                                                       { return ! n.isDry && n.channel == channel && n.sourcePitch == pitch; });
                    const auto found = notes.firstOf (channel, pitch);
                    // Both sides must agree on whether a match exists before found is
                    // dereferenced.
                    ASSERT_EQ (found == notes.end(), inModel == model.end()) << "step " << step;
                    if (inModel != model.end())
                    {
                        ASSERT_EQ (found->eventIndex, inModel->eventIndex) << "step " << step;
                        notes.erase (found);
                        model.erase (inModel);
                    }
                    break;
                }
                case 5: // an end anywhere, by position
                {
                    if (model.empty())
                        break;
                    // The position is drawn from the model's size, which the size check after the
                    // previous step proved equal to the list's.
                    const auto at = random() % model.size();
                    auto it = notes.begin();
                    std::advance (it, (std::ptrdiff_t) at);
                    // erase returns the note after the removed one, and it is checked against
                    // whatever now sits at the same index in the model.
                    const auto next = notes.erase (it);
                    model.erase (model.begin() + (std::ptrdiff_t) at);
                    // With 3 notes and at = 2, the model shrinks to 2, so at equals its size and
                    // the returned iterator must be end().
                    if (at < model.size())
                    {
                        ASSERT_NE (next, notes.end());
                        ASSERT_EQ (next->eventIndex, model[at].eventIndex) << "step " << step;
                    }
                    else
                    {
                        ASSERT_EQ (next, notes.end());
                    }
                    break;
                }
                case 6: // every note of one pitch
                {
                    // The predicate ignores channel and dryness, so dry notes of the pitch are
                    // removed too.
                    auto of = [&] (const SoundingNote& n) { return n.sourcePitch == pitch; };
                    notes.eraseIf (of);
                    model.erase (std::remove_if (model.begin(), model.end(), of), model.end());
                    break;
                }
                default:
                    // Clears happen on only one default step in fifty, so the lists usually grow
                    // long before being emptied.
                    if (random() % 50 == 0)
                    {
                        notes.clear();
                        model.clear();
                    }
                    break;
            }
            ASSERT_EQ (notes.size(), model.size()) << "step " << step;
            ASSERT_EQ (notes.drySounding(), (std::size_t) std::count_if (model.begin(), model.end(), [] (const SoundingNote& n)
                                                                         { return n.isDry; }))
                << "step " << step;
            ASSERT_EQ (notes.empty(), model.empty());
            // The order comparison runs on steps 0, 97, 194 and so on, while size and dry count
            // are checked on every step.
            if (step % 97 == 0)
            {
                ASSERT_EQ (idsOf (notes), idsOf (model)) << "step " << step;
            }
        }
        EXPECT_EQ (idsOf (notes), idsOf (model));
    }
}
} // namespace soundingnotes
