#pragma once

#include "figma/FigmaRenderer.h"
#include "processor/ClipData.h"
#include "processor/EventTiming.h"
#include "views/NoteEditorGeometry.h"
#include "views/NoteEditorDrags.h"
#include "views/NoteEditorInteraction.h"
#include "views/NoteEditorModel.h"
#include "views/VexilloKeyboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// The piano-roll editor of one key's clip. The window creates one per keyboard layer, hidden until a key is
// opened; it shows the clip as notes, lets the musician edit them, and after every completed edit hands the
// whole clip back through onSequenceEdited. While the processor records into the shown key it shows the
// growing take read-only (the live view). It never reaches the processor: clips arrive as copies and leave
// through the callbacks. Everything, including the process-wide note clipboard and audition switch, runs
// on the message thread.
class MidiNoteEditor : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    // The gesture in progress (0 when idle); the numbers are those the window's sync compares against.
    enum DragMode
    {
        dragNone = 0, dragMove = 1, dragResizeEnd = 2, dragResizeStart = 3, dragBand = 4, dragDraw = 5,
        dragVelocity = 6, dragPitchScroll = 7, dragTimeScroll = 8, dragThumbLeft = 9, dragThumbRight = 10,
        dragVelocityPaint = 11, dragPan = 12, dragPitchColumn = 13, dragZoom = 14, dragClipEnd = 15,
        dragLaneDivider = 16
    };

    using Clock = std::function<double()>; // milliseconds of a monotonic counter

    MidiNoteEditor();
    // Stops every sounding preview through onPreviewNoteOff, so that callback must reach only objects that
    // outlive this editor (the processor), or the owner stops the previews before its own members go.
    ~MidiNoteEditor() override;

    // ---- Callbacks the window assigns once at mount; unset ones make the editor skip that step ----
    std::function<void (int height)> onVelocityLaneHeightChanged;
    std::function<void (int key, int layer, const KeySequence&)> onSequenceEdited; // every commit, undo, redo
    std::function<void()> onClose;
    std::function<void (int pitch, int velocity, int channel)> onPreviewNoteOn;
    std::function<void (int pitch, int channel)> onPreviewNoteOff;
    std::function<int (int pitch)> snapPitch;  // into the key-snap scale; a pitch mapping to itself is in it
    std::function<void (std::vector<QuantOnset>&, double gridMs, int firstIndex)> quantizeOnsets;
    std::function<void (juce::Point<int> screenPosition)> onContextMenu;
    std::function<void()> onToggleSnapping;
    std::function<void (bool bypassed)> onSnapBypassChanged;
    std::function<void()> onSave;
    std::function<void()> onSaveAs;
    std::function<void (int key, const KeySequence&)> onCopyClip;
    std::function<KeySequence (const juce::StringArray& paths)> loadDroppedFiles;

    // ---- Loading and display inputs (the window, every 16 ms tick for the setters) ----
    void loadClip (int key, int layer, const KeySequence& sequence);
    void showLiveClip (int key, int layer, const KeySequence& sequence, double minimumEndMs, double livePositionMs);
    void reloadSequence (const KeySequence& sequence);
    void setBeatsPerBar (double beatsPerBar);
    void setGridSettings (double gridBeats, double quantiseBeats, double loopBeats, bool loopEnabled);
    void setPlayheads (std::vector<double> positionsMs);
    void setSoundingNotes (std::set<int> pitches);
    void setGhostNotes (std::vector<GhostNote> notes);
    void setGhostPlayheads (std::vector<GhostPlayhead> playheads);
    void setSoundingGhostNotes (std::set<std::pair<int, int>> sourceKeyAndPitch);
    void setVelocityLaneHeight (int height);
    void setAuditionIcon (std::vector<std::unique_ptr<juce::Drawable>> frames);
    void setColours (const NoteEditorColours& colours);
    void setTypeface (juce::Typeface::Ptr face) { typeface = std::move (face); }
    void setDimmed (bool shouldBeDimmed);
    void setNotesFaded (bool shouldBeFaded);
    void setDialogShown (bool shown) { dialogShown = shown; }
    void setClock (Clock newClock) { clock = std::move (newClock); }

    std::set<int> getSoundingPitches() const;

    // ---- Model ----
    void loadNotesFromSequence (const KeySequence& sequence, double minimumEndMs);
    KeySequence exportSequence() const { return noteeditor::exportNotes (notes, tempoBpm, tailMs); }
    double getLastNoteEnd() const noexcept { return noteeditor::lastNoteEnd (notes); }
    double getContentEnd() const noexcept { return std::max (tailMs, 0.0) + getLastNoteEnd(); }
    double getClipLength() const noexcept;
    double getTimelineLength() const noexcept;
    // The same for a given last note end, for loops that append notes and carry that end along.
    double getTimelineLength (double lastNoteEndMs) const noexcept;
    static juce::String noteName (int note) { return ::noteName (note); } // as the keyboards name notes
    juce::Colour noteColour (int channel) const;
    int snapPitchOrSelf (int pitch) const { return snapPitch ? snapPitch (pitch) : pitch; }

    // Replaces the notes and the selection as a gesture does between commits: nothing is recorded until
    // the next commit, which records the state of the last commit as its undo step.
    void setNotesInPlace (std::vector<EditorNote> newNotes, std::set<int> newSelection);
    void setSelection (std::set<int> newSelection);

    // ---- Edit history ----
    void commitEdit();
    bool undo();
    bool redo();
    void resetUndoHistory();
    EditorSnapshot makeSnapshot() const;
    void restoreSnapshot (const EditorSnapshot& snapshot);
    void updateOverlapPreview();
    void clearOverlapPreview();

    // ---- Visible range and grid ----
    void updateStepLengths();
    void fitViewToClip();
    void clampVisibleTimeRange();
    void setVisiblePitchRange (double lowest, double count);
    void zoomTimeAround (double factor, float x);
    void zoomPitchAround (double factor, float y);
    void scrollPitch (double delta);
    void ensureVisible (int pitch, double timeMs);
    void revealNotes (const std::set<int>& indices);
    double snapToGrid (double ms) const noexcept { return noteeditor::snapToGrid (ms, gridMs); }
    double snapToGridUnless (double ms, bool bypass) const noexcept { return bypass ? ms : snapToGrid (ms); }
    void setCursorTime (double ms);
    bool hitClipEndMarker (juce::Point<float> p) const;

    // ---- Operations on notes (note menu and keys); each one that changes notes commits once ----
    void applyQuantization();
    void applyKeysnapping();
    void copySelection();
    void pasteNotes();
    void toggleMute();
    void deleteSelectedNotes();
    void deleteNotes();
    void eraseNotes (const std::set<int>& indices); // without committing
    void setSelectedNotesChannel (int channel);     // the note menu's channel items
    void nudgeSelection (double deltaMs, int pitchDirection);
    void arrowStep (int horizontal, int vertical, bool shift, bool ctrl);
    std::set<int> getTargetIndices() const;         // the selection, or every note when none is selected
    double getNewNoteLength() const noexcept;
    void adoptNoteDefaults (int index);
    int getNewNotePitch() const noexcept;
    std::array<bool, 12> getScaleMask() const;      // pitch classes C to B that snapPitch keeps

    // ---- Velocities ----
    void nudgeVelocity (const std::set<int>& indices, int delta);
    void setVelocityInRange (float x1, float x2, float y);
    void drawVelocityLine (juce::Point<float> pointer);
    void flashVelocities (const std::set<int>& indices, int mode);
    void clearVelocityFlash();
    int velocityFromLaneY (float y) const noexcept;
    int velocityFromKeyX (float x) const noexcept;
    float nextStartX (double ms) const noexcept;

    // ---- Audition ----
    void previewNoteOn (int pitch, int velocity, int channel, bool force);
    void previewNoteOff (int pitch);
    void auditionNotes (const std::set<int>& indices);
    void releaseTimedPreviews();
    void releaseHeldPreviews();
    void stopAllPreviews();
    static bool isAuditionEnabled() noexcept;

    // ---- View geometry ----
    noteeditor::Layout getLayout() const noexcept;
    noteeditor::Viewport getViewport() const noexcept;
    juce::Rectangle<float> getGridArea() const noexcept { return getLayout().grid; }
    juce::Rectangle<float> getPitchColumnArea() const noexcept { return getLayout().pitchColumn; }
    juce::Rectangle<float> getVelocityLaneArea() const noexcept { return getLayout().velocityLane; }
    juce::Rectangle<float> getLaneDividerArea() const noexcept { return getLayout().laneDivider; }
    juce::Rectangle<float> getTimeScrollbarArea() const noexcept { return getLayout().timeScrollbar; }
    juce::Rectangle<float> getTimeThumbArea() const noexcept;
    juce::Rectangle<float> getAuditionButtonArea() const noexcept { return noteeditor::auditionButtonArea (getLayout()); }
    int hitTestTimeThumbEdge (juce::Point<float> p) const noexcept;
    float getRowHeight() const noexcept { return getViewport().rowHeight(); }
    float timeToX (double ms) const noexcept { return getViewport().timeToX (ms); }
    double xToTime (float x) const noexcept { return getViewport().xToTime (x); }
    float pitchToY (int pitch) const noexcept { return getViewport().pitchToY (pitch); }
    int yToPitch (float y) const noexcept { return getViewport().yToPitch (y); }
    juce::Rectangle<float> getNoteBounds (int index) const noexcept;
    int hitTestNote (juce::Point<float> p, int& edge) const noexcept;

    // The small keyboard along the bottom (notes 24 to 107); the window wires its callbacks and state.
    VexilloKeyboard* getStripKeyboard() const noexcept { return stripKeyboard.get(); }

    // ---- Read access for the window's sync and for tests ----
    const std::vector<EditorNote>& getNotes() const noexcept { return notes; }
    const std::set<int>& getSelection() const noexcept { return selection; }
    int getEditedKey() const noexcept { return editedKey; }
    int getEditedLayer() const noexcept { return editedLayer; }
    bool isReadOnly() const noexcept { return readOnly; }
    int getDragMode() const noexcept { return dragMode; }
    double getTempoBpm() const noexcept { return tempoBpm; }
    double getTailMs() const noexcept { return tailMs; }
    double getContentEndMs() const noexcept { return contentEndMs; }
    double getCursorMs() const noexcept { return cursorMs; }
    void setCursorMsDirect (double ms) { cursorMs = ms; }
    uint64_t getClipHash() const noexcept { return clipHash; }
    double getVisibleStartMs() const noexcept { return visibleStartMs; }
    double getVisibleEndMs() const noexcept { return visibleEndMs; }
    double getLowestPitch() const noexcept { return lowestPitch; }
    double getPitchCount() const noexcept { return pitchCount; }
    int getLowestVisiblePitch() const noexcept { return lowestVisiblePitch; }
    int getHighestVisiblePitch() const noexcept { return highestVisiblePitch; }
    int getVelocityLaneHeight() const noexcept { return velocityLaneHeight; }
    double getGridMs() const noexcept { return gridMs; }
    double getQuantiseMs() const noexcept { return quantiseMs; }
    double getLoopMs() const noexcept { return loopMs; }
    size_t getUndoDepth() const noexcept { return undoStack.size(); }
    size_t getRedoDepth() const noexcept { return redoStack.size(); }
    bool isOverlapPreviewActive() const noexcept { return overlapPreviewActive; }
    const std::vector<double>& getPreviewStarts() const noexcept { return previewStarts; }
    const std::vector<double>& getPreviewLengths() const noexcept { return previewLengths; }
    const std::vector<bool>& getPreviewSwallowed() const noexcept { return previewSwallowed; }
    const std::map<int, int>& getPreviewHoldCounts() const noexcept { return previewHoldCounts; }
    int getAnchorIndex() const noexcept { return anchorIndex; }
    int getNewNoteVelocity() const noexcept { return newNoteVelocity; }
    int getLastPitch() const noexcept { return lastPitch; }
    const std::map<int, int>& getVelocityFlash() const noexcept { return velocityFlash; }
    int getVelocityFlashMode() const noexcept { return velocityFlashMode; }
    void setLineStart (juce::Point<float> p);
    void setAnchorIndex (int index) noexcept { anchorIndex = index; }
    void setDragModeForTest (int mode) noexcept { dragMode = mode; }

    // ---- Process-wide objects shared by every note editor ----
    static std::vector<EditorNote>& noteClipboard();
    static double& noteClipboardTempo();
    static const std::vector<MidiNoteEditor*>& liveInstances();

    // ---- Pointer input: the mouse overrides hand their events to these, which tests drive directly ----
    struct PointerInput
    {
        juce::Point<float> position;
        juce::ModifierKeys mods;   // buttons and Ctrl, Alt, Shift
        int clicks = 1;
        juce::Point<int> screenPosition;
    };
    void pointerDown (const PointerInput&);
    void pointerDrag (const PointerInput&);
    void pointerUp (const PointerInput&);
    void pointerMove (juce::Point<float> position);
    void pointerExit();
    void pointerWheel (juce::Point<float> position, const juce::ModifierKeys& mods, const juce::MouseWheelDetails& wheel);
    // Flips the audition switch shared by every note editor; turning it off silences them all.
    static void toggleAudition();
    juce::MouseCursor::StandardCursorType cursorFor (juce::Point<float> position, const juce::ModifierKeys& mods) const;
    double getTimeSelectionStartMs() const noexcept { return timeSelectionStartMs; }
    double getTimeSelectionEndMs() const noexcept { return timeSelectionEndMs; }
    int getHoverPitch() const noexcept { return hoverPitch; }

    // ---- Computer keyboard ----
    // The command table for a key press whose code is already normalised (letters upper case, the
    // shifted digit row as digits); keyPressed normalises and hands over. True when consumed.
    bool handleKey (const juce::KeyPress& key);
    // Seams for what X11 cannot be asked asynchronously: whether a key (normalised code) is down now,
    // and the modifier keys now. Unset, JUCE's own tracking of the window's key events answers.
    void setKeyStateQuery (std::function<bool (int keyCode)> query) { keyStateQuery = std::move (query); }
    void setModifierQuery (std::function<juce::ModifierKeys()> query) { modifierQuery = std::move (query); }
    // The digits of a typed interval as a number, bounded: more than three digits count as 999.
    static int parseTypedInterval (const juce::String& digits);
    const juce::String& getTypedInterval() const noexcept { return typedInterval; }
    void setTimeSelection (double startMs, double endMs) { timeSelectionStartMs = startMs; timeSelectionEndMs = endMs; }

    // ---- juce::Component ----
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    juce::MouseCursor getMouseCursor() override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // ---- juce::FileDragAndDropTarget ----
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // ---- juce::Timer: timed previews and the velocity flash, every 30 ms while one is pending ----
    void timerCallback() override;

    // Repaints of the per-tick setters, exposed so a test can see what they invalidate.
    void repaintSoundingPitches();
    void repaintLitNotes (const std::vector<double>& oldPlayheads, const std::set<int>& oldSounding);
    void repaintPlayheads (const std::vector<double>& oldPositions, const std::vector<double>& newPositions);

private:
    // Whether a note is drawn sounding: within a playhead (half a millisecond of slack) while the clip
    // plays, else when its pitch sounds.
    static bool noteLit (double startMs, double lengthMs, int pitch, const std::vector<double>& heads, const std::set<int>& sounding);
    // Whether a playhead lies within the note, with half a millisecond of slack at either end.
    static bool underAPlayhead (double startMs, double lengthMs, const std::vector<double>& heads);
    void publishEdit();
    static PointerInput inputFrom (const juce::MouseEvent& e);
    static noteeditor::HeldModifiers heldFrom (const juce::ModifierKeys& mods);
    void trackModifiers (const juce::ModifierKeys& mods);
    int getModifierMode (const juce::ModifierKeys& mods) const;
    void updateSnapBypass (const juce::ModifierKeys& mods);
    juce::Rectangle<float> getPitchThumbArea() const noexcept;
    void startPitchColumnPreview (juce::Point<float> p);
    void pressScrollbar (const PointerInput&);
    void pressVelocityLane (const PointerInput&);
    void pressGrid (const PointerInput&);
    void startBand (juce::Point<float> p, bool additive, int toggleIndex);
    // Keeps the targets' velocities at the press of a velocity drag.
    void takeVelocityDragStart (const std::set<int>& targets);
    juce::Point<float> velocityHandle (const EditorNote& n) const noexcept;
    int velocityHandleNear (juce::Point<float> p) const noexcept;
    void dragNotesOrSelection (const PointerInput&, int modifierMode, bool bypass);
    void dragMoveNotes (juce::Point<float> p, bool bypass, double timelineMs);
    void releaseGesture (int mode);
    void addIntervalCopies (int steps, const std::array<bool, 12>& scale);
    void enterNote (int keyCode, int pitchClass);
    void duplicateSelection();
    void walkChords (bool backwards);
    void deleteBackwards();
    bool isValidIndex (int index) const noexcept;
    // The selected indices that name a note, in ascending order.
    std::vector<int> validSelection() const;
    void startTimedPreview (int pitch, int velocity, int channel, double durationMs);
    void auditionSteppedNotes (const std::set<int>& indices);
    double now() const { return clock ? clock() : juce::Time::getMillisecondCounterHiRes(); }
    void startPendingTimer();
    bool hasPendingTimedWork() const;
    juce::Rectangle<float> ghostNoteBounds (const GhostNote& ghost) const noexcept;
    bool ghostHighlighted (const GhostNote& ghost, const std::vector<GhostPlayhead>& heads) const noexcept;
    void repaintArea (juce::Rectangle<float> area);

    // Painting, in the order paint() draws.
    void paintHeader (juce::Graphics&, const noteeditor::Layout&);
    void paintGrid (juce::Graphics&, const noteeditor::Layout&, const noteeditor::Viewport&);
    void paintNotes (juce::Graphics&, const noteeditor::Viewport&, juce::Rectangle<float> clip);
    void paintPitchColumn (juce::Graphics&, const noteeditor::Layout&, const noteeditor::Viewport&);
    void paintVelocityLane (juce::Graphics&, const noteeditor::Layout&, const noteeditor::Viewport&);
    void paintChrome (juce::Graphics&, const noteeditor::Layout&);
    void paintVelocityFlash (juce::Graphics&, const noteeditor::Layout&, const noteeditor::Viewport&);
    void drawBarBands (juce::Graphics&, const noteeditor::Viewport&, float y, float height);
    void drawTimeGrid (juce::Graphics&, const noteeditor::Viewport&, float y, float height);
    void drawGridLines (juce::Graphics&, const noteeditor::Viewport&, double stepMs, float minSpacing, juce::Colour colour,
                        float thickness, double skipModulusMs, float y, float height);
    void drawPlayhead (juce::Graphics&, const noteeditor::Viewport&, double ms, juce::Colour colour);
    juce::Colour baseNoteColour (int channel) const;
    bool noteDisplayed (size_t index, double& start, double& length) const;

    friend struct MidiNoteEditorPainter;

    // ---- Clip ----
    std::vector<EditorNote> notes;
    double tempoBpm = 120.0;
    double beatsPerBar = 4.0;
    double tailMs = 0.0;
    double contentEndMs = 0.0;
    int editedKey = -1;
    int editedLayer = 0;
    uint64_t clipHash = 0;
    bool readOnly = false;
    double liveMinimumEndMs = 0.0;
    double livePositionMs = -1.0;

    // ---- Steps (beats as the window sets them, milliseconds at the clip tempo) ----
    double gridBeats = 0.0, quantiseBeats = 0.0, loopBeats = 0.0;
    double gridMs = 0.0, quantiseMs = 0.0, loopMs = 0.0;
    bool loopEnabled = false;

    // ---- View ----
    double visibleStartMs = 0.0, visibleEndMs = 2000.0;
    double lowestPitch = 48.0, pitchCount = 25.0;
    int lowestVisiblePitch = 48, highestVisiblePitch = 72;
    double cursorMs = 0.0;
    int velocityLaneHeight = 34;

    // ---- Selection and history ----
    std::set<int> selection;
    int anchorIndex = -1;
    std::vector<EditorSnapshot> undoStack, redoStack;
    EditorSnapshot baseline;

    // ---- Overlap preview while notes are dragged ----
    bool overlapPreviewActive = false;
    std::vector<double> previewStarts, previewLengths;
    std::vector<bool> previewSwallowed;

    // ---- New-note defaults ----
    double lastLengthMs = 0.0;
    int newNoteVelocity = 100;
    int lastPitch = -1;

    // ---- Audition ----
    std::map<int, int> previewHoldCounts;   // pitch -> outstanding note-ons
    std::map<int, int> previewChannels;     // pitch -> channel of its first note-on
    std::set<int> heldPreviewPitches;
    std::map<int, double> previewDeadlines; // pitch -> release time (clock ms)
    int pointerPreviewPitch = -1;
    std::vector<double> playheads;
    std::set<int> soundingPitches;
    std::set<int> paintedSoundingPitches;
    double lastPlayheadUpdateMs = 0.0;
    bool playheadsEverReported = false;
    bool fileDragHover = false;

    // ---- Velocity flash ----
    std::map<int, int> velocityFlash;       // note index -> velocity shown
    double velocityFlashUntilMs = 0.0;
    int velocityFlashMode = 0;              // 0 timed, 1 held by a gesture, 2 held while Alt is down
    bool velocityEdited = false;

    // ---- Ghosts and repaint caches ----
    std::vector<GhostNote> ghostNotes;
    std::vector<GhostPlayhead> ghostPlayheads;
    std::set<std::pair<int, int>> soundingGhostNotes;
    double paintedVisibleStartMs = -1.0, paintedVisibleEndMs = -1.0, paintedContentEndMs = -1.0;
    int paintedLowestPitch = -1, paintedHighestPitch = -1;
    uint64_t paintedHash = 0;

    // ---- Appearance ----
    NoteEditorColours colours;
    juce::Typeface::Ptr typeface;
    std::vector<std::unique_ptr<juce::Drawable>> auditionIconFrames;
    bool dialogShown = false;
    bool dimmed = false;
    bool notesFaded = false;

    // ---- Interaction state read by painting ----
    int dragMode = dragNone;
    int hoverPitch = -1;
    double timeSelectionStartMs = 0.0, timeSelectionEndMs = 0.0;
    bool auditionButtonHover = false, auditionButtonPressed = false, clipEndHover = false, dividerHover = false;
    noteeditor::BandState bandDrag;
    bool lineMode = false, lineActive = false;
    juce::Point<float> lineStart, lineEnd;
    std::map<int, int> lineStartVelocities; // every note's velocity when the line gesture began

    // ---- Gesture state of the mouse handlers ----
    noteeditor::NoteEditorInteraction interaction; // modifiers, snap bypass, view gestures, wheel steps
    double pressTimelineMs = 0.0;          // the timeline at the press bounds the gesture's edits
    double grabOffsetMs = 0.0;
    int grabOffsetPitch = 0;
    std::vector<EditorNote> dragStartNotes;
    std::set<int> pressSelection;
    bool copyOnMove = false, copiesMade = false;
    int reselectOnRelease = -1;
    bool laneMenuPending = false;
    juce::Point<int> menuScreenPosition;
    noteeditor::DrawPress drawPress;
    std::map<int, int> velocityDragStartValues;
    float velocityDragPressY = 0.0f;
    bool laneHandleDrag = false;
    float lastPaintX = 0.0f;

    // ---- Keyboard handling ----
    std::set<int> heldLetterKeys;          // note letters down: a held key enters no second note
    std::map<int, int> heldDigitKeys;      // digit key code -> digit
    juce::String typedInterval;
    bool intervalDown = false;
    std::function<bool (int)> keyStateQuery;
    std::function<juce::ModifierKeys()> modifierQuery;

    Clock clock;
    std::unique_ptr<VexilloKeyboard> stripKeyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiNoteEditor)
};
