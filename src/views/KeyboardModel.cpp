/*
 * Holds the on-screen keyboard's state as plain data and works out what each change needs redrawn.
 * The free helpers give channel colours, tolerant double comparison, black-key tests and cascade
 * anchor points. The query methods answer questions about keys from the key list and the state
 * sets, and the painting code reads them. Each setter compares the new value with the stored one,
 * stores it and returns a KeyRepaint: empty when nothing changed, whole for changes that affect
 * the entire keyboard, or the individual notes that changed. The caller is expected to redraw what
 * the returned KeyRepaint asks for.
 */
#include "views/KeyboardModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Channel colours: hues spaced by the golden ratio's fraction, from a small start so channel 1 is not red.
constexpr float goldenFraction = 0.618034f;
// Channel 1 gets hue 0.02. Channel 2 gets 0.618034 + 0.02 = 0.638. Channel 3 gets 1.256, which is
// wrapped to 0.256 by the floor step in channelColour.
constexpr float firstHue = 0.02f;
constexpr float channelSaturation = 0.62f;
constexpr float readableBrightness = 0.62f; // perceived brightness below which a colour is lifted
// The share of white mixed into a colour whose perceived brightness falls below
// readableBrightness.
constexpr float liftTowardsWhite = 0.3f;

// Cascade anchors sit inside the key face: the 1.5 px outline and a small inset.
constexpr float anchorEdge = 1.5f;
// The inset is 12 % of the face width inside the outlines, capped at anchorInsetMax pixels.
constexpr float anchorInsetRatio = 0.12f;
constexpr float anchorInsetMax = 2.0f;

// Lists the keys whose value differs between the two maps, plus the keys present in only one of
// them. Each key appears once. The order follows the maps' iteration order, so it is unspecified
// for unordered maps. The value type only needs operator==.
template <typename Map>
std::vector<int> changedEntries (const Map& before, const Map& after)
{
    std::vector<int> keys;
    for (const auto& [key, value] : before)
    {
        const auto it = after.find (key);
        if (it == after.end() || ! (it->second == value))
            keys.push_back (key);
    }
    for (const auto& [key, value] : after)
        if (before.find (key) == before.end())
            keys.push_back (key);
    return keys;
}

// Lists of playhead positions count as equal only when they have the same length and every pair
// matches under isSameDouble.
bool samePositions (const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! isSameDouble (a[i], b[i]))
            return false;
    return true;
}
} // namespace

float perceivedColourBrightness (juce::Colour colour)
{
    const auto r = (float) colour.getRed(), g = (float) colour.getGreen(), b = (float) colour.getBlue();
    // White gives sqrt(0.241 + 0.691 + 0.068) = 1. Pure blue gives sqrt(0.068), about 0.26, so
    // blue-ish hues are the ones lifted.
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) / 255.0f;
}

juce::Colour channelColour (int channel)
{
    // Channels outside 1..16 take the colour of the nearest end, so 0 becomes 1 and 20 becomes 16.
    const auto c = juce::jlimit (1, 16, channel);
    float hue = (float) (c - 1) * goldenFraction + firstHue;
    hue -= std::floor (hue);
    auto colour = juce::Colour::fromHSV (hue, channelSaturation, 1.0f, 1.0f);
    // Lifted colours are mixed 30 % towards white, which keeps their hue but raises their
    // brightness.
    if (perceivedColourBrightness (colour) < readableBrightness)
        colour = colour.interpolatedWith (juce::Colours::white, liftTowardsWhite);
    return colour;
}

juce::String formatSignedOffset (int n)
{
    if (n == 0)
        return {};
    // A negative number already carries its minus sign from juce::String.
    return n > 0 ? "+" + juce::String (n) : juce::String (n);
}

bool isSameDouble (double a, double b) noexcept
{
    // A relative tolerance for ordinary values, plus an absolute floor so that values near zero
    // still compare equal. For example, 1.0 and 1.0 + 1e-17 are the same here.
    if (std::isfinite (a) && std::isfinite (b))
    {
        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<double>::min()
               || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    }
    // Infinities and NaNs compare exactly. Equal-signed infinities match, and a NaN never matches
    // anything, not even another NaN.
    return ! (a != b);
}

bool isBlackNote (int note) noexcept
{
    // The double modulo maps negative notes into 0..11 too. For example, -1 becomes 11, which is B
    // and so white. Cases 1, 3, 6, 8 and 10 are the sharps.
    switch (((note % keysPerOctave) + keysPerOctave) % keysPerOctave)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

juce::Point<float> keyAnchorPoint (juce::Rectangle<float> bounds, bool top) noexcept
{
    const auto w = bounds.getWidth(), h = bounds.getHeight();
    // For a 20 × 100 key, the face inside the outlines is 17 wide, so the inset is min(2.04, 2) =
    // 2. The x coordinate lands at 1.5 + 2 + 13/2 = 10, the centre of the key. The top anchor is
    // 3.5 below the top edge, and the bottom anchor is 3.5 above the bottom edge.
    const auto inset = std::min (anchorInsetRatio * std::max (w - 2 * anchorEdge, 0.0f), anchorInsetMax);
    const auto x = bounds.getX() + anchorEdge + inset + std::max (w - 2 * anchorEdge - 2 * inset, 0.0f) / 2;
    const auto yTop = bounds.getY() + anchorEdge + inset;
    if (top)
        return { x, yTop };
    return { x, yTop + std::max (std::max (h - 2 * anchorEdge, 0.0f) - 2 * inset, 0.0f) };
}

std::vector<int> changedKeys (const std::set<int>& before, const std::set<int>& after)
{
    std::vector<int> keys;
    // Both sets are sorted, so the result is sorted and holds each note once.
    std::set_symmetric_difference (before.begin(), before.end(), after.begin(), after.end(), std::back_inserter (keys));
    return keys;
}

//==============================================================================================================
const KeyRect* KeyboardModel::findKey (int note) const noexcept
{
    // A linear search through the key list. If a note appears more than once, the first entry
    // wins.
    for (const auto& key : keys)
        if (key.note == note)
            return &key;
    return nullptr;
}

std::optional<KeyRect> KeyboardModel::keyAt (juce::Point<float> position) const
{
    const auto contains = [position] (const KeyRect& key)
    {
        const auto& r = key.bounds;
        // The test is half-open, so a point on the shared edge of two adjacent keys belongs to the
        // right or lower key only.
        return position.x >= r.getX() && position.x < r.getRight() && position.y >= r.getY() && position.y < r.getBottom();
    };
    // Black keys are tested first because they are drawn over the white ones and overlap their
    // bounds.
    for (const bool black : { true, false })
        for (const auto& key : keys)
            if (key.isBlack == black && contains (key))
                return key;
    return std::nullopt;
}

bool KeyboardModel::isInModifierOctave (int note) const noexcept
{
    return note >= modifierOctaveBase && note < modifierOctaveBase + keysPerOctave;
}

bool KeyboardModel::isKeysnapKey (int note) const noexcept
{
    // This uses isInModifierOctave rather than isModifierKey, so the modifier octave is excluded
    // even on an unfocused layer. Keysnap keys are the notes from 24 to 107 that lie outside the
    // low..high range.
    return keysnapEnabled && note >= keysnapLowestNote && note <= keysnapHighestNote && ! isInModifierOctave (note)
           && (note < keysnapLow || note > keysnapHigh);
}

bool KeyboardModel::keyHasClip (int note) const
{
    const auto it = clips.find (note);
    // A stored clip with no notes counts as no clip.
    return it != clips.end() && it->second.noteCount >= 1;
}

juce::Point<float> KeyboardModel::getKeyAnchor (int note, bool top) const noexcept
{
    if (const auto* key = findKey (note))
        return keyAnchorPoint (key->bounds, top);
    return { -1.0f, -1.0f };
}

std::set<int> KeyboardModel::selectableKeysBetween (int a, int b) const
{
    std::set<int> result;
    // Both ends are inclusive, and the arguments may be given in either order.
    for (int note = std::min (a, b); note <= std::max (a, b); ++note)
        if (hasKey (note) && ! isModifierKey (note))
            result.insert (note);
    return result;
}

KeyRepaint KeyboardModel::keysBetween (int a, int b)
{
    KeyRepaint repaint;
    // For a = 64 and b = 60, this yields 59..65. The list covers every integer in that range,
    // whether or not it has a key, so the keys on either side of the moved range edge are redrawn
    // too.
    for (int note = std::min (a, b) - 1; note <= std::max (a, b) + 1; ++note)
        repaint.keys.push_back (note);
    return repaint;
}

//==============================================================================================================
namespace
{
template <typename T>
KeyRepaint storeWhole (T& field, const T& value)
{
    // Needs operator== on the field type. An unchanged value asks for nothing.
    if (field == value)
        return {};
    field = value;
    return KeyRepaint::whole();
}

KeyRepaint storeKeySet (std::set<int>& field, const std::set<int>& value)
{
    if (field == value)
        return {};
    // The repaint lists only the notes that entered or left the set.
    KeyRepaint repaint { false, changedKeys (field, value) };
    field = value;
    return repaint;
}
} // namespace

KeyRepaint KeyboardModel::setKeys (std::vector<KeyRect> newKeys)
{
    // Stores without comparing, and always asks for a whole redraw, since every key's position may
    // have moved.
    keys = std::move (newKeys);
    return KeyRepaint::whole();
}

KeyRepaint KeyboardModel::setModifierOctaveBase (int base) { return storeWhole (modifierOctaveBase, base); }
KeyRepaint KeyboardModel::setFocusedLayer (bool focused) { return storeWhole (focusedLayer, focused); }
KeyRepaint KeyboardModel::setDimmed (bool isDimmed) { return storeWhole (dimmed, isDimmed); }
KeyRepaint KeyboardModel::setStripStyle (bool strip) { return storeWhole (stripStyle, strip); }
KeyRepaint KeyboardModel::setKeysnapEnabled (bool enabled) { return storeWhole (keysnapEnabled, enabled); }
KeyRepaint KeyboardModel::setKeysnapMask (const std::array<bool, keysPerOctave>& mask) { return storeWhole (keysnapMask, mask); }
KeyRepaint KeyboardModel::setModifierActive (const std::array<bool, keysPerOctave>& active) { return storeWhole (modifierActive, active); }
KeyRepaint KeyboardModel::setModifierLatched (const std::array<bool, keysPerOctave>& latched) { return storeWhole (modifierLatched, latched); }

KeyRepaint KeyboardModel::setRecordingFlags (bool overlay, bool fade)
{
    // Both flags are stored together, so one whole redraw covers a change to either of them.
    if (recordingOverlay == overlay && fadeClipKeys == fade)
        return {};
    recordingOverlay = overlay;
    fadeClipKeys = fade;
    return KeyRepaint::whole();
}

KeyRepaint KeyboardModel::setKeysnapRange (int low, int high)
{
    if (keysnapLow == low && keysnapHigh == high)
        return {};
    KeyRepaint repaint;
    // While keysnap is off, no key is drawn as a keysnap key, so the new range is stored with
    // nothing to redraw.
    if (keysnapEnabled)
    {
        // Moving the low end from 36 to 40 redraws 35..41. The high end is handled the same way,
        // and a key may then appear in both lists.
        repaint = keysBetween (keysnapLow, low);
        const auto upper = keysBetween (keysnapHigh, high);
        repaint.keys.insert (repaint.keys.end(), upper.keys.begin(), upper.keys.end());
    }
    keysnapLow = low;
    keysnapHigh = high;
    return repaint;
}

KeyRepaint KeyboardModel::setLoopLengthBeats (double beats)
{
    // Negative lengths are clamped to zero before the comparison, so -1 and 0 count as the same
    // value.
    beats = std::max (beats, 0.0);
    if (isSameDouble (loopLengthBeats, beats))
        return {};
    loopLengthBeats = beats;
    return KeyRepaint::whole();
}

KeyRepaint KeyboardModel::setRecordingLength (double ms)
{
    if (isSameDouble (recordingLengthMs, ms))
        return {};
    recordingLengthMs = ms;
    // Only the recording keys' live rolls stretch to the recording length, so only those keys are
    // redrawn.
    return { false, std::vector<int> (recordingKeys.begin(), recordingKeys.end()) };
}

KeyRepaint KeyboardModel::setRecordingTarget (int key, double positionMs)
{
    if (recordingTargetKey == key && isSameDouble (recordingTargetPositionMs, positionMs))
        return {};
    KeyRepaint repaint;
    // The old target loses its line only when the key itself changes. The new key is redrawn even
    // when only the position moved.
    if (recordingTargetKey != key)
        repaint.keys.push_back (recordingTargetKey);
    repaint.keys.push_back (key);
    recordingTargetKey = key;
    recordingTargetPositionMs = positionMs;
    return repaint;
}

KeyRepaint KeyboardModel::setRootKey (int key)
{
    if (rootKey == key)
        return {};
    // Both the old and the new root are redrawn. Either of them may be -1 when no root is set.
    KeyRepaint repaint { false, { rootKey, key } };
    rootKey = key;
    return repaint;
}

KeyRepaint KeyboardModel::setRecordingKeys (const std::set<int>& keySet) { return storeKeySet (recordingKeys, keySet); }
KeyRepaint KeyboardModel::setCascadeKeys (const std::set<int>& keySet) { return storeKeySet (cascadeKeys, keySet); }
KeyRepaint KeyboardModel::setPlayingKeys (const std::set<int>& keySet) { return storeKeySet (playingKeys, keySet); }

KeyRepaint KeyboardModel::setSoundingEvents (std::unordered_map<int, std::vector<int>> events)
{
    // The sounding events are compared entry by entry, and only the keys whose event lists changed
    // are redrawn.
    auto keysChanged = changedEntries (soundingEvents, events);
    if (keysChanged.empty())
        return {};
    soundingEvents = std::move (events);
    return { false, std::move (keysChanged) };
}

KeyRepaint KeyboardModel::setKeyPlayheads (std::unordered_map<int, std::vector<double>> positions)
{
    std::vector<int> keysChanged;
    // This is written out by hand rather than using changedEntries because positions are compared
    // with isSameDouble, not operator==.
    for (const auto& [key, list] : playheads)
    {
        const auto it = positions.find (key);
        if (it == positions.end() || ! samePositions (list, it->second))
            keysChanged.push_back (key);
    }
    for (const auto& [key, list] : positions)
        if (playheads.find (key) == playheads.end())
            keysChanged.push_back (key);
    if (keysChanged.empty())
        return {};
    playheads = std::move (positions);
    return { false, std::move (keysChanged) };
}

KeyRepaint KeyboardModel::setKeySequence (int key, const KeySequence& sequence)
{
    // Stores the sequence without comparing it. The version is bumped each time so that painting
    // rebuilds that key's cached roll.
    clips[key] = sequence;
    clipVersions[key] = ++lastClipVersion;
    return { false, { key } };
}

KeyRepaint KeyboardModel::removeKeySequence (int key)
{
    // Removing a key that has no clip changes nothing.
    if (clips.erase (key) == 0)
        return {};
    // The version entry stays in the map and is bumped, so a cached roll for that key no longer
    // matches.
    clipVersions[key] = ++lastClipVersion;
    return { false, { key } };
}

KeyRepaint KeyboardModel::setSelectedKeys (const std::set<int>& keySet)
{
    // Stores without comparing, and always asks for a whole redraw.
    selection = keySet;
    return KeyRepaint::whole();
}

KeyRepaint KeyboardModel::setDropPreview (const std::set<int>& keySet, bool copy, bool valid, bool transpose, int offset)
{
    if (dropPreviewKeys == keySet && previewCopy == copy && previewValid == valid && previewTranspose == transpose
        && previewOffset == offset)
        return {};
    dropPreviewKeys = keySet;
    previewCopy = copy;
    previewValid = valid;
    previewTranspose = transpose;
    previewOffset = offset;
    return KeyRepaint::whole();
}

KeyRepaint KeyboardModel::clearDropPreview()
{
    KeyRepaint repaint;
    // The drop preview and the drag legend are cleared independently. Either one having had
    // content is enough to ask for a whole redraw.
    if (! dropPreviewKeys.empty())
    {
        dropPreviewKeys.clear();
        repaint = KeyRepaint::whole();
    }
    if (! clearDragLegend().isEmpty())
        repaint = KeyRepaint::whole();
    return repaint;
}

KeyRepaint KeyboardModel::setDragLegend (int key, const juce::String& text)
{
    if (dragLegendKey == key && dragLegendText == text)
        return {};
    dragLegendKey = key;
    dragLegendText = text;
    return KeyRepaint::whole();
}

KeyRepaint KeyboardModel::setDragLegendKeys (const std::set<int>& keySet, const juce::String& text)
{
    if (dragLegendKeys == keySet && dragLegendText == text)
        return {};
    dragLegendKeys = keySet;
    dragLegendText = text;
    return KeyRepaint::whole();
}

KeyRepaint KeyboardModel::clearDragLegend()
{
    // Only the key and the key set are checked. Leftover text without either of them counts as
    // nothing to clear.
    if (dragLegendKey < 0 && dragLegendKeys.empty())
        return {};
    dragLegendKey = -1;
    dragLegendText.clear();
    dragLegendKeys.clear();
    return KeyRepaint::whole();
}
