/*
 * Builds a component tree from a design held in embedded resources and prepares its pictures for a
 * given scale. Loading registers fonts first, reads the theme's colours and opacities, and then
 * turns each entry of the layout's element list into an element under the root component, which
 * then gets a composite cache. Every resource comes through a replaceable source function, by
 * default a lookup of embedded files by name. prepareScale spreads the drawing of element pictures
 * for a coming scale over many calls, walking the element list with a cursor kept between them.
 */
#include "figma/FigmaRenderer.h"

#include "figma/CompositeCache.h"
#include "figma/DesignColours.h"
#include "figma/FontData.h"
#include "figma/MenuTheme.h"

namespace
{
constexpr auto layoutFileName = "figma-elements.json";
constexpr auto themeFileName = "theme.json";

struct FontFile
{
    const char* fileName;
    const char* family;
    int weight;
};

// The italic face is told apart by its weight key 410, since design text never asks for italic by style.
constexpr FontFile fontFiles[] = {
    { "DMSans-VariableFont_opsz,wght.ttf", "DM Sans", 400 },
    { "DMSans-Bold.ttf", "DM Sans", 700 },
    { "DMSans-Italic-VariableFont_opsz,wght.ttf", "DM Sans", 410 },
    { "Roboto-VariableFont_wdth,wght.ttf", "Roboto", 400 },
};

// Joins family and weight with a bar, so "DM Sans" and 700 give "DM Sans|700"; registerFonts and
// getTypeface both build keys here, so they always agree.
std::string typefaceKey (const juce::String& family, int weight)
{
    return (family + "|" + juce::String (weight)).toStdString();
}

// A null or empty resource gives an empty string, which parses to nothing, so load's object and
// array checks fail on it.
juce::String textOf (const EmbeddedResource& resource)
{
    if (resource.data == nullptr || resource.size <= 0)
        return {};
    return juce::String::fromUTF8 (resource.data, resource.size);
}

// A property holding a method does not count as present, so only data values are read.
bool isRendererKeyPresent (juce::DynamicObject* object, const char* key)
{
    return object != nullptr && object->hasProperty (key) && ! object->getProperty (key).isMethod();
}

// Opacities in the theme: numbers limited to 0..1, anything below or not a number is 0.
float unitInterval (const juce::var& value)
{
    // For example, 1.7 gives 1 and -0.2 gives 0; a NaN fails the comparison and also gives 0.
    const auto v = (double) value;
    return v > 0.0 ? (float) juce::jmin (v, 1.0) : 0.0f;
}
} // namespace

FigmaRenderer::FigmaRenderer() : FigmaRenderer (&FigmaRenderer::resourceByFileName) {}

FigmaRenderer::FigmaRenderer (ResourceSource resourceSource) : source (std::move (resourceSource)) {}

// The name maps hold raw pointers into widgets and elements, so they are emptied before those go;
// popping from the back destroys the last created first.
FigmaRenderer::~FigmaRenderer()
{
    // Widgets go before the elements that hold them, elements (children first) before the root.
    while (! ownedWidgets.empty())
        ownedWidgets.pop_back();
    widgetsByName.clear();
    widgetFactories.clear();
    typefaces.clear();
    keySkinColours.clear();
    svgFrameCache.clear();
    filmstripCache.clear();
    imageCache.clear();
    elementsByName.clear();
    while (! elements.empty())
        elements.pop_back();
}

// With no source set, every fetch is empty, so load finds no layout and returns false.
EmbeddedResource FigmaRenderer::fetch (const juce::String& fileName) const
{
    return source ? source (fileName) : EmbeddedResource {};
}

bool FigmaRenderer::load()
{
    // Fonts come first because the menu theme read next looks typefaces up by family and weight.
    registerFonts();

    // A missing theme is not an error: every colour and opacity keeps its default.
    if (const auto theme = fetch (themeFileName); theme.data != nullptr)
        loadTheme (juce::JSON::parse (textOf (theme)));

    const auto layout = fetch (layoutFileName);
    if (layout.data == nullptr)
        return false;

    const auto root = juce::JSON::parse (textOf (layout));
    if (root.getDynamicObject() == nullptr) // arrays count as objects to juce::var
        return false;

    // Missing sizes convert to 0 here.
    designWidth = (int) root["width"];
    designHeight = (int) root["height"];
    rootComponent.setSize (designWidth, designHeight);

    const auto& list = root["elements"];
    if (! list.isArray())
        return false;

    for (const auto& entry : *list.getArray())
        createElement (entry, rootComponent);

    // Whole-window repaints then cost one copy of the composed picture (see CompositeCache).
    rootComponent.setCachedComponentImage (new CompositeCache (rootComponent));
    return true;
}

float FigmaRenderer::getShownScale() const
{
    const auto* cache = dynamic_cast<const CompositeCache*> (rootComponent.getCachedComponentImage());
    return cache != nullptr ? cache->getScale() : 0.0f;
}

bool FigmaRenderer::prepareScale (float scale, int maxPictures)
{
    // Per-call limits: at most 64 elements looked at and about 1 MB of composite work, so each
    // call stays short.
    constexpr int elementsPerCall = 64;
    constexpr size_t compositeBytesPerCall = 1u << 20;

    if (! (scale > 0.0f) || ! FigmaElement::isPaintCacheEnabled())
        return true;
    if (! isSameScale (scale, preparingScale))
    {
        preparingScale = scale;
        prepareCursor = 0;
        preparePassDrew = true; // a pass that starts here has not looked at every element yet
    }

    auto* cache = dynamic_cast<CompositeCache*> (rootComponent.getCachedComponentImage());
    // Resized since its last paint: the paint at the new size comes first, and its pictures are the ones
    // not to replace.
    if (cache != nullptr && cache->getTransformPainted() != rootComponent.getTransform())
        return false;
    // The composite is prepared on every call alongside the element pictures; both must finish
    // before the scale counts as prepared.
    const bool compositeReady = cache == nullptr || cache->prepare (scale, compositeBytesPerCall);

    const auto isShown = [this] (const juce::Component& c)
    {
        for (auto* p = &c; p != nullptr && p != &rootComponent; p = p->getParentComponent())
            if (! p->isVisible())
                return false;
        return true;
    };

    // A pass ends clean only if it reaches the end of the list having drawn nothing. With 150
    // shown elements, the first pass draws pictures over three calls; the next pass finds every
    // picture cached and, on reaching the end, reports clean.
    bool passEndedClean = false;
    int drawn = 0;
    for (int looked = 0; looked < elementsPerCall && drawn < maxPictures; ++looked)
    {
        if (prepareCursor >= elements.size())
        {
            passEndedClean = ! preparePassDrew;
            prepareCursor = 0;
            preparePassDrew = false;
            if (passEndedClean || elements.empty())
                break;
        }
        auto& element = *elements[prepareCursor++];
        // Hidden elements, or those under a hidden ancestor, are skipped but still count toward
        // the 64 looked at.
        if (! isShown (element))
            continue;
        // The counter is shared by all elements, so only the change across this call shows whether
        // this element drew.
        const auto before = FigmaElement::getPicturesDrawn().ahead;
        element.preparePicture (scale);
        if (FigmaElement::getPicturesDrawn().ahead != before)
        {
            ++drawn;
            preparePassDrew = true;
        }
    }
    if (compositeReady && passEndedClean)
    {
        // Recorded only once the composite and a clean pass agree; any earlier call returns false
        // so the caller keeps calling.
        preparedScale = scale;
        return true;
    }
    return false;
}

void FigmaRenderer::registerFonts()
{
    for (const auto& font : fontFiles)
    {
        const auto file = fetch (font.fileName);
        // An unreadable or missing font file is skipped without error; asking for its family and
        // weight then gives null.
        if (file.data == nullptr || file.size <= 0 || ! isReadableFontData (file.data, (size_t) file.size))
            continue;

        // A face the system could not open comes back nameless rather than null; it has no glyphs to draw.
        if (auto typeface = juce::Typeface::createSystemTypefaceFor (file.data, (size_t) file.size);
            typeface != nullptr && typeface->getName().isNotEmpty())
            typefaces[typefaceKey (font.family, font.weight)] = typeface;
    }

    // Design text set in Lexend draws with the regular face.
    if (const auto regular = typefaces.find (typefaceKey ("DM Sans", 400)); regular != typefaces.end())
        typefaces[typefaceKey ("Lexend", 400)] = regular->second;
}

// A colour with zero alpha leaves the field as it was, so the theme can't set a fully transparent
// colour.
void FigmaRenderer::readColourKey (juce::DynamicObject* object, const char* key, juce::Colour& field)
{
    if (object == nullptr)
        return;
    const auto colour = parseThemeColour (object->getProperty (key).toString());
    if (colour.getAlpha() != 0)
        field = colour;
}

void FigmaRenderer::loadTheme (const juce::var& theme)
{
    // Every window's load overwrites the process-wide menu look whole, so the last one loaded decides it.
    loadMenuTheme (theme, parseThemeColour,
                   [this] (const juce::String& family, int weight) { return getTypeface (family, weight); });

    if (auto* keyboard = theme["keyboard"].getDynamicObject())
    {
        readColourKey (keyboard, "recordedNote", recordedNote);
        // Checked for presence first, so an absent key keeps the default instead of becoming 0.
        if (isRendererKeyPresent (keyboard, "inactiveOpacity"))
            inactiveOpacity = unitInterval (keyboard->getProperty ("inactiveOpacity"));
    }

    if (const auto colour = parseThemeColour (theme["dark"].toString()); colour.getAlpha() != 0)
        dark = colour;

    if (auto* cursorSection = theme["cursor"].getDynamicObject())
        readColourKey (cursorSection, "color", cursor);

    if (auto* section = theme["noteEditor"].getDynamicObject())
    {
        readColourKey (section, "bg", noteEditor.bg);
        readColourKey (section, "border", noteEditor.border);
        readColourKey (section, "gridLine", noteEditor.gridLine);
        readColourKey (section, "gridLineStrong", noteEditor.gridLineStrong);
        readColourKey (section, "laneWhite", noteEditor.laneWhite);
        readColourKey (section, "laneBlack", noteEditor.laneBlack);
        readColourKey (section, "note", noteEditor.note);
        readColourKey (section, "noteBorder", noteEditor.noteBorder);
        readColourKey (section, "noteSelected", noteEditor.noteSelected);
        readColourKey (section, "playhead", noteEditor.playhead);
        readColourKey (section, "text", noteEditor.text);
        if (isRendererKeyPresent (section, "bgAlpha"))
            noteEditor.bgAlpha = unitInterval (section->getProperty ("bgAlpha"));
    }
}

FigmaElement* FigmaRenderer::findElement (const juce::String& name) const
{
    // A name not found gives null.
    const auto found = elementsByName.find (name.toStdString());
    return found != elementsByName.end() ? found->second : nullptr;
}

juce::TextEditor* FigmaRenderer::findTextEditor (const juce::String& name) const
{
    const auto found = widgetsByName.find (name.toStdString());
    // Null both when no widget has the name and when the one found is not a text editor.
    return found != widgetsByName.end() ? dynamic_cast<juce::TextEditor*> (found->second) : nullptr;
}

juce::Typeface::Ptr FigmaRenderer::getTypeface (const juce::String& family, int weight) const
{
    const auto found = typefaces.find (typefaceKey (family, weight));
    return found != typefaces.end() ? found->second : nullptr;
}

EmbeddedResource FigmaRenderer::resourceByFileName (const juce::String& fileName)
{
    return findEmbeddedResourceByFileName (fileName);
}
