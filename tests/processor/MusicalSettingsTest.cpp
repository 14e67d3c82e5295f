/*
 * Tests how the processor reads and writes its musical settings as XML attributes. The cases cover
 * the number and boolean parsing helpers, the check that refuses cut-off documents, and how
 * readSettings applies defaults, clamps values and follows legacy rules. Other cases cover the
 * key-snap attributes, the writer's attribute order, and that written values come from the
 * published copies. The last ones check a full round trip, the fingerprint behind the
 * preset-modified flag, and the value tables. Each case builds a fresh PluginProcessor, reaches
 * internals through probe, and compares only the expectations it sets.
 */
#include "state/AttributeReading.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace
{
// Wraps the attribute text in a single self-closing element; the jassert flags malformed test
// input in debug builds.
std::unique_ptr<juce::XmlElement> element (const juce::String& attributes)
{
    auto e = juce::parseXML ("<S " + attributes + "/>");
    jassert (e != nullptr);
    return e;
}

// What one read of a settings element leaves in the processor; -99 / unset fields are not checked.
struct ExpectedSettings
{
    // Cases fill this struct positionally in the table below, so reordering or inserting fields
    // shifts every case. -99 skips an int check, while the last four fields use -1 to skip, 0 for
    // false and 1 for true.
    int modOctave = -99, inputNote = -99, launchNote = -99, interaction = -99, velSource = -99;
    int visible = -99, focus = -99;
    int inputPower = -1, launchPower = -1, cascade = -1, velPower = -1;
};

void check (PluginProcessor& p, const ExpectedSettings& x)
{
    const auto& s = p.getSettings();
    // The modifier octave is compared both in the engine's input state and in its published copy,
    // so a read must update both.
    if (x.modOctave != -99)
    {
        EXPECT_EQ (probe (p).input().modifierOctave, x.modOctave);
        EXPECT_EQ (p.published().modOctave.load(), x.modOctave);
    }
    if (x.inputNote != -99) { EXPECT_EQ (s.inputQuantNote.load(), x.inputNote); }
    if (x.launchNote != -99) { EXPECT_EQ (s.launchQuantNote.load(), x.launchNote); }
    if (x.interaction != -99) { EXPECT_EQ ((int) s.keyboardInteraction.load(), x.interaction); }
    if (x.velSource != -99) { EXPECT_EQ ((int) s.velModSource.load(), x.velSource); }
    if (x.visible != -99) { EXPECT_EQ (p.getVisibleLayers(), x.visible); }
    // Focus is compared both as the processor reports it and as savedFocus, which must agree after
    // a read.
    if (x.focus != -99)
    {
        EXPECT_EQ (p.getFocusedLayer(), x.focus);
        EXPECT_EQ (probe (p).input().savedFocus, x.focus);
    }
    if (x.inputPower >= 0) { EXPECT_EQ (s.inputQuantPower.load(), x.inputPower == 1); }
    if (x.launchPower >= 0) { EXPECT_EQ (s.launchQuantPower.load(), x.launchPower == 1); }
    if (x.cascade >= 0) { EXPECT_EQ (s.cascadeEnabled.load(), x.cascade == 1); }
    if (x.velPower >= 0) { EXPECT_EQ (s.velControlPower.load(), x.velPower == 1); }
}
} // namespace

TEST (MusicalSettings, AttributeNumbersReadLikeAtoiAndRefuseNonFiniteValues)
{
    using namespace vexillo::attributes;
    // Leading whitespace and a sign are skipped and reading stops at the first non-digit; text
    // with no digits gives 0.
    EXPECT_EQ (parseLeadingInt ("  -12abc"), -12);
    EXPECT_EQ (parseLeadingInt ("+7"), 7);
    EXPECT_EQ (parseLeadingInt ("abc"), 0);
    EXPECT_EQ (parseLeadingInt (""), 0);
    EXPECT_EQ (parseLeadingInt ("\t\n 42"), 42);
    // Values too large for an int saturate at its limits instead of wrapping.
    EXPECT_EQ (parseLeadingInt ("99999999999999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ (parseLeadingInt ("-99999999999999999999"), std::numeric_limits<int>::min());

    // NaN, infinities, overflowing exponents and non-numbers all read as 0.0.
    for (const char* text : { "nan", "NaN", "inf", "-inf", "1e400", "-1e400", "abc" })
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (parseFiniteDouble (text), 0.0);
    }
    EXPECT_DOUBLE_EQ (parseFiniteDouble ("12.5"), 12.5);
    EXPECT_DOUBLE_EQ (parseFiniteDouble ("-3"), -3.0);
}

TEST (MusicalSettings, CutOffDocumentsAreRefusedThoughJuceReadsSome)
{
    // JUCE's parser takes a document cut inside its root tag ("<Keys a=") or inside a closing tag for a
    // whole one; a state chunk or file cut short must not load as an emptier set-up.
    const juce::String full = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<Keys a=\"1\"><Key key=\"1\" b=\"x\"/><Key key=\"2\"><E n=\"3\"/></Key></Keys>";
    // Counts the cut prefixes JUCE still accepts, while parseCompleteDocument must refuse every
    // proper prefix.
    int readByJuce = 0;
    for (int length = 1; length < full.length(); ++length)
    {
        const auto cut = full.substring (0, length);
        SCOPED_TRACE (cut.toStdString());
        if (juce::parseXML (cut) != nullptr)
            ++readByJuce;
        EXPECT_EQ (vexillo::attributes::parseCompleteDocument (cut), nullptr);
    }
    EXPECT_GT (readByJuce, 0) << "the parser now refuses cut documents by itself: the end check can go";

    // Trailing whitespace after the root element still counts as a complete document.
    EXPECT_NE (vexillo::attributes::parseCompleteDocument (full + "\r\n \t\n"), nullptr);
}

TEST (MusicalSettings, ReadingAppliesDefaultsClampsAndLegacyRules)
{
    // Holds one attribute string and the settings a single read of it must leave.
    struct Case
    {
        const char* attributes;
        ExpectedSettings expected;
    };

    // The empty row gives the absent values: octave 48, both grid notes 4, interaction 2, velocity
    // source 1, one visible layer, focus 0, and every power on. An out-of-range grid note becomes
    // 4 with its power off unless the power is given; 9 clamps to 5. Velocity source 0 becomes 1
    // with velControlPower off unless given. cascadeEnabled alone sets interaction to 1 or 2. An
    // explicit interaction is clamped to 0..2 and decides cascade itself. Octaves clamp to 0..116,
    // and focus clamps into the visible layers.
    const Case cases[] = {
        // No attributes: the absent values, where both powers follow grid notes that are not -1.
        { "", { 48, 4, 4, 2, 1, 1, 0, 1, 1, 1, 1 } },
        { "inputQuantNote='-1'", { -99, 4, -99, -99, -99, -99, -99, 0, 1 } },
        { "inputQuantNote='-1' inputQuantPower='1'", { -99, 4, -99, -99, -99, -99, -99, 1 } },
        { "launchQuantNote='-1'", { -99, -99, 4, -99, -99, -99, -99, -99, 0 } },
        { "inputQuantNote='-7'", { -99, 4, -99, -99, -99, -99, -99, 0 } },
        { "inputQuantNote='9'", { -99, 5, -99, -99, -99, -99, -99, 1 } },
        { "velModSource='0'", { -99, -99, -99, -99, 1, -99, -99, -99, -99, -99, 0 } },
        { "velModSource='0' velControlPower='yes'", { -99, -99, -99, -99, 1, -99, -99, -99, -99, -99, 1 } },
        { "cascadeEnabled='0'", { -99, -99, -99, 1, -99, -99, -99, -99, -99, 0 } },
        { "cascadeEnabled='1'", { -99, -99, -99, 2, -99, -99, -99, -99, -99, 1 } },
        { "keyboardInteraction='7' cascadeEnabled='0'", { -99, -99, -99, 2, -99, -99, -99, -99, -99, 1 } },
        { "keyboardInteraction='-3'", { -99, -99, -99, 0, -99, -99, -99, -99, -99, 0 } },
        { "keyboardInteraction='1'", { -99, -99, -99, 1, -99, -99, -99, -99, -99, 0 } },
        { "modOctaveBase='200'", { 116 } },
        { "modOctaveBase='-5'", { 0 } },
        { "modOctaveBase='abc'", { 0 } },
        { "modOctaveBase='  60xyz'", { 60 } },
        { "visibleLayers='2' focusedLayer='5'", { -99, -99, -99, -99, -99, 2, 1 } },
        { "visibleLayers='0' focusedLayer='2'", { -99, -99, -99, -99, -99, 1, 0 } },
        { "visibleLayers='3' focusedLayer='-1'", { -99, -99, -99, -99, -99, 3, 0 } },
        { "visibleLayers='3' focusedLayer='2'", { -99, -99, -99, -99, -99, 3, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        PluginProcessor p;
        // Seeds a layer count and focus that are not the defaults, so every checked value must
        // come from the read itself.
        p.setVisibleLayerCount (3);
        probe (p).placeFocus (2, -1);
        probe (p).readSettings (*element (c.attributes));
        check (p, c.expected);
    }
}

TEST (MusicalSettings, EmptyElementGivesAbsentValuesUnlikeConstruction)
{
    PluginProcessor p;
    // After construction both quant powers are off, whereas the empty element below turns them on.
    EXPECT_FALSE (p.getSettings().inputQuantPower.load());
    EXPECT_FALSE (p.getSettings().launchQuantPower.load());

    // Moves each of these settings away from its absent value, so the read must reset each one and
    // not just leave it alone.
    p.setTranspose (false, 9);
    p.setLoopEnabled (true);
    p.setLoopLengthIdx (3);
    probe (p).settingsToPlace().layerDry[1] = true;
    probe (p).settingsToPlace().layerKeysnap[2] = false;
    probe (p).settingsToPlace().stepChordAware = false;
    p.setTriggerMode ((int) TriggerMode::gate);
    probe (p).readSettings (*element (""));

    const auto& s = p.getSettings();
    EXPECT_EQ (s.transpose1.load(), 0);
    EXPECT_EQ (s.invert2Dir.load(), 1);
    EXPECT_EQ (s.speed1Idx.load(), 4);
    EXPECT_EQ (s.inputQuantAmount.load(), 100);
    EXPECT_FALSE (s.loopEnabled.load());
    EXPECT_EQ (s.loopLengthIdx.load(), -1);
    EXPECT_EQ ((int) s.triggerMode.load(), 1);
    EXPECT_EQ (s.velControlAmount.load(), 50);
    EXPECT_TRUE (s.inputQuantPower.load());
    EXPECT_TRUE (s.launchQuantPower.load());
    EXPECT_TRUE (s.stepChordAware.load());
    for (int layer = 0; layer < numLayers; ++layer)
    {
        EXPECT_FALSE (s.layerDry[(size_t) layer].load());
        EXPECT_TRUE (s.layerKeysnap[(size_t) layer].load());
    }
}

TEST (MusicalSettings, BooleansReadByFirstCharacter)
{
    // Only the first non-space character counts: 1, y, Y and T give true; anything else, including
    // "2" and empty text, gives false.
    const std::pair<const char*, bool> cases[] = {
        { "1", true }, { "y", true }, { "Yes", true }, { "T", true }, { " true", true },
        { "0", false }, { "no", false }, { "n", false }, { "", false }, { "false", false }, { "2", false },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        PluginProcessor p;
        probe (p).readSettings (*element (juce::String ("monoMode='") + text + "'"));
        EXPECT_EQ (p.getSettings().monoMode.load(), expected);
    }
}

TEST (MusicalSettings, KeysnapAttributesSwapOrderAndDropScaleOfFullRange)
{
    struct Case
    {
        const char* attributes;
        int low, high, mask;
    };
    // Traced: start 110 with end 30 is swapped and the high end clamped to 107, giving 30..107.
    // The scale string is read left to right from bit 0, so '1010' sets bits 0 and 2 (0b101). Only
    // its first twelve characters count, and any non-'1' clears its bit. Non-numbers read as 0 and
    // clamp to 24. A scale of all twelve notes, or any scale over the full 24..107 range, is
    // stored as mask 0.
    const Case cases[] = {
        { "keySnapStart='110' keySnapEnd='30'", 30, 107, 0 },
        { "keySnapStart='48' keySnapEnd='72' keySnapScale='1010'", 48, 72, 0b101 },
        { "keySnapScale='111111111111'", 24, 107, 0 },
        { "keySnapStart='0' keySnapEnd='200' keySnapScale='111'", 24, 107, 0 },
        { "keySnapStart='40' keySnapScale='1x1111111111111'", 40, 107, 0b111111111101 },
        { "keySnapStart='abc' keySnapEnd='60' keySnapScale='01'", 24, 60, 0b10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        PluginProcessor p;
        // Learning starts on and refitting off, so the read must end learning and schedule a
        // refit.
        probe (p).placeLearningKey (30);
        probe (p).placeScaleRefitPending (false);
        probe (p).readKeysnapSettings (*element (c.attributes));

        EXPECT_EQ (probe (p).keysnap().rangeLow, c.low);
        EXPECT_EQ (probe (p).keysnap().rangeHigh, c.high);
        EXPECT_EQ (p.published().keysnapLow.load(), c.low);
        EXPECT_EQ (p.published().keysnapHigh.load(), c.high);
        EXPECT_EQ (p.published().scaleMask.load(), c.mask);
        EXPECT_EQ (probe (p).keysnap().publishedMask, c.mask)
            << "the editor's lock-free snap reads the restored scale before the next block";
        for (int n = 0; n < 12; ++n)
            EXPECT_EQ (((probe (p).keysnap().scaleMask >> n) & 1) != 0, ((c.mask >> n) & 1) != 0) << n;
        EXPECT_FALSE (probe (p).keysnap().learning);
        EXPECT_TRUE (probe (p).keysnap().refitPending);
    }
}

TEST (MusicalSettings, WriterOrderIsTheFileOrder)
{
    PluginProcessor p;
    juce::XmlElement e ("S");
    probe (p).writeSettings (e);

    const char* expected[] = {
        "modOctaveBase", "transpose1", "transpose2", "speed1Idx", "speed2Idx", "repeat1Rate", "repeat2Rate",
        "invert1Dir", "invert2Dir", "stepChordAware", "inputQuantNote", "inputQuantFeel", "inputQuantAmount",
        "launchQuantNote", "launchQuantFeel", "inputQuantPower", "launchQuantPower", "loopEnabled",
        "loopLengthIdx", "keyboardInteraction", "cascadeEnabled", "triggerMode", "liveResample", "velModSource",
        "velControlPower", "velControlAmount", "monoMode", "legato", "focusedLayer", "visibleLayers",
        "layerDry0", "layerDry1", "layerDry2", "layerKeysnap0", "layerKeysnap1", "layerKeysnap2",
        "keySnapStart", "keySnapEnd", "keySnapScale",
    };

    // The count must match exactly, so a new attribute has to be added to this list too.
    ASSERT_EQ (e.getNumAttributes(), (int) std::size (expected));
    for (int i = 0; i < e.getNumAttributes(); ++i)
        EXPECT_EQ (e.getAttributeName (i), juce::String (expected[i])) << i;

    // Booleans are written as "1"/"0" and the scale as twelve bit characters, here all zero.
    EXPECT_EQ (e.getStringAttribute ("stepChordAware"), "1");
    EXPECT_EQ (e.getStringAttribute ("inputQuantPower"), "0");
    EXPECT_EQ (e.getStringAttribute ("keySnapScale"), "000000000000");
}

TEST (MusicalSettings, WrittenValuesComeFromPublishedCopies)
{
    PluginProcessor p;
    // Published values are set apart from the engine's own copies so the output shows which ones
    // the writer reads.
    probe (p).publication().modOctave = 60;
    probe (p).placeModifierOctave (36); // the engine's own copy is not read without the lock
    probe (p).publication().keysnapLow = 40;
    probe (p).publication().keysnapHigh = 80;
    probe (p).publication().scaleMask = 0b100000000101;
    probe (p).placeFocus (2, 1); // apart, as a state load may leave them

    juce::XmlElement e ("S");
    probe (p).writeSettings (e);
    EXPECT_EQ (e.getStringAttribute ("modOctaveBase"), "60");
    EXPECT_EQ (e.getStringAttribute ("keySnapStart"), "40");
    EXPECT_EQ (e.getStringAttribute ("keySnapEnd"), "80");
    // Mask 0b100000000101 is written bit 0 first, giving "101000000001".
    EXPECT_EQ (e.getStringAttribute ("keySnapScale"), "101000000001");
    EXPECT_EQ (e.getStringAttribute ("focusedLayer"), "1");
}

TEST (MusicalSettings, WriteThenReadRestoresEverySetting)
{
    // Every setting is moved off its default so that none can pass the round trip by default
    // alone.
    PluginProcessor a;
    auto& s = probe (a).settingsToPlace();
    s.transpose1 = -12; s.transpose2 = 7; s.speed1Idx = 0; s.speed2Idx = 6; s.repeat1Rate = 5; s.repeat2Rate = 0;
    s.invert1Dir = 1; s.invert2Dir = 0; s.stepChordAware = false; s.inputQuantNote = 2; s.inputQuantFeel = 2;
    s.inputQuantAmount = -40; s.launchQuantNote = 0; s.launchQuantFeel = 1; s.inputQuantPower = true;
    s.loopEnabled = true; s.loopLengthIdx = 7; s.keyboardInteraction = LayerMode::oneLayer; s.cascadeEnabled = false;
    s.triggerMode = TriggerMode::latch; s.liveResample = true; s.velModSource = DynamicsSource::polyPressure; s.velControlPower = false;
    s.velControlAmount = 77; s.monoMode = true; s.legato = true; s.layerDry[2] = true; s.layerKeysnap[0] = false;
    probe (a).publication().modOctave = 72;
    a.setVisibleLayerCount (3);
    probe (a).placeFocus (-1, 2);

    juce::XmlElement e ("S");
    probe (a).writeSettings (e);

    PluginProcessor b;
    probe (b).readSettings (e);
    juce::XmlElement again ("S");
    probe (b).writeSettings (again);
    // Passing false makes attribute order count, so a second write must match the first exactly.
    EXPECT_TRUE (e.isEquivalentTo (&again, false)) << e.toString() << "\n" << again.toString();
    EXPECT_EQ (probe (b).input().modifierOctave, 72);
    EXPECT_EQ (b.getFocusedLayer(), 2);
}

TEST (MusicalSettings, FingerprintIgnoresFocusAndSeesEverythingElse)
{
    PluginProcessor p;
    p.setVisibleLayerCount (3);
    p.markPresetSaved();
    EXPECT_FALSE (p.isPresetModified());

    const auto before = probe (p).settingsFingerprint();
    // The fingerprint is a single line with no XML header.
    EXPECT_FALSE (before.containsChar ('\n'));
    EXPECT_FALSE (before.startsWith ("<?xml"));

    // Changing only the focus must leave both the fingerprint and the modified flag unchanged.
    probe (p).placeFocus (2);
    EXPECT_EQ (probe (p).settingsFingerprint(), before);
    EXPECT_FALSE (p.isPresetModified());

    struct Change
    {
        const char* what;
        std::function<void (PluginProcessor&)> apply;
    };
    const Change changes[] = {
        { "visible layers", [] (PluginProcessor& q) { q.setVisibleLayerCount (2); } },
        { "stored-only option", [] (PluginProcessor& q) { q.setRepeatRate (true, 4); } },
        { "key-snap range", [] (PluginProcessor& q) { probe (q).publication().keysnapLow = 30; } },
        { "scale", [] (PluginProcessor& q) { probe (q).publication().scaleMask = 1; } },
        { "interaction", [] (PluginProcessor& q) { probe (q).settingsToPlace().keyboardInteraction = LayerMode::mix; } },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        // Each change starts from a fresh processor set up like p, so exactly one setting differs
        // from the baseline.
        PluginProcessor q;
        q.setVisibleLayerCount (3);
        q.markPresetSaved();
        c.apply (q);
        EXPECT_NE (probe (q).settingsFingerprint(), before);
        EXPECT_TRUE (q.isPresetModified());
    }

    // Changed clips alone mark the preset modified, and saving clears the flag again.
    probe (p).placeClipsChanged (true);
    EXPECT_TRUE (p.isPresetModified());
    p.markPresetSaved();
    EXPECT_FALSE (p.isPresetModified());
}

TEST (MusicalSettings, ValueTables)
{
    // Pins sample entries of the lookup tables that the settings indices select from.
    EXPECT_EQ (NoteLengthTable[0], 4.0);
    EXPECT_EQ (NoteLengthTable[5], 0.125);
    EXPECT_EQ (FeelFactorTable[2], 2.0 / 3.0);
    EXPECT_STREQ (LoopLengthTable[3].label, "1 Bar");
    EXPECT_TRUE (LoopLengthTable[7].inBars);
    EXPECT_EQ (LoopLengthTable[7].amount, 8.0);
}
