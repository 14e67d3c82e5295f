#pragma once

#include "platform/PointerState.h"
#include "views/KeyboardInteraction.h"
#include "views/KeyboardModel.h"
#include "views/KeyboardPainting.h"
#include "views/KeySkin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The on-screen piano keyboard of one layer (or the small strip keyboard of a note editor). It knows no
// processor: the editor pushes copies of clips and state in through the setters, each of which compares
// with what it holds and repaints only what changed, and everything the user does comes out through the
// callbacks inherited from KeyboardCallbacks. Message thread only.
class VexilloKeyboard : public juce::Component,
                        public juce::FileDragAndDropTarget,
                        private juce::Timer,
                        public KeyboardCallbacks
{
public:
    // The pointer is asked for its screen position when Ctrl, Alt or Shift change during a clip drag.
    explicit VexilloKeyboard (vexillo::platform::PointerState& pointer = vexillo::platform::systemPointerState());
    ~VexilloKeyboard() override;

    //==========================================================================================================
    // Setters, called by the owner's refresh (every 16 ms); equal values change nothing.
    void setKeys (std::vector<KeyRect> keys);
    void setModifierOctaveBase (int base);
    void setRecordingFlags (bool recordingOverlay, bool fadeClipKeys);
    void setFocusedLayer (bool focused);
    void setDimmed (bool dimmed);
    void setStripStyle (bool stripStyle);
    void setKeysnapEnabled (bool enabled);
    void setKeysnapMask (const std::array<bool, keysPerOctave>& mask); // by pitch class, C first
    void setKeysnapRange (int low, int high);
    void setModifierActive (const std::array<bool, keysPerOctave>& active);
    void setModifierLatched (const std::array<bool, keysPerOctave>& latched);
    void setLoopLengthBeats (double beats); // negative counts as 0
    void setRecordingLength (double ms);
    void setRecordingTarget (int key, double positionMs); // key -1: none
    void setRootKey (int key);
    void setRecordingKeys (const std::set<int>& keys);
    void setCascadeKeys (const std::set<int>& keys);
    void setPlayingKeys (const std::set<int>& keys);
    void setSoundingEvents (std::unordered_map<int, std::vector<int>> events);
    void setKeyPlayheads (std::unordered_map<int, std::vector<double>> positionsMs);
    void setKeySequence (int key, const KeySequence& sequence); // always stores a copy
    void removeKeySequence (int key);
    // Replaces the selection without a selection callback; the anchor stays.
    void setSelectedKeys (const std::set<int>& keys);
    void setKeyCommandsSuspended (bool suspended);
    // The keys a clip drag would fill; offset (semitones) is shown only while transposing.
    void setDropPreview (const std::set<int>& keys, bool copy, bool valid, bool transpose, int offset);
    void clearDropPreview();
    void setDragLegend (int key, const juce::String& text);
    void setDragLegendKeys (const std::set<int>& keys, const juce::String& text);
    void clearDragLegend();
    // Reports a running clip drag again where it was last reported (see repeatClipDrag in KeyboardInteraction.h).
    void repeatClipDrag();

    //==========================================================================================================
    // Selection and labels.
    void clearSelection(); // reports -1 when something was selected or anchored
    void notifySelectionChanged (int key); // -2: the current anchor
    // Shows the text in a bubble on each key for 1300 ms after the last call; an empty text clears them.
    void flashKeyLabels (const std::set<int>& keys, const juce::String& text);
    // The same with a text of its own on each key (a paste shows each key's transposition).
    void flashKeyLabels (const std::map<int, juce::String>& labels);

    //==========================================================================================================
    // Queries.
    std::optional<KeyRect> keyAt (juce::Point<int> position) const;
    bool isPlayableKey (int note) const noexcept { return model.isPlayableKey (note); }
    bool keyHasClip (int note) const { return model.keyHasClip (note); }
    juce::Point<float> getKeyAnchor (int note, bool top) const noexcept { return model.getKeyAnchor (note, top); }
    const std::vector<KeyRect>& getKeys() const noexcept { return model.keys; }
    const KeyRect* findKey (int note) const noexcept { return model.findKey (note); }
    const std::set<int>& getSelectedKeys() const noexcept { return model.selection; }
    int getAnchorKey() const noexcept { return model.anchorKey; }
    int getModifierOctaveBase() const noexcept { return model.modifierOctaveBase; }
    bool isFocusedLayer() const noexcept { return model.focusedLayer; }
    const KeyboardModel& getModel() const noexcept { return model; }

    void repaintKey (int note);
    // Whether an area of the keyboard lies wholly under an opaque sibling laid over it (a note-editor strip
    // open on this layer), where a change of its keys cannot be seen.
    bool isHiddenBySibling (juce::Rectangle<int> area) const;

    // The skin, filled by applyKeySkin.
    KeySkin& getSkin() noexcept { return skin; }
    const KeySkin& getSkin() const noexcept { return skin; }
    // Draws ahead, a few per call, the key face pictures a paint at another place or display scale will use:
    // origin is where the keyboard's top left will lie in its top-level component, scale the device pixels
    // per keyboard pixel there. At most maxPictures drawn; true once all are ready. Message thread.
    bool prepareFacePictures (juce::Point<int> origin, float scale, int maxPictures)
    {
        return prepareKeyFaces (model, skin, paintCache, origin, scale, maxPictures);
    }
    // The pictures kept between paints, for checks.
    const KeyboardPaintCache& getPaintCache() const noexcept { return paintCache; }

    //==========================================================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    static constexpr int flashLabelMs = 1300;

private:
    void timerCallback() override;
    void apply (const KeyRepaint& repaint);
    void apply (const KeyboardReaction& reaction);
    // The roll of a key as last painted, while it still fits the key's clip and loop length; null when the
    // key's roll has not been painted so.
    const ClipRoll* paintedRoll (int note) const;
    // For each key of the request: the areas partsOf gives on the key's painted roll, or the whole key
    // when there is none.
    void repaintRollParts (const KeyRepaint& request,
                           const std::function<void (int note, const ClipRoll&, juce::RectangleList<int>&)>& partsOf);
    PointerEvent pointerEvent (const juce::MouseEvent& event) const;

    vexillo::platform::PointerState& pointer;
    KeyboardModel model;
    KeySkin skin;
    KeyboardPaintCache paintCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexilloKeyboard)
};
