// The note editor's operations that once grew with the square of the clip (the overlap rule of a drag step
// and a commit, a velocity paint step, duplicate and paste) against the direct quadratic forms they
// replaced, kept here as references: over seeded random clips the results must be the same to the bit.
// The clips are dense on purpose (few pitches, equal, touching and nearly equal starts, lengths around
// the 0.5 ms swallow limit), so every branch of the rules is taken many times. Times are finite.

#include "NoteEditorFixture.h"

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <sstream>

namespace
{
// The overlap rule as first written: for each note of a (pitch, channel) group, in priority order, the
// intervals of all notes before it are collected, sorted and walked.
bool referenceResolveOverlaps (const std::vector<EditorNote>& notes, const std::set<int>& priority,
                               std::vector<double>& starts, std::vector<double>& lengths, std::vector<bool>& swallowed)
{
    const size_t count = notes.size();
    starts.assign (count, 0.0);
    lengths.assign (count, 0.0);
    swallowed.assign (count, false);
    for (size_t i = 0; i < count; ++i)
    {
        starts[i] = notes[i].startMs;
        lengths[i] = std::max (notes[i].lengthMs, 1.0);
    }
    if (count < 2)
        return false;

    std::map<std::pair<int, int>, std::vector<int>> groups;
    for (size_t i = 0; i < count; ++i)
        groups[{ notes[i].pitch, notes[i].channel }].push_back ((int) i);

    const auto noteIndexLess = [&] (int a, int b) {
        const bool pa = priority.count (a) > 0, pb = priority.count (b) > 0;
        if (pa != pb)
            return pa;
        if (notes[(size_t) a].startMs != notes[(size_t) b].startMs)
            return notes[(size_t) a].startMs > notes[(size_t) b].startMs;
        return a > b;
    };

    bool changed = false;
    std::vector<std::pair<double, double>> before;
    for (auto& [key, group] : groups)
    {
        if (group.size() < 2)
            continue;
        std::sort (group.begin(), group.end(), noteIndexLess);
        for (size_t k = 1; k < group.size(); ++k)
        {
            const auto i = (size_t) group[k];
            double d = starts[i];
            const double e = starts[i] + lengths[i];
            before.clear();
            for (size_t m = 0; m < k; ++m)
            {
                const auto j = (size_t) group[m];
                if (! swallowed[j])
                    before.emplace_back (starts[j], starts[j] + lengths[j]);
            }
            std::sort (before.begin(), before.end());
            double cut = e;
            for (const auto& [s, end] : before)
            {
                if (end <= d)
                    continue;
                if (s > d)
                {
                    cut = s;
                    break;
                }
                d = std::max (d, end);
            }
            const double length = std::min (cut, e) - d;
            if (length >= noteeditor::swallowBelowMs)
            {
                if (d != starts[i] || length != lengths[i])
                    changed = true;
                starts[i] = d;
                lengths[i] = length;
            }
            else
            {
                swallowed[i] = true;
                changed = true;
            }
        }
    }
    return changed;
}

// A dense random clip: `pitches` pitches on two channels, starts on a coarse grid with some nudged by
// fractions (so that ends touch starts, starts nearly meet, and sums round), lengths from tiny to long.
std::vector<EditorNote> randomClip (std::mt19937& random, int count, int pitches)
{
    const auto pick = [&random] (int n) { return (int) (random() % (unsigned) n); };
    static const double fractions[] = { 0.0, 0.0, 0.0, 0.1, 0.25, 0.4, 0.5, 0.6, 1.0 / 3.0, 2.0 / 3.0 };
    static const double shortLengths[] = { 0.2, 0.4, 0.5, 0.6, 0.9, 1.0, 1.4 };
    std::vector<EditorNote> notes;
    for (int i = 0; i < count; ++i)
    {
        EditorNote n;
        n.pitch = 60 + pick (pitches);
        n.channel = 1 + pick (4) / 3; // mostly channel 1
        n.velocity = 1 + pick (127);
        n.startMs = 10.0 * pick (count * 2) + fractions[pick (10)];
        n.lengthMs = pick (4) == 0 ? shortLengths[pick (7)] : 10.0 * (1 + pick (12)) + fractions[pick (10)];
        n.muted = pick (9) == 0;
        notes.push_back (n);
    }
    return notes;
}

std::set<int> randomSubset (std::mt19937& random, int count, int oneIn)
{
    std::set<int> subset;
    for (int i = 0; i < count; ++i)
        if (random() % (unsigned) oneIn == 0)
            subset.insert (i);
    return subset;
}

std::string describe (const std::vector<EditorNote>& notes, const std::set<int>& selection)
{
    std::ostringstream out;
    out.precision (17);
    for (size_t i = 0; i < notes.size(); ++i)
        out << i << ": pitch " << notes[i].pitch << " ch " << notes[i].channel << " start " << notes[i].startMs
            << " length " << notes[i].lengthMs << (selection.count ((int) i) > 0 ? " selected" : "") << "\n";
    return out.str();
}
} // namespace

TEST (NoteEditorModel, OverlapRuleMatchesTheQuadraticReferenceOnRandomClips)
{
    int changedClips = 0, clipsWithSwallowed = 0;
    for (unsigned seed = 1; seed <= 600; ++seed)
    {
        std::mt19937 random (seed);
        const int count = 1 + (int) (random() % 90);
        const auto notes = randomClip (random, count, 1 + (int) (random() % 3));
        auto priority = randomSubset (random, count, 1 + (int) (random() % 6));
        if (seed % 7 == 0)
            priority.clear();
        if (seed % 11 == 0)
            priority.insert ({ -1, count, count + 5 }); // indices outside the list take no part

        std::vector<double> starts, lengths, wantStarts, wantLengths;
        std::vector<bool> swallowed, wantSwallowed;
        const bool changed = noteeditor::resolveOverlaps (notes, priority, starts, lengths, swallowed);
        const bool wantChanged = referenceResolveOverlaps (notes, priority, wantStarts, wantLengths, wantSwallowed);

        SCOPED_TRACE ("seed " + std::to_string (seed) + "\n" + describe (notes, priority));
        ASSERT_EQ (changed, wantChanged);
        ASSERT_EQ (swallowed, wantSwallowed);
        ASSERT_EQ (starts, wantStarts);   // bit for bit
        ASSERT_EQ (lengths, wantLengths);
        changedClips += changed ? 1 : 0;
        clipsWithSwallowed += std::count (swallowed.begin(), swallowed.end(), true) > 0 ? 1 : 0;
    }
    // The clips exercise the rule, not only its quiet path.
    EXPECT_GT (changedClips, 400);
    EXPECT_GT (clipsWithSwallowed, 300);
}

namespace
{
// Two editors in the same state: one runs the operation, the other is brought to the state before the
// operation's commit by a reference, then commits. Both must end alike.
class NoteEditorScaling : public testing::Test
{
protected:
    void SetUp() override
    {
        for (auto* e : { &subject, &reference })
            e->setSize (857, 300);
    }

    void loadBoth (const std::vector<EditorNote>& notes, const std::set<int>& selection, double visibleEndMs,
                   double cursorMs, double timeSelectionStart, double timeSelectionEnd, double gridBeats)
    {
        for (auto* e : { &subject, &reference })
        {
            e->loadClip (60, 0, KeySequence());
            e->setGridSettings (gridBeats, 0.0, 0.0, false);
            e->setNotesInPlace (notes, selection);
            e->zoomTimeAround (visibleEndMs / std::max (e->getVisibleEndMs() - e->getVisibleStartMs(), 1.0),
                               e->getGridArea().getX());
            e->setCursorMsDirect (cursorMs);
            e->setTimeSelection (timeSelectionStart, timeSelectionEnd);
        }
    }

    void expectAlike (const std::string& scenario)
    {
        SCOPED_TRACE (scenario);
        ASSERT_EQ (subject.getNotes(), reference.getNotes());
        EXPECT_EQ (subject.getSelection(), reference.getSelection());
        EXPECT_EQ (subject.getCursorMs(), reference.getCursorMs());
        EXPECT_EQ (subject.getVisibleStartMs(), reference.getVisibleStartMs());
        EXPECT_EQ (subject.getVisibleEndMs(), reference.getVisibleEndMs());
        EXPECT_EQ (subject.getTimeSelectionStartMs(), reference.getTimeSelectionStartMs());
        EXPECT_EQ (subject.getTimeSelectionEndMs(), reference.getTimeSelectionEndMs());
        EXPECT_EQ (subject.getClipHash(), reference.getClipHash());
        EXPECT_EQ (subject.getUndoDepth(), reference.getUndoDepth());
    }

    // The timeline as the editor measured it before each appended note: every note searched again.
    static double timelineOf (const MidiNoteEditor& e, const std::vector<EditorNote>& notes)
    {
        return noteeditor::timelineLength (e.getTailMs(), noteeditor::lastNoteEnd (notes), e.getTempoBpm(),
                                           e.getVisibleEndMs(), e.getLoopMs());
    }

    MidiNoteEditor subject, reference;
};
} // namespace

TEST_F (NoteEditorScaling, VelocityPaintMatchesTheColumnSearchOnRandomClips)
{
    int touchedSteps = 0;
    for (unsigned seed = 1; seed <= 150; ++seed)
    {
        std::mt19937 random (seed);
        const int count = 1 + (int) (random() % 80);
        auto notes = randomClip (random, count, 1 + (int) (random() % 5));
        // Starts half a millisecond apart and closer share or split columns at the search's slack.
        for (auto& n : notes)
            if (random() % 5 == 0)
                n.startMs += (double) (random() % 3) * 0.25;
        const auto selection = seed % 3 == 0 ? std::set<int>() : randomSubset (random, count, 2);
        loadBoth (notes, selection, 200.0 + (double) (random() % 4000), 0.0, 0.0, 0.0, 0.0);

        const auto lane = subject.getVelocityLaneArea();
        for (int step = 0; step < 6; ++step)
        {
            const float x1 = lane.getX() + (float) (random() % 800) * 0.9f;
            const float x2 = x1 + (float) (random() % 40) - 20.0f;
            const float y = lane.getY() + (float) (random() % 100) / 100.0f * lane.getHeight();

            // The paint step as first written: each note's column end searched over every note.
            const int v = reference.velocityFromLaneY (y);
            const float low = std::min (x1, x2) - 2.0f, high = std::max (x1, x2) + 2.0f;
            auto painted = reference.getNotes();
            std::set<int> touched;
            for (int i = 0; i < (int) painted.size(); ++i)
            {
                if (! selection.empty() && selection.count (i) == 0)
                    continue;
                if (low <= reference.nextStartX (painted[(size_t) i].startMs) && high >= reference.timeToX (painted[(size_t) i].startMs))
                {
                    painted[(size_t) i].velocity = v;
                    touched.insert (i);
                }
            }
            reference.setNotesInPlace (painted, selection);
            if (! touched.empty())
                reference.flashVelocities (touched, 1);

            subject.setVelocityInRange (x1, x2, y);

            SCOPED_TRACE ("seed " + std::to_string (seed) + " step " + std::to_string (step) + "\n" + describe (notes, selection));
            ASSERT_EQ (subject.getNotes(), reference.getNotes());
            ASSERT_EQ (subject.getVelocityFlash(), reference.getVelocityFlash());
            if (! touched.empty())
            {
                EXPECT_EQ (subject.getNewNoteVelocity(), v);
            }
            touchedSteps += touched.empty() ? 0 : 1;
        }
    }
    EXPECT_GT (touchedSteps, 300);
}

TEST_F (NoteEditorScaling, DuplicateMatchesTheTimelineSearchOnRandomClips)
{
    for (unsigned seed = 1; seed <= 150; ++seed)
    {
        std::mt19937 random (seed);
        const int count = 1 + (int) (random() % 60);
        const auto notes = randomClip (random, count, 1 + (int) (random() % 4));
        auto selection = randomSubset (random, count, 1 + (int) (random() % 3));
        selection.insert ((int) (random() % (unsigned) count));
        const bool withTimeSelection = seed % 3 == 0;
        const double tsStart = withTimeSelection ? (double) (random() % 500) : 0.0;
        const double tsEnd = withTimeSelection ? tsStart + 1.0 + (double) (random() % 3000) : 0.0;
        // A narrow view keeps the timeline short, so copies meet its end and are held back.
        loadBoth (notes, selection, 50.0 + (double) (random() % 3000), (double) (random() % 900), tsStart, tsEnd,
                  seed % 2 == 0 ? 0.25 : 0.0);

        subject.handleKey (juce::KeyPress ('D', juce::ModifierKeys::commandModifier, 0));

        // Ctrl+D as first written: each copy held within the timeline of the notes before it.
        auto all = reference.getNotes();
        double s0 = std::numeric_limits<double>::infinity(), e1 = -std::numeric_limits<double>::infinity();
        for (int i : selection)
        {
            s0 = std::min (s0, all[(size_t) i].startMs);
            e1 = std::max (e1, all[(size_t) i].endMs());
        }
        double offset = 0.0;
        if (withTimeSelection)
        {
            offset = tsEnd - tsStart;
            reference.setTimeSelection (tsStart + offset, tsEnd + offset);
        }
        else
        {
            offset = std::max (e1 - s0, reference.getGridMs() > 1.0 ? reference.getGridMs() : 15000.0 / reference.getTempoBpm());
        }
        std::set<int> copies;
        for (int i : selection)
        {
            auto copy = all[(size_t) i];
            const double start = copy.startMs + offset;
            copy.startMs = start < 0.0 ? 0.0 : std::min (start, std::max (timelineOf (reference, all) - copy.lengthMs, 0.0));
            all.push_back (copy);
            copies.insert ((int) all.size() - 1);
        }
        const double newCursor = s0 + offset;
        reference.setNotesInPlace (all, copies);
        reference.setCursorMsDirect (newCursor < 0.0 ? 0.0 : std::min (newCursor, timelineOf (reference, all)));
        reference.clampVisibleTimeRange();
        reference.revealNotes (copies);
        reference.commitEdit();

        expectAlike ("seed " + std::to_string (seed) + "\n" + describe (notes, selection));
    }
}

TEST_F (NoteEditorScaling, PasteMatchesTheTimelineSearchOnRandomClips)
{
    for (unsigned seed = 1; seed <= 150; ++seed)
    {
        std::mt19937 random (seed);
        const int count = (int) (random() % 50);
        const auto notes = randomClip (random, std::max (count, 1), 1 + (int) (random() % 4));
        const std::vector<EditorNote> clip (notes.begin(), notes.begin() + count); // may be empty
        const auto copied = randomClip (random, 1 + (int) (random() % 50), 1 + (int) (random() % 4));
        const double copiedTempo = seed % 4 == 0 ? 90.0 : 120.0;

        auto& clipboard = MidiNoteEditor::noteClipboard();
        clipboard = copied;
        MidiNoteEditor::noteClipboardTempo() = copiedTempo;
        loadBoth (clip, {}, 50.0 + (double) (random() % 3000), (double) (random() % 1500), 0.0, 0.0, 0.0);

        subject.pasteNotes();

        // Ctrl+V as first written: each note held within the timeline of the notes so far.
        auto all = reference.getNotes();
        const double ratio = copiedTempo / reference.getTempoBpm();
        std::set<int> pasted;
        for (auto n : copied)
        {
            double start = ratio * n.startMs + reference.getCursorMs();
            start = start < 0.0 ? 0.0 : std::min (start, std::max (timelineOf (reference, all) - noteeditor::minimumLoadedLengthMs, 0.0));
            n.startMs = start;
            n.pitch = juce::jlimit (0, 127, n.pitch);
            n.lengthMs = std::max (ratio * n.lengthMs, noteeditor::minimumLoadedLengthMs);
            all.push_back (n);
            pasted.insert ((int) all.size() - 1);
        }
        reference.setNotesInPlace (all, pasted);
        reference.clampVisibleTimeRange();
        reference.revealNotes (pasted);
        reference.commitEdit();

        expectAlike ("seed " + std::to_string (seed) + "\n" + describe (clip, {}));
    }
    MidiNoteEditor::noteClipboard().clear();
    MidiNoteEditor::noteClipboardTempo() = 0.0;
}
