// The bounds of what the clips may hold, as presets and restored states meet them: a document whose clips
// pass the clip bound or the store's total is refused whole and changes nothing, its reader stopping at the
// bound; every document the plug-in itself writes within the bounds loads back exactly.

#include "plugin/PluginProcessor.h"
#include "state/KeyMapXml.h"
#include "state/PluginStateXml.h"
#include "state/PresetXml.h"
#include "support/ClipEvents.h"
#include "support/EngineProbe.h"
#include "support/HostState.h"
#include "support/TempDocuments.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace state = vexillo::state;
using clipbounds::maxClipEvents;
using clipbounds::maxStoredEvents;
using vexillo::test::clipOfEvents;
using vexillo::test::stateOf;
using vexillo::test::TempDocuments;

namespace
{
using Maps = std::array<KeyMap, numLayers>;

// Clips of the given sizes on the lowest keys of each layer, in order; keys beyond a layer's list stay empty.
std::unique_ptr<Maps> mapsOf (const std::vector<std::vector<size_t>>& sizes)
{
    auto maps = std::make_unique<Maps>();
    for (int layer = 0; layer < numLayers && layer < (int) sizes.size(); ++layer)
        for (size_t i = 0; i < sizes[(size_t) layer].size(); ++i)
            (*maps)[(size_t) layer][i] = clipOfEvents (sizes[(size_t) layer][i]);
    return maps;
}

// The preset file's text as the plug-in writes it, with a setting a load would change.
std::string presetText (const Maps& maps)
{
    auto root = state::createPresetRoot();
    root->setAttribute ("transpose1", 9);
    return state::printPresetText (*root, maps);
}

// The state as the plug-in writes it, with a setting and the bypass a restore would change.
juce::MemoryBlock stateChunk (const Maps& maps)
{
    auto root = state::createStateRoot();
    root->setAttribute ("transpose1", 9);
    state::StateExtras extras;
    extras.bypassed = true;
    state::writeStateExtras (*root, extras);
    juce::MemoryBlock block;
    state::writeStateChunk (*root, maps, block);
    return block;
}

// A processor with a clip, a preset name and one undo step: what a refused document must leave alone.
struct Untouched
{
    PluginProcessor p;
    juce::MemoryBlock before;

    Untouched()
    {
        probe (p).placeClip (0, 60, clipOfEvents (4));
        probe (p).placeClip (2, 100, clipOfEvents (maxClipEvents)); // kept by a preset without KeysUpper2
        p.setPresetNameAndFile ("Keep", juce::File());
        probe (p).keepHistoryStep ({});
        before = stateOf (p);
    }

    void expectUnchanged()
    {
        EXPECT_EQ (stateOf (p), before);
        EXPECT_EQ (probe (p).historyDepth(), 1u);
        EXPECT_FALSE (p.getBypassParameter()->getValue() >= 0.5f);
        EXPECT_FALSE (probe (p).pending().panic);
    }
};
} // namespace

// Each document is offered as a preset file (chosen by name and dropped as a file) and as a host's state.
TEST (LoadBounds, PresetsAndStatesPastABoundAreRefusedWholeAndChangeNothing)
{
    const TempDocuments docs;
    ASSERT_TRUE (docs.presetsFolder().createDirectory());
    const size_t quarter = maxClipEvents;
    struct Case
    {
        const char* what;
        std::unique_ptr<Maps> maps;
        bool asPreset, asState;
    };
    Case cases[] = {
        { "a clip one event past the clip bound", mapsOf ({ { 2, quarter + 1 } }), true, true },
        { "all clips one event past the total",
          mapsOf ({ { quarter, quarter }, { quarter, quarter }, { 1 } }), true, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.asPreset)
        {
            const auto file = docs.presetsFolder().getChildFile ("Big.sketch");
            const auto text = presetText (*c.maps);
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
            Untouched s;
            EXPECT_FALSE (s.p.loadPresetByName ("Big"));
            EXPECT_FALSE (s.p.loadPresetFile (file));
            s.expectUnchanged();
        }
        if (c.asState)
        {
            const auto chunk = stateChunk (*c.maps);
            Untouched s;
            s.p.setStateInformation (chunk.getData(), (int) chunk.getSize());
            s.expectUnchanged();
        }
    }

    // A preset without upper layers keeps theirs: with them, its one event passes the total.
    {
        const auto file = docs.presetsFolder().getChildFile ("Keeps.sketch");
        ASSERT_TRUE (file.replaceWithText ("<VexilloSketch version=\"3\" transpose1=\"9\">"
                                           "<Keys><Key key=\"1\"><E n=\"1\"/></Key></Keys></VexilloSketch>"));
        Untouched s;
        for (const int key : { 101, 102 })
            probe (s.p).placeClip (2, key, clipOfEvents (quarter));
        probe (s.p).placeClip (1, 5, clipOfEvents (quarter)); // the upper layers hold the total
        s.before = stateOf (s.p);

        EXPECT_FALSE (s.p.loadPresetFile (file)) << "with the upper layers' clips it would hold one event past the total";
        s.expectUnchanged();

        probe (s.p).placeClip (1, 5, clipOfEvents (quarter - 1)); // now it fills the total exactly
        EXPECT_TRUE (s.p.loadPresetFile (file));
        EXPECT_EQ (s.p.getKeySequence (5, 1).events.size(), quarter - 1);
    }

    // A state in a form the full parser reads (an attribute of its own on every event), past the clip bound.
    {
        std::string text = "<VexilloState version=\"5\" transpose1=\"9\"><Keys><Key key=\"1\">";
        for (size_t i = 0; i <= quarter; ++i)
            text += "<E x=\"1\"/>";
        text += "</Key></Keys></VexilloState>";
        juce::MemoryBlock chunk;
        chunk.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t) text.size());
        chunk.append (&length, 4);
        chunk.append (text.data(), text.size() + 1);
        Untouched s;
        s.p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        s.expectUnchanged();
    }
}

// The readers count as they read and stop at the first event past a bound: a document cut short right
// after that event is refused for its bound, not as a document that does not parse, so nothing after the
// bound was read (and no full parser ever sees the document).
TEST (LoadBounds, ReadersStopAtTheBound)
{
    const auto maps = mapsOf ({ { maxClipEvents + 1 } });
    const auto full = presetText (*maps);
    const auto lastEvent = full.rfind ("<E ");
    const auto cut = full.substr (0, full.find ("/>", lastEvent) + 2); // ends with the event past the bound

    KeyMapXml::FreshClipStorage storage;
    const auto preset = state::readPresetBytes (cut.data(), cut.size(), storage);
    EXPECT_EQ (preset.root, nullptr);
    EXPECT_EQ (preset.refusal, StoreRefusal::clipTooLong);

    const auto chunk = stateChunk (*maps);
    const auto* text = static_cast<const char*> (chunk.getData()) + 8;
    const std::string line (text, chunk.getSize() - 9);
    const auto stateCut = line.substr (0, line.find ("/>", line.rfind ("<E ")) + 2);
    juce::MemoryBlock cutChunk (chunk.getData(), 8);
    cutChunk.append (stateCut.data(), stateCut.size());
    const auto restored = state::readStateChunk (cutChunk.getData(), (int) cutChunk.getSize());
    EXPECT_EQ (restored.root, nullptr);
    EXPECT_EQ (restored.refusal, StoreRefusal::clipTooLong);

    // Where the total is passed: four full clips and one event more, the fifth clip cut after it.
    const auto total = presetText (*mapsOf ({ { maxClipEvents, maxClipEvents }, { maxClipEvents, maxClipEvents }, { 2 } }));
    const auto totalCut = total.substr (0, total.find ("/>", total.find ("<E ", total.find ("<KeysUpper2"))) + 2);
    const auto passed = state::readPresetBytes (totalCut.data(), totalCut.size(), storage);
    EXPECT_EQ (passed.refusal, StoreRefusal::storeFull);
}

// A store filled to the total saves and loads back byte for byte, as the host's state and as a preset.
TEST (LoadBounds, AStoreFilledToTheTotalLoadsBackExactly)
{
    const TempDocuments docs;
    ASSERT_TRUE (docs.presetsFolder().createDirectory());
    PluginProcessor p;
    for (int layer = 0; layer < numLayers; ++layer)
        probe (p).placeClip (layer, 10 + layer, clipOfEvents (maxClipEvents));
    auto last = clipOfEvents (maxClipEvents - 2);
    last.events.push_back ({ 127, 127, 16, true, 0.125, true });
    last.events.push_back ({ 127, 0, 16, false, 1234.5, false });
    last.tailMs = 0.5;
    probe (p).placeClip (0, 127, last);
    p.setPresetNameAndFile ("Full", juce::File());

    const auto saved = stateOf (p);
    PluginProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (restored), saved);
    EXPECT_EQ (restored.getKeySequence (127, 0).events.size(), maxClipEvents);

    const auto file = docs.presetsFolder().getChildFile ("Full.sketch");
    ASSERT_TRUE (p.writePresetFile (file));
    PluginProcessor loaded;
    ASSERT_TRUE (loaded.loadPresetFile (file));
    const auto again = docs.presetsFolder().getChildFile ("Again.sketch");
    ASSERT_TRUE (loaded.writePresetFile (again));
    juce::MemoryBlock first, second;
    file.loadFileAsData (first);
    again.loadFileAsData (second);
    EXPECT_EQ (first, second);
}
