#pragma once

#include "exchange/ClipOperations.h"
#include "figma/DropdownMenu.h"
#include "processor/WindowPorts.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <set>
#include <vector>

class MidiNoteEditor;

// The right-click menus of the keys (whole clips) and of the note editors (selected notes): their rows, and
// what a chosen row does. Every clip-menu action that writes clips is one clip-store call, so one undo
// takes it back; the note menu hands its rows to the note editor's own operations, one editor commit each.
// Message thread.
namespace vexillo::menus
{
using exchange::ClipStoreResult;
using exchange::KeySelection;

// Row ids, reported by the menu when a row is chosen. 1..16 set the MIDI channel.
namespace menuid
{
constexpr int none = 0;
constexpr int firstChannel = 1;
constexpr int lastChannel = 16;
constexpr int applyQuantization = 100;
constexpr int snapping = 101;
constexpr int copy = 102;
constexpr int paste = 103;
constexpr int pasteMix = 104;
constexpr int mute = 105;
constexpr int clear = 106; // "Delete" in the note menu
constexpr int applyKeysnapping = 107;
} // namespace menuid

// The channel a menu shows: one channel 1..16, or one of these.
constexpr int noChannel = -1;    // nothing selected, or no events
constexpr int mixedChannel = -2; // the selection uses more than one channel

// The text that marks clip XML on the clipboard; the clip menu's paste rows need it.
inline const char* const clipXmlMarker = "<VexilloClip";

// The full key-snap range: with it there is no learned scale to snap to.
constexpr int keysnapRangeLow = 24;
constexpr int keysnapRangeHigh = 107;
bool isFullKeysnapRange (int low, int high) noexcept;

// Everything the rows depend on, read once when the menu opens.
struct ClipMenuState
{
    int channel = noChannel;   // 1..16, noChannel or mixedChannel
    bool enabled = false;      // there is something to act on
    bool noteVariant = false;  // the note editor's menu
    bool quantizeAvailable = false; // the note-input grid has a value
    bool keysnapLimited = false;    // the key-snap range is narrower than the full one
    bool snappingOn = false;        // note-input quantisation (note menu's tick)
    bool pasteAvailable = false;    // clip menu: clip XML on the clipboard; note menu: notes on the note clipboard
};

std::vector<DropdownMenu::Item> buildClipMenuItems (const ClipMenuState& state);

// The channel of the clips' events, walked key by key in ascending order: the first event's channel,
// mixedChannel at the first event on another channel, noChannel without events.
int channelOfClips (const std::set<int>& keys, int layer, const std::function<KeySequence (int key, int layer)>& read);

// Two waits the quantiser left alone: equal within double precision.
bool waitsEqual (double a, double b) noexcept;

// The plans: one store call each. An edit with no sequences means nothing to write.

// Every event of the keys' clips on channel; keys already on it throughout are left out.
LayerEdit planChannelChange (const std::set<int>& keys, int layer, int channel,
                             const std::function<KeySequence (int key, int layer)>& read);
// Each clip quantised to gridBeats with quantise (events, grid in ms), keeping its length through the tail.
// Clips the quantiser leaves unchanged are left out; nothing at all without a grid.
LayerEdit planQuantize (const std::set<int>& keys, int layer, double gridBeats,
                        const std::function<void (std::vector<ClipEvent>&, double gridMs)>& quantise,
                        const std::function<KeySequence (int key, int layer)>& read);
// Every note (note-ons and note-offs) moved by snap; clips without a moved note are left out.
LayerEdit planKeysnap (const std::set<int>& keys, int layer, const std::function<int (int note)>& snap,
                       const std::function<KeySequence (int key, int layer)>& read);

// The operations on the clip store: each reads copies, then makes at most one store call.
ClipStoreResult setClipsChannel (ClipStore& clips, const std::set<int>& keys, int layer, int channel);
ClipStoreResult quantizeKeyClips (ClipStore& clips, const std::set<int>& keys, int layer);
// Nothing while the published key-snap range is the full one.
ClipStoreResult keysnapKeyClips (ClipStore& clips, const SettingsAndRequests& settings, const std::set<int>& keys,
                                 int layer);
ClipStoreResult clearKeyClips (ClipStore& clips, const std::set<int>& keys, int layer);
// Flips note-input quantisation and asks the engine to re-time what plays.
void toggleSnapping (SettingsAndRequests& settings);

// What a clip menu acts on, captured when it opens.
struct ClipMenuTarget
{
    std::set<int> keys;
    int layer = 0;
    bool clickedKeyWasSelected = false;
};

// The window's services the clip menu's clipboard rows use.
struct ClipMenuServices
{
    // The selection of every visible layer plus keys under layer.
    std::function<KeySelection (int layer, const std::set<int>& keys)> collectSelection;
    std::function<void (const KeySelection&)> copy;
    std::function<void (const KeySelection&, bool transpose, bool mix)> paste;
    // Whether Shift is held now, when the row is chosen.
    std::function<bool()> shiftHeld;
};

// Runs the chosen row of a clip menu. The result lists the keys to re-read into the keyboards.
ClipStoreResult runClipMenuChoice (ClipStore& clips, SettingsAndRequests& settings, const ClipMenuTarget& target,
                                   int id, const ClipMenuServices& services);

// Runs the chosen row of a note menu on the note editor that opened it.
void runNoteMenuChoice (MidiNoteEditor& editor, int id, const std::function<void()>& toggleSnapping);
} // namespace vexillo::menus
