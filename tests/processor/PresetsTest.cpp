#include "state/AttributeReading.h"
#include "support/EngineProbe.h"
#include "state/KeyMapXml.h"
#include "state/PresetNames.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/NamesSharingABucket.h"
#include "support/TempDocuments.h"
#include "support/TextDamage.h"
#include "support/TestPaths.h"
#include "support/HostState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using vexillo::test::TempDocuments;

namespace
{
const char* const presetWithUpper1 = R"(<VexilloSketch version="3" transpose1="7" visibleLayers="2" keySnapStart="40" keySnapEnd="80" keySnapScale="101">
  <Keys><Key key="61" bpm="90.0"><E n="70" v="99" c="2" on="1" w="0.0"/><E n="70" v="0" c="2" on="0" w="100.0"/></Key></Keys>
  <KeysUpper1><Key key="3"><E n="1"/></Key></KeysUpper1>
</VexilloSketch>)";

KeySequence oneNote (int note)
{
    KeySequence s;
    s.events = { { note, 100, 1, true, 0.0, false }, { note, 0, 1, false, 250.0, false } };
    s.updateNoteStats();
    return s;
}

using vexillo::test::stateOf;

// HOME pointed somewhere no documents folder can come from.
class ScopedNoHome
{
public:
    ScopedNoHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", "relative/home", 1);
    }
    ~ScopedNoHome() { setenv ("HOME", previous.c_str(), 1); }

private:
    std::string previous;
};
} // namespace

TEST (Presets, ListingWithoutFolderIsEmptyAndCreatesTheUserFolder)
{
    const TempDocuments docs;
    PluginProcessor p;
    EXPECT_TRUE (p.listPresets().isEmpty());
    EXPECT_TRUE (docs.presetsFolder().getChildFile ("User Presets").isDirectory());
}

TEST (Presets, ListingOrderAndNames)
{
    const TempDocuments docs;
    docs.writePreset ("b.sketch", "x");
    docs.writePreset ("A.SKETCH", "x");
    docs.writePreset ("User Presets/a.sketch", "x");
    docs.writePreset ("User Presets/Drums/Kit.Sketch", "x");
    docs.writePreset ("Pads/Warm.sketch", "x");
    docs.writePreset ("Zed.sketch", "x");
    docs.writePreset ("notes.txt", "x");
    docs.writePreset ("sketch", "x");

    PluginProcessor p;
    const juce::StringArray expected { "A", "b", "Pads/Warm", "User Presets/a", "User Presets/Drums/Kit", "Zed" };
    EXPECT_EQ (p.listPresets(), expected) << p.listPresets().joinIntoString (", ");
}

TEST (Presets, NamesAndFiles)
{
    const TempDocuments docs;
    PluginProcessor p;
    const auto root = docs.presetsFolder();
    ASSERT_EQ (p.presetsRoot(), root);

    EXPECT_EQ (vexillo::state::presetFileForName (root, "User Presets/Drums/Kit"), root.getChildFile ("User Presets/Drums/Kit.sketch"));
    EXPECT_EQ (vexillo::state::presetFileForName (root, "Init"), root.getChildFile ("Init.sketch"));
    EXPECT_EQ (vexillo::state::presetFileForName (root, "Pads/Warm"), root.getChildFile ("Pads/Warm.sketch"));
    EXPECT_EQ (vexillo::state::presetFileForName (root, ""), juce::File());

    // Names that could leave the Presets folder resolve to nothing.
    for (const char* name : { "../Outside", "/etc/passwd", "Pads/../../Outside", "~/x", "C:/x", "User Presets/../../x",
                              "..", "\\abs", "a\\..\\..\\b" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (vexillo::state::presetFileForName (root, name), juce::File());
    }

    EXPECT_EQ (vexillo::state::presetNameForFile (root, root.getChildFile ("Pads/Warm.sketch")), "Pads/Warm");
    EXPECT_EQ (vexillo::state::presetNameForFile (root, root.getChildFile ("User Presets/Drums/Kit.SKETCH")), "User Presets/Drums/Kit");
    EXPECT_EQ (vexillo::state::presetNameForFile (root, root.getChildFile ("user presets/Mine.sketch")), "User Presets/Mine");
    EXPECT_EQ (vexillo::state::presetNameForFile (root, juce::File ("/somewhere/else/Loose.sketch")), "Loose");
    EXPECT_EQ (vexillo::state::relativePresetName (root.getChildFile ("x/y.Sketch"), root), "x/y");
}

TEST (Presets, EveryListedNameLoadsAndSavesBackToItsFile)
{
    // Linux tells letter cases apart; the listing does not for the extension and the user folder.
    const TempDocuments docs;
    const auto presetText = [] (int transpose)
    {
        return "<VexilloSketch version=\"3\" transpose1=\"" + juce::String (transpose) + "\"/>";
    };

    struct Case
    {
        const char* file;
        const char* listedName;
    };
    const Case cases[] = {
        { "A.SKETCH", "A" },
        { "Pads/Warm.Sketch", "Pads/Warm" },
        { "user presets/Mine.sketch", "User Presets/Mine" },
        { "USER PRESETS/Deep/Kit.sKeTcH", "User Presets/Deep/Kit" },
        { "User Presets/Plain.sketch", "User Presets/Plain" },
        { "b.sketch", "b" },
    };
    for (const auto& c : cases)
        docs.writePreset (c.file, presetText (1));

    PluginProcessor p;
    const auto listed = p.listPresets();
    EXPECT_EQ (listed.size(), (int) std::size (cases)) << listed.joinIntoString (", ");
    const auto filesBefore = docs.presetsFolder().findChildFiles (juce::File::findFiles, true).size();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = docs.presetsFolder().getChildFile (c.file);
        EXPECT_TRUE (listed.contains (c.listedName));
        EXPECT_EQ (vexillo::state::presetFileForName (p.presetsRoot(), c.listedName), file);
        ASSERT_TRUE (p.loadPresetByName (c.listedName));
        EXPECT_EQ (probe (p).presetPath(), file.getFullPathName());
        EXPECT_EQ (p.getSettings().transpose1.load(), 1);

        p.setTranspose (false, 5);
        ASSERT_TRUE (p.saveCurrentPreset());
        EXPECT_TRUE (file.loadFileAsString().contains ("transpose1=\"5\""));
        EXPECT_EQ (p.getPresetName(), c.listedName);
    }

    EXPECT_EQ (docs.presetsFolder().findChildFiles (juce::File::findFiles, true).size(), filesBefore);
    EXPECT_EQ (p.listPresets(), listed);
}

TEST (Presets, WithoutDocumentsFolderNothingIsListedOrSaved)
{
    const ScopedNoHome noHome;
    PluginProcessor p;
    EXPECT_EQ (p.presetsRoot(), juce::File());
    EXPECT_TRUE (p.listPresets().isEmpty());
    EXPECT_EQ (vexillo::state::presetFileForName (p.presetsRoot(), "Init"), juce::File());
    p.setPresetNameAndFile ("Init", juce::File());
    EXPECT_FALSE (p.saveCurrentPreset());
    EXPECT_FALSE (p.loadPresetByName ("Init"));
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("Init.sketch").exists());
}

TEST (Presets, LoadReplacesSetUpAndCanBeUndone)
{
    const TempDocuments docs;
    const auto file = docs.writePreset ("Sets/Two.sketch", presetWithUpper1);

    PluginProcessor p;
    p.setTranspose (false, -3);
    probe (p).placeClip (0, 60, oneNote (60));
    probe (p).placeClip (2, 9, oneNote (9));
    p.setPresetNameAndFile ("Before", juce::File ("/x/Before.sketch"));
    probe (p).placeClipsChanged (true);
    const auto before = stateOf (p);
    const int counter = p.getClipChangeCounter();

    ASSERT_TRUE (p.loadPresetByName ("Sets/Two"));
    EXPECT_EQ (p.getSettings().transpose1.load(), 7);
    EXPECT_EQ (p.getVisibleLayers(), 2);
    EXPECT_TRUE (p.getKeySequence (60, 0).events.empty());
    ASSERT_EQ (p.getKeySequence (61, 0).events.size(), 2u);
    EXPECT_EQ (p.getKeySequence (61, 0).bpm, 90.0);
    EXPECT_EQ (p.getKeySequence (3, 1).events.size(), 1u);
    EXPECT_EQ (p.getKeySequence (9, 2).events.size(), 2u); // no KeysUpper2: layer 2 keeps its clips
    EXPECT_EQ (probe (p).keysnap().rangeLow, 40);
    EXPECT_EQ (p.getPresetName(), "Sets/Two");
    EXPECT_EQ (probe (p).presetPath(), file.getFullPathName());
    EXPECT_FALSE (p.isPresetModified());
    EXPECT_TRUE (probe (p).pending().panic);
    EXPECT_EQ (p.getClipChangeCounter(), counter + 1);
    ASSERT_EQ (probe (p).historyDepth(), 1u);
    EXPECT_NE (probe (p).newestUndoStep().state, nullptr);
    EXPECT_EQ (probe (p).redoDepth(), 0u);

    juce::MidiBuffer out;
    probe (p).undo (out);
    EXPECT_EQ (stateOf (p), before);
    EXPECT_EQ (p.getSettings().transpose1.load(), -3);
    EXPECT_EQ (p.getPresetName(), "Before");
    EXPECT_EQ (probe (p).historyDepth(), 0u);
    ASSERT_EQ (probe (p).redoDepth(), 1u);
    EXPECT_NE (probe (p).newestRedoState(), nullptr);

    probe (p).redo (out);
    EXPECT_EQ (p.getSettings().transpose1.load(), 7);
    EXPECT_EQ (p.getPresetName(), "Sets/Two");
    EXPECT_EQ (p.getKeySequence (61, 0).events.size(), 2u);
}

TEST (Presets, LoadFileNamesItAndWithoutKeysEmptiesLayerZero)
{
    const TempDocuments docs;
    const auto outside = docs.homeFolder().getChildFile ("Loose.sketch");
    outside.replaceWithText ("<vexillosketch/>");

    PluginProcessor p;
    probe (p).placeClip (0, 60, oneNote (60));
    ASSERT_TRUE (p.loadPresetFile (outside));
    EXPECT_TRUE (p.getKeySequence (60, 0).events.empty());
    EXPECT_EQ (p.getPresetName(), "Loose");
    EXPECT_EQ (probe (p).presetPath(), outside.getFullPathName());
}

TEST (Presets, RefusedDocumentsChangeNothing)
{
    const TempDocuments docs;
    juce::String manyNames = "<VexilloSketch version=\"3\"";
    for (int i = 0; i < vexillo::attributes::maxDistinctNames; ++i)
        manyNames << " n" << i << "=\"1\"";
    manyNames << "><Keys/></VexilloSketch>";
    struct Case
    {
        const char* what;
        juce::String text;
    };
    const Case cases[] = {
        { "state root", "<VexilloState version=\"5\" transpose1=\"9\"><Keys/></VexilloState>" },
        { "not XML", "garbage" },
        { "cut inside the root tag", "<VexilloSketch version=\"3\" transpose1=\"9\"" },
        { "cut inside the clips", "<VexilloSketch version=\"3\" transpose1=\"9\"><Keys><Key key=\"1\">" },
        { "empty file", "" },
        { "only a byte order mark", juce::String::fromUTF8 ("\xef\xbb\xbf") },
        { "more distinct names than any reader needs", manyNames },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = docs.writePreset ("Bad.sketch", c.text);
        PluginProcessor p;
        probe (p).placeClip (0, 60, oneNote (60));
        p.setPresetNameAndFile ("Keep", juce::File());
        const auto before = stateOf (p);

        EXPECT_FALSE (p.loadPresetByName ("Bad"));
        EXPECT_FALSE (p.loadPresetFile (file));
        EXPECT_EQ (stateOf (p), before);
        EXPECT_EQ (probe (p).historyDepth(), 0u);
        EXPECT_FALSE (probe (p).pending().panic);
    }

    PluginProcessor p;
    EXPECT_FALSE (p.loadPresetByName ("Missing"));
    EXPECT_FALSE (p.loadPresetFile (docs.presetsFolder())); // a folder
    EXPECT_FALSE (probe (p).applyPresetDocument (nullptr));
}

TEST (Presets, PipesAndDevicesNamedLikePresetsAreRefusedUnread)
{
    // A ".sketch" dropped on the window or listed in the Presets folder may be a pipe nobody writes or a
    // link to an endless device: refused at once, the set-up unchanged.
    const TempDocuments docs;
    docs.writePreset ("Real.sketch", presetWithUpper1);
    const auto pipe = docs.presetsFolder().getChildFile ("Pipe.sketch");
    const auto zero = docs.presetsFolder().getChildFile ("Zero.sketch");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", zero.getFullPathName().toRawUTF8()), 0);

    PluginProcessor p;
    probe (p).placeClip (0, 60, oneNote (60));
    p.setPresetNameAndFile ("Keep", juce::File());
    const auto before = stateOf (p);
    for (const auto& name : { "Pipe", "Zero" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (p.loadPresetByName (name));
        EXPECT_FALSE (p.loadPresetFile (docs.presetsFolder().getChildFile (juce::String (name) + ".sketch")));
        EXPECT_EQ (stateOf (p), before);
        EXPECT_EQ (probe (p).historyDepth(), 0u);
    }
    EXPECT_TRUE (p.loadPresetByName ("Real")) << "a regular preset beside them still loads";
}

// Its processors live on the heap: a processor is close to a megabyte, and a sanitizer build gives every
// scope's object a stack slot of its own (so that a use after its scope is caught), which this test's nine
// would overflow.
TEST (Presets, SaveOverwritesOnlyExistingPresetFiles)
{
    const TempDocuments docs;

    {
        SCOPED_TRACE ("no name, no file");
        const auto heldP = std::make_unique<PluginProcessor>();
        auto& p = *heldP;
        EXPECT_FALSE (p.saveCurrentPreset());
    }
    {
        SCOPED_TRACE ("file deleted, no other of that base name");
        const auto heldP = std::make_unique<PluginProcessor>();
        auto& p = *heldP;
        p.setPresetNameAndFile ("Gone", docs.presetsFolder().getChildFile ("Gone.sketch"));
        EXPECT_FALSE (p.saveCurrentPreset());
        EXPECT_FALSE (docs.presetsFolder().getChildFile ("Gone.sketch").exists());
    }
    {
        SCOPED_TRACE ("base name not unique in its area");
        docs.writePreset ("User Presets/A/Kit.sketch", "<VexilloSketch/>");
        docs.writePreset ("User Presets/B/Kit.sketch", "<VexilloSketch/>");
        const auto heldP = std::make_unique<PluginProcessor>();
        auto& p = *heldP;
        p.setPresetNameAndFile ("User Presets/Kit", juce::File());
        EXPECT_FALSE (p.saveCurrentPreset());
    }
    {
        SCOPED_TRACE ("moved file followed; name derived from the file written");
        const auto moved = docs.writePreset ("Moved/Lead.sketch", "<VexilloSketch/>");
        const auto heldP = std::make_unique<PluginProcessor>();
        auto& p = *heldP;
        p.setPresetNameAndFile ("Lead", juce::File());
        p.setTranspose (true, 11);
        probe (p).placeClip (0, 70, oneNote (70));
        probe (p).placeClipsChanged (true);
        ASSERT_TRUE (p.saveCurrentPreset());
        EXPECT_EQ (p.getPresetName(), "Moved/Lead");
        EXPECT_EQ (probe (p).presetPath(), moved.getFullPathName());
        EXPECT_FALSE (p.isPresetModified());

        const auto heldQ = std::make_unique<PluginProcessor>();
        auto& q = *heldQ;
        ASSERT_TRUE (q.loadPresetFile (moved));
        EXPECT_EQ (q.getSettings().transpose2.load(), 11);
        EXPECT_EQ (q.getKeySequence (70, 0).events.size(), 2u);
    }
    {
        SCOPED_TRACE ("a stored file that is no preset is never overwritten");
        const auto notes = docs.homeFolder().getChildFile ("notes.txt");
        notes.replaceWithText ("keep me");
        const auto heldP = std::make_unique<PluginProcessor>();
        auto& p = *heldP;
        p.setPresetNameAndFile (p.getPresetName(), notes);
        EXPECT_FALSE (p.saveCurrentPreset());
        EXPECT_EQ (notes.loadFileAsString(), "keep me");
    }
    {
        SCOPED_TRACE ("a stored file that is no preset counts as none: the name finds the preset");
        const auto notes = docs.homeFolder().getChildFile ("notes.txt");
        notes.replaceWithText ("keep me");
        const auto bass = docs.writePreset ("Bass.sketch", "<VexilloSketch/>");
        const auto heldP = std::make_unique<PluginProcessor>();
        auto& p = *heldP;
        p.setPresetNameAndFile ("Bass", notes);
        p.setTranspose (true, 7);
        ASSERT_TRUE (p.saveCurrentPreset());
        EXPECT_EQ (probe (p).presetPath(), bass.getFullPathName());
        EXPECT_EQ (notes.loadFileAsString(), "keep me");
        const auto heldQ = std::make_unique<PluginProcessor>();
        auto& q = *heldQ;
        ASSERT_TRUE (q.loadPresetFile (bass));
        EXPECT_EQ (q.getSettings().transpose2.load(), 7);
    }
    {
        SCOPED_TRACE ("a stored name that climbs out is refused");
        const auto target = docs.homeFolder().getChildFile ("Victim.sketch");
        target.replaceWithText ("keep me");
        const auto heldP = std::make_unique<PluginProcessor>();
        auto& p = *heldP;
        p.setPresetNameAndFile ("../../../Victim", juce::File());
        EXPECT_FALSE (p.saveCurrentPreset());
        EXPECT_FALSE (p.loadPresetByName ("../../../Victim"));
        EXPECT_EQ (target.loadFileAsString(), "keep me");
    }
}

TEST (Presets, ListingAndSavingEndInFoldersThatLinkToThemselves)
{
    const TempDocuments docs;
    docs.writePreset ("Init.sketch", "<VexilloSketch version=\"3\"/>");
    const auto root = docs.presetsFolder();
    for (const auto* link : { "a", "b" })
        ASSERT_TRUE (root.createSymbolicLink (root.getChildFile (link), true));

    PluginProcessor p;
    EXPECT_TRUE (p.listPresets().contains ("Init"));

    // A moved file is searched for by its base name through the same tree.
    p.setPresetNameAndFile ("Gone", juce::File());
    EXPECT_FALSE (p.saveCurrentPreset());
}

TEST (Presets, WriteFileRefusesOtherExtensionsAndWritesPresetFormat)
{
    const TempDocuments docs;
    PluginProcessor p;
    EXPECT_FALSE (p.writePresetFile (docs.homeFolder().getChildFile ("x.xml")));
    EXPECT_FALSE (p.writePresetFile (juce::File()));

    const auto file = docs.presetsFolder().getChildFile ("User Presets/New/Mine.sketch");
    probe (p).placeClip (0, 64, oneNote (64));
    ASSERT_TRUE (p.writePresetFile (file));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VexilloSketch version=\"3\""));
    const auto root = juce::parseXML (text);
    ASSERT_NE (root, nullptr);
    EXPECT_FALSE (root->hasAttribute ("presetName"));
    EXPECT_FALSE (root->hasAttribute ("bypassed"));
    ASSERT_EQ (root->getNumChildElements(), 3);
    EXPECT_EQ (root->getChildElement (2)->getTagName(), "KeysUpper2");
}

TEST (Presets, HostInstanceStartsFromInitWithNothingToUndo)
{
    const TempDocuments docs;

    auto createAsPlugin = []
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto p = std::make_unique<PluginProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    };

    {
        SCOPED_TRACE ("without Init.sketch");
        const auto p = createAsPlugin();
        EXPECT_EQ (p->getPresetName(), "");
        EXPECT_FALSE (p->getSettings().inputQuantPower.load());
        EXPECT_FALSE (p->isPresetModified());
    }

    docs.writePreset ("Init.sketch", "<VexilloSketch version=\"3\" transpose1=\"5\"><Keys><Key key=\"60\"><E/></Key></Keys></VexilloSketch>");
    {
        SCOPED_TRACE ("with Init.sketch");
        const auto p = createAsPlugin();
        EXPECT_EQ (p->getPresetName(), "Init");
        EXPECT_EQ (p->getSettings().transpose1.load(), 5);
        EXPECT_EQ (p->getKeySequence (60, 0).events.size(), 1u);
        EXPECT_EQ (probe (*p).historyDepth(), 0u);
        EXPECT_FALSE (p->isPresetModified());
    }
    {
        SCOPED_TRACE ("outside a wrapper Init is not loaded");
        PluginProcessor p;
        EXPECT_EQ (p.getPresetName(), "");
        EXPECT_TRUE (p.getKeySequence (60, 0).events.empty());
    }
}

TEST (Presets, FactoryPresetsInstallAndLoad)
{
    const TempDocuments docs;
    const auto script = juce::File (testPaths::sourceDir).getChildFile ("scripts/install-presets.sh");
    const auto command = "HOME='" + docs.homeFolder().getFullPathName() + "' '" + script.getFullPathName() + "' > /dev/null";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    PluginProcessor p;
    const auto names = p.listPresets();
    for (const char* expected : { "Init", "Chords/Chord Stabs", "Sequences/Arpeggio", "Rhythm/Drum Groove",
                                  "Bass/Bass Line", "Layers/Cascade Setup" })
        EXPECT_TRUE (names.contains (expected)) << expected;

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        PluginProcessor q;
        ASSERT_TRUE (q.loadPresetByName (name));
        int clips = 0;
        for (int layer = 0; layer < numLayers; ++layer)
            for (const auto& s : q.getKeyMap (layer))
                clips += s.hasClip() ? 1 : 0;
        if (name == "Init")
            EXPECT_EQ (clips, 0);
        else
            EXPECT_GT (clips, 0);

        // The modifier octave (48..59 by default) holds no clips: those keys are controls.
        for (int key = 48; key < 60; ++key)
            EXPECT_FALSE (q.getKeySequence (key, 0).hasClip()) << key;
    }
}

TEST (Presets, LoadEndsNotesStillSounding)
{
    const TempDocuments docs;
    docs.writePreset ("Quiet.sketch", "<VexilloSketch version=\"3\"/>");

    vexillo::test::EngineHarness h;
    auto& p = h.processor();
    p.queueAuditionMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    p.queueAuditionMessage (juce::MidiMessage::noteOn (16, 20, (juce::uint8) 80));
    h.runBlocks (1);
    ASSERT_EQ (h.soundingNotes().size(), 2u);

    ASSERT_TRUE (p.loadPresetByName ("Quiet"));
    h.runBlocks (1);
    EXPECT_TRUE (h.soundingNotes().empty());
    EXPECT_TRUE (h.noteInvariantViolations().empty());
}

namespace
{
// What a preset file held when it was written through the element tree: the settings on the root, the
// three layers as child elements, the whole written by XmlElement::writeTo in its default format.
std::string presetTextViaTree (PluginProcessor& p)
{
    juce::XmlElement root ("VexilloSketch");
    root.setAttribute ("version", 3);
    probe (p).writeSettings (root);
    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            (*maps)[(size_t) layer][(size_t) key] = p.getKeySequence (key, layer);
    for (int layer = 0; layer < numLayers; ++layer)
        KeyMapXml::writeKeyMap (root, (*maps)[(size_t) layer], KeyMapXml::layerTags[layer]);
    juce::MemoryOutputStream out;
    root.writeTo (out);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
}

// Tempi, waits and tails of every kind the number printer tells apart, the edges of its scientific branch
// included.
double awkwardDouble (juce::Random& r)
{
    static const double specials[] = { 0.0, 1.0e-5, 1.0e6, 999999.99999999999, 0.1, 0.01, 1.0e-3, 1.0e-4,
                                       12.5, 3600000.0, 1.0e-7, 2.0e6, 97.123456789, 1.0e300 };
    switch (r.nextInt (4))
    {
        case 0: return specials[r.nextInt ((int) std::size (specials))];
        case 1: return (double) r.nextInt (5000);
        case 2: return r.nextInt (3600000) / 44.1;
        default: return r.nextDouble() * std::pow (10.0, r.nextInt (14) - 6);
    }
}

// A random set-up on all three layers; some clips hold numbers far outside what the engine plays, so
// that the writer's attribute lines grow long enough to break.
void fillRandomSetUp (PluginProcessor& p, juce::Random& r, bool awkward = true)
{
    p.setTranspose (false, r.nextInt (25) - 12);
    p.setLoopEnabled (r.nextBool());
    p.setTriggerMode (r.nextInt (3));
    probe (p).publication().keysnapLow = 30 + r.nextInt (20);
    probe (p).publication().keysnapHigh = 70 + r.nextInt (20);
    probe (p).publication().scaleMask = r.nextInt (4096);
    p.setVisibleLayerCount (1 + r.nextInt (3));
    for (int layer = 0; layer < numLayers; ++layer)
        for (int i = r.nextInt (12); --i >= 0;)
        {
            auto& s = p.getKeyMap (layer)[(size_t) r.nextInt (numKeys)];
            s = KeySequence {};
            const auto value = [&r, awkward] { return awkward ? awkwardDouble (r) : r.nextInt (3600000) / 44.1; };
            s.bpm = value();
            s.tailMs = r.nextBool() ? 0.0 : value();
            const bool huge = awkward && r.nextInt (6) == 0;
            for (int e = 1 + r.nextInt (20); --e >= 0;)
                s.events.push_back ({ huge ? -2000000000 + r.nextInt (1000) : r.nextInt (128),
                                      huge ? 2000000000 : r.nextInt (128), huge ? -1999999999 : 1 + r.nextInt (16),
                                      r.nextBool(), value(), r.nextInt (4) == 0 });
            s.updateNoteStats();
        }
}
// Loads file through the reader into one processor and through JUCE's parser into another, both holding
// the same clips and name before (a second clip on the first upper layer when asked), and expects the two
// to agree on whether it loads, on the state and on the undo steps. Returns whether the reader loaded it.
bool loadsAsThroughTheFullParser (const juce::File& file, bool upperClipBefore = false)
{
    PluginProcessor viaReader, viaParser;
    for (auto* p : { &viaReader, &viaParser })
    {
        probe (*p).placeClip (0, 60, oneNote (60));
        if (upperClipBefore)
            probe (*p).placeClip (1, 3, oneNote (70));
        p->setPresetNameAndFile ("Before", juce::File());
    }
    const bool loaded = viaReader.loadPresetFile (file);
    const bool parsed = probe (viaParser).applyPresetDocument (vexillo::attributes::parseCompleteDocument (file.loadFileAsString()).get());
    if (parsed)
    {
        viaParser.setPresetNameAndFile (vexillo::state::presetNameForFile (viaParser.presetsRoot(), file), file);
        viaParser.markPresetSaved();
    }
    EXPECT_EQ (loaded, parsed);
    EXPECT_EQ (stateOf (viaReader), stateOf (viaParser));
    EXPECT_EQ (probe (viaReader).historyDepth(), probe (viaParser).historyDepth());
    return loaded;
}
} // namespace

// Preset files are printed without building the document tree; their bytes must stay those the tree
// writer printed, for an empty set-up, random ones, and a root with awkward, long attribute text.
TEST (Presets, FileBytesEqualTheTreeWriterOutput)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("User Presets/Same.sketch");

    PluginProcessor empty;
    ASSERT_TRUE (empty.writePresetFile (file));
    EXPECT_EQ (bytesOf (file), presetTextViaTree (empty));

    juce::Random r (0x5ca1e);
    int brokenEventLines = 0;
    for (int round = 0; round < 40; ++round)
    {
        PluginProcessor p;
        fillRandomSetUp (p, r);
        ASSERT_TRUE (p.writePresetFile (file));
        const auto written = bytesOf (file);
        ASSERT_EQ (written, presetTextViaTree (p)) << "round " << round;
        brokenEventLines += juce::String (written).contains ("\"\r\n         m=\"1\"") ? 1 : 0;
    }
    EXPECT_GT (brokenEventLines, 0); // an event's attribute list long enough to break was among them

    // The root's attributes come from the tree writer itself: escaping and line breaks included.
    juce::XmlElement root ("VexilloSketch");
    root.setAttribute ("version", 3);
    root.setAttribute ("name", juce::String::fromUTF8 ("A & <b> \"c\" 'd' \xc3\xa9\t\n]]>"));
    root.setAttribute ("long", juce::String::repeatedString ("x", 300));
    for (int i = 0; i < 40; ++i)
        root.setAttribute ("a" + juce::String (i), i * 7);
    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    (*maps)[2][5] = oneNote (5);
    const auto printed = KeyMapXml::printDocument (root, *maps, KeyMapXml::Layout::indented);
    for (int layer = 0; layer < numLayers; ++layer)
        KeyMapXml::writeKeyMap (root, (*maps)[(size_t) layer], KeyMapXml::layerTags[layer]);
    EXPECT_EQ (printed, root.toString().toStdString());
}

// A preset file as the writer prints it is read without the element tree. Whatever a file holds, written
// or damaged, loading it must end as loading it through the full parser did: the same answer, and the
// same set-up afterwards, which for a refused file is the set-up before.
TEST (Presets, ReadingWithoutTheTreeMatchesTheFullParser)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("Read.sketch");
    const auto viaFullParser = [&file] (PluginProcessor& p)
    {
        if (! probe (p).applyPresetDocument (vexillo::attributes::parseCompleteDocument (file.loadFileAsString()).get()))
            return false;
        p.setPresetNameAndFile (vexillo::state::presetNameForFile (p.presetsRoot(), file), file);
        p.markPresetSaved();
        return true;
    };

    juce::Random r (0xd0c);
    int readWithoutTree = 0, damaged = 0, damagedButLoaded = 0;
    for (int round = 0; round < 120; ++round)
    {
        PluginProcessor source;
        fillRandomSetUp (source, r, round % 5 == 4);
        ASSERT_TRUE (source.writePresetFile (file));
        auto text = bytesOf (file);

        if (round % 3 != 0)
        {
            // Damage in a few places: a changed byte, a dropped one or an inserted one, line breaks and
            // indentation included; now and then the file is cut short.
            ++damaged;
            damageInPlaces (text, r, "\"<>/=& -.0123456789eEKkx\r\n\t", 1 + r.nextInt (3), true);
            writeBytes (file, text);
        }

        auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
        const bool strict = KeyMapXml::parseWrittenDocument (text.data(), text.size(), "VexilloSketch", *maps,
                                                             KeyMapXml::Layout::indented)
                            != nullptr;
        readWithoutTree += strict ? 1 : 0;

        PluginProcessor viaReader, viaParser;
        for (auto* p : { &viaReader, &viaParser })
        {
            probe (*p).placeClip (0, 60, oneNote (60));
            probe (*p).placeClip (2, 3, oneNote (70));
            p->setPresetNameAndFile ("Before", juce::File());
        }
        const bool loaded = viaReader.loadPresetFile (file);
        EXPECT_EQ (loaded, viaFullParser (viaParser)) << "round " << round;
        damagedButLoaded += loaded && round % 3 != 0 ? 1 : 0;
        EXPECT_EQ (stateOf (viaReader), stateOf (viaParser)) << "round " << round;
        EXPECT_EQ (probe (viaReader).historyDepth(), probe (viaParser).historyDepth());
        EXPECT_TRUE (loaded || ! strict);
    }
    EXPECT_GT (readWithoutTree, 25);
    EXPECT_GT (damagedButLoaded, 2);       // damage inside a number or a break the parser reads past
    EXPECT_LT (damagedButLoaded, damaged); // and damage the parser refuses
}

// A preset in the writer's own form may name a key twice (edited by hand): the later "Key" wins whole,
// tempo, tail and events, as through the full parser, even when the earlier one is a single note, whose
// note statistics clear a tail. The strict reader stores a layer's clips only once the layer is read.
TEST (Presets, KeyNamedTwiceInAWrittenFileLoadsLikeTheFullParser)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("Twice.sketch");
    PluginProcessor source, single;
    KeySequence clip;
    clip.events = { { 60, 100, 2, true, 0.0, false }, { 64, 90, 2, true, 120.0, true },
                    { 60, 0, 2, false, 200.0, false }, { 64, 0, 2, false, 10.0, false } };
    clip.bpm = 133.0;
    clip.tailMs = 75.5;
    clip.updateNoteStats();
    probe (source).placeClip (0, 60, clip);
    probe (source).placeClip (0, 61, oneNote (61));
    KeySequence one;
    one.events = { { 72, 100, 1, true, 0.0, false } };
    one.bpm = 90.0;
    one.tailMs = 500.0; // printed as written; reading a single note clears it
    probe (single).placeClip (0, 60, one);

    ASSERT_TRUE (single.writePresetFile (file));
    const auto singleText = bytesOf (file);
    ASSERT_TRUE (source.writePresetFile (file));
    auto text = bytesOf (file);
    const auto from = singleText.rfind ("\r\n", singleText.find ("<Key key=\"60\""));
    const auto to = singleText.find ("</Key>", from) + std::strlen ("</Key>");
    ASSERT_NE (from, std::string::npos);
    text.insert (text.rfind ("\r\n", text.find ("<Key key=\"60\"")), singleText.substr (from, to - from));
    writeBytes (file, text);

    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    KeyMapXml::FreshClipStorage scratch;
    ASSERT_NE (KeyMapXml::parseWrittenDocument (text.data(), text.size(), "VexilloSketch", *maps,
                                                KeyMapXml::Layout::indented, &scratch),
               nullptr);

    PluginProcessor viaReader, viaParser;
    ASSERT_TRUE (viaReader.loadPresetFile (file));
    ASSERT_TRUE (probe (viaParser).applyPresetDocument (vexillo::attributes::parseCompleteDocument (file.loadFileAsString()).get()));
    for (auto* p : { &viaReader, &viaParser })
    {
        SCOPED_TRACE (p == &viaReader ? "strict reader" : "full parser");
        const auto& key60 = p->getKeySequence (60, 0);
        ASSERT_EQ (key60.events.size(), 4u);
        EXPECT_EQ (key60.events[1].note, 64);
        EXPECT_TRUE (key60.events[1].muted);
        EXPECT_EQ (key60.bpm, 133.0);
        EXPECT_EQ (key60.tailMs, 75.5);
        EXPECT_EQ (key60.noteCount, 2);
        EXPECT_EQ (p->getKeySequence (61, 0).events.size(), oneNote (61).events.size());
    }
}

// The root's start tag written in any form the XML allows (its attributes in another order, other spacing
// and quotes, entities, comments, thousands of extra names): the clips are still read without the tree, and every
// file loads or is refused exactly as through the full parser. Forms the reader leaves to the parser (a
// name given twice, an attribute without a value, more names than any reader takes) end the same way too.
TEST (Presets, RootTagInAnyFormLoadsLikeTheFullParser)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("Root.sketch");
    std::string written;
    {
        PluginProcessor source;
        juce::Random r (0x5eed);
        fillRandomSetUp (source, r, false);
        ASSERT_TRUE (source.writePresetFile (file));
        written = bytesOf (file);
    }
    const auto tagStart = written.find ("<VexilloSketch") + std::strlen ("<VexilloSketch");
    const auto tagEnd = written.find ('>', tagStart);
    struct Attribute
    {
        std::string name, value;
    };
    std::vector<Attribute> attributes;
    for (auto at = written.find ('=', tagStart); at < tagEnd; at = written.find ('=', at + 1))
    {
        auto nameStart = written.find_last_of (" \n", at) + 1;
        const auto valueEnd = written.find ('"', at + 2);
        attributes.push_back ({ written.substr (nameStart, at - nameStart), written.substr (at + 2, valueEnd - at - 2) });
        at = valueEnd;
    }
    ASSERT_GT (attributes.size(), 10u);

    // The file with its root's attributes printed by the given function.
    const auto withRoot = [&] (const std::function<std::string (const std::vector<Attribute>&)>& print)
    { return written.substr (0, tagStart) + print (attributes) + written.substr (tagEnd); };
    const auto plain = [] (const std::vector<Attribute>& list, const char* before, const char* equals, char quote)
    {
        std::string text;
        for (const auto& a : list)
            text += before + a.name + equals + quote + a.value + quote;
        return text;
    };
    const auto extraNames = [&] (int names)
    {
        return withRoot ([&] (const std::vector<Attribute>& list) {
            auto text = plain (list, " ", "=", '"');
            for (int i = 0; i < names; ++i)
                text += " a" + std::to_string (i) + "=\"1\"";
            return text;
        });
    };

    struct Case
    {
        const char* what;
        std::string bytes;
        bool withoutTree;
    };
    const Case cases[] = {
        { "as written", written, true },
        { "in reverse order", withRoot ([&] (auto list) {
              std::reverse (list.begin(), list.end());
              return plain (list, " ", "=", '"');
          }), true },
        { "single quotes", withRoot ([&] (const auto& list) { return plain (list, " ", "=", '\''); }), true },
        { "tabs, line feeds and spaces around the equals signs",
          withRoot ([&] (const auto& list) { return plain (list, "\n\t", " =\t", '"') + "\r\n"; }), true },
        { "entities and references in a value, quotes of the other kind and '>' inside one",
          withRoot ([&] (const auto& list) {
              return plain (list, " ", "=", '"') + " note=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42; 'q' a>b\" other='\"'";
          }), true },
        { "a known value with an entity", withRoot ([&] (auto list) {
              for (auto& a : list)
                  if (a.name == "transpose1")
                      a.value = "&#45;5";
              return plain (list, " ", "=", '"');
          }), true },
        { "extra names up to the bound", extraNames (vexillo::attributes::maxDistinctNames - 64), true },
        { "extra names that share a bucket of the standard library's string hash", withRoot ([&] (const auto& list) {
              auto text = plain (list, " ", "=", '"');
              for (const auto& name : namesSharingABucket (1000))
                  text += " " + name + "=\"2\"";
              return text;
          }), true },
        { "a name given twice", withRoot ([&] (const auto& list) {
              return plain (list, " ", "=", '"') + " transpose1=\"3\"";
          }), false },
        { "a comment in the tag", withRoot ([&] (const auto& list) { return plain (list, " ", "=", '"') + " <!-- x -->"; }),
          true },
        { "an attribute without a value", withRoot ([&] (const auto& list) { return plain (list, " ", "=", '"') + " bare"; }),
          false },
        { "an unknown entity", withRoot ([&] (const auto& list) { return plain (list, " ", "=", '"') + " x=\"&bogus;\""; }),
          false },
        { "more names than any reader takes", extraNames (vexillo::attributes::maxDistinctNames), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeBytes (file, c.bytes);
        auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
        EXPECT_EQ (KeyMapXml::parseWrittenDocument (c.bytes.data(), c.bytes.size(), "VexilloSketch", *maps,
                                                    KeyMapXml::Layout::indented)
                       != nullptr,
                   c.withoutTree);

        EXPECT_TRUE (loadsAsThroughTheFullParser (file) || ! c.withoutTree);
    }
}

namespace
{
std::string replacedAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

std::string replaceFirst (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    return at == std::string::npos ? std::string() : text.replace (at, from.size(), to);
}

// Each line break and the indentation after it replaced by what space gives for the indentation's width.
std::string reindented (const std::string& text, const std::function<std::string (size_t)>& space)
{
    std::string out;
    for (size_t i = 0; i < text.size();)
    {
        if (text.compare (i, 2, "\r\n") != 0)
        {
            out += text[i++];
            continue;
        }
        i += 2;
        size_t width = 0;
        while (i < text.size() && text[i] == ' ')
            ++i, ++width;
        out += space (width);
    }
    return out;
}

// Every start tag of the given name with its attributes in reverse order, single spaces between them.
std::string withAttributesReversed (const std::string& text, const std::string& tag)
{
    std::string out;
    size_t from = 0;
    for (auto at = text.find ("<" + tag + " "); at != std::string::npos; at = text.find ("<" + tag + " ", from))
    {
        const auto end = text.find_first_of ("/>", at);
        out += text.substr (from, at - from) + "<" + tag;
        std::vector<std::string> attributes;
        std::string current;
        for (auto i = at + tag.size() + 1; i < end; ++i)
        {
            if (std::isspace ((unsigned char) text[i]) != 0)
            {
                if (! current.empty())
                    attributes.push_back (current);
                current.clear();
            }
            else
            {
                current += text[i];
            }
        }
        if (! current.empty())
            attributes.push_back (current);
        for (auto a = attributes.rbegin(); a != attributes.rend(); ++a)
            out += " " + *a;
        from = end;
    }
    return out + text.substr (from);
}
} // namespace

// A preset file of the writer's schema laid out and spelled in any way the XML allows is read without the
// tree, and loads exactly as through the full parser; the forms the reader leaves to the parser (comments,
// foreign attributes and text, character references, a layer missing) load as it loads them too.
TEST (Presets, FilesInAnyLayoutLoadLikeTheFullParser)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("Layout.sketch");
    std::string written;
    {
        PluginProcessor source;
        juce::Random r (0x1a7);
        fillRandomSetUp (source, r);
        probe (source).placeClip (2, 9, oneNote (9));
        ASSERT_TRUE (source.writePresetFile (file));
        written = bytesOf (file);
    }
    ASSERT_NE (written.find ("<E n=\"9\""), std::string::npos);
    const auto layer = [&written] (const std::string& tag)
    {
        const auto at = written.find ("<" + tag + ">");
        return written.substr (at, written.find ("</" + tag + ">", at) + tag.size() + 3 - at);
    };
    const auto swapped = [&] (std::string text, const std::string& a, const std::string& b)
    {
        const auto first = layer (a), second = layer (b);
        text.replace (text.find (first), first.size(), "@@");
        text.replace (text.find (second), second.size(), first);
        return text.replace (text.find ("@@"), 2, second);
    };
    const auto oneLine = reindented (written, [] (size_t) { return std::string (" "); });

    struct Case
    {
        const char* what;
        std::string bytes;
        bool withoutTree;
    };
    const Case cases[] = {
        { "line feeds only", replacedAll (written, "\r\n", "\n"), true },
        { "one line, no declaration", oneLine.substr (oneLine.find ('<', 1)), true },
        { "tabs for indentation", reindented (written, [] (size_t width) { return "\n" + std::string (width / 2, '\t'); }),
          true },
        { "nothing between the tags", reindented (written, [] (size_t) { return std::string(); }), true },
        { "single quotes", replacedAll (written, "\"", "'"), true },
        { "attributes in reverse order", withAttributesReversed (withAttributesReversed (oneLine, "E"), "Key"), true },
        { "space around equals signs and before tag ends",
          replacedAll (replacedAll (replacedAll (written, "=\"", " =\t\""), "/>", " />"), "\">", "\"\n>"), true },
        { "elements closed by end tags", [&written] {
              auto text = replacedAll (written, "/>", "></E >");
              for (const std::string tag : KeyMapXml::layerTags)
                  text = replacedAll (text, "<" + tag + "></E >", "<" + tag + "></" + tag + ">");
              return text;
          }(), true },
        { "layers in another order", swapped (written, "Keys", "KeysUpper2"), true },
        { "attributes left at their defaults", replacedAll (replacedAll (written, " on=\"1\"", ""), " c=\"1\"", ""), true },
        { "numbers spelled otherwise",
          replacedAll (replacedAll (replacedAll (written, " bpm=\"", " bpm=\" +"), " c=\"", " c=\"0"), " n=\"", " n=\"  "),
          true },
        { "entities in numbers", replacedAll (replacedAll (written, " w=\"", " w=\"&amp;"), " v=\"", " v=\"&#x20;"), false },
        { "an entity in a number the reader decodes", replacedAll (written, " w=\"", " w=\"&LT;"), true },
        { "a key without events", replacedAll (written, "<KeysUpper1>", "<KeysUpper1><Key key=\"9\" tail=\"12.5\"/>"),
          true },
        { "comments between elements and inside tags",
          replacedAll (replacedAll (replacedAll (written, "</Key>", "</Key><!-- k -->"), " bpm=", "<!--b-->bpm<!-- -->="),
                       "<VexilloSketch", "<!-- before the root --><VexilloSketch"),
          true },
        { "a comment before the declaration", "<!-- c -->" + written, false },
        { "a comment left open", replacedAll (written, "</Key>", "</Key><!-- k"), false },
        { "a foreign attribute on an event", replacedAll (written, " n=\"9\"", " n=\"9\" x=\"1\""), false },
        { "text in a key", replacedAll (written, "</Key>", "x</Key>"), false },
        { "a key without its number", replacedAll (written, "<Key key=\"9\"", "<Key"), false },
        { "an upper layer missing", replacedAll (written, layer ("KeysUpper1"), ""), false },
        { "an end tag with text before its '>'", replacedAll (written, "</Key>", "</Key x>"), false },
        // The parser closes an element at the first '>' after "</", whatever stands between, comments
        // included; a reader that went on past such an end tag would load other clips than it.
        { "an end tag followed by an event before its '>'",
          replaceFirst (written, "</Key>", "</Key<E n=\"1\" v=\"2\" c=\"3\" on=\"1\" w=\"4.0\"/></Key>"), false },
        { "an end tag holding a comment with a '>' in it",
          replaceFirst (written, "</Key>",
                        "</Key <!-- ><Key key=\"127\" bpm=\"90.0\"><E n=\"5\" v=\"6\" c=\"7\" on=\"1\" w=\"8.0\"/></Key> -->>"),
          false },
        { "a layer's end tag followed by space and a key before its '>'",
          replaceFirst (written, "</Keys>",
                        "</Keys\r\n  <Key key=\"126\" bpm=\"90.0\"><E n=\"5\" v=\"6\" c=\"7\" on=\"1\" w=\"8.0\"/></Key></Keys>"),
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_FALSE (c.bytes.empty());
        ASSERT_NE (c.bytes, written);
        writeBytes (file, c.bytes);
        auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
        EXPECT_EQ (KeyMapXml::parseWrittenDocument (c.bytes.data(), c.bytes.size(), "VexilloSketch", *maps,
                                                    KeyMapXml::Layout::indented)
                       != nullptr,
                   c.withoutTree);

        EXPECT_TRUE (loadsAsThroughTheFullParser (file, true) || ! c.withoutTree);
    }
}

namespace
{
// Puts text between the name and the '>' of one end tag, as damage or a careless hand may: space, a
// comment (one holding a '>' too), attribute-like text, or markup a reader could take for the element's
// next child, now and then followed by the name's end tag again, so that a reader that went on past the
// first one would find its element closed after all.
void damageAnEndTag (std::string& text, juce::Random& r)
{
    std::vector<size_t> ends;
    for (auto at = text.find ("</"); at != std::string::npos; at = text.find ("</", at + 2))
        ends.push_back (at);
    if (ends.empty())
        return;
    const auto at = ends[(size_t) r.nextInt ((int) ends.size())];
    auto nameEnd = at + 2;
    while (nameEnd < text.size() && std::isalnum ((unsigned char) text[nameEnd]) != 0)
        ++nameEnd;

    static const char* const spaces[] = { "", " ", "\t", "\r\n  " };
    static const char* const markup[] = {
        "<!-- c -->",
        "<!-- > -->",
        " x=\"1\"",
        "<E n=\"5\" v=\"6\" c=\"7\" on=\"1\" w=\"8.0\"/>",
        "<Key key=\"126\" bpm=\"90.0\"><E n=\"5\" v=\"6\" c=\"7\" on=\"1\" w=\"8.0\"/></Key>",
        "<!-- ><Key key=\"127\" bpm=\"90.0\"><E n=\"5\" v=\"6\" c=\"7\" on=\"1\" w=\"8.0\"/></Key> -->",
    };
    auto inserted = std::string (spaces[r.nextInt ((int) std::size (spaces))]) + markup[r.nextInt ((int) std::size (markup))];
    if (r.nextBool())
        inserted += spaces[r.nextInt ((int) std::size (spaces))] + text.substr (at, nameEnd - at);
    text.insert (nameEnd, inserted);
}
} // namespace

// Reformatted files (line feeds and tabs, single quotes, comments, spacing around equals signs), then
// damaged in a few places with the bytes that matter to the markup, and in the last rounds in one end tag
// too: whatever the reader takes must load as through the full parser, and whatever it refuses must be
// refused or loaded as the parser does.
TEST (Presets, DamagedReformattedFilesLoadLikeTheFullParser)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("Reformatted.sketch");
    juce::Random r (0x7ab);
    int readWithoutTree = 0, loadedDamaged = 0;
    for (int round = 0; round < 180; ++round)
    {
        PluginProcessor source;
        fillRandomSetUp (source, r, round % 4 == 3);
        ASSERT_TRUE (source.writePresetFile (file));
        auto text = bytesOf (file);
        switch (round % 4)
        {
            case 0: text = reindented (text, [] (size_t width) { return "\n" + std::string (width / 2, '\t'); }); break;
            case 1: text = replacedAll (text, "\"", "'"); break;
            case 2: text = replacedAll (replacedAll (text, "><", "><!-- - --><"), "=", " = "); break;
            default: text = withAttributesReversed (reindented (text, [] (size_t) { return std::string (" "); }), "E"); break;
        }
        if (round >= 120)
            damageAnEndTag (text, r);
        damageInPlaces (text, r, "\"'<>/=&;#!- .0123456789eEKkx\r\n\t", r.nextInt (4));
        writeBytes (file, text);

        auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
        const bool strict = KeyMapXml::parseWrittenDocument (text.data(), text.size(), "VexilloSketch", *maps,
                                                             KeyMapXml::Layout::indented)
                            != nullptr;
        readWithoutTree += strict ? 1 : 0;

        SCOPED_TRACE ("round " + std::to_string (round));
        const bool loaded = loadsAsThroughTheFullParser (file);
        EXPECT_TRUE (loaded || ! strict);
        loadedDamaged += loaded ? 1 : 0;
    }
    EXPECT_GT (readWithoutTree, 30);
    EXPECT_GT (loadedDamaged, readWithoutTree); // the parser takes some the reader leaves to it
}

// A preset the key-map reader leaves to the full parser is no file the writer prints; the parser is given
// at most 1 MiB and 131072 elements and attributes of it, so a drop decides quickly. Beyond either the
// file is refused and nothing changes; within both it loads, and a file in the writer's form of any size
// is read whatever its size.
TEST (Presets, FilesLeftToTheFullParserAreBounded)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("Bounded.sketch");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    constexpr size_t maxBytes = 1024 * 1024, maxNodes = 131072;
    // A preset with an element of its own, holding one clip of the given events, padded with a comment
    // to the given size when asked.
    const auto foreign = [] (int events, size_t paddedTo)
    {
        std::string text = "<VexilloSketch version=\"3\"><Foreign/><Keys><Key key=\"5\" bpm=\"90.0\">";
        for (int i = 0; i < events; ++i)
            text += "<E n=\"60\" on=\"1\" w=\"1.0\"/>";
        text += "</Key></Keys><KeysUpper1/><KeysUpper2/></VexilloSketch>";
        if (paddedTo > text.size() + 8)
            text += "<!--" + std::string (paddedTo - text.size() - 7, 'x') + "-->";
        return text;
    };
    // Nodes: the root and its attribute, the foreign element, three layers, the key and its two
    // attributes, and four for each event.
    constexpr int fixedNodes = 2 + 1 + 3 + 3;
    const int eventsAtTheBound = (int) (maxNodes - fixedNodes) / 4;

    struct Case
    {
        const char* what;
        std::string bytes;
        bool loads;
    };
    const Case cases[] = {
        { "as large as the parser is given", foreign (10, maxBytes), true },
        { "a byte more", foreign (10, maxBytes + 1), false },
        { "as many elements and attributes as the parser is given", foreign (eventsAtTheBound, 0), true },
        { "one event more", foreign (eventsAtTheBound + 1, 0), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeBytes (file, c.bytes);
        PluginProcessor p;
        probe (p).placeClip (0, 60, oneNote (60));
        p.setPresetNameAndFile ("Keep", juce::File());
        const auto before = stateOf (p);
        EXPECT_EQ (p.loadPresetFile (file), c.loads);
        if (c.loads)
        {
            EXPECT_TRUE (p.getKeySequence (60, 0).events.empty());
            EXPECT_FALSE (p.getKeySequence (5, 0).events.empty());
        }
        else
        {
            EXPECT_EQ (stateOf (p), before);
            EXPECT_EQ (probe (p).historyDepth(), 0u);
        }
    }

    // The writer's own form is not bounded: a set of 2.8 MB loads.
    PluginProcessor source;
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < 64; ++key)
        {
            auto& clip = source.getKeyMap (layer)[(size_t) key];
            for (int i = 0; i < 300; ++i)
                clip.events.push_back ({ key, i % 2 == 0 ? 100 : 0, 1, i % 2 == 0, 12.5, false });
            clip.updateNoteStats();
        }
    ASSERT_TRUE (source.writePresetFile (file));
    ASSERT_GT (file.getSize(), (juce::int64) maxBytes);
    PluginProcessor p;
    ASSERT_TRUE (p.loadPresetFile (file));
    for (int layer = 0; layer < numLayers; ++layer)
        for (int key = 0; key < numKeys; ++key)
            ASSERT_EQ (p.getKeyMap (layer)[(size_t) key].events.size(), source.getKeyMap (layer)[(size_t) key].events.size());
}

// Written files damaged in ways the strict reader meets at its edges: each is refused as the full parser
// refuses it, and the set-up, its name and its history stay as they were.
TEST (Presets, DamagedWrittenFilesAreRefusedAndChangeNothing)
{
    const TempDocuments docs;
    const auto file = docs.presetsFolder().getChildFile ("User Presets/Damaged.sketch");
    std::string written;
    {
        PluginProcessor source;
        probe (source).placeClip (0, 61, oneNote (61));
        probe (source).placeClip (1, 62, oneNote (62));
        probe (source).placeClip (2, 63, oneNote (63));
        ASSERT_TRUE (source.writePresetFile (file));
        written = bytesOf (file);
    }
    const auto replaced = [&written] (const std::string& from, const std::string& to)
    {
        auto text = written;
        const auto at = text.find (from);
        return at == std::string::npos ? std::string() : text.replace (at, from.size(), to);
    };

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        { "cut in the middle", written.substr (0, written.size() / 2) },
        { "cut before the root's last '>'", written.substr (0, written.rfind ('>')) },
        { "cut after the first layer", written.substr (0, written.find ("</Keys>") + 7) },
        { "state root", replaced ("VexilloSketch", "VexilloState") },
        { "layer left open", replaced ("</KeysUpper2>", "") },
        { "an unknown entity", replaced ("v=\"100\"", "v=\"&bogus;\"") },
        { "an event left open", replaced ("w=\"0.0\"/>", "w=\"0.0\">") },
        { "a second root after the first", written + "<VexilloSketch/>x" },
        { "a zero byte in the clips", replaced ("<E n=\"62\"", std::string ("<E\0n=\"62\"", 10)) },
        { "nothing but the header", written.substr (0, written.find ("<VexilloSketch")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_FALSE (c.bytes.empty());
        writeBytes (file, c.bytes);
        PluginProcessor p;
        probe (p).placeClip (0, 60, oneNote (60));
        p.setPresetNameAndFile ("Keep", juce::File());
        const auto before = stateOf (p);

        EXPECT_FALSE (p.loadPresetFile (file));
        EXPECT_FALSE (p.loadPresetByName ("User Presets/Damaged"));
        EXPECT_EQ (stateOf (p), before);
        EXPECT_EQ (probe (p).historyDepth(), 0u);
        EXPECT_FALSE (probe (p).pending().panic);
        EXPECT_EQ (bytesOf (file), c.bytes); // a load never writes
    }
}

TEST (Presets, ReadBufferKeptBetweenLoadsNeverLendsBytesToTheNextFile)
{
    // The processor reads every preset into one buffer it keeps. A file read after a longer one must be
    // read as exactly its own bytes: a copy of the longer file cut short must not be completed by what
    // the buffer still holds of it, and a shorter good file loads as it would into a fresh processor.
    const TempDocuments docs;
    PluginProcessor source;
    for (int key = 0; key < 128; key += 3)
        probe (source).placeClip (0, key, oneNote (key));
    const auto full = docs.presetsFolder().getChildFile ("Full.sketch");
    ASSERT_TRUE (source.writePresetFile (full));
    juce::MemoryBlock fullBytes;
    ASSERT_TRUE (full.loadFileAsData (fullBytes));
    const auto cut = docs.presetsFolder().getChildFile ("Cut.sketch");
    ASSERT_TRUE (cut.replaceWithData (fullBytes.getData(), fullBytes.getSize() - 40));
    const auto small = docs.writePreset ("Small.sketch", presetWithUpper1);

    PluginProcessor p;
    ASSERT_TRUE (p.loadPresetFile (full));
    const auto afterFull = stateOf (p);
    const auto steps = probe (p).historyDepth();
    EXPECT_FALSE (p.loadPresetFile (cut));
    EXPECT_EQ (stateOf (p), afterFull);
    EXPECT_EQ (probe (p).historyDepth(), steps);

    ASSERT_TRUE (p.loadPresetFile (small));
    PluginProcessor fresh;
    ASSERT_TRUE (fresh.loadPresetFile (small));
    EXPECT_EQ (stateOf (p), stateOf (fresh));

    // And undo of each load still returns to the set-up before it.
    juce::MidiBuffer out;
    probe (p).undo (out);
    EXPECT_EQ (stateOf (p), afterFull);
}
