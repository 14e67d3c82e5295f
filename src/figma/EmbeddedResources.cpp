#include "figma/EmbeddedResources.h"

#include <cstring>

#if VEXILLO_HAS_DESIGN
 #include <BinaryData.h>
#endif

namespace
{
#if VEXILLO_HAS_DESIGN
constexpr int numResources = BinaryData::namedResourceListSize;
#else
constexpr int numResources = 0;
#endif

[[maybe_unused]] bool isValidIndex (int index) { return index >= 0 && index < numResources; }
} // namespace

uint32_t embeddedResourceHash (const char* resourceName)
{
    uint32_t hash = 0;

    if (resourceName != nullptr)
        for (auto* p = resourceName; *p != 0; ++p)
            hash = 31u * hash + static_cast<uint32_t> (static_cast<int8_t> (*p));

    return hash;
}

const char* findEmbeddedResource (const char* resourceName, int& size)
{
    size = 0;

    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;

#if VEXILLO_HAS_DESIGN
    // The generated lookup switches over the precomputed hashes of every resource name with exactly the
    // hash above, so any text with a file's hash selects that file.
    int found = 0;
    if (auto* data = BinaryData::getNamedResource (resourceName, found))
    {
        size = found;
        return data;
    }
#endif

    return nullptr;
}

EmbeddedResource findEmbeddedResourceByFileName (const juce::String& fileName)
{
    // A linear scan of a few dozen short names; callers cache what they build from the result.
    const char* wanted = fileName.toRawUTF8();

    for (int i = 0; i < numResources; ++i)
    {
        if (std::strcmp (wanted, getEmbeddedFileName (i)) == 0)
        {
            EmbeddedResource result;
            result.data = findEmbeddedResource (getEmbeddedResourceName (i), result.size);
            return result;
        }
    }

    return {};
}

juce::String resourceNameForFileName (const juce::String& fileName)
{
    juce::String name;

    for (auto c : fileName.replaceCharacter ('.', '_'))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            name += juce::String::charToString (c);

    return name;
}

int getNumEmbeddedResources() { return numResources; }

const char* getEmbeddedResourceName (int index)
{
#if VEXILLO_HAS_DESIGN
    if (isValidIndex (index))
        return BinaryData::namedResourceList[index];
#endif
    juce::ignoreUnused (index);
    return nullptr;
}

const char* getEmbeddedFileName (int index)
{
#if VEXILLO_HAS_DESIGN
    if (isValidIndex (index))
        return BinaryData::originalFilenames[index];
#endif
    juce::ignoreUnused (index);
    return nullptr;
}
