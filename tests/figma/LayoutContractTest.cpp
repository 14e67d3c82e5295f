// The embedded design against what the window code asks of it: tools/design/layout-contract.json lists
// the element names the code looks up, the names the shipped layout must not hold (their wiring would
// come alive), the pictures the code loads itself with their frame counts, and the keyboard geometry.

#include "figma/EmbeddedResources.h"
#include "support/LayoutContract.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace
{
// Parses the embedded resource as UTF-8 JSON of its stated size; a missing resource gives a void
// var, which the isObject checks then reject.
juce::var parseEmbeddedJson (const char* fileName)
{
    const auto r = findEmbeddedResourceByFileName (fileName);
    if (r.data == nullptr)
        return {};
    return juce::JSON::parse (juce::String::fromUTF8 (r.data, r.size));
}

using vexillo::test::layoutContractJson;

const juce::var& layout()
{
    // Parsed once on first use and shared by every caller.
    static const juce::var l = parseEmbeddedJson ("figma-elements.json");
    return l;
}

// Anything that is not an array, including a missing contract key, gives an empty list, so a loop
// over it checks nothing.
juce::StringArray stringsOf (const juce::var& list)
{
    juce::StringArray out;
    if (auto* a = list.getArray())
        for (const auto& v : *a)
            out.add (v.toString());
    return out;
}

// Every element in the renderer's creation order (depth-first, parent first), with its parent.
struct Placed
{
    // Points into the static parsed layout, which keeps the object alive.
    const juce::DynamicObject* element;
    // nullptr for an element listed directly under "elements".
    const juce::DynamicObject* parent;
};

// Pre-order walk: each object is appended before its "children", so a parent always precedes its
// descendants; array entries that are not objects are skipped.
void collect (const juce::var& list, const juce::DynamicObject* parent, std::vector<Placed>& out)
{
    if (auto* a = list.getArray())
        for (const auto& v : *a)
            if (auto* o = v.getDynamicObject())
            {
                out.push_back ({ o, parent });
                collect (o->getProperty ("children"), o, out);
            }
}

const std::vector<Placed>& allElements()
{
    // Built once; the stored pointers stay valid because layout() holds the parsed objects for the
    // program's lifetime.
    static const std::vector<Placed> all = [] {
        std::vector<Placed> out;
        collect (layout()["elements"], nullptr, out);
        return out;
    }();
    return all;
}

// Returns the first match in creation order, or nullptr.
const juce::DynamicObject* findElement (const juce::String& name)
{
    for (const auto& p : allElements())
        if (p.element->getProperty ("name").toString() == name)
            return p.element;
    return nullptr;
}

// A key element's note: note name, octave digits, then "_" and the layer number counted from 1.
std::optional<std::pair<int, int>> parseKey (const juce::String& name)
{
    // Semitones from C. A short name that prefixes a sharp, such as "c" in "csharp4", leaves a
    // non-digit rest and is rejected, so the order of entries does not decide the match.
    static const std::pair<const char*, int> noteNames[] = { { "csharp", 1 }, { "dsharp", 3 }, { "fsharp", 6 },
                                                             { "gsharp", 8 }, { "asharp", 10 }, { "c", 0 },
                                                             { "d", 2 },      { "e", 4 },       { "f", 5 },
                                                             { "g", 7 },      { "a", 9 },       { "b", 11 } };
    // An index of -1 or 0 means a missing or leading underscore; the layer part must be non-empty
    // and all digits.
    const int underscore = name.lastIndexOfChar ('_');
    if (underscore < 1 || ! name.substring (underscore + 1).containsOnly ("0123456789")
        || name.substring (underscore + 1).isEmpty())
        return std::nullopt;
    const auto stem = name.substring (0, underscore);
    for (const auto& [text, semitone] : noteNames)
    {
        // Example: "csharp4_2" gives stem "csharp4" and rest "4", so the pair is (1 + 48 + 24, 2)
        // = (73, 2); "c0_1" gives (24, 1).
        const auto rest = stem.substring ((int) std::strlen (text));
        if (stem.startsWith (text) && rest.isNotEmpty() && rest.containsOnly ("0123456789"))
            return std::make_pair (semitone + 12 * rest.getIntValue() + 24, name.substring (underscore + 1).getIntValue());
    }
    return std::nullopt;
}

std::unique_ptr<juce::XmlElement> embeddedXml (const juce::String& fileName)
{
    const auto r = findEmbeddedResourceByFileName (fileName);
    // nullptr when the resource is missing; parseXML also gives nullptr for text it cannot parse.
    if (r.data == nullptr)
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (r.data, r.size));
}

// Only direct <svg> children count as frames, so a picture drawn whole yields an empty list.
std::vector<const juce::XmlElement*> nestedFrames (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> frames;
    for (auto* child : root.getChildIterator())
        if (child->hasTagName ("svg"))
            frames.push_back (child);
    return frames;
}

// One nested frame re-wrapped as its own document, the way the renderer cuts filmstrips.
std::unique_ptr<juce::Drawable> frameDrawable (const juce::XmlElement& frame)
{
    // Size, viewBox and fill are copied so the cut-out renders like the frame; width and height
    // fall back to "0".
    juce::XmlElement doc ("svg");
    doc.setAttribute ("xmlns", "http://www.w3.org/2000/svg");
    doc.setAttribute ("width", frame.getStringAttribute ("width", "0"));
    doc.setAttribute ("height", frame.getStringAttribute ("height", "0"));
    if (frame.getStringAttribute ("viewBox").isNotEmpty())
        doc.setAttribute ("viewBox", frame.getStringAttribute ("viewBox"));
    if (frame.getStringAttribute ("fill").isNotEmpty())
        doc.setAttribute ("fill", frame.getStringAttribute ("fill"));
    // Each child is deep-copied because addChildElement takes ownership while the frame still
    // belongs to the parsed document.
    for (auto* child : frame.getChildIterator())
        doc.addChildElement (new juce::XmlElement (*child));
    return juce::Drawable::createFromSVG (doc);
}

// The plain colours painted below an element (fill, then stroke), skipping <defs>; "#rgb", "#rrggbb" and
// "#aarrggbb" only, which is all the design uses.
void collectColours (const juce::XmlElement& e, std::vector<std::pair<juce::String, juce::Colour>>& out)
{
    // Only children are inspected, not e itself; a <defs> child's whole subtree is skipped because
    // the continue also bypasses the recursion.
    for (auto* child : e.getChildIterator())
    {
        if (child->hasTagName ("defs"))
            continue;
        for (const char* attribute : { "fill", "stroke" })
        {
            // Values such as "none" or url(...) references do not start with '#' and are ignored.
            auto text = child->getStringAttribute (attribute).trim();
            if (! text.startsWithChar ('#'))
                continue;
            auto hex = text.substring (1);
            // The short form doubles each digit: "#0af" becomes "00aaff".
            if (hex.length() == 3)
                hex = juce::String::charToString (hex[0]) + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
            if (hex.length() == 6)
                hex = "ff" + hex;
            if (hex.length() == 8)
                out.emplace_back (child->getTagName(), juce::Colour ((juce::uint32) hex.getHexValue64()));
        }
        collectColours (*child, out);
    }
}

// A missing property converts to 0.
float floatOf (const juce::DynamicObject* o, const char* key) { return (float) o->getProperty (key); }
} // namespace

TEST (LayoutContract, LayoutParsesAtTheDesignSize)
{
    // Pins the design size both to the contract and to fixed numbers, so a change on either side
    // fails here.
    ASSERT_TRUE (layout().isObject());
    EXPECT_EQ ((int) layout()["width"], (int) layoutContractJson()["designWidth"]);
    EXPECT_EQ ((int) layout()["height"], (int) layoutContractJson()["designHeight"]);
    EXPECT_EQ ((int) layout()["width"], 1200);
    EXPECT_EQ ((int) layout()["height"], 1049);
}

TEST (LayoutContract, EveryNameTheCodeNeedsIsThereOnceAndNoForbiddenOne)
{
    std::map<juce::String, int> counts;
    // Empty names are counted too, so two unnamed elements also fail the uniqueness check.
    for (const auto& p : allElements())
        ++counts[p.element->getProperty ("name").toString()];

    for (const auto& [name, count] : counts)
        EXPECT_EQ (count, 1) << "a later duplicate would shadow " << name;

    for (const auto& name : stringsOf (layoutContractJson()["requiredElements"]))
        EXPECT_EQ (counts.count (name), 1u) << "missing " << name;

    for (const auto& name : stringsOf (layoutContractJson()["absentElements"]))
        EXPECT_EQ (counts.count (name), 0u) << "the shipped layout must not hold " << name;

    // ASSERT_NE ends the test at the first text input that is missing.
    for (const auto& name : stringsOf (layoutContractJson()["textInputs"]))
    {
        auto* e = findElement (name);
        ASSERT_NE (e, nullptr);
        EXPECT_TRUE (name.endsWith ("_text_input"));
        EXPECT_GT ((float) e->getProperty ("text")["fontSize"], 0.0f) << name;
    }
}

TEST (LayoutContract, ElementsTheWindowPlacesInRootCoordinatesHangOnTheRoot)
{
    // The window moves these in root coordinates, stacks its own views above them (keyboards, monitor) or
    // brings them to the front when shown; nested in another element they would land wrong or stay hidden.
    juce::StringArray names = stringsOf (layoutContractJson()["rootChildren"]);
    // Both lists get the same check: the element exists, and it hangs on the root.
    names.addArray (stringsOf (layoutContractJson()["hiddenAtStartWithChildrenOfRoot"]));
    for (const auto& name : names)
    {
        bool found = false;
        // Every element with the name is visited, so a duplicate must also be top-level.
        for (const auto& p : allElements())
        {
            if (p.element->getProperty ("name").toString() == name)
            {
                found = true;
                EXPECT_EQ (p.parent, nullptr) << name;
            }
        }
        EXPECT_TRUE (found) << name;
    }
}

TEST (LayoutContract, EveryPictureResolvesParsesAndHasItsFrames)
{
    int pictures = 0;
    for (const auto& p : allElements())
    {
        // Elements without "imgFile" are not pictures and are skipped.
        const auto file = p.element->getProperty ("imgFile").toString();
        if (file.isEmpty())
            continue;
        ++pictures;
        const auto name = p.element->getProperty ("name").toString();
        SCOPED_TRACE (name + " / " + file);

        ASSERT_NE (findEmbeddedResourceByFileName (file).data, nullptr);
        ASSERT_TRUE (file.endsWithIgnoreCase (".svg")) << "the design draws vector pictures only";

        auto xml = embeddedXml (file);
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (xml->hasTagName ("svg"));

        // numFrames defaults to 1; a filmstrip needs exactly that many nested <svg> frames, while
        // a single picture may have at most one.
        const int numFrames = p.element->hasProperty ("numFrames") ? (int) p.element->getProperty ("numFrames") : 1;
        const auto frames = nestedFrames (*xml);
        if (numFrames > 1)
        {
            ASSERT_EQ ((int) frames.size(), numFrames);
        }
        else
        {
            ASSERT_LE (frames.size(), 1u);
        }

        // SVG frames are drawn at their own size, so each must match the element it is drawn in.
        const auto w = juce::roundToInt (floatOf (p.element, "width"));
        const auto h = juce::roundToInt (floatOf (p.element, "height"));
        // With no nested frames the document is parsed and sized whole; otherwise each frame is
        // cut out and checked on its own.
        if (frames.empty())
        {
            EXPECT_NE (juce::Drawable::createFromSVG (*xml), nullptr);
            EXPECT_EQ (xml->getIntAttribute ("width"), w);
            EXPECT_EQ (xml->getIntAttribute ("height"), h);
        }
        for (auto* frame : frames)
        {
            EXPECT_NE (frameDrawable (*frame), nullptr);
            EXPECT_EQ (frame->getIntAttribute ("width"), w);
            EXPECT_EQ (frame->getIntAttribute ("height"), h);
        }
    }
    // Guards against passing on an empty or unparsed layout, where the loop would check nothing.
    EXPECT_GT (pictures, 20);
}

TEST (LayoutContract, PicturesTheCodeLoadsHaveTheirFramesAndColours)
{
    const auto layoutContract = layoutContractJson(); // the loop walks an array inside it
    // Each entry gives a file and a frame count, with optional blackIcon, modifierSkin and
    // recolouredColour checks.
    for (const auto& image : *layoutContract["codeImages"].getArray())
    {
        const auto file = image["file"].toString();
        const int frameCount = image["frames"];
        SCOPED_TRACE (file);

        auto xml = embeddedXml (file);
        ASSERT_NE (xml, nullptr);
        const auto frames = nestedFrames (*xml);

        // A count above 1 needs that many nested frames, each renderable when cut out.
        if (frameCount > 1)
        {
            ASSERT_EQ ((int) frames.size(), frameCount);
            for (auto* f : frames)
                EXPECT_NE (frameDrawable (*f), nullptr);
        }
        else
        {
            EXPECT_TRUE (frames.empty()) << "a one-frame picture is drawn whole";
            EXPECT_NE (juce::Drawable::createFromSVG (*xml), nullptr);
        }

        if ((bool) image["blackIcon"])
        {
            // Recolouring replaces exactly opaque black, so nothing else may be painted.
            std::vector<std::pair<juce::String, juce::Colour>> colours;
            collectColours (*xml, colours);
            // At least one colour must be found, or the all-black loop would pass on an empty
            // list.
            ASSERT_FALSE (colours.empty());
            for (const auto& c : colours)
                EXPECT_EQ (c.second, juce::Colour (0xff000000)) << c.first;
        }

        if ((bool) image["modifierSkin"])
        {
            // Each frame: the first rect is the key's colour, the rest one contrasting ink.
            for (auto* f : frames)
            {
                std::vector<std::pair<juce::String, juce::Colour>> colours;
                collectColours (*f, colours);
                ASSERT_GE (colours.size(), 2u);
                EXPECT_EQ (colours.front().first, "rect");
                EXPECT_TRUE (colours.front().second.isOpaque());
                // collectColours walks in document order, so front() is the frame's first painted
                // element; the set collapses repeated inks, which must come to a single colour
                // distinct from the key's.
                std::set<juce::uint32> inks;
                for (size_t i = 1; i < colours.size(); ++i)
                    inks.insert (colours[i].second.getARGB());
                EXPECT_EQ (inks.size(), 1u);
                EXPECT_EQ (inks.count (colours.front().second.getARGB()), 0u);
            }
        }

        if (image.hasProperty ("recolouredColour"))
        {
            // "#rrggbb" loses its '#' and gains "ff", e.g. "#123456" becomes "ff123456", matching
            // the opaque colours collectColours returns; only nested frames are searched.
            const auto wanted = juce::Colour::fromString ("ff" + image["recolouredColour"].toString().substring (1));
            bool seen = false;
            for (auto* f : frames)
            {
                std::vector<std::pair<juce::String, juce::Colour>> colours;
                collectColours (*f, colours);
                for (const auto& c : colours)
                    seen = seen || c.second == wanted;
            }
            EXPECT_TRUE (seen);
        }
    }
}

TEST (LayoutContract, KeyboardsHoldEveryNoteOfTheirLayerAndStackByOnePitch)
{
    // The contract gives the note range, the three board names from layer 0 up, and each board's y
    // keyed by its name.
    const auto keyboards = layoutContractJson()["keyboards"];
    const int lowest = keyboards["lowestNote"], highest = keyboards["highestNote"];
    const auto names = stringsOf (keyboards["elements"]);
    ASSERT_EQ (names.size(), 3);

    for (int layer = 0; layer < 3; ++layer)
    {
        const auto& name = names[layer];
        SCOPED_TRACE (name);
        auto* board = findElement (name);
        ASSERT_NE (board, nullptr);
        // Both sides are truncated to int before comparing.
        EXPECT_EQ ((int) floatOf (board, "y"), (int) keyboards["y"][juce::Identifier (name)]);

        std::set<int> notes;
        // Right edge of the last white key; -1 lets the first white key start at 0.
        float whiteRight = -1.0f;
        auto* keys = board->getProperty ("children").getArray();
        ASSERT_NE (keys, nullptr);
        for (const auto& k : *keys)
        {
            const auto keyName = k["name"].toString();
            const auto parsed = parseKey (keyName);
            ASSERT_TRUE (parsed.has_value()) << keyName;
            // Layer index 0 carries key suffix "_1".
            EXPECT_EQ (parsed->second, layer + 1) << keyName;
            EXPECT_TRUE (notes.insert (parsed->first).second) << "note twice: " << keyName;

            const float x = k["x"], y = k["y"], w = k["width"], h = k["height"];
            EXPECT_GE (x, 0.0f);
            EXPECT_GE (y, 0.0f);
            EXPECT_LE (x + w, floatOf (board, "width"));
            EXPECT_LE (y + h, floatOf (board, "height"));
            // Pitch classes 1, 3, 6, 8 and 10 are the sharps of parseKey's table; the overlap
            // check covers white keys only, in child order.
            const bool black = juce::Array<int> { 1, 3, 6, 8, 10 }.contains (parsed->first % 12);
            if (! black)
            {
                EXPECT_GE (x, whiteRight) << "white keys overlap at " << keyName;
                whiteRight = x + w;
            }
        }
        // Duplicates were already rejected, so a count equal to the range plus matching ends means
        // every note from lowest to highest is present.
        EXPECT_EQ ((int) notes.size(), highest - lowest + 1);
        EXPECT_EQ (*notes.begin(), lowest);
        EXPECT_EQ (*notes.rbegin(), highest);
    }

    // One, two and three visible layers give windows of 477, 763 and 1049 pixels.
    const int pitch = (int) floatOf (findElement ("keyboard_1"), "y") - (int) floatOf (findElement ("keyboard_2"), "y");
    // keyboard_1 is the lowest board, so its larger y minus keyboard_2's is the pitch between
    // layers.
    EXPECT_EQ (pitch, 286);
    EXPECT_EQ ((int) floatOf (findElement ("keyboard_2"), "y") - (int) floatOf (findElement ("keyboard_3"), "y"), pitch);
    const int designHeight = layout()["height"];
    const int expectedHeights[] = { 477, 763, 1049 };
    // Each hidden layer takes one pitch off the design height: 1049 - 2 * 286 = 477 for one layer,
    // and 1049 - 286 = 763 for two.
    for (int visible = 1; visible <= 3; ++visible)
        EXPECT_EQ (designHeight + (visible - 3) * pitch, expectedHeights[visible - 1]);
}

TEST (LayoutContract, FollowersSitUnderTheLowestKeyboardAndTheTrackSpansIt)
{
    auto* board = findElement ("keyboard_1");
    ASSERT_NE (board, nullptr);
    // Followers may start up to one pixel above this bottom edge.
    const float boardBottom = floatOf (board, "y") + floatOf (board, "height");
    const int designHeight = layout()["height"];

    for (const auto& name : stringsOf (layoutContractJson()["followers"]))
    {
        auto* e = findElement (name);
        ASSERT_NE (e, nullptr) << name;
        EXPECT_GE (floatOf (e, "y"), boardBottom - 1.0f) << name;
        EXPECT_LE (floatOf (e, "y") + floatOf (e, "height"), (float) designHeight) << name;
    }

    // The keysnap fill works in layer-0 keyboard coordinates inside the track's bounds.
    auto* track = findElement ("modifers_track");
    // Exact float equality: the track must share the board's x and width.
    EXPECT_EQ (floatOf (track, "x"), floatOf (board, "x"));
    EXPECT_EQ (floatOf (track, "width"), floatOf (board, "width"));
}

TEST (LayoutContract, ThemeHoldsEveryKeyInAReadableForm)
{
    const auto theme = parseEmbeddedJson ("theme.json");
    ASSERT_TRUE (theme.isObject());

    // Accepts "#rrggbb" with six hex digits, or "rgba(...)" with four comma-separated parts, e.g.
    // "rgba(0,0,0,0.5)"; "#rgb" and named colours fail.
    auto isColour = [] (const juce::var& v) {
        const auto s = v.toString();
        if (s.length() == 7 && s.startsWithChar ('#') && s.substring (1).containsOnly ("0123456789abcdefABCDEF"))
            return true;
        if (s.startsWith ("rgba(") && s.endsWithChar (')'))
            return juce::StringArray::fromTokens (s.substring (5, s.length() - 1), ",", "").size() == 4;
        return false;
    };

    const char* menuColours[] = { "bg", "text", "border", "hoverBg", "selectedBg", "selectedText", "hoverText",
                                  "selectedHoverBg", "disabledText", "scrollbarThumb", "scrollbarTrack" };
    for (auto* key : menuColours)
        EXPECT_TRUE (isColour (theme["menu"][key])) << "menu " << key;
    const char* menuNumbers[] = { "scrollbarWidth", "itemHeight", "headerHeight", "separatorHeight", "padding",
                                  "leftPad", "cornerRadius", "shadowMargin", "fontWeight", "fontSize" };
    // Cast to int before comparing, so a fractional value below 1 counts as zero and fails.
    for (auto* key : menuNumbers)
        EXPECT_GT ((int) theme["menu"][key], 0) << "menu " << key;
    EXPECT_EQ (theme["menu"]["fontFamily"].toString(), "DM Sans");
    EXPECT_GT ((int) theme["fonts"]["menuSize"], 0);
    EXPECT_GT ((int) theme["fonts"]["menuHeaderSize"], 0);

    // The renderer's defaults equal the embedded values, so a missing theme changes nothing visible.
    EXPECT_EQ (theme["keyboard"]["recordedNote"].toString(), "#f4b03c");
    // Compared exactly as doubles parsed from the JSON.
    EXPECT_EQ ((double) theme["keyboard"]["inactiveOpacity"], 0.8);
    EXPECT_EQ (theme["dark"].toString(), "#13202b");
    EXPECT_EQ (theme["cursor"]["color"].toString(), "#64c8ff");

    const std::pair<const char*, const char*> editor[] = {
        { "bg", "#0d1620" },       { "border", "#2c3e4a" },       { "gridLine", "#1e2e3a" },
        { "gridLineStrong", "#152330" }, { "laneWhite", "#34444e" }, { "laneBlack", "#2e3e48" },
        { "note", "#f4b03c" },     { "noteBorder", "#0d1620" },   { "noteSelected", "#64c8ff" },
        { "playhead", "#64c8ff" }, { "text", "#d0d0d0" },
    };
    for (const auto& [key, value] : editor)
        EXPECT_EQ (theme["noteEditor"][key].toString(), value) << key;
    EXPECT_EQ ((double) theme["noteEditor"]["bgAlpha"], 0.97);
}

namespace
{
// WCAG 2 relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relativeLuminance (juce::Colour c)
{
    const auto linear = [] (juce::uint8 channel)
    {
        const double v = channel / 255.0;
        // sRGB to linear light: a straight line up to 0.04045 and the 2.4 power curve above it;
        // mid-grey 128 gives about 0.216.
        return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
}

// WCAG 2 contrast ratio, 1 (none) to 21 (black on white).
double contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a), lb = relativeLuminance (b);
    // The 0.05 offset keeps the ratio finite for black: white on black is (1 + 0.05) / (0 + 0.05)
    // = 21.
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

juce::Colour layoutColour (const juce::var& text)
{
    // Strips a leading '#', reads the hex digits and forces full alpha, so "#13202b" becomes
    // 0xff13202b.
    return juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) text.toString().trimCharactersAtStart ("#").getHexValue32()));
}
} // namespace

TEST (LayoutContract, TextDrawnOnAPanelReadsAtFourAndAHalfToOne)
{
    // The nearest background of every element: its own "bg", else its parent's, as the renderer stacks them.
    std::map<const juce::DynamicObject*, juce::String> background;
    // Creation order puts each parent before its children, so background[parent] is filled before
    // any child reads it; with no bg on the element or above it the entry is empty.
    for (const auto& [element, parent] : allElements())
    {
        const auto own = element->getProperty ("visuals")["bg"].toString();
        background[element] = own.isNotEmpty() ? own : (parent != nullptr ? background[parent] : juce::String());
    }

    // Labels without a picture of their own are drawn straight on the panel behind them: the captions
    // under the controls (GRID, FEEL, GATE ...) at 9 px and the cards' headings among them.
    int checked = 0, captions = 0;
    for (const auto& [element, parent] : allElements())
    {
        const auto text = element->getProperty ("text");
        // Skipped: elements without a text object, pictures, and text with no background anywhere
        // above it.
        if (! text.isObject() || element->hasProperty ("imgFile") || background[element].isEmpty())
            continue;
        const auto name = element->getProperty ("name").toString();
        const auto ratio = contrastRatio (layoutColour (text["color"]), layoutColour (background[element]));
        EXPECT_GE (ratio, 4.5) << name << ": " << text["color"].toString() << " on " << background[element];
        ++checked;
        // 9-pixel "_caption" labels are counted separately to prove each of them was reached.
        if (name.endsWith ("_caption") && (int) text["fontSize"] == 9)
            ++captions;
    }
    EXPECT_EQ (captions, 17) << "every control's caption was checked";
    // At least one label besides the captions must have been checked.
    EXPECT_GT (checked, captions);
}
