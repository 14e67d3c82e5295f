#pragma once

#include "processor/PluginProcessor.h"

// The tests' and benchmarks' one door into the processor's private state: references to its fields, for
// set-ups that no host or window could make (a clip placed straight into a key map, a take half-way) and
// for checks of what the engine keeps inside. Product code never uses it; the window goes through the
// processor's methods.
//
// internals (p).keyMap0[60] reads and writes the field itself; the caller holds engineMutex where the
// engine would, exactly as code inside the processor must.
struct ProcessorTestAccess
{
    explicit ProcessorTestAccess (PluginProcessor& p) noexcept
        : keyMap0 (p.keyMap0),
          upperKeyMaps (p.upperKeyMaps),
          clipDataGeneration (p.clipDataGeneration),
          slots0 (p.slots0),
          overflow0 (p.overflow0),
          upperLayers (p.upperLayers),
          heldMainKeys (p.heldMainKeys),
          heldOutsideOctave (p.heldOutsideOctave),
          swallowRelease (p.swallowRelease),
          recording (p.recording),
          history (p.history),
          modifierHeld (p.modifierHeld),
          screenLatch (p.screenLatch),
          sustainDown (p.sustainDown),
          commands (p.commands),
          step (p.step),
          layerMuted (p.layerMuted),
          modOctaveBase (p.modOctaveBase),
          modOctaveRequest (p.modOctaveRequest),
          panicRequest (p.panicRequest),
          bypassParameter (p.bypassParameter),
          wasBypassed (p.wasBypassed),
          hostBypassed (p.hostBypassed),
          injectedMessages (p.injectedMessages),
          settings (p.settings),
          velLaneH (p.velLaneH),
          cueKey (p.cueKey),
          cuePositionMs (p.cuePositionMs),
          modValue (p.modValue),
          polyPressure (p.polyPressure),
          lastNoteByChannel (p.lastNoteByChannel),
          lastSeenTriggerMode (p.lastSeenTriggerMode),
          monoPending (p.monoPending),
          monoKey (p.monoKey),
          resumePosMs (p.resumePosMs),
          resumeBpm (p.resumeBpm),
          lastStartedKey (p.lastStartedKey),
          suppressResumeNotes (p.suppressResumeNotes),
          focusedLayer (p.focusedLayer),
          focusedLayerMirror (p.focusedLayerMirror),
          visibleLayers (p.visibleLayers),
          renderedLayerCount (p.renderedLayerCount),
          recordLayer (p.recordLayer),
          layerNoteCounts (p.layerNoteCounts),
          cascadeDiverted (p.cascadeDiverted),
          cascadeRequests (p.cascadeRequests),
          cascadeTriggers (p.cascadeTriggers),
          keyLatestOnset (p.keyLatestOnset),
          keysnap (p.keysnap),
          keysnapChangeOffset (p.keysnapChangeOffset),
          ui (p.ui),
          monitorRing (p.monitorRing),
          monitorHistory (p.monitorHistory),
          outputNoteCount (p.outputNoteCount),
          outputNoteOnPosition (p.outputNoteOnPosition),
          samplePosition (p.samplePosition),
          hostTempo (p.hostTempo),
          beatsPerBar (p.beatsPerBar),
          ppqPosition (p.ppqPosition),
          transportPlaying (p.transportPlaying),
          freeRunOrigin (p.freeRunOrigin),
          lastLaunchRequest (p.lastLaunchRequest),
          lastPlayingBlock (p.lastPlayingBlock),
          pendingLaunch (p.pendingLaunch),
          launchPending (p.launchPending),
          speedFactor (p.speedFactor),
          speedSwitchPosition (p.speedSwitchPosition),
          speedPlayingSeen (p.speedPlayingSeen),
          wasPlaying (p.wasPlaying),
          engineMutex (p.engineMutex),
          longestMessageHoldNs (p.longestMessageHoldNs),
          longestAudioWaitNs (p.longestAudioWaitNs),
          steppingInProgress (p.steppingInProgress),
          keyboardState (p.keyboardState),
          upperKeyboardStates (p.upperKeyboardStates),
          windowSettings (p.windowSettings),
          presetName (p.presetName),
          presetFile (p.presetFile),
          clipsChanged (p.clipsChanged),
          clipChangeCounter (p.clipChangeCounter),
          savedSettingsFingerprint (p.savedSettingsFingerprint),
          keyMapReadScratch (p.keyMapReadScratch),
          timingScratch (p.timingScratch),
          playbackEvents (p.playbackEvents),
          playbackSource (p.playbackSource),
          soundingScratch (p.soundingScratch),
          spareVoices (p.spareVoices),
          pendingKeyOffs (p.pendingKeyOffs),
          upperRenderedSamples (p.upperRenderedSamples),
          layerRequests (p.layerRequests),
          cascadeRequestOpen (p.cascadeRequestOpen),
          mainKeyRoutedUp (p.mainKeyRoutedUp),
          cascadeTakenBy (p.cascadeTakenBy)
    {
    }

    decltype (PluginProcessor::keyMap0)& keyMap0;
    decltype (PluginProcessor::upperKeyMaps)& upperKeyMaps;
    decltype (PluginProcessor::clipDataGeneration)& clipDataGeneration;
    decltype (PluginProcessor::slots0)& slots0;
    decltype (PluginProcessor::overflow0)& overflow0;
    decltype (PluginProcessor::upperLayers)& upperLayers;
    decltype (PluginProcessor::heldMainKeys)& heldMainKeys;
    decltype (PluginProcessor::heldOutsideOctave)& heldOutsideOctave;
    decltype (PluginProcessor::swallowRelease)& swallowRelease;
    decltype (PluginProcessor::recording)& recording;
    decltype (PluginProcessor::history)& history;
    decltype (PluginProcessor::modifierHeld)& modifierHeld;
    decltype (PluginProcessor::screenLatch)& screenLatch;
    decltype (PluginProcessor::sustainDown)& sustainDown;
    decltype (PluginProcessor::commands)& commands;
    decltype (PluginProcessor::step)& step;
    decltype (PluginProcessor::layerMuted)& layerMuted;
    decltype (PluginProcessor::modOctaveBase)& modOctaveBase;
    decltype (PluginProcessor::modOctaveRequest)& modOctaveRequest;
    decltype (PluginProcessor::panicRequest)& panicRequest;
    decltype (PluginProcessor::bypassParameter)& bypassParameter;
    decltype (PluginProcessor::wasBypassed)& wasBypassed;
    decltype (PluginProcessor::hostBypassed)& hostBypassed;
    decltype (PluginProcessor::injectedMessages)& injectedMessages;
    decltype (PluginProcessor::settings)& settings;
    decltype (PluginProcessor::velLaneH)& velLaneH;
    decltype (PluginProcessor::cueKey)& cueKey;
    decltype (PluginProcessor::cuePositionMs)& cuePositionMs;
    decltype (PluginProcessor::modValue)& modValue;
    decltype (PluginProcessor::polyPressure)& polyPressure;
    decltype (PluginProcessor::lastNoteByChannel)& lastNoteByChannel;
    decltype (PluginProcessor::lastSeenTriggerMode)& lastSeenTriggerMode;
    decltype (PluginProcessor::monoPending)& monoPending;
    decltype (PluginProcessor::monoKey)& monoKey;
    decltype (PluginProcessor::resumePosMs)& resumePosMs;
    decltype (PluginProcessor::resumeBpm)& resumeBpm;
    decltype (PluginProcessor::lastStartedKey)& lastStartedKey;
    decltype (PluginProcessor::suppressResumeNotes)& suppressResumeNotes;
    decltype (PluginProcessor::focusedLayer)& focusedLayer;
    decltype (PluginProcessor::focusedLayerMirror)& focusedLayerMirror;
    decltype (PluginProcessor::visibleLayers)& visibleLayers;
    decltype (PluginProcessor::renderedLayerCount)& renderedLayerCount;
    decltype (PluginProcessor::recordLayer)& recordLayer;
    decltype (PluginProcessor::layerNoteCounts)& layerNoteCounts;
    decltype (PluginProcessor::cascadeDiverted)& cascadeDiverted;
    decltype (PluginProcessor::cascadeRequests)& cascadeRequests;
    decltype (PluginProcessor::cascadeTriggers)& cascadeTriggers;
    decltype (PluginProcessor::keyLatestOnset)& keyLatestOnset;
    decltype (PluginProcessor::keysnap)& keysnap;
    decltype (PluginProcessor::keysnapChangeOffset)& keysnapChangeOffset;
    decltype (PluginProcessor::ui)& ui;
    decltype (PluginProcessor::monitorRing)& monitorRing;
    decltype (PluginProcessor::monitorHistory)& monitorHistory;
    decltype (PluginProcessor::outputNoteCount)& outputNoteCount;
    decltype (PluginProcessor::outputNoteOnPosition)& outputNoteOnPosition;
    decltype (PluginProcessor::samplePosition)& samplePosition;
    decltype (PluginProcessor::hostTempo)& hostTempo;
    decltype (PluginProcessor::beatsPerBar)& beatsPerBar;
    decltype (PluginProcessor::ppqPosition)& ppqPosition;
    decltype (PluginProcessor::transportPlaying)& transportPlaying;
    decltype (PluginProcessor::freeRunOrigin)& freeRunOrigin;
    decltype (PluginProcessor::lastLaunchRequest)& lastLaunchRequest;
    decltype (PluginProcessor::lastPlayingBlock)& lastPlayingBlock;
    decltype (PluginProcessor::pendingLaunch)& pendingLaunch;
    decltype (PluginProcessor::launchPending)& launchPending;
    decltype (PluginProcessor::speedFactor)& speedFactor;
    decltype (PluginProcessor::speedSwitchPosition)& speedSwitchPosition;
    decltype (PluginProcessor::speedPlayingSeen)& speedPlayingSeen;
    decltype (PluginProcessor::wasPlaying)& wasPlaying;
    decltype (PluginProcessor::engineMutex)& engineMutex;
    decltype (PluginProcessor::longestMessageHoldNs)& longestMessageHoldNs;
    decltype (PluginProcessor::longestAudioWaitNs)& longestAudioWaitNs;
    decltype (PluginProcessor::steppingInProgress)& steppingInProgress;
    decltype (PluginProcessor::keyboardState)& keyboardState;
    decltype (PluginProcessor::upperKeyboardStates)& upperKeyboardStates;
    decltype (PluginProcessor::windowSettings)& windowSettings;
    decltype (PluginProcessor::presetName)& presetName;
    decltype (PluginProcessor::presetFile)& presetFile;
    decltype (PluginProcessor::clipsChanged)& clipsChanged;
    decltype (PluginProcessor::clipChangeCounter)& clipChangeCounter;
    decltype (PluginProcessor::savedSettingsFingerprint)& savedSettingsFingerprint;
    decltype (PluginProcessor::keyMapReadScratch)& keyMapReadScratch;
    decltype (PluginProcessor::timingScratch)& timingScratch;
    decltype (PluginProcessor::playbackEvents)& playbackEvents;
    decltype (PluginProcessor::playbackSource)& playbackSource;
    decltype (PluginProcessor::soundingScratch)& soundingScratch;
    decltype (PluginProcessor::spareVoices)& spareVoices;
    decltype (PluginProcessor::pendingKeyOffs)& pendingKeyOffs;
    decltype (PluginProcessor::upperRenderedSamples)& upperRenderedSamples;
    decltype (PluginProcessor::layerRequests)& layerRequests;
    decltype (PluginProcessor::cascadeRequestOpen)& cascadeRequestOpen;
    decltype (PluginProcessor::mainKeyRoutedUp)& mainKeyRoutedUp;
    decltype (PluginProcessor::cascadeTakenBy)& cascadeTakenBy;
};

inline ProcessorTestAccess internals (PluginProcessor& p) noexcept { return ProcessorTestAccess (p); }

// The same for a processor a check holds as const; the fields are still the processor's own.
inline ProcessorTestAccess internals (const PluginProcessor& p) noexcept
{
    return ProcessorTestAccess (const_cast<PluginProcessor&> (p));
}
