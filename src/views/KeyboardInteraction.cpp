/*
 * Turns one keyboard's mouse presses, drags, releases, key commands and file drags into changes of
 * a KeyboardModel and calls of the owner's callbacks. Each call returns a KeyboardReaction telling
 * the component whether to repaint, refresh the cursor or treat a key as consumed. A pointer
 * gesture runs press, then drags, then release, and the fields in model.gesture carry state
 * between them. pressKeyboard resets those fields and arms the gesture, or leaves it deferred as a
 * pending deselect, pending sole key or pending range extension. dragKeyboard turns an armed press
 * past the threshold into a range selection or a clip drag reported through onDragKeys.
 * releaseKeyboard resolves whatever is still pending if no drag began, then clears the gesture.
 */
#include "views/KeyboardInteraction.h"

namespace
{
// Compared with the rounded distance: a move of 4.4 px rounds to 4 and does not start a drag,
// while 4.6 px rounds to 5 and does.
constexpr int dragThresholdPx = 5; // a press becomes a drag once the pointer has moved this far
constexpr float modifierKeyVelocity = 1.0f;

// The key codes of the letter commands, as a keyboard's virtual keys (upper case).
constexpr int pasteKey = 'V';
constexpr int copyKey = 'C';
constexpr int cutKey = 'X';
constexpr int openKey = 'E';
constexpr int quantizeKey = 'Q';
constexpr int snappingKey = 'S';

// The local copy is taken before the call, so the set the owner receives stays the same even if it
// changes model.selection meanwhile.
void report (const KeyboardModel& model, const KeyboardCallbacks& callbacks, int key)
{
    if (callbacks.onSelectionChanged)
    {
        const auto keys = model.selection;
        callbacks.onSelectionChanged (keys, key);
    }
}

// Does not report the change; every caller reports it itself.
void selectOnly (KeyboardModel& model, int key)
{
    model.selection = { key };
    model.anchorKey = key;
}

bool isSelected (const KeyboardModel& model, int key) { return model.selection.count (key) > 0; }

KeyboardReaction repaint()
{
    KeyboardReaction reaction;
    reaction.repaint = true;
    return reaction;
}

KeyboardReaction used (bool withRepaint = false)
{
    KeyboardReaction reaction;
    reaction.used = true;
    reaction.repaint = withRepaint;
    return reaction;
}

// All or nothing: if any moved key would leave the keyboard or land on a modifier key, the
// selection stays as it was, yet the key still counts as used. A set anchor moves by the same
// distance, and an unset one (-1) stays unset.
KeyboardReaction moveSelection (KeyboardModel& model, const KeyboardCallbacks& callbacks, int distance)
{
    std::set<int> moved;
    for (const auto key : model.selection)
    {
        const auto target = key + distance;
        if (! model.hasKey (target) || model.isModifierKey (target))
            return used();
        moved.insert (target);
    }
    model.selection = moved;
    if (model.anchorKey >= 0)
        model.anchorKey += distance;
    report (model, callbacks, model.anchorKey);
    return used (true);
}

// A copy for onDragKeys, so the owner may change the selection during the call.
std::set<int> currentSelection (const KeyboardModel& model) { return model.selection; }
} // namespace

bool isClipDragRunning (const KeyboardGesture& gesture) noexcept { return gesture.dragStarted && ! gesture.rangeDrag; }

bool wantsCopyCursor (const KeyboardGesture& gesture) noexcept { return isClipDragRunning (gesture) && gesture.copy; }

KeyboardReaction clearKeySelection (KeyboardModel& model, const KeyboardCallbacks& callbacks)
{
    // Nothing to clear gives an empty reaction and no report, so repeated clicks on empty space
    // stay silent.
    if (model.selection.empty() && model.anchorKey < 0)
        return {};
    model.selection.clear();
    model.anchorKey = -1;
    report (model, callbacks, -1);
    return repaint();
}

void notifyKeySelectionChanged (const KeyboardModel& model, const KeyboardCallbacks& callbacks, int key)
{
    report (model, callbacks, key == -2 ? model.anchorKey : key);
}

//==============================================================================================================
KeyboardReaction pressKeyboard (KeyboardModel& model, const KeyboardCallbacks& callbacks, const PointerEvent& event)
{
    // Every field starts afresh, the pending deselection too, so nothing of an unfinished gesture leaks.
    model.gesture = {};
    // Kept so dragKeyboard can measure the drag threshold from here.
    model.gesture.pressPosition = event.position;

    const auto hit = model.keyAt (event.position);
    if (! hit)
        return clearKeySelection (model, callbacks);

    const auto key = hit->note;
    auto& gesture = model.gesture;

    // Modifier and keysnap presses never arm the gesture, so drags that follow them are ignored.
    if (model.isModifierKey (key))
    {
        clearKeySelection (model, callbacks);
        const auto offset = key - model.modifierOctaveBase;
        // Held modifier keys go into heldKeys, and releaseKeyboard sends onKeyUp for them.
        if (isHeldModifier (offset)) // held like notes; the other modifiers are taps
        {
            model.heldKeys.insert (key);
            if (callbacks.onKeyDown)
                callbacks.onKeyDown (key, modifierKeyVelocity);
        }
        else if (callbacks.onModifierTap)
        {
            callbacks.onModifierTap (offset);
        }
        return repaint();
    }

    if (model.isKeysnapKey (key))
    {
        clearKeySelection (model, callbacks);
        if (callbacks.onKeysnapKeyClick)
            callbacks.onKeysnapKeyClick (key);
        return repaint();
    }

    const auto& mods = event.mods;
    // Without an onDoubleClick callback, a double click is handled like a single press.
    if (event.clickCount >= 2 && ! mods.rightButton && callbacks.onDoubleClick)
    {
        selectOnly (model, key);
        report (model, callbacks, key);
        callbacks.onDoubleClick (key);
        return repaint();
    }

    if (mods.rightButton)
    {
        // A right-click on a key that is already selected keeps the whole selection, so the
        // context menu applies to all of it.
        if (! isSelected (model, key))
        {
            selectOnly (model, key);
            report (model, callbacks, key);
        }
        if (callbacks.onContextMenu)
            callbacks.onContextMenu (key, event.screenPosition);
        return repaint();
    }

    if (mods.shift)
    {
        // A true from the owner consumes the press before anything is armed.
        if (callbacks.onShiftClick && callbacks.onShiftClick (key))
            return repaint();
        if (model.anchorKey < 0)
        {
            selectOnly (model, key);
        }
        else
        {
            // With an anchor, the range is only added on release. A drag that starts first drops
            // the extension and turns into a clip drag of the pressed key instead.
            gesture.rangeDrag = false;
            gesture.pendingRangeExtend = true;
        }
        gesture.pressedKey = key;
        gesture.armed = true;
    }
    else if (mods.ctrl && model.keyHasClip (key))
    {
        gesture.armed = true;
        gesture.pressedKey = key;
        if (! isSelected (model, key))
        {
            model.selection.insert (key);
            model.anchorKey = key;
        }
        else
        {
            // Removing an already selected clip key waits for the release, so Ctrl-dragging it
            // still carries it; dragKeyboard cancels the removal once a drag starts.
            gesture.pendingDeselectKey = key;
        }
    }
    else if (mods.ctrl)
    {
        // Ctrl on a key without a clip toggles it at once and arms nothing, so no drag follows.
        if (isSelected (model, key))
            model.selection.erase (key);
        else
            model.selection.insert (key);
        model.anchorKey = key;
    }
    else if (! isSelected (model, key))
    {
        selectOnly (model, key);
        gesture.armed = true;
        gesture.pressedKey = key;
        // A key without a clip starts a range drag; a key with one starts a clip drag.
        gesture.rangeDrag = ! model.keyHasClip (key);
    }
    else
    {
        // Pressing a selected key keeps the selection so a drag moves all of it. If there is no
        // drag, the release narrows the selection to this key, or clears it when this key was
        // already the only one selected.
        gesture.pendingSoleKey = key;
        gesture.armed = true;
        gesture.pressedKey = key;
    }

    // Reached by the Shift and Ctrl branches and the plain ones, and reports even when a deferred
    // Shift press changed nothing yet.
    report (model, callbacks, model.anchorKey);
    return repaint();
}

namespace
{
// Reports the running clip drag at its last position; the owner's true ends the gesture on this side.
KeyboardReaction reportClipDrag (KeyboardModel& model, const KeyboardCallbacks& callbacks)
{
    auto& gesture = model.gesture;
    KeyboardReaction reaction;
    reaction.updateCursor = true;
    if (callbacks.onDragKeys
        && callbacks.onDragKeys (currentSelection (model), gesture.pressedKey, gesture.dragScreenPosition, gesture.copy,
                                 gesture.mix, gesture.transpose, false))
    {
        // Disarming stops later drags, and the pending keys were cleared before this call, so the
        // release then only resets the gesture.
        gesture.armed = false;
        gesture.dragStarted = false;
        reaction.repaint = true;
    }
    return reaction;
}
} // namespace

KeyboardReaction dragKeyboard (KeyboardModel& model, const KeyboardCallbacks& callbacks, const PointerEvent& event)
{
    auto& gesture = model.gesture;
    // Unarmed presses, such as those on modifier or keysnap keys, empty space or Ctrl toggles,
    // ignore drags.
    if (! gesture.armed)
        return {};

    if (! gesture.dragStarted)
    {
        if (juce::roundToInt (gesture.pressPosition.getDistanceFrom (event.position)) < dragThresholdPx)
            return {};
        gesture.dragStarted = true;
    }

    KeyboardReaction reaction;
    if (gesture.pendingRangeExtend)
    {
        // Dragging after a Shift press drops the range extension; the pressed key becomes the only
        // selection unless it is already selected.
        gesture.pendingRangeExtend = false;
        if (! isSelected (model, gesture.pressedKey))
        {
            selectOnly (model, gesture.pressedKey);
            report (model, callbacks, gesture.pressedKey);
            reaction.repaint = true;
        }
    }

    if (! gesture.rangeDrag)
    {
        // The modifiers are read again on every move: Ctrl copies, Alt mixes, and transposing is
        // on unless Shift is held.
        gesture.copy = event.mods.ctrl;
        gesture.mix = event.mods.alt;
        gesture.transpose = ! event.mods.shift;
        // Once a clip drag starts, the release must not narrow the selection either.
        gesture.pendingSoleKey = -1;
        // A dragged key stays selected, also when the drag ends early because it left the window.
        gesture.pendingDeselectKey = -1;
        gesture.dragScreenPosition = event.screenPosition;
        const auto reported = reportClipDrag (model, callbacks);
        reaction.updateCursor = true;
        reaction.repaint = reaction.repaint || reported.repaint;
        return reaction;
    }

    const auto hit = model.keyAt (event.position);
    if (! hit)
        return reaction;
    // The selection becomes every selectable key between the hovered key and the pressed key, and
    // the anchor is not moved. Hovering off the keys leaves the selection unchanged.
    auto range = model.selectableKeysBetween (hit->note, gesture.pressedKey);
    if (range != model.selection)
    {
        model.selection = std::move (range);
        report (model, callbacks, model.anchorKey);
        reaction.repaint = true;
    }
    return reaction;
}

KeyboardReaction releaseKeyboard (KeyboardModel& model, const KeyboardCallbacks& callbacks, const PointerEvent& event)
{
    if (! model.heldKeys.empty())
    {
        // A copy is taken and heldKeys is emptied before the callbacks run, so an owner that
        // triggers another release does not send onKeyUp twice.
        const auto held = model.heldKeys;
        model.heldKeys.clear();
        if (callbacks.onKeyUp)
            for (const auto key : held)
                callbacks.onKeyUp (key);
        model.gesture.dragStarted = false;
        model.gesture.rangeDrag = false;
        model.gesture.armed = false;
        model.gesture.pressedKey = -1;
        return repaint();
    }

    // A snapshot, because model.gesture is cleared before returning whatever branch runs.
    const auto gesture = model.gesture;
    if (! gesture.rangeDrag)
    {
        if (gesture.dragStarted)
        {
            // The final report with released set: a copy or mix seen during the drag or held now
            // counts, but transposing follows only the Shift state at release. The result of this
            // call is ignored.
            if (callbacks.onDragKeys)
                callbacks.onDragKeys (currentSelection (model), gesture.pressedKey, event.screenPosition,
                                      event.mods.ctrl || gesture.copy, event.mods.alt || gesture.mix, ! event.mods.shift,
                                      true);
        }
        else if (gesture.pendingRangeExtend && gesture.pressedKey >= 0 && model.anchorKey >= 0)
        {
            // Adds the range from the anchor to the pressed key to the selection without removing
            // anything, and leaves the anchor where it was.
            const auto range = model.selectableKeysBetween (model.anchorKey, gesture.pressedKey);
            model.selection.insert (range.begin(), range.end());
            report (model, callbacks, gesture.pressedKey);
        }
        else if (gesture.pendingDeselectKey >= 0)
        {
            model.selection.erase (gesture.pendingDeselectKey);
            // The anchor is cleared only when nothing stays selected; otherwise it is left
            // unchanged.
            if (model.selection.empty())
                model.anchorKey = -1;
            report (model, callbacks, model.anchorKey);
        }
        else if (gesture.pendingSoleKey >= 0)
        {
            // Example: with {60, 64} selected, pressing and releasing 64 leaves {64} with anchor
            // 64, and doing it again empties the selection.
            if (model.selection == std::set<int> { gesture.pendingSoleKey })
            {
                model.selection.clear();
                model.anchorKey = -1;
                report (model, callbacks, -1);
            }
            else
            {
                selectOnly (model, gesture.pendingSoleKey);
                report (model, callbacks, gesture.pendingSoleKey);
            }
        }
    }

    // Every release ends by repainting and refreshing the cursor.
    model.gesture = {};
    KeyboardReaction reaction;
    reaction.repaint = true;
    reaction.updateCursor = true;
    return reaction;
}

KeyboardReaction repeatClipDrag (KeyboardModel& model, const KeyboardCallbacks& callbacks)
{
    // After a true from onDragKeys the gesture is disarmed, so repeating stops as well.
    if (! model.gesture.armed || ! isClipDragRunning (model.gesture))
        return {};
    return reportClipDrag (model, callbacks);
}

KeyboardReaction changeDragModifiers (KeyboardModel& model, const KeyboardCallbacks& callbacks,
                                      const PointerModifiers& mods, juce::Point<int> screenPos)
{
    auto& gesture = model.gesture;
    if (! isClipDragRunning (gesture))
        return {};
    // The same mapping dragKeyboard uses, checked here only for changes.
    const auto copy = mods.ctrl, mix = mods.alt, transpose = ! mods.shift;
    if (copy == gesture.copy && mix == gesture.mix && transpose == gesture.transpose)
        return {};
    gesture.copy = copy;
    gesture.mix = mix;
    gesture.transpose = transpose;
    // Reports at the given position but does not store it, so repeatClipDrag keeps using the last
    // drag-move position. A true result here does not end the drag.
    if (callbacks.onDragKeys)
        callbacks.onDragKeys (currentSelection (model), gesture.pressedKey, screenPos, copy, mix, transpose, false);
    KeyboardReaction reaction;
    reaction.repaint = true;
    reaction.updateCursor = true;
    return reaction;
}

//==============================================================================================================
KeyboardReaction pressKeyCommand (KeyboardModel& model, const KeyboardCallbacks& callbacks, const juce::KeyPress& key)
{
    // Returning no reaction leaves the key unused, so the component can pass it on.
    if (model.keyCommandsSuspended || model.selection.empty())
        return {};

    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const bool shift = mods.isShiftDown(), ctrl = mods.isCommandDown(), alt = mods.isAltDown();
    const bool plain = ! shift && ! ctrl && ! alt;
    // A copy, so callbacks may change the selection.
    const auto selection = model.selection;

    // Paste transposes unless Shift is held and mixes with Alt.
    if (code == pasteKey && (ctrl || alt))
    {
        if (callbacks.onPasteKeys)
            callbacks.onPasteKeys (selection, ! shift, alt);
        return used();
    }

    if (ctrl)
    {
        if (code == copyKey)
        {
            if (callbacks.onCopyKeys)
                callbacks.onCopyKeys (selection, false);
            return used();
        }
        if (code == cutKey)
        {
            if (callbacks.onCopyKeys)
                callbacks.onCopyKeys (selection, true);
            return used (true);
        }
        // Any other Command combination is not consumed.
        return {};
    }

    const bool deleteKey = code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey;
    // Delete and Backspace act only without modifiers. X without Command deletes whatever Shift or
    // Alt is held, and reaches onDeleteKeys, not onCopyKeys.
    if ((deleteKey && plain) || code == cutKey)
    {
        if (callbacks.onDeleteKeys)
            callbacks.onDeleteKeys (selection);
        return used (true);
    }
    if (code == juce::KeyPress::returnKey || code == openKey)
    {
        // The anchor when it is selected, otherwise the lowest selected key, as std::set is
        // ordered.
        const auto target = isSelected (model, model.anchorKey) ? model.anchorKey : *selection.begin();
        if (callbacks.onOpenKey)
            callbacks.onOpenKey (target);
        return used();
    }
    if (code == quantizeKey)
    {
        if (callbacks.onQuantizeKeys)
            callbacks.onQuantizeKeys (selection);
        return used();
    }
    if (code == snappingKey)
    {
        if (callbacks.onToggleSnapping)
            callbacks.onToggleSnapping();
        return used();
    }
    // Arrows move by one key, or by keysPerOctave for up and down. With any modifier held they are
    // left unused.
    if (plain)
    {
        if (code == juce::KeyPress::leftKey)
            return moveSelection (model, callbacks, -1);
        if (code == juce::KeyPress::rightKey)
            return moveSelection (model, callbacks, 1);
        if (code == juce::KeyPress::upKey)
            return moveSelection (model, callbacks, keysPerOctave);
        if (code == juce::KeyPress::downKey)
            return moveSelection (model, callbacks, -keysPerOctave);
    }
    return {};
}

//==============================================================================================================
bool isKeyboardDropFile (const juce::String& fileName)
{
    // Only the suffix counts, so "Song.MID" matches.
    return fileName.endsWithIgnoreCase (".mid") || fileName.endsWithIgnoreCase (".midi")
           || fileName.endsWithIgnoreCase (".alc");
}

bool isInterestingFileDrag (const juce::StringArray& files)
{
    for (const auto& file : files)
        if (isKeyboardDropFile (file))
            return true;
    return false;
}

KeyboardReaction moveFileDrag (KeyboardModel& model, const KeyboardCallbacks& callbacks, const juce::StringArray& files,
                               juce::Point<float> position, juce::Point<int> screenPos)
{
    // Once the owner claims the position, any drop highlight is removed.
    if (callbacks.onFileDragOver && callbacks.onFileDragOver (screenPos))
    {
        if (model.fileDropTargets.empty())
            return {};
        model.fileDropTargets.clear();
        return repaint();
    }

    std::set<int> targets;
    const auto hit = model.keyAt (position);
    if (hit && model.isPlayableKey (hit->note))
        targets = callbacks.onFileDragTargets ? callbacks.onFileDragTargets (files, hit->note) : std::set<int> { hit->note };

    // Repaints only when the highlighted keys change.
    if (targets == model.fileDropTargets)
        return {};
    model.fileDropTargets = std::move (targets);
    return repaint();
}

KeyboardReaction exitFileDrag (KeyboardModel& model, const KeyboardCallbacks& callbacks)
{
    // The owner is always told, but a repaint is only needed when keys were highlighted.
    if (callbacks.onFileDragExit)
        callbacks.onFileDragExit();
    if (model.fileDropTargets.empty())
        return {};
    model.fileDropTargets.clear();
    return repaint();
}

KeyboardReaction dropFiles (KeyboardModel& model, const KeyboardCallbacks& callbacks, const juce::StringArray& files,
                            juce::Point<float> position)
{
    // The highlight goes whether or not the drop lands on a key.
    model.fileDropTargets.clear();
    const auto hit = model.keyAt (position);
    if (hit && model.isPlayableKey (hit->note))
    {
        juce::StringArray accepted;
        for (const auto& file : files)
            if (isKeyboardDropFile (file))
                accepted.add (file);
        // Other file types are dropped from the list, and the callback is skipped when none
        // remain.
        if (! accepted.isEmpty() && callbacks.onFilesDropped)
            callbacks.onFilesDropped (accepted, hit->note);
    }
    return repaint();
}
