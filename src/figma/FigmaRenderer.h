#pragma once

#include "figma/EmbeddedResources.h"
#include "figma/FigmaElement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The note editor's colours, copied whole by the note editor and the monitor.
struct NoteEditorColours
{
    juce::Colour bg { 0xff0d1620u };
    float bgAlpha = 0.97f;
    juce::Colour border { 0xff2c3e4au };
    juce::Colour gridLine { 0xff1e2e3au };
    juce::Colour gridLineStrong { 0xff152330u };
    juce::Colour laneWhite { 0xff34444eu };
    juce::Colour laneBlack { 0xff2e3e48u };
    juce::Colour note { 0xfff4b03cu };
    juce::Colour noteBorder { 0xff0d1620u };
    juce::Colour noteSelected { 0xff64c8ffu };
    juce::Colour playhead { 0xff64c8ffu };
    juce::Colour text { 0xffd0d0d0u };
};

// Builds the editor window's component tree from the design carried inside the plug-in: fonts, theme,
// the element layout with its images, filmstrips and SVG frames, and the widgets some elements hold.
// One per open editor window, created, loaded and destroyed with it. Message thread only.
class FigmaRenderer
{
public:
    // Where design files come from: the embedded store, or a test's own files.
    using ResourceSource = std::function<EmbeddedResource (const juce::String& fileName)>;

    FigmaRenderer();
    explicit FigmaRenderer (ResourceSource source);
    ~FigmaRenderer();

    // Registers the fonts, reads the theme (optional) and builds the element tree at design size. False
    // when the layout is missing, does not parse or holds no element list.
    bool load();

    // The element or text editor registered under exactly this name (the last created of equal names).
    FigmaElement* findElement (const juce::String& name) const;
    juce::TextEditor* findTextEditor (const juce::String& name) const;

    // The embedded typeface of this family and weight; no fallback to another weight or family.
    juce::Typeface::Ptr getTypeface (const juce::String& family, int weight) const;

    // Bytes of the embedded design file of exactly this name (letter case counts).
    static EmbeddedResource resourceByFileName (const juce::String& fileName);

    // Images, filmstrips and SVG frames, cached per file (and per frame count).
    juce::Image loadImage (const juce::String& fileName);
    juce::Array<juce::Image> sliceFilmstrip (const juce::String& fileName, const juce::Image& strip, int count,
                                             bool horizontal);
    std::unique_ptr<juce::XmlElement> loadXml (const juce::String& fileName);
    std::vector<std::unique_ptr<juce::Drawable>> loadSvgFrames (const juce::String& fileName, int count);
    std::vector<std::unique_ptr<juce::Drawable>> getSvgFrames (const juce::String& fileName, int count);

    // Builds one element from its layout entry, its children and its widget; null for a non-object entry.
    FigmaElement* createElement (const juce::var& json, juce::Component& parent);
    void applyVisuals (FigmaElement& element, const juce::var& visuals);

    // The display scale the composed window was painted at last (0 before a cached paint).
    float getShownScale() const;

    // Readies what a paint at another display scale needs (the window about to change its size, as the
    // next layer shown does when the window's fit changes its scale), while the window idles: the memory of
    // the composed picture at that scale and the pictures of every shown element. A share per call, at most
    // maxPictures element pictures drawn and 64 elements looked at, and a megabyte of the composed
    // picture's memory, so the ticks of the window's timer share the work; nothing while the window waits
    // for its first paint after a change of its size. True once all of it is ready.
    // Memory: the composed picture and every element keep at most two scales (see CompositeCache and
    // FigmaElement::preparePicture).
    bool prepareScale (float scale, int maxPictures);

    // The scale of the last call of prepareScale that found everything ready (0 before).
    float getPreparedScale() const noexcept { return preparedScale; }

    juce::Colour recordedNote { 0xfff4b03cu };
    juce::Colour dark { 0xff13202bu };
    juce::Colour cursor { 0xff64c8ffu };
    float inactiveOpacity = 0.8f; // resting opacity of idle keys, 0..1
    NoteEditorColours noteEditor;

    // Parent of every top-level element, at design size after load. A successful load gives it a
    // CompositeCache (its cached component image), which keeps the composed window between frames; giving it
    // another cached image (setBufferedToImage) replaces that.
    juce::Component rootComponent;
    std::vector<std::unique_ptr<FigmaElement>> elements; // creation order: pre-order of the design
    std::unordered_map<std::string, FigmaElement*> elementsByName;
    int designWidth = 800;
    int designHeight = 414;

    std::unordered_map<std::string, juce::Image> imageCache;
    std::unordered_map<std::string, juce::Array<juce::Image>> filmstripCache;
    std::unordered_map<std::string, std::vector<std::unique_ptr<juce::Drawable>>> svgFrameCache;

    // SVG file name to (background, contrast) pairs; owned here, used only by the key-skin loader.
    std::unordered_map<std::string, std::vector<std::pair<juce::Colour, juce::Colour>>> keySkinColours;

    std::unordered_map<std::string, juce::Typeface::Ptr> typefaces; // "family|weight"

    // Registered before load: the widget to place into the element of exactly this name (null for none).
    std::unordered_map<std::string, std::function<juce::Component* (FigmaElement*)>> widgetFactories;
    std::unordered_map<std::string, juce::Component*> widgetsByName;
    std::vector<std::unique_ptr<juce::Component>> ownedWidgets;

private:
    void registerFonts();
    void loadTheme (const juce::var& theme);
    void readColourKey (juce::DynamicObject* object, const char* key, juce::Colour& field);
    EmbeddedResource fetch (const juce::String& fileName) const;
    juce::Component* createWidget (FigmaElement& element);

    ResourceSource source;

    // Where prepareScale goes on, and whether the pass through the elements so far drew anything.
    float preparingScale = 0.0f;
    size_t prepareCursor = 0;
    bool preparePassDrew = false;
    float preparedScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (FigmaRenderer)
};
