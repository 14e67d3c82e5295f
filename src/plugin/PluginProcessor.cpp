#include "plugin/PluginProcessor.h"

#include "platform/DocumentsFolder.h"

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    addParameter (bypassParameter = new juce::AudioParameterBool (juce::ParameterID { "byps", 1 }, "Bypass", false));

    // Without a documents folder the settings file stays unset: nothing is read or written.
    if (const auto folder = vexillo::platform::vendorDataFolder(); folder != juce::File())
        windowSettings.file = folder.getChildFile ("settings.xml");
    windowSettings.load();

    // A host's instance starts from the factory preset "Init", with nothing to undo.
    if (wrapperType != wrapperType_Undefined && loadPresetByName ("Init"))
    {
        const MessageThreadLock lock (*this); // empties the history only
        engine.clearHistory();
    }

    markPresetSaved();
    startTimer (timerPeriodMs);
}

PluginProcessor::~PluginProcessor()
{
    stopTimer();
}

void PluginProcessor::prepareToPlay (double, int)
{
    const MessageThreadLock lock (*this); // resets engine state only; clips stay
    engine.prepare();
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==================================================================================================
// The audio callback: bypass, the play head and the lock here; the engine's stages in ProcessBlock.cpp.

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    const bool bypassed = readBypass();
    if (bypassed != wasBypassed)
    {
        wasBypassed = bypassed;
        if (bypassed)
        {
            const std::lock_guard<std::mutex> lock (engineMutex);
            engine.enterBypass (midi);
        }
        else
        {
            engine.requestPanic(); // the next engine pass releases every note counted while bypassed
        }
    }
    if (bypassed)
    {
        engine.passThroughBypassed (buffer, midi);
        return;
    }

    const auto position = readPlayHead();
    engine.beginBlock (midi, n);

    {
        // Engine part: every stage that reads or writes clips and engine state. Nothing here waits on
        // the message thread, which holds this lock only to copy or swap prepared data.
        const auto waitStart = std::chrono::steady_clock::now();
        const std::lock_guard<std::mutex> lock (engineMutex);
        noteAudioLockWait (std::chrono::steady_clock::now() - waitStart);

        engine.processLockedBlock (midi, n, position);
        buffer.clear();
    }

    engine.endBlock (midi, n);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    hostBypassed = true;
    processBlock (buffer, midi);
}

bool PluginProcessor::readBypass() noexcept
{
    const bool bypassed = hostBypassed || (bypassParameter != nullptr && static_cast<juce::AudioProcessorParameter*> (bypassParameter)->getValue() >= 0.5f);
    hostBypassed = false;
    return bypassed;
}

Engine::HostPosition PluginProcessor::readPlayHead() const
{
    Engine::HostPosition result;
    auto* head = getPlayHead();
    if (head == nullptr)
        return result;

    result.hasPlayHead = true;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return result;

    result.hasPosition = true;
    result.isPlaying = position->getIsPlaying();
    if (const auto bpm = position->getBpm(); bpm.hasValue())
    {
        result.hasBpm = true;
        result.bpm = *bpm;
    }
    if (const auto sig = position->getTimeSignature(); sig.hasValue())
    {
        result.hasTimeSignature = true;
        result.timeSigNumerator = sig->numerator;
        result.timeSigDenominator = sig->denominator;
    }
    if (const auto ppq = position->getPpqPosition(); ppq.hasValue())
    {
        result.hasPpq = true;
        result.ppq = *ppq;
    }
    return result;
}

std::mutex& PluginProcessor::MessageThreadLock::mutexAfterHook (PluginProcessor& p)
{
    if (p.beforeMessageHold)
        p.beforeMessageHold();
    return p.engineMutex;
}

PluginProcessor::MessageThreadLock::MessageThreadLock (PluginProcessor& p, ClosingTake closing)
    : owner (p), lock (mutexAfterHook (p))
{
    owner.messageHoldCount.fetch_add (1, std::memory_order_relaxed);
    if (closing == ClosingTake::lands)
        owner.engine.landClosingTake();
}

PluginProcessor::MessageThreadLock::~MessageThreadLock()
{
    const auto held = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
    auto longest = owner.longestMessageHoldNs.load();
    while (held > longest && ! owner.longestMessageHoldNs.compare_exchange_weak (longest, held)) {}
    const auto events = owner.engine.takeHeldEvents();
    auto most = owner.mostHeldEvents.load();
    while (events > most && ! owner.mostHeldEvents.compare_exchange_weak (most, events)) {}
}

void PluginProcessor::noteAudioLockWait (std::chrono::steady_clock::duration waited) noexcept
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (waited).count();
    if (ns > longestAudioWaitNs.load())
        longestAudioWaitNs.store (ns);
}

// The factory hook JUCE's plug-in wrappers call, once per plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
