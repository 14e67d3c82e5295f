#include "HostServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexillo::host
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480; // 10 ms
constexpr double blockMs = 1000.0 * blockSize / sampleRate;
constexpr double hostTempo = 120.0;
// JUCE's host-side embedding answers each configure event of the plug-in's window with an asynchronous
// call on itself; hiding the window and letting those calls run before deleting it keeps the close safe.
constexpr int closeSettleMs = 200;

// A stopped transport at a steady tempo, as a host shows before the musician presses play.
class StoppedTransport final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (hostTempo);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (false);
        info.setTimeInSamples (0);
        info.setPpqPosition (0.0);
        return info;
    }
};

struct TimedBytes
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

// One loaded plug-in with its window and its MIDI in and out. The audio thread and the message thread
// meet at the two lists, each behind its own lock (a test host: a lock on its audio thread costs nothing
// that matters here).
struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> window;

    std::mutex inputLock;
    std::vector<TimedBytes> scheduled; // absolute samples, any order

    std::mutex outputLock;
    std::vector<TimedBytes> collected;
};

juce::String hex (const juce::MidiMessage& m)
{
    return juce::String::toHexString (m.getRawData(), m.getRawDataSize(), 0);
}

class Server final : private juce::Thread
{
public:
    explicit Server (const juce::PluginDescription& d) : juce::Thread ("VexilloHost audio"), description (d)
    {
        startThread (juce::Thread::Priority::high);
    }

    ~Server() override
    {
        stopThread (2000);
        closeAll();
    }

    // Message thread: one command line in, one answer line out.
    juce::String handle (const juce::String& line)
    {
        auto words = juce::StringArray::fromTokens (line, " ", "");
        words.removeEmptyStrings();
        if (words.isEmpty())
            return "ERR empty command";

        const auto command = words[0];
        if (command == "new")
            return createInstance();
        if (command == "clock")
            return "OK " + juce::String (position.load()) + " " + juce::String (blocks.load());
        if (command == "quit")
        {
            closeAll();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return "OK";
        }

        auto* instance = find (words[1]);
        if (instance == nullptr)
            return "ERR no instance \"" + words[1] + "\"";

        if (command == "show" && words.size() == 4)
            return show (*instance, { words[2].getIntValue(), words[3].getIntValue() });
        if (command == "window")
            return describeWindow (*instance);
        if (command == "hide")
            return hide (*instance);
        if (command == "front")
        {
            if (instance->window != nullptr)
                instance->window->toFront (false);
            return "OK";
        }
        if (command == "play")
            return schedule (*instance, words);
        if (command == "out")
            return takeOutput (*instance);
        if (command == "state")
        {
            juce::MemoryBlock state;
            instance->plugin->getStateInformation (state);
            return "OK " + juce::Base64::toBase64 (state.getData(), state.getSize());
        }
        if (command == "restore" && words.size() == 3)
        {
            juce::MemoryOutputStream decoded;
            if (! juce::Base64::convertFromBase64 (decoded, words[2]) || decoded.getDataSize() == 0)
                return "ERR not a base64 state";
            instance->plugin->setStateInformation (decoded.getData(), (int) decoded.getDataSize());
            return "OK";
        }
        if (command == "close")
        {
            hide (*instance);
            const std::lock_guard<std::mutex> lock (instancesLock);
            instance->plugin->releaseResources();
            instances.erase (words[1].getIntValue());
            return "OK";
        }
        return "ERR unknown command \"" + line + "\"";
    }

private:
    Instance* find (const juce::String& id)
    {
        const auto it = instances.find (id.getIntValue());
        return it == instances.end() ? nullptr : it->second.get();
    }

    juce::String createInstance()
    {
        juce::String error;
        juce::VST3PluginFormat format;
        auto plugin = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        if (plugin == nullptr)
            return "ERR " + error;

        plugin->enableAllBuses();
        plugin->setPlayHead (&transport);
        plugin->prepareToPlay (sampleRate, blockSize);

        auto instance = std::make_unique<Instance>();
        instance->plugin = std::move (plugin);
        const int id = nextId++;
        const std::lock_guard<std::mutex> lock (instancesLock);
        instances[id] = std::move (instance);
        return "OK " + juce::String (id);
    }

    juce::String show (Instance& instance, juce::Point<int> topLeft)
    {
        if (instance.window == nullptr)
        {
            instance.window.reset (instance.plugin->createEditorIfNeeded());
            if (instance.window == nullptr)
                return "ERR the plug-in gave no window";
            instance.window->setTopLeftPosition (topLeft);
            instance.window->addToDesktop (0);
        }
        instance.window->setTopLeftPosition (topLeft);
        instance.window->setVisible (true);
        instance.window->toFront (false);
        return describeWindow (instance);
    }

    static juce::String describeWindow (Instance& instance)
    {
        if (instance.window == nullptr || ! instance.window->isOnDesktop())
            return "ERR no window";
        const auto r = instance.window->getScreenBounds();
        return "OK " + juce::String (r.getX()) + " " + juce::String (r.getY()) + " " + juce::String (r.getWidth()) + " "
               + juce::String (r.getHeight());
    }

    static juce::String hide (Instance& instance)
    {
        if (instance.window == nullptr)
            return "OK";
        instance.window->setVisible (false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (closeSettleMs);
        instance.window = nullptr;
        return "OK";
    }

    juce::String schedule (Instance& instance, const juce::StringArray& words)
    {
        const auto now = position.load();
        std::vector<TimedBytes> parsed;
        for (int i = 2; i < words.size(); ++i)
        {
            const auto ms = words[i].upToFirstOccurrenceOf (":", false, false);
            const auto bytes = words[i].fromFirstOccurrenceOf (":", false, false);
            juce::MemoryBlock raw;
            raw.loadFromHexString (bytes);
            const auto* data = static_cast<const juce::uint8*> (raw.getData());
            if (ms.isEmpty() || raw.getSize() == 0 || (data[0] & 0x80) == 0 || data[0] >= 0xf0
                || (int) raw.getSize() != juce::MidiMessage::getMessageLengthFromFirstByte (data[0]))
                return "ERR bad message \"" + words[i] + "\"";
            const auto sample = now + (juce::int64) std::llround (ms.getDoubleValue() * sampleRate / 1000.0);
            parsed.push_back ({ sample, juce::MidiMessage (raw.getData(), (int) raw.getSize()) });
        }
        const std::lock_guard<std::mutex> lock (instance.inputLock);
        instance.scheduled.insert (instance.scheduled.end(), parsed.begin(), parsed.end());
        return "OK " + juce::String (now);
    }

    static juce::String takeOutput (Instance& instance)
    {
        std::vector<TimedBytes> taken;
        {
            const std::lock_guard<std::mutex> lock (instance.outputLock);
            taken.swap (instance.collected);
        }
        juce::String text ("OK");
        for (const auto& t : taken)
            text << " " << juce::String (t.sample) << ":" << hex (t.message);
        return text;
    }

    void closeAll()
    {
        for (auto& [id, instance] : instances)
            hide (*instance);
        const std::lock_guard<std::mutex> lock (instancesLock);
        for (auto& [id, instance] : instances)
            instance->plugin->releaseResources();
        instances.clear();
    }

    // Audio thread: one block of every instance each 10 ms, paced by the clock so the blocks keep real time
    // on average (a late block is followed by the next at once).
    void run() override
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;
        auto deadline = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            const auto start = position.load();
            {
                const std::lock_guard<std::mutex> lock (instancesLock);
                for (auto& [id, instance] : instances)
                    processInstance (*instance, audio, midi, start);
            }
            position.store (start + blockSize);
            ++blocks;

            deadline += blockMs;
            const auto wait = deadline - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0.0)
                juce::Thread::wait ((int) std::ceil (wait));
            else if (wait < -100.0 * blockMs)
                deadline = juce::Time::getMillisecondCounterHiRes(); // far behind (a stopped debugger): start afresh
        }
    }

    static void processInstance (Instance& instance, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi,
                                 juce::int64 start)
    {
        midi.clear();
        {
            const std::lock_guard<std::mutex> lock (instance.inputLock);
            auto& list = instance.scheduled;
            for (auto it = list.begin(); it != list.end();)
            {
                if (it->sample < start + blockSize)
                {
                    midi.addEvent (it->message, (int) juce::jmax ((juce::int64) 0, it->sample - start));
                    it = list.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }

        audio.setSize (juce::jmax (2, instance.plugin->getTotalNumOutputChannels()), blockSize, false, false, true);
        audio.clear();
        instance.plugin->processBlock (audio, midi);

        const std::lock_guard<std::mutex> lock (instance.outputLock);
        for (const auto metadata : midi)
            instance.collected.push_back ({ start + metadata.samplePosition, metadata.getMessage() });
    }

    juce::PluginDescription description;
    StoppedTransport transport;
    std::mutex instancesLock; // the audio thread holds it for a round of blocks; add and remove take it
    std::map<int, std::unique_ptr<Instance>> instances;
    int nextId = 1;
    std::atomic<juce::int64> position { 0 };
    std::atomic<juce::int64> blocks { 0 };
};

void answer (const juce::String& text)
{
    std::cout << text << std::endl;
}
} // namespace

int serve (const juce::File& bundle)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.size() != 1)
    {
        answer ("ERR the bundle's factory lists " + juce::String (types.size()) + " plug-ins: " + bundle.getFullPathName());
        return 1;
    }

    auto server = std::make_unique<Server> (*types[0]);
    answer ("READY");

    // Standard input is read on a thread of its own; each line is handled on the message thread, in order.
    std::thread reader ([&server]
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const bool quit = line == "quit";
            juce::MessageManager::callAsync ([&server, text = juce::String (line)] { answer (server->handle (text)); });
            if (quit)
                return;
        }
        juce::MessageManager::callAsync ([&server] { server->handle ("quit"); });
    });
    reader.detach();

    juce::MessageManager::getInstance()->runDispatchLoop();
    server = nullptr;
    return 0;
}
} // namespace vexillo::host
