#include "processor/Engine.h"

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

    keysnap.scale[(size_t) (((key % keysnap::pitchClasses) + keysnap::pitchClasses) % keysnap::pitchClasses)] = true;
    keysnap.heldControlKeys.insert (key, layer);
    keysnap.publishScale(); // notes later in this block already snap to the new scale
    commands.keysnapDirty.store (true);
}

bool Engine::releaseKeysnapControlKey (int key, int layer) noexcept
{
    if (! keysnap.heldControlKeys.containsOn (key, layer))
        return false;

    keysnap.heldControlKeys.erase (key, layer);
    return true;
}

void Engine::toggleKeysnapPitchClasses (int bits) noexcept
{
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
    keysnap::PitchClassHistogram histogram {};
    int noteOns = 0;

    for (int layer = 0; layer < numLayers; ++layer)
        for (const auto& sequence : keyMapOf (layer))
            noteOns += keysnap::addClipToHistogram (sequence.events, histogram);

    bool anything = noteOns > 0;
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
}
