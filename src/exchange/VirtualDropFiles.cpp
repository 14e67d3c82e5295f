/*
 * Writes named byte blocks as real files into a private "Vexillo_dnd" folder under the user's temp
 * folder and returns their full paths. Items are skipped if they lack a listed extension or bytes,
 * or if their legal name is unusable or repeats an earlier item's.
 */
#include "exchange/VirtualDropFiles.h"

#include "platform/TempFolder.h"

#include <sys/stat.h>

#include <set>

namespace ExternalMidiDrop
{
namespace
{
constexpr const char* folderName = "Vexillo_dnd";
constexpr mode_t privateFolderMode = 0700;
const char* const droppableExtensions[] = { ".mid", ".midi", ".alc", ".sketch" };
} // namespace

bool isDroppableName (const juce::String& name)
{
    for (const auto* extension : droppableExtensions)
        if (name.endsWithIgnoreCase (extension))
            return true;
    return false;
}

juce::File virtualDropFolderIn (const juce::File& userTemp)
{
    if (userTemp == juce::File() || ! userTemp.isDirectory())
        return {};
    const auto folder = userTemp.getChildFile (folderName);
    // The mkdir result is ignored: a folder that already exists fails here but passes the
    // isDirectory check. Mode 0700 applies only when the folder is created.
    mkdir (folder.getFullPathName().toRawUTF8(), privateFolderMode);
    return folder.isDirectory() ? folder : juce::File();
}

juce::File virtualDropFolder()
{
    return virtualDropFolderIn (vexillo::platform::userTempFolder());
}

juce::StringArray writeVirtualItems (const std::vector<VirtualItem>& items, const juce::File& folder)
{
    juce::StringArray written;
    if (folder == juce::File() || items.empty())
        return written;

    std::set<juce::String> namesUsed;
    for (const auto& item : items)
    {
        if (! isDroppableName (item.name) || item.bytes.isEmpty())
            continue;

        const auto legal = juce::File::createLegalFileName (item.name);
        // Empty, "." and ".." names would not name a file inside the folder.
        if (legal.isEmpty() || legal == "." || legal == ".." || ! namesUsed.insert (legal).second)
            continue; // a second item of the same name would overwrite the first one's bytes

        const auto file = folder.getChildFile (legal);
        // This check keeps the file directly inside folder and nowhere else.
        if (file.getParentDirectory() != folder)
            continue;

        // Any earlier file of that name is removed first, so a failed write leaves no old bytes
        // under the returned path.
        file.deleteFile();
        if (file.replaceWithData (item.bytes.getData(), item.bytes.getSize()))
            written.add (file.getFullPathName());
    }
    return written;
}
} // namespace ExternalMidiDrop
