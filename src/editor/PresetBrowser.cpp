/*
 * Works on preset names as plain strings with '/' between folders, and keeps no state between
 * calls. The top bar's text strips the user prefix and any folders from the name. The menu is
 * built in one pass over the list: names without '/' become rows directly, and the rest are
 * grouped into a map keyed by the text before the last '/'. Typed save names are split on '/' and
 * rebuilt from the cleaned pieces.
 */
#include "editor/PresetBrowser.h"

#include <map>

namespace presetbrowser
{
juce::String displayName (const juce::String& presetName)
{
    const auto name = presetName.startsWith (userPrefix) ? presetName.substring (userPrefix.length()) : presetName;
    // For example, "User Presets/Bass/Deep" becomes "Bass/Deep" and then "Deep".
    return name.containsChar ('/') ? name.fromLastOccurrenceOf ("/", false, false) : name;
}

juce::String labelText (const juce::String& presetName, bool modified)
{
    auto text = presetName.isEmpty() ? juce::String ("Init") : displayName (presetName);
    return modified ? text + modifiedMark : text;
}

std::vector<DropdownMenu::Item> menuRows (const juce::StringArray& names, const juce::String& current)
{
    std::vector<DropdownMenu::Item> rows;
    if (names.isEmpty())
    {
        DropdownMenu::Item empty;
        empty.text = noPresetsText;
        empty.enabled = false;
        rows.push_back (empty);
        return rows;
    }

    // juce::String's operator< compares code points, which orders the folders as the menu wants.
    std::map<juce::String, std::vector<DropdownMenu::Item>> folders;
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        DropdownMenu::Item row;
        // Ids start at 1, so no preset row shares id 0 with the folder rows.
        row.id = i + 1;
        row.ticked = name == current;
        if (! name.containsChar ('/'))
        {
            row.text = name;
            rows.push_back (row);
            continue;
        }
        row.text = name.fromLastOccurrenceOf ("/", false, false);
        // Nested folders are not split further: "A/B/x" goes into one submenu whose text is "A/B".
        folders[name.upToLastOccurrenceOf ("/", false, false)].push_back (row);
    }

    for (auto& [folder, entries] : folders)
    {
        DropdownMenu::Item row;
        row.text = folder;
        // A folder row is ticked if any of its entries is.
        for (const auto& entry : entries)
            row.ticked = row.ticked || entry.ticked;
        row.subItems = std::move (entries);
        rows.push_back (std::move (row));
    }
    return rows;
}

int stepTarget (int listSize, int currentIndex, int direction)
{
    if (listSize <= 0)
        return -1;
    // With 3 presets: index 2 stepping +1 gives 0, and index 0 stepping -1 gives 2. An index of
    // -1, or one past the end, steps +1 to 0 and -1 to 2.
    const int last = listSize - 1;
    if (direction > 0)
        return (currentIndex < 0 || currentIndex >= last) ? 0 : currentIndex + 1;
    return (currentIndex > 0 && currentIndex <= last) ? currentIndex - 1 : last;
}

juce::String cleanSaveName (const juce::String& typed)
{
    auto text = typed.trim();
    if (text.startsWith (userPrefix))
        text = text.substring (userPrefix.length());

    juce::StringArray kept;
    // For example, "User Presets/a\b/../c" becomes "a/b/../c"; the ".." piece is then dropped,
    // giving "a/b/c".
    for (auto piece : juce::StringArray::fromTokens (text.replaceCharacter ('\\', '/'), "/", {}))
    {
        // Trimmed again after the cleaning, which can leave spaces at either end (": x" gives " x").
        piece = juce::File::createLegalFileName (piece.trim()).trim();
        if (piece.isNotEmpty() && piece != "." && piece != "..")
            kept.add (piece);
    }
    return kept.joinIntoString ("/");
}

bool yesSavesInPlace (const juce::String& currentName)
{
    return currentName.startsWith (userPrefix);
}

juce::String firstPresetFile (const juce::StringArray& paths)
{
    // Paths are checked in the order given, so the first match wins.
    for (const auto& path : paths)
        if (path.endsWithIgnoreCase (presetExtension))
            return path;
    return {};
}
} // namespace presetbrowser
