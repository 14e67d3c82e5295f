#pragma once

#include "views/KeyboardModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// How an on-screen keyboard turns presses, drags, releases, key presses and file drags into selection
// changes and calls of its owner's callbacks. Pure logic over a KeyboardModel: the component hands in
// what each event says and applies the reaction, so the whole gesture machine runs in tests without a
// window. Message thread.

// The nineteen callbacks through which a keyboard reports what the user does; an empty one is skipped.
// Key sets handed out are copies of the selection, so an owner may change the selection inside a call.
struct KeyboardCallbacks
{
    std::function<void (int key, float velocity)> onKeyDown; // undo and redo modifier keys, held
    std::function<void (int key)> onKeyUp;
    std::function<void (int offset)> onModifierTap; // the other modifier keys, by modifier index
    std::function<void (const std::set<int>& keys, int key)> onSelectionChanged;
    std::function<bool (int key)> onShiftClick; // true: the owner handled the Shift press
    std::function<void (int key)> onKeysnapKeyClick;
    std::function<void (const std::set<int>& keys)> onDeleteKeys;
    std::function<void (const std::set<int>& keys, bool cut)> onCopyKeys;
    std::function<void (const std::set<int>& keys, bool transpose, bool mix)> onPasteKeys;
    std::function<void (const juce::StringArray& files, int key)> onFilesDropped;
    std::function<bool (juce::Point<int> screenPos)> onFileDragOver; // true: the owner handles this position
    std::function<void()> onFileDragExit;
    std::function<std::set<int> (const juce::StringArray& files, int key)> onFileDragTargets;
    // Every move of a clip drag after 5 px, every modifier change during it, and once released; a true
    // result of a call that is not the last ends the drag on the keyboard's side.
    std::function<bool (const std::set<int>& keys, int key, juce::Point<int> screenPos, bool copy, bool mix,
                        bool transpose, bool released)>
        onDragKeys;
    std::function<void (int key, juce::Point<int> screenPos)> onContextMenu;
    std::function<void (int key)> onDoubleClick;
    std::function<void (int key)> onOpenKey;
    std::function<void (const std::set<int>& keys)> onQuantizeKeys;
    std::function<void()> onToggleSnapping;
};

// Held modifier keys and buttons of one event.
struct PointerModifiers
{
    bool shift = false;
    bool ctrl = false; // the command modifier
    bool alt = false;
    bool rightButton = false;

    static PointerModifiers from (const juce::ModifierKeys& mods)
    {
        return { mods.isShiftDown(), mods.isCommandDown(), mods.isAltDown(), mods.isRightButtonDown() };
    }
};

// One mouse event as the gesture machine needs it.
struct PointerEvent
{
    juce::Point<float> position;     // keyboard coordinates
    juce::Point<int> screenPosition; // for the callbacks
    PointerModifiers mods;
    int clickCount = 1;
};

// What the component does after an event, besides the repaints the model's setters ask for.
struct KeyboardReaction
{
    bool repaint = false;      // the whole keyboard
    bool updateCursor = false; // the copying cursor may have come or gone
    bool used = false;         // key presses: the key was a command of this keyboard
};

// A clip drag (not a range drag) is under way.
bool isClipDragRunning (const KeyboardGesture& gesture) noexcept;
// The copying cursor shows while a clip drag copies.
bool wantsCopyCursor (const KeyboardGesture& gesture) noexcept;

// Clearing the selection: when it is non-empty or an anchor is set, empties both and reports -1.
KeyboardReaction clearKeySelection (KeyboardModel& model, const KeyboardCallbacks& callbacks);
// Reports the selection with this key, where -2 stands for the current anchor.
void notifyKeySelectionChanged (const KeyboardModel& model, const KeyboardCallbacks& callbacks, int key);

KeyboardReaction pressKeyboard (KeyboardModel& model, const KeyboardCallbacks& callbacks, const PointerEvent& event);
KeyboardReaction dragKeyboard (KeyboardModel& model, const KeyboardCallbacks& callbacks, const PointerEvent& event);
// The event carries the modifiers held at the release, which a clip drag reports with what it saw during the drag.
KeyboardReaction releaseKeyboard (KeyboardModel& model, const KeyboardCallbacks& callbacks, const PointerEvent& event);
// During a clip drag: reports it again where it was last reported, as when the pointer moved there anew. The
// owner asks for it when what held the drag back has ended (an earlier gesture's drag-out still ending
// when this one left the window), so a pointer that rests meanwhile is not left waiting.
KeyboardReaction repeatClipDrag (KeyboardModel& model, const KeyboardCallbacks& callbacks);
// During a clip drag: re-reports it when Ctrl, Alt or Shift changed; screenPos is the pointer's.
KeyboardReaction changeDragModifiers (KeyboardModel& model, const KeyboardCallbacks& callbacks,
                                      const PointerModifiers& mods, juce::Point<int> screenPos);
// The key press, its code already normalised (platform/KeyCodes.h).
KeyboardReaction pressKeyCommand (KeyboardModel& model, const KeyboardCallbacks& callbacks, const juce::KeyPress& key);

// File drags: only ".mid", ".midi" and ".alc" files (any letter case) interest a keyboard.
bool isKeyboardDropFile (const juce::String& fileName);
bool isInterestingFileDrag (const juce::StringArray& files);
KeyboardReaction moveFileDrag (KeyboardModel& model, const KeyboardCallbacks& callbacks, const juce::StringArray& files,
                               juce::Point<float> position, juce::Point<int> screenPos);
KeyboardReaction exitFileDrag (KeyboardModel& model, const KeyboardCallbacks& callbacks);
KeyboardReaction dropFiles (KeyboardModel& model, const KeyboardCallbacks& callbacks, const juce::StringArray& files,
                            juce::Point<float> position);
