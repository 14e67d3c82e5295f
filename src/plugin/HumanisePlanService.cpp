#include "plugin/PluginProcessor.h"

// The humanising plans of long phrases, or their copies quantised, made on the message thread when a
// change would otherwise leave a press before the timer's next tick without one (the whole clip humanised
// or quantised in its block): a change of the loop, and a store of clips (the window's store, a state or
// preset restored). Each is made before the change is published, outside engineMutex; the lock is held
// only to read the slots and to exchange storage.

void PluginProcessor::changeLoop (const Engine::PlanSettings& next, const std::function<void()>& store)
{
    const auto now = engine.planSettings();
    if ((next.loopEnabled == now.loopEnabled && next.loopLengthIdx == now.loopLengthIdx) || ! next.quant.power)
    {
        store();
        return;
    }
    readyIdleClipsThenStore (next, store, false);
}

void PluginProcessor::setLoopEnabled (bool on) noexcept
{
    auto next = engine.planSettings();
    next.loopEnabled = on;
    changeLoop (next, [this, on] { engine.setLoopEnabled (on); });
}

void PluginProcessor::setLoopLengthIdx (int index) noexcept
{
    auto next = engine.planSettings();
    next.loopLengthIdx = index;
    changeLoop (next, [this, index] { engine.setLoopLengthIdx (index); });
}

std::vector<const PluginProcessor::ClipToStore*>
    PluginProcessor::longPhrasesToPlan (const std::vector<ClipToStore>& clips)
{
    // In the store's order, within the events a store holds at most, so that what is planned ahead is
    // bounded by events however many keys the store names.
    std::vector<const ClipToStore*> phrases;
    size_t events = 0;
    for (const auto& c : clips)
    {
        if (c.clip == nullptr || c.clip->events.size() <= Engine::longClipEvents || c.clip->singleNote || c.clip->chord)
            continue;
        const auto n = c.clip->events.size();
        if (events + n > Engine::storedPlanEvents)
            break;
        events += n;
        phrases.push_back (&c);
    }
    return phrases;
}

size_t PluginProcessor::planStoredClipsAhead (const std::vector<ClipToStore>& clips, bool slotsReset)
{
    if (! engine.planSettings().quant.power)
        return 0;
    const auto phrases = longPhrasesToPlan (clips);
    if (phrases.empty())
        return 0;

    // One plan for each long phrase, the list sized here, before the lock; their storage comes after it.
    auto& plans = *storedPlans;
    plans.resize (phrases.size());
    std::vector<const KeySequence*> planned (phrases.size(), nullptr);
    size_t count = 0;
    auto slotsWanted = [&]
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // reads the slots' state and room, nothing else
        count = 0;
        bool roomWanted = false;
        for (const auto* c : phrases)
        {
            if (engine.storedPlanWanted (plans[count], c->layer, c->key, *c->clip, slotsReset))
                planned[count++] = c->clip;
            else
                roomWanted = roomWanted || engine.slotRoom (c->layer, c->key) < c->clip->events.size();
        }
        return roomWanted;
    };
    if (slotsWanted())
    {
        // A key whose slot has no room for its new phrase yet gets it now, as the timer's next tick would give
        // it (with the working buffers, parked lists and the layer's spare for the longest phrase), so that
        // the phrase can be planned for it.
        auto toCome = std::make_unique<ClipEventCounts>();
        for (const auto* c : phrases)
            if (isLayer (c->layer) && isKey (c->key))
                (*toCome)[(size_t) c->layer][(size_t) c->key] = c->clip->events.size();
        servicePlaybackRoom (toCome.get());
        slotsWanted();
    }
    for (size_t i = 0; i < count; ++i)
        Engine::planStoredClip (plans[i], *planned[i]);
    return count;
}

std::vector<PluginProcessor::ClipToStore> PluginProcessor::clipsToStore (const Snapshot& undoStep)
{
    std::vector<ClipToStore> clips;
    clips.reserve (undoStep.entries.size());
    for (const auto& entry : undoStep.entries)
        clips.push_back ({ entry.layer, entry.key, &entry.sequence });
    return clips;
}

size_t PluginProcessor::planStoredSetAhead (const std::array<KeyMap, numLayers>& maps)
{
    std::vector<ClipToStore> clips;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            if (const auto& q = maps[(size_t) layer][(size_t) key]; q.events.size() > Engine::longClipEvents)
                clips.push_back ({ layer, key, &q });
    return planStoredClipsAhead (clips, true);
}

void PluginProcessor::releaseStoredPlans()
{
    // What the slots held before, and plans no slot took, freed here, outside the lock.
    storedPlans->clear();
}

void PluginProcessor::serviceUnderstudyRunRoom()
{
    Engine::RunRoomWanted wanted;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // reads the spare's room, nothing else
        wanted = engine.understudyRunRoomWanted();
    }
    if (wanted.events == 0)
        return;
    HumanisedOrder fresh;
    fresh.reserve (wanted.events, true, wanted.cuts);
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // exchanges the run's storage
        engine.offerUnderstudyRunRoom (wanted, fresh);
    }
    // What it replaced, or an offer that came too late, is freed here, outside the lock.
}

void PluginProcessor::serviceTakePlanRoom()
{
    size_t wanted = 0;
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // reads the take's room, nothing else
        wanted = engine.takePlanRoomWanted();
    }
    if (wanted == 0)
        return;
    TakeHumanising fresh;
    fresh.reserve (wanted, true);
    {
        const MessageThreadLock lock (*this, closingTakeWaits); // exchanges the plan's storage
        engine.offerTakePlanRoom (fresh);
    }
    // What it replaced, or an offer that came too late, is freed here, outside the lock.
}
