/*
 * Turns control keys and pitch-class toggles into a key-snap scale, snaps pitches to it, and
 * estimates its root from the clips. The first control key of a pass clears the scale, and each
 * key held with it adds its pitch class. Every change is published as one atomic word, so
 * snapToKeysnap reads the scale and root without touching the live scale. The root estimate walks
 * every clip of every layer into a histogram under a budget, resumes where it stopped, and
 * restarts when clipDataGeneration changes.
 */
#include "processor/Engine.h"

#include <algorithm>
#include <limits>

bool Engine::isKeysnapControlKey (int key, int layer) const noexcept
{
    if (! isLayer (layer))
        return false;

    return keysnap::isControlKey (key, settings.layerKeysnap[(size_t) layer].load(), keysnap.rangeLow,
                                  keysnap.rangeHigh, modOctaveBase.load());
}

void Engine::addKeysnapPitchClass (int key, int layer) noexcept
{
    // The first control key of a pass replaces the scale; the keys held with it add to it.
    if (keysnap.heldControlKeys.empty())
        keysnap.scale.fill (false);

    // The double modulo keeps a negative key's class in range: key -1 gives pitchClasses - 1
    // rather than a negative index.
    keysnap.scale[(size_t) (((key % keysnap::pitchClasses) + keysnap::pitchClasses) % keysnap::pitchClasses)] = true;
    keysnap.heldControlKeys.insert (key, layer);
    keysnap.publishScale(); // notes later in this block already snap to the new scale
    commands.keysnapDirty.store (true);
}

bool Engine::releaseKeysnapControlKey (int key, int layer) noexcept
{
    // Only a key held as a control key on this same layer is released; false lets the caller
    // handle the key another way.
    if (! keysnap.heldControlKeys.containsOn (key, layer))
        return false;

    keysnap.heldControlKeys.erase (key, layer);
    return true;
}

void Engine::toggleKeysnapPitchClasses (int bits) noexcept
{
    // Bit c of the mask flips pitch class c; a zero mask still republishes and marks the scale
    // dirty.
    for (int c = 0; c < keysnap::pitchClasses; ++c)
        if ((bits >> c) & 1)
            keysnap.scale[(size_t) c] = ! keysnap.scale[(size_t) c];

    keysnap.publishScale();
    ui.scaleMask.store (keysnap::scaleMaskOf (keysnap.scale));
    commands.keysnapDirty.store (true);
}

int Engine::snapToKeysnap (int pitch, int layer) const noexcept
{
    if (! isLayer (layer) || ! settings.layerKeysnap[(size_t) layer].load())
        return pitch;

    const int word = keysnap.published.load();
    return keysnap::snapPitch (pitch, KeysnapState::scaleMaskOfWord (word), KeysnapState::rootOfWord (word));
}

void Engine::estimateKeysnapRoot() noexcept
{
    beginRootEstimate();
    // An unlimited budget makes the walk finish in this one call.
    size_t budget = std::numeric_limits<size_t>::max();
    continueRootEstimate (budget);
}

void Engine::beginRootEstimate() noexcept
{
    auto& w = rootWalk;
    w.running = true;
    w.generation = clipDataGeneration;
    w.clip = 0;
    w.clipWalk.reset();
    w.histogram = {};
    w.noteOns = 0;
    w.left = 0;
    for (int layer = 0; layer < numLayers; ++layer)
        for (const auto& q : keyMapOf (layer))
            w.left += q.events.size();
}

bool Engine::continueRootEstimate (size_t& budget) noexcept
{
    auto& w = rootWalk;
    if (! w.running)
        return true;
    if (w.generation != clipDataGeneration)
        beginRootEstimate(); // a clip changed under the walk

    constexpr int clipCount = numLayers * numKeys;
    for (; w.clip < clipCount; ++w.clip)
    {
        const auto& events = keyMapOf (w.clip / numKeys)[(size_t) (w.clip % numKeys)].events;
        const auto before = budget;
        const bool walked = keysnap::addClipToHistogram (events, w.histogram, w.clipWalk, w.noteOns, budget);
        // The min keeps the unsigned count of events left from wrapping if the walk spent more
        // than was counted.
        w.left -= std::min (w.left, before - budget);
        if (! walked)
            return false; // the budget ran out inside this clip
        // When the budget runs out exactly at a clip's end, the walk steps past that clip so the
        // next call does not walk it again.
        if (budget == 0 && w.clip + 1 < clipCount)
        {
            ++w.clip;
            return false;
        }
    }
    w.running = false;

    auto& histogram = w.histogram;
    bool anything = w.noteOns > 0;
    // With no note-ons, the current scale's classes each weigh 1, so the estimate still has input;
    // an empty scale leaves the root as it is.
    if (! anything)
    {
        for (int c = 0; c < keysnap::pitchClasses; ++c)
            if (keysnap.scale[(size_t) c])
            {
                histogram[(size_t) c] = 1.0;
                anything = true;
            }
    }

    if (anything)
        keysnap.root = keysnap::estimateRoot (histogram, keysnap.root);

    // Published whether or not the root moved: the scale may have been written by a state or preset reader.
    keysnap.publishScale();
    return true;
}
