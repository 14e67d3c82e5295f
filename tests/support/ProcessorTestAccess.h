/*
 * Binds references to the engine's and processor's fields once, at construction, and forwards a
 * fixed list of engine and processor calls, so that a test reads and writes the processor's own
 * storage and never a copy. Every member is a reference, so an instance is only good while the
 * processor it came from lives, and internals() makes a fresh one on each call. Most fields are
 * the engine's. engineMutex, windowSettings, keyMapReadScratch and the message-hold counters are
 * the processor's, bound from p directly.
 */
#pragma once

#include "plugin/PluginProcessor.h"

#include <set>
#include <utility>

// The tests' and benchmarks' one door into the processor's private state: references to its fields, for
// set-ups that no host or window could make (a clip placed straight into a key map, a take half-way) and
// for checks of what the engine keeps inside. Product code never uses it; the window goes through the
// processor's methods.
//
// internals (p).keyMaps[0][60] reads and writes the field itself; the caller holds engineMutex where the
// engine would, exactly as code inside the processor must.
struct ProcessorTestAccess
{
    // A reference member must be bound here, so a field declared below needs its entry in this
    // list as well, or the class does not compile. Members are bound in declaration order, not
    // list order, which is harmless because each entry only names a member of p.
    explicit ProcessorTestAccess (PluginProcessor& p) noexcept
        : keyMaps (p.engine.keyMaps),
          players (p.engine.players),
          heldMainKeys (p.engine.heldMainKeys),
          heldOutsideOctave (p.engine.heldOutsideOctave),
          recording (p.engine.recording),
          history (p.engine.history),
          modifierHeld (p.engine.modifierHeld),
          screenLatch (p.engine.screenLatch),
          commands (p.engine.commands),
          step (p.engine.step),
          layerMuted (p.engine.layerMuted),
          modOctaveBase (p.engine.modOctaveBase),
          modOctaveRequest (p.engine.modOctaveRequest),
          panicRequest (p.engine.panicRequest),
          injectedMessages (p.engine.injectedMessages),
          settings (p.engine.settings),
          cueKey (p.engine.cueKey),
          cuePositionMs (p.engine.cuePositionMs),
          modValue (p.engine.modValue),
          polyPressure (p.engine.polyPressure),
          lastNoteByChannel (p.engine.lastNoteByChannel),

          focusedLayer (p.engine.focusedLayer),
          focusedLayerMirror (p.engine.focusedLayerMirror),
          layerNoteCounts (p.engine.layerNoteCounts),
          cascadeDiverted (p.engine.cascadeDiverted),
          cascadeRequests (p.engine.cascadeRequests),
          keysnap (p.engine.keysnap),
          rootWalk (p.engine.rootWalk),
          ui (p.engine.ui),
          monitorRing (p.engine.monitorRing),
          monitorHistory (p.engine.monitorHistory),
          outputNoteCount (p.engine.outputNoteCount),
          releases (p.engine.releases),
          parkedNotes (p.engine.parkedNotes),
          spareVoices (p.engine.spareVoices),
          playingCuts (p.engine.playingCuts),
          samplePosition (p.engine.samplePosition),
          hostTempo (p.engine.hostTempo),
          beatsPerBar (p.engine.beatsPerBar),
          ppqPosition (p.engine.ppqPosition),
          transportPlaying (p.engine.transportPlaying),
          speedFactor (p.engine.speedFactor),
          wasPlaying (p.engine.wasPlaying),
          engineMutex (p.engineMutex),
          beforeMessageHold (p.beforeMessageHold),
          longestMessageHoldNs (p.longestMessageHoldNs),
          messageHoldCount (p.messageHoldCount),
          mostHeldEvents (p.mostHeldEvents),
          keyboardStates (p.engine.keyboardStates),
          windowSettings (p.windowSettings),
          presetFile (p.engine.presetFile),
          clipsChanged (p.engine.clipsChanged),
          keyMapReadScratch (p.keyMapReadScratch),
          retimedAhead (p.engine.retimedAhead),
          refreshedAhead (p.engine.refreshedAhead),
          swapPositionReads (p.engine.swapPositionReads),
          blockRetimeWork (p.engine.blockRetimeWork),
          blockStartQuantised (p.engine.blockStartQuantised),
          blockClipWork (p.engine.blockClipWork),
          takePlan (p.engine.takePlan),
          engine (p.engine),
          processor (p)
    {
    }

    // The engine's own operations a test calls straight, as code inside the engine would (audio-thread
    // ones with engineMutex held).
#define VEXILLO_ENGINE_CALL(name) \
    template <typename... Args> \
    decltype (auto) name (Args&&... args) const \
    { \
        return engine.name (std::forward<Args> (args)...); \
    }
    // Each macro use becomes a const template that forwards any arguments to the engine. decltype
    // (auto) hands back exactly what the engine returns, so a returned reference stays a reference
    // a test can write through. The template works on a const access object because a reference
    // member's constness does not pass to the object it names.
    VEXILLO_ENGINE_CALL (undo)
    VEXILLO_ENGINE_CALL (blockClipEventsWalked)
    VEXILLO_ENGINE_CALL (redo)
    VEXILLO_ENGINE_CALL (pushStateUndo)
    VEXILLO_ENGINE_CALL (captureState)
    VEXILLO_ENGINE_CALL (layerSpeedFactor)
    VEXILLO_ENGINE_CALL (heldTransposeSemitones)
    VEXILLO_ENGINE_CALL (addKeysnapPitchClass)
    VEXILLO_ENGINE_CALL (toggleKeysnapPitchClasses)
    VEXILLO_ENGINE_CALL (releaseKeysnapControlKey)
    VEXILLO_ENGINE_CALL (estimateKeysnapRoot)
    VEXILLO_ENGINE_CALL (slotPositionMs)
    VEXILLO_ENGINE_CALL (loopStepCount)
    VEXILLO_ENGINE_CALL (computeLoopTake)
    VEXILLO_ENGINE_CALL (buildStepSequence)
    VEXILLO_ENGINE_CALL (refreshPlayingClip)
    VEXILLO_ENGINE_CALL (dynamicsVelocity)
    VEXILLO_ENGINE_CALL (effectiveSampleRate)
    VEXILLO_ENGINE_CALL (clearHistory)
    VEXILLO_ENGINE_CALL (drainMonitor)
    VEXILLO_ENGINE_CALL (retimeInputsOf)
    VEXILLO_ENGINE_CALL (inputQuantSettings)
#undef VEXILLO_ENGINE_CALL

    // The processor's state and preset documents and its settings as XML, as getStateInformation,
    // setStateInformation and the preset files use them (message thread).
#define VEXILLO_PROCESSOR_CALL(name) \
    template <typename... Args> \
    decltype (auto) name (Args&&... args) const \
    { \
        return processor.name (std::forward<Args> (args)...); \
    }
    VEXILLO_PROCESSOR_CALL (applyStateXml)
    VEXILLO_PROCESSOR_CALL (applyPresetXml)
    VEXILLO_PROCESSOR_CALL (createStateXml)
    VEXILLO_PROCESSOR_CALL (readSettingsAttributes)
    VEXILLO_PROCESSOR_CALL (writeSettingsAttributes)
    VEXILLO_PROCESSOR_CALL (readKeysnapAttributes)
    VEXILLO_PROCESSOR_CALL (settingsFingerprint)
#undef VEXILLO_PROCESSOR_CALL

    // Spelled out where tests pass braced arguments, which a forwarding template cannot take.
    void emitNoteOn (NoteContext context, juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset) const
    {
        // Parameters spelled out, so a test's braced NoteContext converts at this signature before
        // it reaches the engine.
        engine.emitNoteOn (context, out, channel, note, velocity, sampleOffset);
    }
    // The same as emitNoteOn, for the release.
    void emitNoteOff (NoteContext context, juce::MidiBuffer& out, int channel, int note, int sampleOffset) const
    {
        engine.emitNoteOff (context, out, channel, note, sampleOffset);
    }
    // A braced key list such as { 60, 64 } becomes the std::set here.
    void pushKeysUndo (const std::set<int>& keys, int layer) const { engine.pushKeysUndo (keys, layer); }
    // After a change to a clip through keyMaps (engineMutex held).
    void clipChanged (int layer, int key) const { engine.clipChanged (layer, key); }

    // Each type follows the member it names through decltype, so a change of type there needs no
    // change here.
    decltype (Engine::keyMaps)& keyMaps;
    decltype (Engine::players)& players;
    decltype (Engine::heldMainKeys)& heldMainKeys;
    decltype (Engine::heldOutsideOctave)& heldOutsideOctave;
    decltype (Engine::recording)& recording;
    decltype (Engine::history)& history;
    decltype (Engine::modifierHeld)& modifierHeld;
    decltype (Engine::screenLatch)& screenLatch;
    decltype (Engine::commands)& commands;
    decltype (Engine::step)& step;
    decltype (Engine::layerMuted)& layerMuted;
    decltype (Engine::modOctaveBase)& modOctaveBase;
    decltype (Engine::modOctaveRequest)& modOctaveRequest;
    decltype (Engine::panicRequest)& panicRequest;
    decltype (Engine::injectedMessages)& injectedMessages;
    decltype (Engine::settings)& settings;
    decltype (Engine::cueKey)& cueKey;
    decltype (Engine::cuePositionMs)& cuePositionMs;
    decltype (Engine::modValue)& modValue;
    decltype (Engine::polyPressure)& polyPressure;
    decltype (Engine::lastNoteByChannel)& lastNoteByChannel;

    decltype (Engine::focusedLayer)& focusedLayer;
    decltype (Engine::focusedLayerMirror)& focusedLayerMirror;
    decltype (Engine::layerNoteCounts)& layerNoteCounts;
    decltype (Engine::cascadeDiverted)& cascadeDiverted;
    decltype (Engine::cascadeRequests)& cascadeRequests;
    decltype (Engine::keysnap)& keysnap;
    decltype (Engine::rootWalk)& rootWalk;
    decltype (Engine::ui)& ui;
    decltype (Engine::monitorRing)& monitorRing;
    decltype (Engine::monitorHistory)& monitorHistory;
    decltype (Engine::outputNoteCount)& outputNoteCount;
    decltype (Engine::releases)& releases;
    decltype (Engine::parkedNotes)& parkedNotes;
    decltype (Engine::spareVoices)& spareVoices;
    decltype (Engine::playingCuts)& playingCuts;
    decltype (Engine::samplePosition)& samplePosition;
    decltype (Engine::hostTempo)& hostTempo;
    decltype (Engine::beatsPerBar)& beatsPerBar;
    decltype (Engine::ppqPosition)& ppqPosition;
    decltype (Engine::transportPlaying)& transportPlaying;
    decltype (Engine::speedFactor)& speedFactor;
    decltype (Engine::wasPlaying)& wasPlaying;
    // The processor's lock, not the engine's.
    decltype (PluginProcessor::engineMutex)& engineMutex;
    // Processor fields, like windowSettings and keyMapReadScratch below, bound from p rather than
    // p.engine.
    decltype (PluginProcessor::beforeMessageHold)& beforeMessageHold;
    decltype (PluginProcessor::longestMessageHoldNs)& longestMessageHoldNs;
    decltype (PluginProcessor::messageHoldCount)& messageHoldCount;
    decltype (PluginProcessor::mostHeldEvents)& mostHeldEvents;
    decltype (Engine::keyboardStates)& keyboardStates;
    decltype (PluginProcessor::windowSettings)& windowSettings;
    decltype (Engine::presetFile)& presetFile;
    decltype (Engine::clipsChanged)& clipsChanged;
    decltype (PluginProcessor::keyMapReadScratch)& keyMapReadScratch;
    decltype (Engine::retimedAhead)& retimedAhead;
    decltype (Engine::refreshedAhead)& refreshedAhead;
    // Spelled as size_t rather than through decltype: a non-const reference binds only to an
    // object of exactly its own type, so a change of type in the engine fails to compile here
    // rather than converting.
    size_t& swapPositionReads;
    size_t& blockRetimeWork;
    size_t& blockStartQuantised;
    size_t& blockClipWork;
    // Named with its type outright, under the same rule of exact binding.
    TakeHumanising& takePlan;

private:
    // Kept private, so the engine and the processor are reached only through the forwarding calls
    // above.
    Engine& engine;
    PluginProcessor& processor;
};

// Made per expression: internals (p).history works through a temporary that ends with the full
// expression, while the field it names lives on.
inline ProcessorTestAccess internals (PluginProcessor& p) noexcept { return ProcessorTestAccess (p); }

// The same for a processor a check holds as const; the fields are still the processor's own.
inline ProcessorTestAccess internals (const PluginProcessor& p) noexcept
{
    // The const is dropped so that one struct serves both cases. A write through it still changes
    // the processor, so a check holding it as const should only read.
    return ProcessorTestAccess (const_cast<PluginProcessor&> (p));
}
