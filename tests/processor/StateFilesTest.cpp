#include "plugin/PluginProcessor.h"
#include "support/TempDocuments.h"
#include "support/TestPaths.h"
#include "support/HostState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using vexillo::test::TempDocuments;

// The state chunk and the preset file are formats other programs and older sessions hold: the bytes this
// code writes for the factory presets and for a full three-layer set are kept under tests/fixtures/state,
// and every change of the code must write them again exactly and read them back the same.
//
// VEXILLO_WRITE_STATE_FIXTURES=1 writes the fixtures from the current code instead of comparing (only
// for a deliberate change of a format).
namespace
{
const juce::File fixtureFolder = juce::File (testPaths::sourceDir).getChildFile ("tests/fixtures/state");
const juce::String stateSuffix (".state");
const juce::String presetSuffix (".sketch");

bool writingFixtures()
{
    const char* value = std::getenv ("VEXILLO_WRITE_STATE_FIXTURES");
    return value != nullptr && std::string (value) == "1";
}

struct Written
{
    juce::String fixtureName;
    juce::MemoryBlock state;
    juce::MemoryBlock preset;
};

using vexillo::test::stateOf;

juce::MemoryBlock presetOf (PluginProcessor& p, const juce::File& folder)
{
    const auto file = folder.getChildFile ("written.sketch");
    file.deleteFile();
    EXPECT_TRUE (p.writePresetFile (file));
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    file.deleteFile();
    return bytes;
}

// A set-up with every setting away from its default, the key-snap range narrowed with a learned scale,
// velocity lanes, bypass, a preset name and path that need escaping, and clips on many keys of all three
// layers: tempos, tails, channels, muted events and waits of every magnitude the double printer meets.
std::unique_ptr<juce::XmlElement> fullSetSource()
{
    auto root = std::make_unique<juce::XmlElement> ("VexilloState");
    root->setAttribute ("version", 5);
    const std::pair<const char*, const char*> attributes[] = {
        { "modOctaveBase", "60" },       { "transpose1", "-7" },         { "transpose2", "12" },
        { "speed1Idx", "1" },            { "speed2Idx", "6" },           { "repeat1Rate", "5" },
        { "repeat2Rate", "3" },          { "invert1Dir", "1" },          { "invert2Dir", "0" },
        { "stepChordAware", "0" },       { "inputQuantNote", "2" },      { "inputQuantFeel", "2" },
        { "inputQuantAmount", "-35" },   { "launchQuantNote", "3" },     { "launchQuantFeel", "1" },
        { "inputQuantPower", "1" },      { "launchQuantPower", "1" },    { "loopEnabled", "1" },
        { "loopLengthIdx", "5" },        { "keyboardInteraction", "1" }, { "triggerMode", "2" },
        { "liveResample", "1" },         { "velModSource", "4" },        { "velControlPower", "0" },
        { "velControlAmount", "77" },    { "monoMode", "1" },            { "legato", "1" },
        { "visibleLayers", "3" },        { "focusedLayer", "2" },        { "layerDry0", "1" },
        { "layerDry1", "0" },            { "layerDry2", "1" },           { "layerKeysnap0", "0" },
        { "layerKeysnap1", "1" },        { "layerKeysnap2", "0" },       { "keySnapStart", "40" },
        { "keySnapEnd", "90" },          { "keySnapScale", "101011010101" },
        { "velLaneH0", "0" },            { "velLaneH1", "123" },         { "velLaneH2", "300" },
        { "bypassed", "1" },
    };
    for (const auto& [name, value] : attributes)
        root->setAttribute (name, value);
    root->setAttribute ("presetName", juce::String::fromUTF8 ("User Presets/Fr\xc3\xbch & <sp\xc3\xa4t> \"q\" 'a'"));
    root->setAttribute ("presetFile", juce::String::fromUTF8 ("/home/someone/Vexillo/User Presets/Fr\xc3\xbch & sp\xc3\xa4t.sketch"));

    juce::Random r (0x5eed);
    const double tempos[] = { 120.0, 97.5, 1.0, 999.0, 133.333333333, 61.25 };
    const auto randomWait = [&r]
    {
        switch (r.nextInt (6))
        {
            case 0: return 0.0;
            case 1: return (double) r.nextInt (2000);
            case 2: return r.nextDouble() * 1000.0;
            case 3: return r.nextDouble() * 1.0e-4;
            case 4: return 1.0e-7 * (1 + r.nextInt (9));
            default: return r.nextDouble() * KeySequence::maxWaitMs;
        }
    };

    const char* const tags[] = { "Keys", "KeysUpper1", "KeysUpper2" };
    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto* keys = root->createNewChildElement (tags[layer]);
        for (int key = 0; key < numKeys; ++key)
        {
            if (key != 0 && key != 127 && r.nextInt (6) != 0)
                continue;
            auto* k = keys->createNewChildElement ("Key");
            k->setAttribute ("key", key);
            k->setAttribute ("bpm", tempos[r.nextInt (6)]);
            if (r.nextBool())
                k->setAttribute ("tail", r.nextInt (3) == 0 ? (double) r.nextInt (4000) : r.nextDouble() * 5000.0);
            for (int notes = 1 + r.nextInt (4); notes > 0; --notes)
            {
                const int note = r.nextInt (128), channel = 1 + r.nextInt (16);
                const bool muted = r.nextInt (5) == 0;
                for (const bool on : { true, false })
                {
                    auto* e = k->createNewChildElement ("E");
                    e->setAttribute ("n", note);
                    e->setAttribute ("v", on ? 1 + r.nextInt (127) : 0);
                    e->setAttribute ("c", channel);
                    e->setAttribute ("on", on ? 1 : 0);
                    e->setAttribute ("w", randomWait());
                    if (muted)
                        e->setAttribute ("m", 1);
                }
            }
        }
    }
    return root;
}

// What the current code writes for each fixture: the factory presets as loaded, then the full set.
std::vector<Written> currentWrites()
{
    const TempDocuments docs;
    const auto scratch = docs.homeFolder().getChildFile ("scratch");
    scratch.createDirectory();
    const auto factory = juce::File (testPaths::sourceDir).getChildFile ("resources/presets");
    EXPECT_TRUE (factory.copyDirectoryTo (docs.presetsFolder()));

    std::vector<Written> writes;
    PluginProcessor listing;
    for (const auto& name : listing.listPresets())
    {
        PluginProcessor p;
        EXPECT_TRUE (p.loadPresetByName (name)) << name;
        // The state names the preset's file by its full path: a fixed one, not the temporary folder's.
        p.setPresetNameAndFile (name, juce::File ("/fixture/Presets/" + name + presetSuffix));
        writes.push_back ({ "factory-" + name.replaceCharacters ("/ ", "_-"), stateOf (p), presetOf (p, scratch) });
    }
    EXPECT_EQ (writes.size(), 6u) << "the factory presets under resources/presets";

    // The source passes through the reader twice: a double as printed does not always read back as the
    // same double (JUCE's reading of long fractions), but once read it does, so the fixtures hold values
    // that reading keeps.
    PluginProcessor once, full;
    juce::MemoryBlock source;
    juce::AudioProcessor::copyXmlToBinary (*fullSetSource(), source);
    once.setStateInformation (source.getData(), (int) source.getSize());
    EXPECT_EQ (once.getVisibleLayers(), 3) << "the full set's source was refused";
    const auto read = stateOf (once);
    full.setStateInformation (read.getData(), (int) read.getSize());
    writes.push_back ({ "full-three-layers", stateOf (full), presetOf (full, scratch) });
    return writes;
}

// Where two byte runs first differ, with the text around it, so a failure says what moved.
std::string firstDifference (const juce::MemoryBlock& expected, const juce::MemoryBlock& actual)
{
    const auto* a = static_cast<const char*> (expected.getData());
    const auto* b = static_cast<const char*> (actual.getData());
    size_t i = 0;
    while (i < expected.getSize() && i < actual.getSize() && a[i] == b[i])
        ++i;
    const auto from = i > 40 ? i - 40 : 0;
    const auto around = [from] (const char* bytes, size_t size)
    { return std::string (bytes + std::min (from, size), bytes + std::min (from + 100, size)); };
    return "sizes " + std::to_string (expected.getSize()) + " and " + std::to_string (actual.getSize())
           + ", first difference at byte " + std::to_string (i) + "\n  fixture: " + around (a, expected.getSize())
           + "\n  written: " + around (b, actual.getSize());
}

void expectSameBytes (const juce::MemoryBlock& expected, const juce::MemoryBlock& actual, const juce::String& what)
{
    EXPECT_TRUE (expected == actual) << what << ": " << firstDifference (expected, actual);
}

juce::MemoryBlock fixtureBytes (const juce::String& fileName)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (fixtureFolder.getChildFile (fileName).loadFileAsData (bytes)) << fileName << " is missing";
    return bytes;
}
} // namespace

TEST (StateFiles, CurrentCodeWritesTheFixtureBytes)
{
    const auto writes = currentWrites();
    if (writingFixtures())
    {
        fixtureFolder.createDirectory();
        for (const auto& w : writes)
        {
            ASSERT_TRUE (fixtureFolder.getChildFile (w.fixtureName + stateSuffix).replaceWithData (w.state.getData(), w.state.getSize()));
            ASSERT_TRUE (fixtureFolder.getChildFile (w.fixtureName + presetSuffix).replaceWithData (w.preset.getData(), w.preset.getSize()));
        }
        GTEST_SKIP() << "fixtures written to " << fixtureFolder.getFullPathName();
    }

    for (const auto& w : writes)
    {
        expectSameBytes (fixtureBytes (w.fixtureName + stateSuffix), w.state, w.fixtureName + stateSuffix);
        expectSameBytes (fixtureBytes (w.fixtureName + presetSuffix), w.preset, w.fixtureName + presetSuffix);
    }
}

// Every fixture read into a fresh processor writes itself again: the reader takes back all that the writer
// put in, through the state chunk and through a preset file.
TEST (StateFiles, EachFixtureReadAndWrittenAgainGivesTheSameBytes)
{
    const TempDocuments docs;
    const auto scratch = docs.homeFolder().getChildFile ("scratch");
    scratch.createDirectory();

    const auto fixtures = fixtureFolder.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (fixtures.size(), 14) << "two files for each of the six factory presets and the full set";
    for (const auto& fixture : fixtures)
    {
        SCOPED_TRACE (fixture.getFileName().toStdString());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (fixture.loadFileAsData (bytes));

        PluginProcessor p;
        if (fixture.getFileName().endsWith (stateSuffix))
        {
            p.setStateInformation (bytes.getData(), (int) bytes.getSize());
            expectSameBytes (bytes, stateOf (p), fixture.getFileName());
        }
        else
        {
            const auto copy = scratch.getChildFile ("read.sketch");
            ASSERT_TRUE (fixture.copyFileTo (copy));
            ASSERT_TRUE (p.loadPresetFile (copy));
            expectSameBytes (bytes, presetOf (p, scratch), fixture.getFileName());
        }
    }
}
