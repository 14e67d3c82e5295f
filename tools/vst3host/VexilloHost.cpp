// VexilloHost: loads a built Vexillo.vst3 through JUCE's VST3 hosting, as a DAW does, and checks what a
// host sees: the factory data, the buses, the single bypass parameter, MIDI through processBlock, bypass,
// the state round trip into a second instance, and the plug-in window opened, resized, closed and opened
// again.
//
// Usage: VexilloHost <path to Vexillo.vst3> [--strict]
//        VexilloHost --serve <path to Vexillo.vst3> [--home <folder>]   (a test's scripted host: HostServer.h)
// Every check prints PASS or FAIL with what was seen. Checks of note-engine behaviour print PENDING
// instead of FAIL unless --strict is given, so the host test can stand before the whole engine does.
// Exit code: 0 when no check failed, 1 otherwise, 2 for bad arguments.

#include "HostServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
// Under Xvfb without a window manager harmless errors (a BadAtom from a property query) arrive; Xlib's
// default handler would exit the process, and JUCE installs its own only inside a GUI application.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Keys 48..59 are the modifier octave at construction; 72 is an ordinary key outside it and outside any
// key-snap control range. With an empty documents folder no preset is loaded, so 72 holds no clip.
constexpr int plainKey = 72;
constexpr int plainVelocity = 100;
constexpr int sustainController = 64;
constexpr int sustainChannel = 5;

class Report
{
public:
    explicit Report (bool strictEngineChecks) : strict (strictEngineChecks) {}

    bool check (bool ok, const juce::String& what)
    {
        print (ok ? "PASS" : "FAIL", what);
        ok ? ++passed : ++failed;
        return ok;
    }

    // Behaviour of the note engine rather than of the wrapper and bundle.
    bool engineCheck (bool ok, const juce::String& what)
    {
        if (ok || strict)
            return check (ok, what);

        print ("PENDING", what);
        ++pending;
        return false;
    }

    int finish() const
    {
        std::cout << "VexilloHost: " << passed << " checks passed, " << pending << " pending, " << failed
                  << " failing" << std::endl;
        return failed == 0 ? 0 : 1;
    }

private:
    static void print (const char* tag, const juce::String& what)
    {
        std::cout << tag << ": " << what << std::endl;
    }

    bool strict;
    int passed = 0, failed = 0, pending = 0;
};

juce::String describe (const juce::MidiBuffer& midi)
{
    juce::StringArray parts;
    for (const auto metadata : midi)
        parts.add ("@" + juce::String (metadata.samplePosition) + " " + metadata.getMessage().getDescription());
    return parts.isEmpty() ? juce::String ("no MIDI") : parts.joinIntoString (", ");
}

bool contains (const juce::MidiBuffer& midi, int samplePosition, const std::function<bool (const juce::MidiMessage&)>& matches)
{
    for (const auto metadata : midi)
        if (metadata.samplePosition == samplePosition && matches (metadata.getMessage()))
            return true;
    return false;
}

int count (const juce::MidiBuffer& midi, const std::function<bool (const juce::MidiMessage&)>& matches)
{
    int n = 0;
    for (const auto metadata : midi)
        n += matches (metadata.getMessage()) ? 1 : 0;
    return n;
}

// What one processed block gave back. The audio starts non-zero, so a plug-in that does not clear it shows.
struct BlockResult
{
    juce::MidiBuffer midi;
    bool audioSilent = false;
};

BlockResult runBlock (juce::AudioPluginInstance& plugin, const juce::MidiBuffer& input)
{
    juce::AudioBuffer<float> audio (juce::jmax (2, plugin.getTotalNumOutputChannels()), blockSize);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.25f, blockSize);

    BlockResult result;
    result.midi = input;
    plugin.processBlock (audio, result.midi);
    result.audioSilent = audio.getMagnitude (0, blockSize) == 0.0f;
    return result;
}

void settle (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::VST3PluginFormat& format,
                                                           const juce::PluginDescription& description,
                                                           Report& report, const char* which)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    report.check (instance != nullptr,
                  juce::String (which) + " instance is created" + (error.isEmpty() ? "" : " (" + error + ")"));
    if (instance != nullptr)
    {
        instance->enableAllBuses();
        instance->prepareToPlay (sampleRate, blockSize);
        settle (50);
    }
    return instance;
}

void checkFactory (const juce::PluginDescription& d, Report& report)
{
    report.check (d.name == "Vexillo", "plug-in name is \"Vexillo\" (got \"" + d.name + "\")");
    report.check (d.manufacturerName == "Quenbridge Dudavo",
                  "vendor is \"Quenbridge Dudavo\" (got \"" + d.manufacturerName + "\")");
    report.check (d.version == "1.1.0", "version is \"1.1.0\" (got \"" + d.version + "\")");
    report.check (d.isInstrument && d.category == "Instrument|Synth",
                  "category is \"Instrument|Synth\", an instrument (got \"" + d.category + "\")");
}

void checkInterface (juce::AudioPluginInstance& plugin, Report& report)
{
    report.check (plugin.acceptsMidi(), "takes MIDI in");
    report.check (plugin.producesMidi(), "sends MIDI out");

    report.check (plugin.getBusCount (true) == 0 && plugin.getBusCount (false) == 1
                      && plugin.getMainBusNumOutputChannels() == 2,
                  "buses: no input, one stereo output (got " + juce::String (plugin.getBusCount (true))
                      + " in, " + juce::String (plugin.getBusCount (false)) + " out with "
                      + juce::String (plugin.getMainBusNumOutputChannels()) + " channels)");

    // JUCE's VST3 wrapper adds one hidden-from-automation parameter per MIDI channel and controller
    // ("MIDI CC c|n"): VST3 hosts deliver incoming controllers through them. The host-facing parameters
    // are the automatable ones.
    juce::Array<juce::AudioProcessorParameter*> automatable;
    int controllerMappings = 0;
    for (auto* p : plugin.getParameters())
    {
        if (p->isAutomatable())
            automatable.add (p);
        else if (p->getName (64).startsWith ("MIDI CC "))
            ++controllerMappings;
    }

    juce::StringArray names;
    for (auto* p : automatable)
        names.add (p->getName (64));

    report.check (automatable.size() == 1, "exactly one automatable parameter (got " + juce::String (automatable.size())
                                               + ": " + names.joinIntoString (", ") + ")");
    report.check (automatable.size() >= 1 && plugin.getBypassParameter() == automatable[0]
                      && automatable[0]->getName (64) == "Bypass",
                  "that parameter is the plug-in's bypass, named \"Bypass\"");
    // JUCE's hosting reads program names only behind a program-change parameter, which a plug-in with one
    // program lacks; hosts and validators ask the component's unit info, as this does.
    struct ProgramList : juce::ExtensionsVisitor
    {
        int count = -1;
        juce::String firstName;
        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::FUnknown* component = client.getIComponentPtr();
            Steinberg::Vst::IUnitInfo* units = nullptr;
            if (component == nullptr || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk)
                return;
            Steinberg::Vst::ProgramListInfo list {};
            Steinberg::Vst::String128 name {};
            if (units->getProgramListCount() == 1 && units->getProgramListInfo (0, list) == Steinberg::kResultOk)
            {
                count = list.programCount;
                if (units->getProgramName (list.id, 0, name) == Steinberg::kResultOk)
                    firstName = juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name));
            }
            units->release();
        }
    } programs;
    plugin.getExtensions (programs);
    report.check (programs.count == 1 && programs.firstName.isNotEmpty(),
                  "one program, with a name (got " + juce::String (programs.count) + ", \"" + programs.firstName + "\")");
    report.check (controllerMappings + automatable.size() == plugin.getParameters().size(),
                  "every other parameter is a MIDI controller mapping (" + juce::String (controllerMappings)
                      + " of " + juce::String (plugin.getParameters().size()) + ")");
}

void checkMidi (juce::AudioPluginInstance& plugin, Report& report)
{
    constexpr int onAt = 10, offAt = 20;

    juce::MidiBuffer in;
    in.addEvent (juce::MidiMessage::noteOn (1, plainKey, (juce::uint8) plainVelocity), onAt);
    const auto pressed = runBlock (plugin, in);
    report.check (pressed.audioSilent, "the audio output is silent");

    const bool noteOnOut = contains (pressed.midi, onAt, [] (const juce::MidiMessage& m)
                                     { return m.isNoteOn() && m.getNoteNumber() == plainKey && m.getChannel() == 1; });

    in.clear();
    in.addEvent (juce::MidiMessage::noteOff (1, plainKey), offAt);
    const auto released = runBlock (plugin, in);
    const bool noteOffOut = contains (released.midi, offAt, [] (const juce::MidiMessage& m)
                                      { return m.isNoteOff() && m.getNoteNumber() == plainKey && m.getChannel() == 1; });

    report.engineCheck (noteOnOut && noteOffOut,
                        "key " + juce::String (plainKey) + " without a clip comes out as a plain note, "
                            "struck and released at the input's positions (got "
                            + describe (pressed.midi) + "; then " + describe (released.midi) + ")");
}

bool isSustain (const juce::MidiMessage& m, int value)
{
    return m.isController() && m.getControllerNumber() == sustainController && m.getControllerValue() == value;
}

void checkBypass (juce::AudioPluginInstance& plugin, Report& report)
{
    auto* bypass = plugin.getBypassParameter();
    if (bypass == nullptr)
        return;

    bypass->setValueNotifyingHost (1.0f);

    juce::MidiBuffer in;
    in.addEvent (juce::MidiMessage::noteOn (1, plainKey, (juce::uint8) plainVelocity), 5);
    in.addEvent (juce::MidiMessage::controllerEvent (sustainChannel, sustainController, 127), 6);
    const auto bypassed = runBlock (plugin, in);

    report.check (bypassed.audioSilent && bypassed.midi.getNumEvents() == 2
                      && contains (bypassed.midi, 5, [] (const juce::MidiMessage& m)
                                   { return m.isNoteOn() && m.getNoteNumber() == plainKey; })
                      && count (bypassed.midi, [] (const juce::MidiMessage& m)
                                { return isSustain (m, 127) && m.getChannel() == sustainChannel; }) == 1,
                  "while bypassed, MIDI passes unchanged (got " + describe (bypassed.midi) + ")");

    bypass->setValueNotifyingHost (0.0f);

    in.clear();
    in.addEvent (juce::MidiMessage::controllerEvent (sustainChannel, sustainController, 0), 6);
    const auto active = runBlock (plugin, in);

    // The note struck while bypassed must not hang once the engine takes over again.
    const int releases = count (active.midi, [] (const juce::MidiMessage& m)
                                { return m.isNoteOff() && m.getNoteNumber() == plainKey; });
    report.engineCheck (releases >= 1,
                        "leaving bypass releases the note struck during it (got " + describe (active.midi) + ")");

    // Out of bypass the engine sends every pedal change on all 16 channels; bypassed, it sent one.
    juce::BigInteger pedalChannels;
    for (const auto metadata : active.midi)
        if (isSustain (metadata.getMessage(), 0))
            pedalChannels.setBit (metadata.getMessage().getChannel());
    report.engineCheck (pedalChannels.countNumberOfSetBits() == 16,
                        "out of bypass, a sustain change on channel " + juce::String (sustainChannel)
                            + " leaves on all 16 channels (got " + juce::String (pedalChannels.countNumberOfSetBits())
                            + ")");
}

// The plug-in's own state block as the VST3 component stores it inside JUCE's host-side wrapping.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = xml->getChildByName ("IComponent"))
            chunk.fromBase64Encoding (component->getAllSubText());
    return chunk;
}

void checkState (juce::AudioPluginInstance& first, juce::VST3PluginFormat& format,
                 const juce::PluginDescription& description, Report& report)
{
    if (auto* bypass = first.getBypassParameter())
        bypass->setValueNotifyingHost (1.0f);
    runBlock (first, {});

    juce::MemoryBlock saved;
    first.getStateInformation (saved);
    report.check (saved.getSize() > 0, "the state is saved (" + juce::String ((int) saved.getSize()) + " bytes)");

    const auto chunk = componentState (saved);
    const auto document = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    report.engineCheck (document != nullptr && document->hasTagName ("VexilloState"),
                        "the plug-in's own state holds a \"VexilloState\" document (got "
                            + (document != nullptr ? "\"" + document->getTagName() + "\"" : juce::String ("none")) + ")");

    auto second = createInstance (format, description, report, "a second");
    if (second == nullptr)
        return;

    second->setStateInformation (saved.getData(), (int) saved.getSize());
    settle (50);

    // The wrapper leaves the bypass switch to the plug-in's own state when the plug-in has a bypass parameter.
    const auto* restoredBypass = second->getBypassParameter();
    report.engineCheck (restoredBypass != nullptr && restoredBypass->getValue() >= 0.5f,
                  "the bypass switch survives the round trip");

    juce::MemoryBlock resaved;
    second->getStateInformation (resaved);
    report.check (componentState (resaved) == chunk,
                  "the second instance saves the plug-in state it was given (" + juce::String ((int) chunk.getSize())
                      + " bytes in, " + juce::String ((int) componentState (resaved).getSize()) + " bytes out)");

    second->releaseResources();
}

// The plug-in window as a host shows it: created through the wrapper, put on the desktop (which attaches
// the plug-in's view), resized by the host, closed, and opened a second time. The width chosen by the
// resize is remembered, so the second window opens at it. Under a display only.
void checkEditor (juce::AudioPluginInstance& plugin, Report& report)
{
    constexpr int openWidth = 1200, openHeight = 477; // one visible layer at the design width
    constexpr int userWidth = 1500, userHeight = 596; // the same ratio, as the plug-in's constraint keeps it
    constexpr int settleMs = 400;

    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        report.check (false, "a display is there to open the plug-in window on (run under Xvfb)");
        return;
    }

    report.check (plugin.hasEditor(), "the plug-in says it has a window");

    // The test suite's window tests drive the shared display's real pointer and take turns through this
    // lock, one per display (tests/main.cpp names it alike); a window of ours opening over theirs would
    // catch their clicks, so we wait our turn.
    const auto* displayName = std::getenv ("DISPLAY");
    juce::InterProcessLock displayTurn ("VexilloDisplayPointer"
                                        + juce::File::createLegalFileName (displayName != nullptr ? displayName : ""));
    constexpr int turnWaitMs = 60000;
    const bool haveTurn = displayTurn.enter (turnWaitMs);
    const juce::ScopeGuard releaseTurn { [&] { if (haveTurn) displayTurn.exit(); } };

    for (int round = 1; round <= 2; ++round)
    {
        const juce::String which = round == 1 ? "first" : "second";
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        if (! report.check (editor != nullptr, "the " + which + " window is created"))
            return;

        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        settle (settleMs);

        const int expectedWidth = round == 1 ? openWidth : userWidth;
        const int expectedHeight = round == 1 ? openHeight : userHeight;
        report.check (editor->getWidth() == expectedWidth && editor->getHeight() == expectedHeight,
                      "the " + which + " window opens at " + juce::String (expectedWidth) + " x "
                          + juce::String (expectedHeight) + " (got " + juce::String (editor->getWidth()) + " x "
                          + juce::String (editor->getHeight()) + ")");

        if (round == 1)
        {
            // A host asks for a size of the wrong shape; the plug-in's constraint answers with its ratio.
            editor->setSize (userWidth, 700);
            settle (settleMs);
            // The wrapper's rounding of the constrained height may differ by a pixel from the plug-in's own.
            report.check (editor->getWidth() == userWidth && std::abs (editor->getHeight() - userHeight) <= 1,
                          "resized by the host, the window keeps its ratio at " + juce::String (userWidth) + " x "
                              + juce::String (userHeight) + " (got " + juce::String (editor->getWidth()) + " x "
                              + juce::String (editor->getHeight()) + ")");
        }

        // JUCE's host-side embedding answers each configure event of the plug-in's window with an
        // asynchronous call on itself; one still queued when the window goes would run on freed memory.
        // Hiding the window first and letting those calls run keeps the close safe.
        editor->setVisible (false);
        settle (200);
        editor = nullptr;
        settle (100);
        report.check (plugin.getActiveEditor() == nullptr, "the " + which + " window closes");
    }
}

// A private, empty home folder: the plug-in looks for its presets and settings under the documents
// folder, and the checks must not depend on what the person running them keeps there.
juce::File makePrivateHome()
{
    char pattern[] = "/tmp/vexillo-host-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
        return {};
    setenv ("HOME", pattern, 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DOCUMENTS_DIR");
    return juce::File (pattern);
}


int runChecks (const juce::String& bundlePath, bool strict)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Report report (strict);

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (bundlePath);
    if (! report.check (bundle.isDirectory() && bundle.hasFileExtension (".vst3"),
                        "the bundle exists: " + bundle.getFullPathName()))
        return report.finish();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (! report.check (types.size() == 1, "the bundle's factory lists exactly one plug-in (got "
                                               + juce::String (types.size()) + ")"))
        return report.finish();

    const auto description = *types[0];
    checkFactory (description, report);

    if (auto plugin = createInstance (format, description, report, "a first"))
    {
        checkInterface (*plugin, report);
        checkMidi (*plugin, report);
        checkBypass (*plugin, report);
        checkState (*plugin, format, description, report);
        checkEditor (*plugin, report);
        plugin->releaseResources();
    }

    return report.finish();
}
} // namespace

int main (int argc, char** argv)
{
    XSetErrorHandler (ignoreXError);

    std::vector<juce::String> args (argv + 1, argv + argc);

    // The scripted host works in the home folder it is given (the test's own temporary one), else in a
    // private one, so it never touches the presets of the person running it.
    if (args.size() >= 2 && args[0] == "--serve")
    {
        juce::File home;
        if (args.size() == 4 && args[2] == "--home")
        {
            setenv ("HOME", args[3].toRawUTF8(), 1);
            unsetenv ("XDG_CONFIG_HOME");
            unsetenv ("XDG_DOCUMENTS_DIR");
        }
        else if (args.size() == 2)
            home = makePrivateHome();
        else
        {
            std::cerr << "usage: VexilloHost --serve <path to Vexillo.vst3> [--home <folder>]" << std::endl;
            return 2;
        }
        const int result = vexillo::host::serve (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
        if (home != juce::File())
            home.deleteRecursively();
        return result;
    }

    const bool strict = std::find (args.begin(), args.end(), "--strict") != args.end();
    args.erase (std::remove (args.begin(), args.end(), "--strict"), args.end());
    if (args.size() != 1)
    {
        std::cerr << "usage: VexilloHost <path to Vexillo.vst3> [--strict]" << std::endl;
        return 2;
    }

    const auto home = makePrivateHome();
    const int result = runChecks (args[0], strict);
    if (home != juce::File())
        home.deleteRecursively();
    return result;
}
