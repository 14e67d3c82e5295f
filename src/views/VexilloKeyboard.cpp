/*
 * A piano-keyboard component that keeps no state of its own beyond a KeyboardModel, a skin and a
 * paint cache. Each setter hands its value to the model, which returns a KeyRepaint or
 * KeyboardReaction describing what changed, and apply turns that into a repaint of the whole
 * component or of single keys, skipping areas an opaque sibling covers. Sounding events and
 * playheads instead go through repaintRollParts, which redraws only strips of a key's painted roll
 * and merges strips lying close together. Mouse, key and file-drag input is converted and passed
 * to free interaction functions with the model and this component, and their reactions are applied
 * the same way.
 */
#include "views/VexilloKeyboard.h"

#include "platform/KeyCodes.h"
#include "views/KeyboardPainting.h"

#include <algorithm>
#include <vector>

namespace
{
// Parts of a key's roll further apart than this (pixels) are repainted apart: below it, redrawing the gap
// costs less than another pass over everything that lies in the second area.
constexpr int separatePartsGapPx = 24;
} // namespace

// The pointer is held by reference, so the object passed in must outlive the keyboard.
VexilloKeyboard::VexilloKeyboard (vexillo::platform::PointerState& pointerState) : pointer (pointerState)
{
    // Without focus keyPressed would receive no key commands; mouseDown also grabs focus for this
    // reason.
    setWantsKeyboardFocus (true);
}

VexilloKeyboard::~VexilloKeyboard() = default;

// A whole repaint is dropped only when the entire local bounds lie under one sibling; otherwise
// each listed key is checked on its own by repaintKey.
void VexilloKeyboard::apply (const KeyRepaint& request)
{
    if (request.all)
    {
        if (! isHiddenBySibling (getLocalBounds()))
            repaint();
    }
    else
        for (const auto key : request.keys)
            repaintKey (key);
}

// getMouseCursor reads model.gesture, so the cursor is refreshed from whatever state the reaction
// left.
void VexilloKeyboard::apply (const KeyboardReaction& reaction)
{
    if (reaction.updateCursor)
        updateMouseCursor();
    if (reaction.repaint)
        repaint();
}

//==============================================================================================================
void VexilloKeyboard::setKeys (std::vector<KeyRect> keys) { apply (model.setKeys (std::move (keys))); }
// Each setter relies on the model to compare with its held value; an equal value yields an empty
// request and nothing is repainted.
void VexilloKeyboard::setModifierOctaveBase (int base) { apply (model.setModifierOctaveBase (base)); }
void VexilloKeyboard::setRecordingFlags (bool overlay, bool fade) { apply (model.setRecordingFlags (overlay, fade)); }
void VexilloKeyboard::setFocusedLayer (bool focused) { apply (model.setFocusedLayer (focused)); }
void VexilloKeyboard::setDimmed (bool dimmed) { apply (model.setDimmed (dimmed)); }
void VexilloKeyboard::setStripStyle (bool stripStyle) { apply (model.setStripStyle (stripStyle)); }
void VexilloKeyboard::setKeysnapEnabled (bool enabled) { apply (model.setKeysnapEnabled (enabled)); }
void VexilloKeyboard::setKeysnapMask (const std::array<bool, keysPerOctave>& mask) { apply (model.setKeysnapMask (mask)); }
void VexilloKeyboard::setKeysnapRange (int low, int high) { apply (model.setKeysnapRange (low, high)); }
void VexilloKeyboard::setModifierActive (const std::array<bool, keysPerOctave>& active) { apply (model.setModifierActive (active)); }
void VexilloKeyboard::setModifierLatched (const std::array<bool, keysPerOctave>& latched) { apply (model.setModifierLatched (latched)); }
void VexilloKeyboard::setLoopLengthBeats (double beats) { apply (model.setLoopLengthBeats (beats)); }
void VexilloKeyboard::setRecordingLength (double ms) { apply (model.setRecordingLength (ms)); }
void VexilloKeyboard::setRecordingTarget (int key, double positionMs) { apply (model.setRecordingTarget (key, positionMs)); }
void VexilloKeyboard::setRootKey (int key) { apply (model.setRootKey (key)); }
void VexilloKeyboard::setRecordingKeys (const std::set<int>& keys) { apply (model.setRecordingKeys (keys)); }
void VexilloKeyboard::setCascadeKeys (const std::set<int>& keys) { apply (model.setCascadeKeys (keys)); }
void VexilloKeyboard::setPlayingKeys (const std::set<int>& keys) { apply (model.setPlayingKeys (keys)); }
// A copy of the old map is needed because the model's setter replaces soundingEvents before the
// lambda runs and compares old with new.
void VexilloKeyboard::setSoundingEvents (std::unordered_map<int, std::vector<int>> events)
{
    // A note that starts or stops sounding changes its own bar on the key, and nothing else there.
    const auto before = model.soundingEvents;
    repaintRollParts (model.setSoundingEvents (std::move (events)),
                      [&] (int note, const ClipRoll& roll, juce::RectangleList<int>& parts)
                      {
                          // A note missing from a map counts as an empty list, so a note that
                          // starts sounding is compared against nothing.
                          static const std::vector<int> none;
                          const auto was = before.find (note);
                          const auto now = model.soundingEvents.find (note);
                          const auto& old = was != before.end() ? was->second : none;
                          const auto& current = now != model.soundingEvents.end() ? now->second : none;
                          const auto listed = [] (const std::vector<int>& list, int index)
                          { return std::find (list.begin(), list.end(), index) != list.end(); };
                          // Only bars whose membership differs are added. For example, an event
                          // index 3 listed before but not now adds that one bar, grown by half a
                          // pixel plus repaintMarginPx.
                          for (const auto& bar : roll.bars)
                              if (listed (old, bar.eventIndex) != listed (current, bar.eventIndex))
                                  parts.add (bar.bounds.expanded (0.5f + repaintMarginPx).getSmallestIntegerContainer());
                      });
}

// The old positions are copied first so the line a playhead leaves can be erased along with the
// line it reaches.
void VexilloKeyboard::setKeyPlayheads (std::unordered_map<int, std::vector<double>> positionsMs)
{
    // A moving playhead changes the line it leaves and the line it reaches, across the roll.
    const auto before = model.playheads;
    repaintRollParts (model.setKeyPlayheads (std::move (positionsMs)),
                      [&] (int note, const ClipRoll& roll, juce::RectangleList<int>& parts)
                      {
                          // Each playhead becomes a zero-height strip at yOf(position) across the
                          // roll's width, grown vertically by half a pixel plus the margin so the
                          // drawn line lies inside it.
                          const auto lines = [&] (const std::unordered_map<int, std::vector<double>>& heads)
                          {
                              if (const auto it = heads.find (note); it != heads.end())
                                  for (const auto position : it->second)
                                      parts.add (juce::Rectangle<float> (roll.area.getX(), roll.yOf (position), roll.area.getWidth(), 0.0f)
                                                     .expanded (repaintMarginPx, 0.5f + repaintMarginPx)
                                                     .getSmallestIntegerContainer());
                          };
                          // Both the old and the new lines are added; their order does not matter
                          // because repaintRollParts sorts the parts.
                          lines (before);
                          lines (model.playheads);
                      });
}
void VexilloKeyboard::setKeySequence (int key, const KeySequence& sequence) { apply (model.setKeySequence (key, sequence)); }
void VexilloKeyboard::removeKeySequence (int key) { apply (model.removeKeySequence (key)); }
void VexilloKeyboard::setSelectedKeys (const std::set<int>& keys) { apply (model.setSelectedKeys (keys)); }
// Suspension affects only how later key presses are handled, so nothing is repainted.
void VexilloKeyboard::setKeyCommandsSuspended (bool suspended) { model.keyCommandsSuspended = suspended; }
void VexilloKeyboard::setDropPreview (const std::set<int>& keys, bool copy, bool valid, bool transpose, int offset)
{
    apply (model.setDropPreview (keys, copy, valid, transpose, offset));
}
void VexilloKeyboard::clearDropPreview() { apply (model.clearDropPreview()); }
void VexilloKeyboard::setDragLegend (int key, const juce::String& text) { apply (model.setDragLegend (key, text)); }
void VexilloKeyboard::setDragLegendKeys (const std::set<int>& keys, const juce::String& text) { apply (model.setDragLegendKeys (keys, text)); }
void VexilloKeyboard::clearDragLegend() { apply (model.clearDragLegend()); }

//==============================================================================================================
void VexilloKeyboard::clearSelection() { apply (clearKeySelection (model, *this)); }

void VexilloKeyboard::notifySelectionChanged (int key) { notifyKeySelectionChanged (model, *this, key); }

// The previous flash is cleared first. An empty text leaves the map empty, so no timer starts and
// the repaint removes the bubbles.
void VexilloKeyboard::flashKeyLabels (const std::set<int>& keys, const juce::String& text)
{
    model.flashLabels.clear();
    if (text.isNotEmpty())
        for (const auto key : keys)
            model.flashLabels[key] = text;
    // startTimer restarts a running timer, so the 1300 ms count from the latest call.
    if (! model.flashLabels.empty())
        startTimer (flashLabelMs);
    repaint();
}

// Keys with an empty text are skipped one by one; if every text is empty this behaves like
// clearing.
void VexilloKeyboard::flashKeyLabels (const std::map<int, juce::String>& labels)
{
    model.flashLabels.clear();
    for (const auto& [key, text] : labels)
        if (text.isNotEmpty())
            model.flashLabels[key] = text;
    if (! model.flashLabels.empty())
        startTimer (flashLabelMs);
    repaint();
}

// The timer acts as a one-shot: it stops after its first call.
void VexilloKeyboard::timerCallback()
{
    model.flashLabels.clear();
    stopTimer();
    repaint();
}

//==============================================================================================================
std::optional<KeyRect> VexilloKeyboard::keyAt (juce::Point<int> position) const { return model.keyAt (position.toFloat()); }

// An unknown note repaints nothing. The grown key box is clipped to the component, so a key lying
// wholly outside gives an empty area and is skipped.
void VexilloKeyboard::repaintKey (int note)
{
    const auto* key = model.findKey (note);
    if (key == nullptr)
        return;
    const auto area = key->bounds.expanded (repaintMarginPx).getSmallestIntegerContainer().getIntersection (getLocalBounds());
    if (! area.isEmpty() && ! isHiddenBySibling (area))
        repaint (area);
}

// A cached roll is usable only if it was painted at a positive scale, is visible, and matches the
// key's current clip version and loop length. A key with no entry in clipVersions counts as
// version 0.
const ClipRoll* VexilloKeyboard::paintedRoll (int note) const
{
    const auto it = paintCache.rolls.find (note);
    if (it == paintCache.rolls.end() || it->second.scale <= 0.0f || ! it->second.roll.visible)
        return nullptr;
    const auto& picture = it->second;
    const auto version = model.clipVersions.find (note);
    // A stale roll would place bars and playheads at old positions, so the caller falls back to
    // repainting the whole key.
    if (picture.clipVersion != (version != model.clipVersions.end() ? version->second : 0)
        || picture.loopLengthBeats != model.loopLengthBeats)
        return nullptr;
    return &picture.roll;
}

void VexilloKeyboard::repaintRollParts (const KeyRepaint& request,
                                        const std::function<void (int, const ClipRoll&, juce::RectangleList<int>&)>& partsOf)
{
    // A request for everything cannot be narrowed to roll parts.
    if (request.all)
    {
        apply (request);
        return;
    }
    for (const auto note : request.keys)
    {
        const auto* roll = paintedRoll (note);
        if (roll == nullptr)
        {
            repaintKey (note);
            continue;
        }
        // The window redraws every area apart with all that lies there, so parts near each other go as the
        // box around them; parts far apart on the key (two playheads of a clip restarted while it plays)
        // go apart, so the roll between them is not redrawn.
        juce::RectangleList<int> parts;
        partsOf (note, *roll, parts);
        // Parts are sorted by top edge so a single downward pass can merge neighbours. For
        // example, parts at y 10–12 and 14–16 merge into 10–16, while a part at y 80 lies more
        // than 24 px below 16 and flushes that box first.
        std::vector<juce::Rectangle<int>> sorted (parts.begin(), parts.end());
        std::sort (sorted.begin(), sorted.end(), [] (const auto& a, const auto& b) { return a.getY() < b.getY(); });
        juce::Rectangle<int> box;
        const auto flush = [this, &box]
        {
            const auto area = box.getIntersection (getLocalBounds());
            if (! area.isEmpty() && ! isHiddenBySibling (area))
                repaint (area);
            // The box is reset so the next group starts fresh; a flush with an empty box repaints
            // nothing.
            box = {};
        };
        for (const auto& part : sorted)
        {
            if (! box.isEmpty() && part.getY() > box.getBottom() + separatePartsGapPx)
                flush();
            box = box.isEmpty() ? part : box.getUnion (part);
        }
        // The last group is still pending after the loop, and when partsOf added nothing the box
        // is empty and nothing is repainted.
        flush();
    }
}

// This returns true only when a single sibling covers the whole area; several siblings that
// together cover it do not count.
bool VexilloKeyboard::isHiddenBySibling (juce::Rectangle<int> area) const
{
    // JUCE leaves out of a paint whatever an opaque sibling above covers, yet a repaint there still redraws
    // that sibling. The keys keep their new state; when the sibling goes or moves, JUCE repaints the area
    // it uncovers, and the keys show it then.
    auto* parent = getParentComponent();
    // When this component is transformed, the simple position offset below would not map the area
    // into the parent, so it is treated as visible.
    if (parent == nullptr || area.isEmpty() || isTransformed())
        return false;
    const auto inParent = area + getPosition();
    // Children with a higher index are drawn above this one, so only those can hide it.
    for (int i = parent->getIndexOfChildComponent (this) + 1; i < parent->getNumChildComponents(); ++i)
    {
        const auto* sibling = parent->getChildComponent (i);
        if (sibling->isVisible() && sibling->isOpaque() && ! sibling->isTransformed() && sibling->getAlpha() >= 1.0f
            && sibling->getBounds().contains (inParent))
            return true;
    }
    return false;
}


//==============================================================================================================
PointerEvent VexilloKeyboard::pointerEvent (const juce::MouseEvent& event) const
{
    PointerEvent result;
    result.position = event.position;
    // The screen position is derived from the integer local position, while position keeps the
    // float one.
    result.screenPosition = localPointToGlobal (event.getPosition());
    result.mods = PointerModifiers::from (event.mods);
    result.clickCount = event.getNumberOfClicks();
    return result;
}

void VexilloKeyboard::mouseDown (const juce::MouseEvent& event)
{
    // Focus is taken before the press is handled, so key commands that follow reach keyPressed.
    grabKeyboardFocus();
    apply (pressKeyboard (model, *this, pointerEvent (event)));
}

void VexilloKeyboard::mouseDrag (const juce::MouseEvent& event) { apply (dragKeyboard (model, *this, pointerEvent (event))); }

void VexilloKeyboard::mouseUp (const juce::MouseEvent& event) { apply (releaseKeyboard (model, *this, pointerEvent (event))); }

void VexilloKeyboard::repeatClipDrag() { apply (::repeatClipDrag (model, *this)); }

juce::MouseCursor VexilloKeyboard::getMouseCursor()
{
    return wantsCopyCursor (model.gesture) ? juce::MouseCursor::CopyingCursor : juce::MouseCursor::NormalCursor;
}

void VexilloKeyboard::modifierKeysChanged (const juce::ModifierKeys& mods)
{
    // Modifier changes matter only during a clip drag, where they can switch between copy, move
    // and transpose.
    if (! isClipDragRunning (model.gesture))
        return;
    auto screen = pointer.screenPosition();
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    // The pointer's screen position is divided by the desktop's global scale factor when that
    // factor is not 1, then rounded for changeDragModifiers.
    if (scale != 1.0f)
        screen /= scale;
    apply (changeDragModifiers (model, *this, PointerModifiers::from (mods), screen.roundToInt()));
}

bool VexilloKeyboard::keyPressed (const juce::KeyPress& key)
{
    const auto reaction = pressKeyCommand (model, *this, vexillo::platform::normalisedKeyPress (key));
    apply (reaction);
    // Returning used = false lets JUCE pass the key on to parent components.
    return reaction.used;
}

//==============================================================================================================
bool VexilloKeyboard::isInterestedInFileDrag (const juce::StringArray& files) { return isInterestingFileDrag (files); }

void VexilloKeyboard::fileDragMove (const juce::StringArray& files, int x, int y)
{
    const juce::Point<int> position (x, y);
    // The drag code receives the local point as float and the same point in screen coordinates.
    apply (moveFileDrag (model, *this, files, position.toFloat(), localPointToGlobal (position)));
}

void VexilloKeyboard::fileDragExit (const juce::StringArray&) { apply (exitFileDrag (model, *this)); }

void VexilloKeyboard::filesDropped (const juce::StringArray& files, int x, int y)
{
    apply (dropFiles (model, *this, files, juce::Point<int> (x, y).toFloat()));
}

void VexilloKeyboard::paint (juce::Graphics& g)
{
    // The device's pixel grid starts at the top-level component's origin (the window's, or a snapshot's).
    const auto origin = getTopLevelComponent()->getLocalPoint (this, juce::Point<int>());
    paintKeyboard (g, model, skin, paintCache, origin, (float) getHeight());
}
