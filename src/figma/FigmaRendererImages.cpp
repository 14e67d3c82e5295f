// Images, raster filmstrips and SVG frames of the renderer, each decoded once and cached by file name (and
// by frame count for filmstrips and SVG frames).

#include "figma/FigmaRenderer.h"

namespace
{
constexpr auto svgNamespace = "http://www.w3.org/2000/svg";

std::string frameKey (const juce::String& fileName, int count)
{
    return (fileName + "|" + juce::String (count)).toStdString();
}

std::vector<std::unique_ptr<juce::Drawable>> copiesOf (const std::vector<std::unique_ptr<juce::Drawable>>& drawables)
{
    std::vector<std::unique_ptr<juce::Drawable>> copies;
    copies.reserve (drawables.size());
    for (const auto& d : drawables)
        copies.push_back (d->createCopy());
    return copies;
}

// One nested frame as a document of its own, drawn at its own origin: its "x" and "y" are not carried over.
std::unique_ptr<juce::XmlElement> wrapFrame (const juce::XmlElement& frame)
{
    auto doc = std::make_unique<juce::XmlElement> ("svg");
    doc->setAttribute ("xmlns", svgNamespace);
    doc->setAttribute ("width", frame.getStringAttribute ("width", "0"));
    doc->setAttribute ("height", frame.getStringAttribute ("height", "0"));
    if (const auto viewBox = frame.getStringAttribute ("viewBox"); viewBox.isNotEmpty())
        doc->setAttribute ("viewBox", viewBox);
    if (const auto fill = frame.getStringAttribute ("fill"); fill.isNotEmpty())
        doc->setAttribute ("fill", fill);

    for (auto* child : frame.getChildIterator())
        doc->addChildElement (new juce::XmlElement (*child));

    return doc;
}
} // namespace

juce::Image FigmaRenderer::loadImage (const juce::String& fileName)
{
    const auto key = fileName.toStdString();
    if (const auto cached = imageCache.find (key); cached != imageCache.end())
        return cached->second;

    juce::Image result;
    if (const auto file = fetch (fileName); file.data != nullptr && file.size > 0)
        result = juce::ImageFileFormat::loadFrom (file.data, (size_t) file.size);

    // Cached valid or not, so a missing file is looked for only once.
    imageCache[key] = result;
    return result;
}

juce::Array<juce::Image> FigmaRenderer::sliceFilmstrip (const juce::String& fileName, const juce::Image& strip,
                                                        int count, bool horizontal)
{
    // The key holds no orientation: a file is cut one way per frame count.
    const auto key = frameKey (fileName, count);
    if (const auto cached = filmstripCache.find (key); cached != filmstripCache.end())
        return cached->second;

    juce::Array<juce::Image> result;
    if (strip.isValid())
    {
        const auto frameW = horizontal ? strip.getWidth() / juce::jmax (1, count) : strip.getWidth();
        const auto frameH = horizontal ? strip.getHeight() : strip.getHeight() / juce::jmax (1, count);

        for (int i = 0; i < count; ++i)
        {
            const juce::Rectangle<int> area (horizontal ? frameW * i : 0, horizontal ? 0 : frameH * i, frameW, frameH);
            // Deep copies: each frame owns its pixels rather than viewing the strip.
            result.add (area.isEmpty() ? juce::Image() : strip.getClippedImage (area).createCopy());
        }
    }

    filmstripCache[key] = result;
    return result;
}

std::unique_ptr<juce::XmlElement> FigmaRenderer::loadXml (const juce::String& fileName)
{
    const auto file = fetch (fileName);
    if (file.data == nullptr)
        return nullptr;

    const auto text = file.size > 0 ? juce::String::fromUTF8 (file.data, file.size) : juce::String();
    return juce::parseXML (text);
}

std::vector<std::unique_ptr<juce::Drawable>> FigmaRenderer::loadSvgFrames (const juce::String& fileName, int count)
{
    const auto key = frameKey (fileName, count);
    if (const auto cached = svgFrameCache.find (key); cached != svgFrameCache.end())
        return copiesOf (cached->second);

    std::vector<std::unique_ptr<juce::Drawable>> result;

    if (count > 0)
    {
        const auto doc = loadXml (fileName);
        if (doc == nullptr)
        {
            juce::Logger::outputDebugString ("FigmaRenderer: failed to parse SVG XML: " + fileName);
            return {};
        }

        juce::Array<const juce::XmlElement*> nested;
        for (auto* child : doc->getChildIterator())
            if (child->getTagName() == "svg")
                nested.add (child);

        if (nested.size() < count)
        {
            // Fewer nested frames than asked: the whole picture is one strip.
            if (auto whole = juce::Drawable::createFromSVG (*doc))
                result.push_back (std::move (whole));
        }
        else
        {
            for (int i = 0; i < count; ++i)
                if (auto frame = juce::Drawable::createFromSVG (*wrapFrame (*nested.getUnchecked (i))))
                    result.push_back (std::move (frame));
        }
    }

    svgFrameCache[key] = copiesOf (result);
    return result;
}

std::vector<std::unique_ptr<juce::Drawable>> FigmaRenderer::getSvgFrames (const juce::String& fileName, int count)
{
    return loadSvgFrames (fileName, count);
}
