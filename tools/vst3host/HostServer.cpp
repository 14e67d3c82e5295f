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
// call on itself; a window is hidden at once and deleted only this long afterwards, so those calls have
// run by then. Never by running the message loop inside a command's own callback: a nested loop there
// lets JUCE free a callback that is still running.
constexpr int closeSettleMs = 200;
// The message loop runs in slices of this length; between two slices no callback of JUCE's event loop is
// running, and only there are windows and plug-ins deleted (see serve).
constexpr int sliceMs = 10;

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

void answer (const juce::String& text)
{
    std::cout << text << std::endl;
}

// A hidden window waiting out the settle time before it is deleted, with its instance when the instance
// goes too (the window needs its plug-in until it is deleted).
struct Retiring
{
    std::unique_ptr<juce::AudioProcessorEditor> window;
    std::unique_ptr<Instance> instance;
    int instanceId = 0;
    double dueMs = 0.0;
};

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
        // The message loop has ended: whatever still waits goes now, every window before the plug-ins.
        closeAll();
        for (auto& r : retiring)
            r.window = nullptr;
        for (auto& r : retiring)
            release (std::move (r.instance));
    }

    // Message thread: one command line in, one answer line out, now or (for a command that waits until the
    // hidden windows are deleted) later from retireDue.
    void take (const juce::String& line, bool reply = true)
    {
        const auto command = line.upToFirstOccurrenceOf (" ", false, false);
        // A new plug-in or window while a hidden one still waits to be deleted is what JUCE's host-side
        // embedding does not survive; such a command waits for them (its answer with it).
        if (! waiting.empty() || ((command == "new" || command == "show") && ! retiring.empty()))
        {
            waiting.push_back ({ line, reply });
            return;
        }
        const auto result = handle (line);
        if (reply)
            answer (result);
    }

    // Message thread, between two slices of the message loop, never inside one of its callbacks: deletes
    // the windows whose settle time has passed, then their instances, and once nothing waits to be deleted
    // handles the commands that waited for that.
    void retireDue()
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        std::vector<Retiring> due;
        for (auto it = retiring.begin(); it != retiring.end();)
        {
            if (it->dueMs <= now)
            {
                due.push_back (std::move (*it));
                it = retiring.erase (it);
            }
            else
            {
                ++it;
            }
        }
        for (auto& r : due)
            r.window = nullptr;
        for (auto& r : due)
            release (std::move (r.instance));

        while (! waiting.empty() && retiring.empty())
        {
            const auto [line, reply] = waiting.front();
            waiting.erase (waiting.begin());
            const auto result = handle (line);
            if (reply)
                answer (result);
        }
    }

    // After "quit", once every window and plug-in has been deleted.
    bool finished() const { return quitting && retiring.empty() && waiting.empty(); }

private:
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
            // Answered at once; the loop stops once every window and plug-in has been deleted.
            closeAll();
            quitting = true;
            return "OK";
        }
        if (command == "retiring")
            return "OK " + juce::String ((int) retiring.size());

        auto* instance = find (words[1]);
        if (instance == nullptr)
            return "ERR no instance \"" + words[1] + "\"";

        if (command == "show" && words.size() == 4)
            return show (*instance, { words[2].getIntValue(), words[3].getIntValue() });
        if (command == "window")
            return describeWindow (*instance);
        if (command == "hide")
            return hide (words[1].getIntValue(), *instance);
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
            close (words[1].getIntValue());
            return "OK";
        }
        return "ERR unknown command \"" + line + "\"";
    }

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

    // Hides the window now and deletes it after the settle time.
    juce::String hide (int id, Instance& instance)
    {
        if (instance.window == nullptr)
            return "OK";
        instance.window->setVisible (false);
        retiring.push_back ({ std::move (instance.window), nullptr, id, juce::Time::getMillisecondCounterHiRes() + closeSettleMs });
        return "OK";
    }

    // Takes the instance off the audio thread, hides its window and lets both go after the settle time.
    void close (int id)
    {
        auto* instance = find (juce::String (id));
        if (instance == nullptr)
            return;
        hide (id, *instance);
        std::unique_ptr<Instance> taken;
        {
            const std::lock_guard<std::mutex> lock (instancesLock);
            taken = std::move (instances[id]);
            instances.erase (id);
        }
        // Its window (hidden just now, or earlier and still waiting) goes first; the instance goes with the
        // last of them, or with the next deletions when it has none (never from inside this callback).
        Retiring* last = nullptr;
        for (auto& r : retiring)
            if (r.instanceId == id && r.instance == nullptr)
                last = &r;
        if (last != nullptr)
            last->instance = std::move (taken);
        else
            retiring.push_back ({ nullptr, std::move (taken), id, juce::Time::getMillisecondCounterHiRes() });
    }

    static void release (std::unique_ptr<Instance> instance)
    {
        if (instance != nullptr)
            instance->plugin->releaseResources();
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
        std::vector<int> ids;
        for (auto& [id, instance] : instances)
            ids.push_back (id);
        for (const auto id : ids)
            close (id);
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
    std::vector<Retiring> retiring; // message thread only
    std::vector<std::pair<juce::String, bool>> waiting; // commands (and whether to answer) held until retiring is empty
    bool quitting = false;
    std::atomic<juce::int64> position { 0 };
    std::atomic<juce::int64> blocks { 0 };
};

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
            juce::MessageManager::callAsync ([&server, text = juce::String (line)] { server->take (text); });
            if (quit)
                return;
        }
        juce::MessageManager::callAsync ([&server] { server->take ("quit", false); }); // no one reads the answer
    });
    reader.detach();

    // JUCE's event loop polls its descriptors, copies the callbacks of every ready one and then calls them in
    // turn, each even if an earlier one of the same pass unregistered it. JUCE's host side serves plug-in
    // windows through one run loop shared by every instance and window, deleted with the last of them,
    // whose descriptor callbacks point at it: deleting the last plug-in from inside a callback (a command,
    // a timer) let a later callback of the same pass run on the freed run loop, now and then, at quit. So
    // the loop runs in slices, and windows and plug-ins are deleted only between two of them.
    auto* messages = juce::MessageManager::getInstance();
    while (! server->finished() && messages->runDispatchLoopUntil (sliceMs))
        server->retireDue();
    server = nullptr;
    return 0;
}
} // namespace vexillo::host
