// The renderer's element factory: one layout entry becomes a FigmaElement with its images, text style,
// effects, children and, for some names and frame counts, a widget.

#include "figma/FigmaRenderer.h"

#include "figma/DesignColours.h"
#include "figma/FilmstripSlider.h"

#include <cmath>

namespace
{
// Names ending with this become a text editor in createWidget, unless a registered factory or a
// knob frame count claims the element first.
constexpr auto textInputSuffix = "_text_input";
// Used by the editor's font only when the element's fontSize is 0, which means the layout gave no
// size.
constexpr float defaultTextInputFontSize = 14.0f;
// Insets of a text editor inside an element that has no text box: 4 pixels on the left and right,
// 2 on the top and bottom.
constexpr int textEditorInsetX = 4, textEditorInsetY = 2;
// For example, a letterSpacing of 5 (percent) becomes a kerning factor of 0.05.
constexpr float letterSpacingToKerning = 0.01f; // the layout gives letter spacing in percent

// JSON objects only: juce::var also calls an array an object.
bool isJsonObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

// True only for a JSON object that holds the key with a non-method value, so an absent key leaves
// the element's default in place instead of reading as 0 or an empty string.
bool isPresent (const juce::var& object, const char* key)
{
    auto* o = object.getDynamicObject();
    return o != nullptr && o->hasProperty (key) && ! o->getProperty (key).isMethod();
}

// Under the default rounding mode, std::nearbyint rounds ties to even: 2.5 gives 2 and 3.5 gives
// 4.
int roundHalfToEven (double v) { return (int) std::nearbyint (v); }

// Layout shadow colours: hex digits after any "#", opaque base, then the layout's own alpha (absent: 0).
juce::Colour shadowColourOf (const juce::var& shadow)
{
    // For example, "#336699" becomes "ff336699", which parses to 0xff336699. Only its colour bytes
    // are kept below.
    const auto value = (juce::uint32) ("ff" + shadow["color"].toString().trimCharactersAtStart ("#")).getHexValue32();
    // An absent "alpha" reads as 0, which makes the shadow fully transparent.
    const auto alpha = (double) shadow["alpha"];

    // Alpha 1 or more gives 255, and 0.5 gives 127.5, which rounds to 128. Zero, negative or NaN
    // alpha fails both tests and stays 0.
    int a = 0;
    if (alpha >= 1.0)
        a = 255;
    else if (alpha > 0.0)
        a = roundHalfToEven (255.0 * alpha);

    // The parsed colour bytes keep their value, and the alpha byte is replaced by the layout's
    // alpha.
    return juce::Colour ((value & 0x00ffffffu) | ((juce::uint32) a << 24));
}

// The blur is rounded and kept at least 1, so an absent or zero blur still gives radius 1.
int shadowRadiusOf (const juce::var& shadow) { return juce::jmax (1, juce::roundToInt ((double) shadow["blur"])); }

juce::Point<int> shadowOffsetOf (const juce::var& shadow)
{
    // Offsets are rounded to whole pixels, and absent keys give 0.
    return { juce::roundToInt ((double) shadow["offsetX"]), juce::roundToInt ((double) shadow["offsetY"]) };
}

// The text style keys shared by "visuals" and "text".
void readTextStyle (FigmaElement& element, const juce::var& style)
{
    // Each key is read only when present. The "text" object, read after "visuals", therefore
    // overrides just the keys it has.
    if (isPresent (style, "color"))
        element.textColour = parseHexColour (style["color"].toString(), 1.0f);
    if (isPresent (style, "fontSize"))
        element.fontSize = (float) (double) style["fontSize"];
    if (isPresent (style, "fontFamily"))
        element.fontFamily = style["fontFamily"].toString();
    if (isPresent (style, "fontWeight"))
        element.fontWeight = (int) style["fontWeight"];
    if (isPresent (style, "textAlignHorizontal"))
        element.justification = parseTextAlign (style["textAlignHorizontal"].toString());
    // The layout's percent is scaled by letterSpacingToKerning into the font's kerning factor.
    if (isPresent (style, "letterSpacing"))
        element.letterSpacing = (float) (double) style["letterSpacing"] * letterSpacingToKerning;
}

// "fills" and "strokes": the first entry's colour when the array is not empty and that entry is an object.
bool firstPaintColour (const juce::var& visuals, const char* key, juce::Colour& out)
{
    // On any failure, `out` is left untouched and false is returned.
    if (! isPresent (visuals, key))
        return false;
    // getArray gives null when the value is not an array.
    const auto* list = visuals[key].getArray();
    if (list == nullptr || list->isEmpty() || ! isJsonObject (list->getReference (0)))
        return false;
    // Only the first entry counts, at full opacity. Later entries are ignored.
    out = parseHexColour (list->getReference (0)["color"].toString(), 1.0f);
    return true;
}
} // namespace

// Applies a "visuals" object to the element. The order matters: "bg" sets the fill first, and a
// usable first "fills" entry then overrides it.
void FigmaRenderer::applyVisuals (FigmaElement& element, const juce::var& visuals)
{
    if (! isJsonObject (visuals))
        return;

    if (isPresent (visuals, "bg"))
        element.fill = parseHexColour (visuals["bg"].toString(),
                                       isPresent (visuals, "bgOpacity") ? (float) (double) visuals["bgOpacity"] : 1.0f);

    // The result is ignored. Without a usable entry, the fill from "bg" or the default stays.
    firstPaintColour (visuals, "fills", element.fill);
    firstPaintColour (visuals, "strokes", element.stroke);

    if (isPresent (visuals, "strokeWeight"))
        element.strokeWeight = (float) (double) visuals["strokeWeight"];

    // Gradient coordinates absent from the object read as 0, replacing the member defaults of 0.5
    // and 1.
    if (isPresent (visuals, "radialGradient") && isJsonObject (visuals["radialGradient"]))
    {
        const auto& gradient = visuals["radialGradient"];
        element.hasRadialGradient = true;
        element.gradientCentreX = (float) (double) gradient["cx"];
        element.gradientCentreY = (float) (double) gradient["cy"];
        element.gradientEdgeX = (float) (double) gradient["ex"];
        element.gradientEdgeY = (float) (double) gradient["ey"];

        // Stops are appended in layout order and non-object entries are skipped. A missing "pos"
        // reads as 0, and a missing "alpha" means opaque.
        if (const auto* stops = gradient["stops"].getArray())
        {
            for (const auto& stop : *stops)
            {
                if (! isJsonObject (stop))
                    continue;
                const auto alpha = isPresent (stop, "alpha") ? (float) (double) stop["alpha"] : 1.0f;
                element.gradientStops.push_back ({ (float) (double) stop["pos"],
                                                   parseHexColour (stop["color"].toString(), alpha) });
            }
        }
    }

    if (isPresent (visuals, "radius"))
        element.cornerRadius = (float) (double) visuals["radius"];

    // The text style keys in "visuals" come first. createElement applies "text" afterwards.
    readTextStyle (element, visuals);
}

// Returns null without creating anything for a non-object entry. Otherwise it builds the element,
// its children (depth first) and any widget, and returns the element.
FigmaElement* FigmaRenderer::createElement (const juce::var& json, juce::Component& parent)
{
    if (! isJsonObject (json))
        return nullptr;

    // Each element is held by a unique_ptr, so its address survives the vector's growth.
    // elementsByName and parent components keep raw pointers to it.
    elements.push_back (std::make_unique<FigmaElement>());
    auto& element = *elements.back();

    element.name = json["name"].toString();
    element.designArea = { (float) (double) json["x"], (float) (double) json["y"],
                           (float) (double) json["width"], (float) (double) json["height"] };
    // Ties round to even: an x of 10.5 gives 10, and a width of 11.5 gives 12.
    element.designBounds = { roundHalfToEven (element.designArea.getX()), roundHalfToEven (element.designArea.getY()),
                             roundHalfToEven (element.designArea.getWidth()),
                             roundHalfToEven (element.designArea.getHeight()) };
    element.setBounds (element.designBounds);

    element.isBg = (bool) json["isBg"];
    if (isPresent (json, "opacity"))
        element.opacity = (float) (double) json["opacity"];
    // Without "numFrames", the default of 1 is kept.
    if (isPresent (json, "numFrames"))
        element.numFrames = (int) json["numFrames"];
    if (isPresent (json, "isHorizontal"))
        element.isHorizontal = (bool) json["isHorizontal"];

    // A plain picture lets clicks through to the buttons on it.
    if (element.numFrames <= 1)
        element.setInterceptsMouseClicks (false, true);

    // An SVG file becomes drawables for numFrames. A raster file with more than one frame is
    // sliced into frames. Otherwise the picture is kept whole, even when it failed to load.
    if (const auto imgFile = json["imgFile"].toString(); imgFile.isNotEmpty())
    {
        if (imgFile.endsWithIgnoreCase (".svg"))
        {
            element.svgFrames = loadSvgFrames (imgFile, element.numFrames);
        }
        else
        {
            const auto picture = loadImage (imgFile);
            if (element.numFrames > 1 && picture.isValid())
                element.frames = sliceFilmstrip (imgFile, picture, element.numFrames, element.isHorizontal);
            else
                element.image = picture;
        }
    }

    if (isPresent (json, "textContent"))
        element.textContent = json["textContent"].toString();
    if (isPresent (json, "dynamicText"))
        element.dynamicText = (bool) json["dynamicText"];

    if (isPresent (json, "visuals"))
        applyVisuals (element, json["visuals"]);

    // A "shadow" object turns on the drop shadow. A missing spread reads as 0.
    if (const auto& shadow = json["shadow"]; isJsonObject (shadow))
    {
        element.hasShadow = true;
        element.shadow.colour = shadowColourOf (shadow);
        element.shadow.radius = shadowRadiusOf (shadow);
        element.shadow.offset = shadowOffsetOf (shadow);
        element.shadowSpread = juce::roundToInt ((double) shadow["spread"]);
    }

    // The inner shadow reuses the drop shadow helpers, and its offset is split into the two
    // fields.
    if (const auto& inner = json["innerShadow"]; isJsonObject (inner))
    {
        element.hasInnerShadow = true;
        element.innerShadowColour = shadowColourOf (inner);
        element.innerShadowRadius = shadowRadiusOf (inner);
        const auto offset = shadowOffsetOf (inner);
        element.innerShadowOffsetX = offset.x;
        element.innerShadowOffsetY = offset.y;
    }

    if (isPresent (json, "backgroundBlur"))
    {
        element.hasBackgroundBlur = true;
        element.backgroundBlurRadius = (float) (double) json["backgroundBlur"];
        // Set after the one-frame rule above, so a blurred panel takes clicks even with one frame.
        element.setInterceptsMouseClicks (true, true); // the frosted panel swallows clicks behind it
    }

    if (const auto& text = json["text"]; isJsonObject (text))
    {
        readTextStyle (element, text);

        // The text box is set only when all four keys are present.
        if (isPresent (text, "x") && isPresent (text, "y") && isPresent (text, "width") && isPresent (text, "height"))
        {
            element.textBounds = { (int) text["x"], (int) text["y"], (int) text["width"], (int) text["height"] };
            element.hasTextBounds = true;
        }
        // Only the exact value "ENDING" turns this on. An absent key gives an empty string and
        // false.
        element.truncatesInBox = text["textTruncation"].toString() == "ENDING";
    }

    // A typeface is looked up only when a family was named, using the weight read so far (400 by
    // default).
    if (element.fontFamily.isNotEmpty())
        element.typeface = getTypeface (element.fontFamily, element.fontWeight);

    // Grow the element so a text box taller than the design leaves room for the line and its descenders.
    if (element.fontSize > 0.0f && element.hasTextBounds)
    {
        // Example: a text box at y 4, height 10, font 14.5: max(10, 15) = 15, plus ceil(2.9) = 3,
        // gives 4 + 15 + 3 = 22. A design height of 20 then grows to 22. designBounds stays as it
        // was.
        const auto needed = element.textBounds.getY()
                            + juce::jmax (element.textBounds.getHeight(), (int) std::ceil (element.fontSize))
                            + (int) std::ceil (element.fontSize * descenderAllowance);
        if (needed > element.designBounds.getHeight())
            element.setSize (element.getWidth(), needed);
    }

    // A later element with the same name replaces an earlier one here. Unnamed elements are not
    // indexed.
    if (element.name.isNotEmpty())
        elementsByName[element.name.toStdString()] = &element;

    element.setVisible (true);
    parent.addAndMakeVisible (element);

    // Children are created after the element is in its parent, each inside this element. A
    // non-array "children" value is ignored.
    if (const auto& children = json["children"]; children.isArray())
        for (const auto& child : *children.getArray())
            createElement (child, element);

    if (element.name.isNotEmpty())
    {
        // The widget is added after the children, so it sits above them.
        if (auto* widget = createWidget (element))
        {
            if (auto* editor = dynamic_cast<juce::TextEditor*> (widget))
            {
                // With a text box, the editor starts at the box's x and spans the rest of the
                // width and the full height. Otherwise it fills the element minus the insets.
                if (element.hasTextBounds)
                    editor->setBounds (element.textBounds.getX(), 0, element.getWidth() - element.textBounds.getX(),
                                       element.getHeight());
                else
                    editor->setBounds (element.getLocalBounds().reduced (textEditorInsetX, textEditorInsetY));
            }
            else
            {
                widget->setBounds (element.getLocalBounds());
            }

            element.addAndMakeVisible (widget);
            // The element's own text and raster pictures are dropped so that the widget alone
            // draws them.
            element.textContent.clear();
            element.image = {};
            element.frames.clear();
            // Clicks now go to the widget and the children, not to the element.
            element.setInterceptsMouseClicks (false, true);
            widgetsByName[element.name.toStdString()] = widget;
            ownedWidgets.emplace_back (widget);
        }
    }

    return &element;
}

// Checks in order: a factory registered under the exact name, which decides alone, so an empty
// function gives no widget; knob frame counts, SVG before raster; the text-input suffix. Otherwise
// it returns null.
juce::Component* FigmaRenderer::createWidget (FigmaElement& element)
{
    if (const auto factory = widgetFactories.find (element.name.toStdString()); factory != widgetFactories.end())
        return factory->second ? factory->second (&element) : nullptr;

    // The drawables move into the slider, leaving the element without them.
    if (element.numFrames >= knobFrameThreshold && ! element.svgFrames.empty())
        return new FilmstripSlider (std::move (element.svgFrames), element.numFrames);

    // The raster frames are copied into the slider, and createElement clears the element's own
    // copy.
    if (element.numFrames >= knobFrameThreshold && ! element.frames.isEmpty())
        return new FilmstripSlider (juce::Array<juce::Image> (element.frames), element.numFrames);

    if (element.name.endsWith (textInputSuffix))
    {
        auto* editor = new juce::TextEditor();
        editor->setFont (makeDesignFont (element.typeface,
                                         element.fontSize > 0.0f ? element.fontSize : defaultTextInputFontSize));
        editor->setColour (juce::TextEditor::textColourId, element.textColour);
        // Transparent background and outlines let the element's own drawing show behind the
        // editor.
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000u));
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000u));
        editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000u));
        editor->setJustification (juce::Justification (element.justification));
        return editor;
    }

    return nullptr;
}
