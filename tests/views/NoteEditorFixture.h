#pragma once

// A note editor at a strip's size without a window, with a hand-driven clock and recorded callbacks.

#include "views/MidiNoteEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vexillo::test
{
inline EditorNote note (int pitch, double start, double length, int channel = 1)
{
    return { pitch, 100, channel, start, length, false };
}

// C major: every pitch moves to the nearest scale pitch at or below it.
inline int cMajor (int pitch)
{
    static const int down[] = { 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11 };
    return pitch - pitch % 12 + down[pitch % 12];
}

inline KeySequence clipOf (const std::vector<EditorNote>& notes, double bpm = 120.0, double tailMs = 0.0)
{
    return noteeditor::exportNotes (notes, bpm, tailMs);
}

struct Published
{
    int key, layer;
    KeySequence sequence;
};

class NoteEditorFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        editor.setSize (857, 300);
        editor.setClock ([this] { return clockMs; });
        editor.onSequenceEdited = [this] (int key, int layer, const KeySequence& s) { published.push_back ({ key, layer, s }); };
        editor.onPreviewNoteOn = [this] (int p, int v, int c) { previews.push_back ({ p, v, c }); };
        editor.onPreviewNoteOff = [this] (int p, int c) { releases.push_back ({ p, c }); };
    }

    // Moves notes as a gesture does, then records the change.
    void editAndCommit (std::vector<EditorNote> notes, std::set<int> selection)
    {
        editor.setNotesInPlace (std::move (notes), std::move (selection));
        editor.commitEdit();
    }

    // Declared before the editor: its destructor still reports the previews it stops.
    double clockMs = 100000.0;
    std::vector<Published> published;
    std::vector<std::array<int, 3>> previews;
    std::vector<std::array<int, 2>> releases;
    MidiNoteEditor editor;
};
} // namespace vexillo::test
