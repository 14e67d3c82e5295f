#pragma once

#include "processor/ClipData.h"
#include "processor/Keysnap.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// A set of keys 0..127 that never allocates: the held key-snap control keys change on the audio thread.
// Each member remembers the layers (0..7) whose input pressed it as a control key, so that a release on one
// layer is told apart from the same key playing a clip on another layer whose key snapping is off.
// Keys outside 0..127 and layers outside 0..7 are ignored.
class KeySet
{
public:
    void insert (int key, int layer = 0) noexcept
    {
        if (! isKey (key) || ! hasLayerBit (layer))
            return;
        if (layers[(std::size_t) key] == 0)
            ++size_;
        layers[(std::size_t) key] |= layerBit (layer);
    }

    // The key leaves the set once no layer holds it.
    void erase (int key, int layer) noexcept
    {
        if (! containsOn (key, layer))
            return;
        layers[(std::size_t) key] &= (std::uint8_t) ~layerBit (layer);
        if (layers[(std::size_t) key] == 0)
            --size_;
    }

    void erase (int key) noexcept
    {
        if (contains (key))
        {
            layers[(std::size_t) key] = 0;
            --size_;
        }
    }

    void clear() noexcept
    {
        layers.fill (0);
        size_ = 0;
    }

    bool contains (int key) const noexcept { return isKey (key) && layers[(std::size_t) key] != 0; }
    bool containsOn (int key, int layer) const noexcept
    {
        return isKey (key) && hasLayerBit (layer) && (layers[(std::size_t) key] & layerBit (layer)) != 0;
    }
    std::size_t count (int key) const noexcept { return contains (key) ? 1 : 0; }
    bool empty() const noexcept { return size_ == 0; }
    int size() const noexcept { return size_; }

private:
    static constexpr int maxLayers = 8;
    static bool hasLayerBit (int layer) noexcept { return layer >= 0 && layer < maxLayers; }
    static std::uint8_t layerBit (int layer) noexcept { return (std::uint8_t) (1u << layer); }

    std::array<std::uint8_t, numKeys> layers {};
    int size_ = 0;
};

// Key snapping state. The range, scale, root, backup and held control keys belong to the audio thread and
// to message-thread code holding the engine mutex. Whoever changes the scale either calls publishScale() or
// sets the processor's keysnapDirty request, whose re-fit in the next block estimates the root and
// publishes, so that the lock-free snap of the editor always reads a consistent scale and root.
struct KeysnapState
{
    int rangeLow = keysnap::fullRangeLow;   // inclusive, 24..107, ordered
    int rangeHigh = keysnap::fullRangeHigh; // inclusive
    keysnap::ScaleFlags scale {};           // pitch class c (C = 0) belongs to the scale
    int root = 0;                           // tonic pitch class 0..11, from the key estimator
    KeySet heldControlKeys;                 // the control keys of the current learning pass
    keysnap::ScaleFlags savedScale {};      // the scale parked while the range is full
    bool savedScaleValid = false;

    // The scale and root as one word (bits 0..11 scale, bits 12..15 root) for snapToKeysnap on the message
    // thread, which takes no lock. Written by the holders of the engine mutex.
    std::atomic<int> published { 0 };

    static constexpr int rootShift = 12;

    void publishScale() noexcept { published.store (keysnap::scaleMaskOf (scale) | (root << rootShift)); }
    static int scaleMaskOfWord (int word) noexcept { return word & 0xfff; }
    static int rootOfWord (int word) noexcept { return (word >> rootShift) & 0xf; }

    // The range change rules: clamp to the keyboard and order; the full range clears the scale and the held
    // control keys, parking a non-empty scale of a partial range first; leaving the full range brings a
    // parked scale back while nothing was set meanwhile. Publishes the scale; the caller publishes the range
    // for the editor and requests a re-fit. Caller holds the engine mutex (or is the audio thread).
    void setRange (int low, int high) noexcept;
};
