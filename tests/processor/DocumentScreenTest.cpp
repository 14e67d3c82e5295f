/*
 * Exercises the screening that decides whether XML text may reach the parser. isSafeToParse bounds
 * nesting depth, distinct tag and attribute names and node count, and refuses entity, reference
 * and markup forms the parser would read differently. parseCompleteDocument returns null for
 * anything refused, including bytes that are not UTF-8. The remaining tests push deeply nested
 * documents through setStateInformation, loadPresetFile and WindowSettings::load on a thread with
 * a 256 KB stack, and check that state, settings and playback are left as they were.
 */
#include "state/AttributeReading.h"
#include "support/EngineProbe.h"
#include "plugin/PluginProcessor.h"
#include "support/EngineHarness.h"
#include "support/TempDocuments.h"
#include "support/HostState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>

namespace attr = vexillo::attributes;

namespace
{
// Opens the tag levels times, appends inner and closes the same count, so nested ("a", 2, "x")
// gives "<a><a>x</a></a>"; the reserve allows tag.size() * 2 + 5 characters per level, 7 for "a":
// two brackets for the opening tag and three for the closing one.
std::string nested (const std::string& tag, int levels, const std::string& inner = {})
{
    std::string text;
    text.reserve ((size_t) levels * (tag.size() * 2 + 5) + inner.size());
    for (int i = 0; i < levels; ++i)
        text += "<" + tag + ">";
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += "</" + tag + ">";
    return text;
}

// Lays out a state chunk as a four-byte magic, the text's length as a 32-bit integer written by
// MemoryOutputStream, the text bytes and a terminating zero byte.
juce::MemoryBlock frameText (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

using vexillo::test::stateOf;

// Runs work on a thread with the small stack some hosts restore state on.
void runOnSmallStack (std::function<void()> work)
{
    struct SmallStackThread : juce::Thread
    {
        // The second argument to juce::Thread is its stack size, here 256 KB, and run executes the
        // work on that stack.
        explicit SmallStackThread (std::function<void()> w) : juce::Thread ("small stack", 256 * 1024), work (std::move (w)) {}
        void run() override { work(); }
        std::function<void()> work;
    } thread (std::move (work));

    // Both asserts return from this helper on failure; the 60-second wait leaves room for handling
    // texts with 200000 levels.
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (60000));
}

KeySequence briefNote (int note)
{
    // A one-note clip, a press at velocity 100 and its release; updateNoteStats refreshes the
    // counts derived from the events, since they are set directly.
    KeySequence s;
    s.events = { { note, 100, 1, true, 0.0, false }, { note, 0, 1, false, 100.0, false } };
    s.updateNoteStats();
    return s;
}
} // namespace

// Each case is screened with the default limits, and every text accepted must also parse; the
// cases after the root show that nothing past the root element is examined.
TEST (DocumentScreen, RefusesWhatTheParserWouldReadDifferentlyOrTooDeep)
{
    // atBound has exactly maxNestingDepth levels of <a> and beyond one more, so together they pin
    // the depth bound from both sides.
    const std::string atBound = nested ("a", attr::maxNestingDepth);
    const std::string beyond = nested ("a", attr::maxNestingDepth + 1);

    struct Case
    {
        const char* what;
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        { "as our writers print", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<S v=\"1\"><Keys><Key key=\"1\"><E n=\"2\"/></Key></Keys></S>", true },
        { "nesting at the bound", atBound, true },
        { "nesting one beyond", beyond, false },
        { "self-closing elements do not nest", "<r>" + std::string (100000, ' ') + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "<a b='1'/>"; return s; }() + "</r>", true },
        { "quoted '/>' and '>' are values", "<r>" + [] { std::string s; for (int i = 0; i < 200; ++i) s += "<a b=\"/>\" c='>'>"; return s; }(), false },
        { "predefined entities and references", "<r a=\"&lt;&GT;&amp;&quot;&apos;&#60;&#x3c;\">x &amp; y &#10;</r>", true },
        { "named entity the reader would jump over markup for", "<r>&x<a b=\";" + nested ("c", 300) + "\"/></r>", false },
        { "reference too long", "<r>&#1234567890123;</r>", false },
        { "reference without semicolon", "<r a=\"&#60\"/>", false },
        { "closed levels do not add up", [] { std::string s = "<r>"; for (int i = 0; i < 1000; ++i) s += "<a><b/></a>"; return s + "</r>"; }(), true },
        { "comment inside a tag", "<r <!-- note --> a=\"1\"/>", true },
        { "comments and CDATA hide markup", "<r><!--" + nested ("a", 300) + "--><![CDATA[" + std::string (300, '<') + "]]></r>", true },
        { "attribute without quotes", "<r a=1/>", false },
        { "stray character in a tag", "<r a=\"1\" \"/>", false },
        { "processing instruction inside", "<r><?pi?></r>", false },
        { "document type", "<!DOCTYPE r><r/>", false },
        { "processing instruction after the root", "<r/><?pi?>", false },
        { "text after the root is not read", "<r/>" + std::string (300, '<') + ">", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (attr::isSafeToParse (c.text.c_str()), c.safe);
        if (c.safe)
        {
            EXPECT_NE (attr::parseCompleteDocument (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())), nullptr);
        }
    }

    // The second argument is the depth limit: raising it by one admits beyond, and lowering it by
    // one refuses atBound.
    EXPECT_TRUE (attr::isSafeToParse (beyond.c_str(), attr::maxNestingDepth + 1));
    EXPECT_FALSE (attr::isSafeToParse (atBound.c_str(), attr::maxNestingDepth - 1));
}

// Each deep chunk is refused whole: the state read back equals the state before, no panic is
// pending, and the clip placed beforehand still plays.
TEST (DocumentScreen, DeepStateChunksChangeNothingAndTheInstancePlaysOn)
{
    const std::string keysHead = "<VexilloState version=\"5\" transpose1=\"3\"><Keys><Key key=\"60\" bpm=\"120.0\">";
    const std::string keysTail = "</Key></Keys></VexilloState>";
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        { "200000 levels inside a key", keysHead + nested ("E", 200000) + keysTail },
        { "200000 levels under a wrong root", nested ("Nope", 200000) },
        { "20000 levels inside a key", keysHead + nested ("E", 20000) + keysTail },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vexillo::test::EngineHarness h;
        auto& p = h.processor();
        probe (p).placeClip (0, 62, briefNote (70));
        const auto before = stateOf (p);
        const auto block = frameText (c.text);

        // setStateInformation runs on the small stack some hosts restore state on, so the refusal
        // is shown to hold there.
        runOnSmallStack ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); });

        EXPECT_EQ (stateOf (p), before);
        EXPECT_FALSE (probe (p).pending().panic);

        // Pressing key 62 ten samples ahead of the harness position and running 50 ms must give
        // exactly one note-on, the clip's 70.
        h.noteOn (h.position() + 10, 62);
        h.runMs (50);
        ASSERT_EQ (h.noteOns().size(), 1u);
        EXPECT_EQ (h.noteOns()[0].message.getNoteNumber(), 70);
    }
}

TEST (DocumentScreen, DocumentAtTheBoundParsesOnASmallStack)
{
    // The root plus maxNestingDepth - 1 levels of <x> makes exactly maxNestingDepth levels, the
    // deepest allowed, and it must still parse within 256 KB of stack.
    const auto text = "<VexilloState version=\"5\">" + nested ("x", attr::maxNestingDepth - 1) + "</VexilloState>";
    bool parsed = false;
    runOnSmallStack ([&] { parsed = attr::parseCompleteDocument (juce::String (text)) != nullptr; });
    EXPECT_TRUE (parsed);
}

TEST (DocumentScreen, DeepPresetAndSettingsFilesAreRefused)
{
    vexillo::test::TempDocuments docs;
    PluginProcessor p;
    probe (p).placeClip (0, 62, briefNote (70));
    const auto before = stateOf (p);

    const auto preset = docs.writePreset ("Deep.sketch", "<VexilloSketch version=\"3\"><Keys><Key key=\"1\">"
                                                             + nested ("E", 200000) + "</Key></Keys></VexilloSketch>");
    bool loaded = true;
    runOnSmallStack ([&] { loaded = p.loadPresetFile (preset); });
    EXPECT_FALSE (loaded);
    EXPECT_EQ (stateOf (p), before);

    WindowSettings settings;
    settings.file = docs.vendorFolder().getChildFile ("settings.xml");
    settings.file.replaceWithText ("<VexilloSettings width=\"1000\">" + nested ("w", 200000) + "</VexilloSettings>");
    // The width is set to a value the file does not hold, so its staying 321 after load shows the
    // file was refused rather than read.
    settings.width = 321;
    runOnSmallStack ([&] { settings.load(); });
    EXPECT_EQ (settings.width, 321);
}

namespace
{
// A root holding count elements, each with its own tag name (tags) or each an attribute of its own name
// on one child (attributes), names numbered from first.
std::string manyNames (int count, bool tags, int first = 0)
{
    // With tags the text is "<r><t0/><t1/>...</r>", and with attributes "<r><a n0='1' n1='1'
    // .../></r>"; manyNames (2, true) gives "<r><t0/><t1/></r>".
    std::string text = "<r>";
    text += tags ? "" : "<a";
    for (int i = first; i < first + count; ++i)
        text += tags ? "<t" + std::to_string (i) + "/>" : " n" + std::to_string (i) + "='1'";
    text += tags ? "" : "/>";
    return text + "</r>";
}
} // namespace

TEST (DocumentScreen, DistinctNamesAreBoundedWhateverTheirKind)
{
    // The root "r" (and the element "a" that carries the attributes) take a name of their own.
    const int tagsAtBound = attr::maxDistinctNames - 1;
    const int attributesAtBound = attr::maxDistinctNames - 2;
    // Tags repeat i % 100 and attributes i % 50, so however many elements there are, at most 100
    // tag names and 50 attribute names appear besides r.
    std::string repeated = "<r>";
    for (int i = 0; i < 4 * attr::maxDistinctNames; ++i)
        repeated += "<t" + std::to_string (i % 100) + " n" + std::to_string (i % 50) + "='1'></t" + std::to_string (i % 100) + ">";
    repeated += "</r>";
    // Half the bound goes to attributes of r and half to child tag names, plus r itself, so
    // neither kind alone nears the bound but together they pass it.
    std::string mixed = "<r";
    for (int i = 0; i < attr::maxDistinctNames / 2; ++i)
        mixed += " a" + std::to_string (i) + "='1'";
    mixed += ">";
    for (int i = 0; i < attr::maxDistinctNames / 2; ++i)
        mixed += "<t" + std::to_string (i) + "/>";
    mixed += "</r>";

    struct Case
    {
        const char* what;
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        { "tag names at the bound", manyNames (tagsAtBound, true), true },
        { "one tag name beyond", manyNames (tagsAtBound + 1, true), false },
        { "attribute names at the bound", manyNames (attributesAtBound, false), true },
        { "one attribute name beyond", manyNames (attributesAtBound + 1, false), false },
        { "tag and attribute names count together", mixed, false },
        { "names used again count once, closing tags not at all", repeated, true },
        { "names differing in case are different names", "<r>" + [] { std::string s; for (int i = 0; i < attr::maxDistinctNames; ++i) s += "<t" + std::string (i % 2 == 0 ? "a" : "A") + std::to_string (i / 2) + "/>"; return s; }() + "</r>", false },
        { "names after the root are not read", "<r/>" + manyNames (attr::maxDistinctNames + 10, true), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (attr::isSafeToParse (c.text.c_str()), c.safe);
        // parseCompleteDocument must return a document exactly when screening accepts, so a
        // refusal reaches callers as null.
        EXPECT_EQ (attr::parseCompleteDocument (juce::String (c.text)) != nullptr, c.safe);
    }
}

// The third argument to isSafeToParse is the node limit, and each text passes at its exact count
// and fails one below it. For "text runs" the nodes are r, "x", c, "y & z", c and the CDATA run:
// six. The white-space-only run before the CDATA is not counted.
TEST (DocumentScreen, NodesAreCountedAsTheParserBuildsThem)
{
    // Elements, attributes and text runs that are not only white space, each one node; comments, white
    // space between tags, closing tags and what follows the root are not.
    struct Case
    {
        const char* what;
        std::string text;
        size_t nodes;
    };
    const Case cases[] = {
        { "one element", "<r/>", 1 },
        { "attributes", "<r a='1' b=\"2\"><c d='3'/></r>", 5 },
        { "text runs", "<r>x<c/>y &amp; z<c/> \n <![CDATA[<w>]]></r>", 6 },
        { "white space and comments", "<r>\n  <!-- x --> <c/>\n</r>", 2 },
        { "after the root", "<r/><a/><b c='1'/>", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (attr::isSafeToParse (c.text.c_str(), attr::maxNestingDepth, c.nodes));
        EXPECT_FALSE (attr::isSafeToParse (c.text.c_str(), attr::maxNestingDepth, c.nodes - 1));
    }
}

TEST (DocumentScreen, TextThatIsNotUtf8IsRefusedBeforeTheParser)
{
    // A juce::String keeps whatever bytes it is made from; JUCE's parser steps over a lead byte's count of
    // continuation bytes without looking, past the end of the text.
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        { "a four-byte lead byte before the last '>'", "<r a='1'>\xf0>" },
        { "a byte no character starts with", "<r>\xff></r>" },
        { "a lead byte at the end of an attribute", "<r a='\xe2'/>" },
        { "a lead byte in a tag name", "<r\xf4/>" },
        { "a continuation byte alone", "<r>\x80</r>" },
        { "a character cut short", "<r>\xe2\x82</r>" },
        { "an invalid byte before the root", "\xfe<r/>" },
    };
    const auto refuses = [] (const std::string& bytes)
    {
        // Built from a character pointer range, the string copies the bytes as they are, so
        // invalid sequences reach parseCompleteDocument unchanged.
        const juce::String text (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
        // Had the string dropped or replaced a byte the case would check nothing, so the assertion
        // ends the case before the parse.
        ASSERT_EQ (std::strlen (text.toRawUTF8()), bytes.size()) << "the string keeps the bytes";
        EXPECT_EQ (attr::parseCompleteDocument (text), nullptr);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        refuses (c.bytes);
    }

    // A lead byte just before the end, in text and in a quoted value, at every alignment of the string's
    // storage: somewhere the parser's step over it lands past the terminator.
    for (const char* lead : { "\xf0", "\xff", "\xe2", "\xc3" })
        for (int pad = 0; pad < 8; ++pad)
        {
            SCOPED_TRACE (std::to_string ((unsigned char) *lead) + " after " + std::to_string (pad));
            refuses ("<r>" + std::string ((size_t) pad, 'x') + lead + ">");
            refuses ("<r a='" + std::string ((size_t) pad, 'x') + lead + "'>");
        }
    // Valid multi-byte characters must still parse, a three-byte one in the attribute value and a
    // four-byte one in the text; this shows the refusals rest on malformed sequences, not on bytes
    // above 127.
    EXPECT_NE (attr::parseCompleteDocument (juce::String::fromUTF8 ("<r a='\xe2\x82\xac'>\xf0\x9f\x8e\xb9</r>")), nullptr);
}
