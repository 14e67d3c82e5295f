#include "state/PresetNames.h"

namespace vexillo::state
{
namespace
{
juce::String withoutPresetExtension (const juce::String& path)
{
    return path.endsWithIgnoreCase (presetExtension) ? path.dropLastCharacters (presetExtension.length()) : path;
}

// A preset name is a relative path below the Presets folder. Names that could leave it (absolute paths,
// a home prefix, drive letters or ".." parts), e.g. from a host's stored state, resolve to nothing.
bool isSafeRelativeName (const juce::String& name)
{
    if (name.isEmpty() || name.startsWithChar ('/') || name.startsWithChar ('\\') || name.startsWithChar ('~')
        || (name.length() > 1 && name[1] == ':'))
        return false;

    juce::StringArray parts;
    parts.addTokens (name, "/\\", {});
    return ! parts.contains ("..");
}

// The listing matches the extension and the user folder ignoring letter case, so a name turns back into
// the file it was listed from: the exact spelling when that exists, else the file (or folder) that
// differs from it only in the case of the extension (or of the folder's name).
juce::File existingInAnyCase (const juce::File& exact, const juce::String& caseFreeTail)
{
    if (exact.exists())
        return exact;
    const auto folder = exact.getParentDirectory();
    const auto name = exact.getFileName();
    const auto fixedPart = name.dropLastCharacters (caseFreeTail.length());
    if (! folder.isDirectory())
        return exact;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto candidate = entry.getFile().getFileName();
        if (candidate.length() == name.length() && candidate.startsWith (fixedPart)
            && candidate.endsWithIgnoreCase (caseFreeTail))
            return entry.getFile();
    }
    return exact;
}
} // namespace

bool hasPresetExtension (const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase (presetExtension);
}

std::optional<juce::String> pathInside (const juce::File& file, const juce::File& folder)
{
    if (folder == juce::File())
        return std::nullopt;

    const auto folderPath = folder.getFullPathName() + juce::File::getSeparatorString();
    const auto path = file.getFullPathName();
    if (path.length() <= folderPath.length() || ! path.startsWithIgnoreCase (folderPath))
        return std::nullopt;
    return path.substring (folderPath.length()).replaceCharacter ('\\', '/');
}

juce::File presetFileForName (const juce::File& root, const juce::String& name)
{
    if (root == juce::File() || ! isSafeRelativeName (name))
        return {};

    juce::File file;
    if (! name.startsWith (userPrefix))
    {
        file = existingInAnyCase (root.getChildFile (name + presetExtension), presetExtension);
    }
    else
    {
        // Any folder named like the user folder may hold it; the first that does wins, the exact name first.
        const auto relative = name.substring (userPrefix.length()) + presetExtension;
        juce::Array<juce::File> userFolders { root.getChildFile (userFolderName) };
        if (root.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
                if (entry.getFile().getFileName().equalsIgnoreCase (userFolderName))
                    userFolders.addIfNotAlreadyThere (entry.getFile());

        file = existingInAnyCase (userFolders.getFirst().getChildFile (relative), presetExtension);
        for (const auto& folder : userFolders)
        {
            if (const auto found = existingInAnyCase (folder.getChildFile (relative), presetExtension); found.existsAsFile())
            {
                file = found;
                break;
            }
        }
        if (! file.existsAsFile() && ! userFolders.getFirst().isDirectory() && userFolders.size() > 1)
            file = userFolders[1].getChildFile (relative); // a new user preset joins the folder that exists
    }

    // Belt and braces: whatever the name held, the file must lie inside the Presets folder.
    return file.isAChildOf (root) ? file : juce::File();
}

juce::String relativePresetName (const juce::File& file, const juce::File& folder)
{
    const auto inside = pathInside (file, folder);
    const auto path = inside ? *inside : file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');
    return withoutPresetExtension (path);
}

juce::String presetNameForFile (const juce::File& root, const juce::File& file)
{
    if (root != juce::File())
    {
        if (pathInside (file, root.getChildFile (userFolderName)))
            return userPrefix + relativePresetName (file, root.getChildFile (userFolderName));
        if (pathInside (file, root))
            return relativePresetName (file, root);
    }
    return file.getFileNameWithoutExtension();
}
} // namespace vexillo::state
