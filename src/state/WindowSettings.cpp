/*
 * Keeps the editor width in a small XML file: load takes it from the first "WindowSize" child of a
 * "VexilloSettings" root and leaves width alone for a missing file or another document; save
 * rewrites the whole file with that one element.
 */
#include "state/WindowSettings.h"

#include "state/AttributeReading.h"

void WindowSettings::load()
{
    if (file == juce::File() || ! file.existsAsFile())
        return;

    const auto root = vexillo::attributes::parseCompleteDocument (file.loadFileAsString());
    if (root == nullptr || root->getTagName() != "VexilloSettings")
        return;

    for (const auto* child : root->getChildIterator())
    {
        // The first "WindowSize" child decides, and later ones are ignored. Its tag matches in any
        // letter case, unlike the root's.
        if (child->getTagName().equalsIgnoreCase ("WindowSize"))
        {
            width = vexillo::attributes::readInt (*child, "width", 0);
            return;
        }
    }
}

void WindowSettings::save() const
{
    if (file == juce::File())
        return;

    file.getParentDirectory().createDirectory();

    juce::XmlElement root ("VexilloSettings");
    root.createNewChildElement ("WindowSize")->setAttribute ("width", width);
    root.writeTo (file);
}
