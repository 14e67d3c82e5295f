#include "plugin/PluginProcessor.h"

#include "state/KeyMapXml.h"
#include "state/PresetNames.h"
#include "state/PresetXml.h"

#include "platform/DocumentsFolder.h"
#include "platform/MemoryPrefault.h"
#include "platform/RegularFileReader.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>

namespace state = vexillo::state;
using state::hasPresetExtension;
using state::pathInside;
using state::presetExtension;
using state::userFolderName;
using state::userPrefix;

namespace
{
// A full set of three layers with a few hundred events on every key prints to some 10 MB; a preset larger
// than this is no file of ours, and reading it would hold the message thread for seconds.
constexpr size_t maxPresetFileBytes = 256 * 1024 * 1024;
// The read buffer is kept between loads up to this size; a larger preset's room is given back after it.
constexpr size_t maxKeptPresetBufferBytes = 32 * 1024 * 1024;
// Walks of the Presets folder follow linked folders but never a link back into a folder being walked.
constexpr auto noLinkCycles = juce::File::FollowSymlinks::noCycles;
} // namespace

// The preset document of a file. A file exactly as writePresetFile prints it is read without building
// the element tree: the root comes back with its attributes only and maps holds the three layers. Any
// other text goes through the full parser (maps is then null), so hand-edited and older files load as
// they always did and every file that parser refuses is still refused. Only a regular file is read, and
// at most maxPresetFileBytes of it: a pipe or a device named like a preset is refused, not waited on.
// The bytes go into presetReadBuffer, which the next load reuses. Message thread, without the lock.
std::unique_ptr<juce::XmlElement> PluginProcessor::readPresetFile (const juce::File& file,
                                                                   std::unique_ptr<std::array<KeyMap, numLayers>>& maps,
                                                                   StoreRefusal& boundRefusal)
{
    maps.reset();
    boundRefusal = StoreRefusal::none;
    size_t size = 0;
    const auto refusal = vexillo::platform::readRegularFileInto (file, maxPresetFileBytes, presetReadBuffer, size);
    const auto* bytes = static_cast<const char*> (presetReadBuffer.getData());

    std::unique_ptr<juce::XmlElement> root;
    if (refusal == vexillo::platform::FileReadRefusal::none)
    {
        auto document = state::readPresetBytes (bytes, size, keyMapReadScratch);
        root = std::move (document.root);
        maps = std::move (document.maps);
        boundRefusal = document.refusal;
    }

    if (presetReadBuffer.getSize() > maxKeptPresetBufferBytes)
        presetReadBuffer.reset();
    releaseLargeReadScratch();
    return root;
}

void PluginProcessor::releaseLargeReadScratch()
{
    // A layer of a few hundred events on every key is about a megabyte; beyond this the room goes back.
    constexpr size_t maxKeptEvents = maxKeptPresetBufferBytes / sizeof (ClipEvent);
    if (keyMapReadScratch.events.capacity() > maxKeptEvents)
        std::vector<ClipEvent>().swap (keyMapReadScratch.events);
}

void PluginProcessor::notePresetStorageProfile (const std::array<KeyMap, numLayers>& maps)
{
    presetStorageProfile.clear();
    presetStorageProfile.reserve ((size_t) (numLayers * numKeys));
    for (const auto& map : maps)
        for (const auto& clip : map)
            if (! clip.events.empty())
                presetStorageProfile.push_back (clip.events.size());
    std::sort (presetStorageProfile.begin(), presetStorageProfile.end(), std::greater<>());
    presetStorageDirty = true;
}

void PluginProcessor::servicePresetStorage (std::vector<std::unique_ptr<StateSnapshot>>& retired)
{
    // 128 pages, a few milliseconds of first touches on a busy virtual machine (20 to 40 us each), well
    // inside a 16 ms frame; a full set of three layers of 300 events per clip (2.8 MB) is ready after six
    // ticks, a tenth of a second after the load.
    constexpr size_t presetStorageBytesPerTick = 512 * 1024;
    // A new spare has a quarter more room than the clip it stands for: the next preset is seldom the same
    // one again, and a clip a little longer than its spare would take cold memory after all.
    const auto readyRoom = [] (size_t events) { return events + events / 4; };
    auto& spare = keyMapReadScratch.spare;

    for (auto& state : retired)
    {
        for (auto& map : state->keyMaps)
            for (auto& clip : map)
                if (clip.events.capacity() > 0)
                    spare.push_back (std::move (clip.events));
        presetStorageDirty = true;
    }
    retired.clear();

    if (! presetStorageDirty)
        return;

    // Largest first on both sides: each wanted size takes the largest spare left when that holds it, so
    // the spares cover as many clips as they can; spares left over are surplus.
    std::sort (spare.begin(), spare.end(), [] (const auto& a, const auto& b) { return a.capacity() > b.capacity(); });
    std::vector<std::vector<ClipEvent>> surplus;
    std::vector<size_t> missing;
    size_t matched = 0, keptBytes = 0;
    for (const auto events : presetStorageProfile)
    {
        const bool fits = matched < spare.size() && spare[matched].capacity() >= events;
        const auto bytes = (fits ? spare[matched].capacity() : readyRoom (events)) * sizeof (ClipEvent);
        if (keptBytes + bytes > maxKeptPresetBufferBytes)
            break; // beyond the bound the rest of a set this large takes fresh memory
        keptBytes += bytes;
        if (fits)
            ++matched;
        else
            missing.push_back (events);
    }
    std::move (spare.begin() + (std::ptrdiff_t) matched, spare.end(), std::back_inserter (surplus));
    spare.resize (matched);

    size_t allocatedBytes = 0;
    size_t added = 0;
    for (const auto events : missing)
    {
        if (allocatedBytes >= presetStorageBytesPerTick)
            break;
        const auto room = readyRoom (events);
        auto& buffer = spare.emplace_back();
        buffer.reserve (room);
        vexillo::platform::prefaultForWriting (buffer.data(), room * sizeof (ClipEvent));
        allocatedBytes += room * sizeof (ClipEvent);
        ++added;
    }
    presetStorageDirty = added < missing.size();

    std::sort (spare.begin(), spare.end(), [] (const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    // surplus is freed here, on the message thread, outside the lock.
}

juce::File PluginProcessor::presetsRoot() const
{
    const auto vendor = vexillo::platform::vendorDataFolder();
    if (vendor == juce::File())
        return {};
    return vendor.getChildFile ("Presets");
}

juce::StringArray PluginProcessor::listPresets() const
{
    juce::StringArray names;
    const auto root = presetsRoot();
    if (root == juce::File())
        return names;

    // One walk covers factory and user presets: the user folder lies inside the Presets folder and is
    // recognised in any letter case. Extensions match ignoring case and are cut by their length.
    if (root.isDirectory())
    {
        for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*", noLinkCycles))
        {
            if (! hasPresetExtension (file))
                continue;
            const auto path = pathInside (file, root);
            if (! path)
                continue;

            const auto name = path->dropLastCharacters (presetExtension.length());
            const auto top = name.upToFirstOccurrenceOf ("/", false, false);
            if (name.containsChar ('/') && top.equalsIgnoreCase (userFolderName))
                names.add (userPrefix + name.fromFirstOccurrenceOf ("/", false, false));
            else
                names.add (name);
        }
    }

    if (const auto userFolder = root.getChildFile (userFolderName); ! userFolder.isDirectory())
    {
        bool anyCase = false;
        for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
            anyCase = anyCase || entry.getFile().getFileName().equalsIgnoreCase (userFolderName);
        if (! anyCase)
            userFolder.createDirectory();
    }

    names.sort (true);
    return names;
}

juce::String PluginProcessor::getPresetName()
{
    juce::String name, file;
    const std::lock_guard<std::mutex> lock (engineMutex); // copies the name and file only
    engine.copyPresetIdentity (name, file);
    return name;
}

void PluginProcessor::setPresetNameAndFile (const juce::String& name, const juce::File& file)
{
    const auto path = file.getFullPathName();
    const std::lock_guard<std::mutex> lock (engineMutex); // sets the name and file only
    engine.setPresetIdentity (name, path);
}

bool PluginProcessor::writePresetFile (const juce::File& file)
{
    // Only ever a preset file is written, whatever path a caller or a stored state hands in.
    if (file == juce::File() || ! hasPresetExtension (file) || file.isDirectory())
        return false;

    file.getParentDirectory().createDirectory();

    const auto root = state::createPresetRoot();
    writeSettingsAttributes (*root);

    auto maps = std::make_unique<std::array<KeyMap, numLayers>>();
    copyKeyMaps (*maps);

    // The bytes XmlElement::writeTo prints for the tree of root and the three layers in its default
    // format, written as it writes them: into a temporary file that replaces the target only when
    // everything was written.
    const auto text = state::printPresetText (*root, *maps);
    maps.reset();

    const juce::TemporaryFile temp (file);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! out.write (text.data(), text.size()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

bool PluginProcessor::saveCurrentPreset()
{
    juce::String name, path;
    {
        const MessageThreadLock lock (*this); // copies the preset's name and file only
        engine.copyPresetIdentity (name, path);
    }

    // A stored file that is no preset file counts as none: the name then finds the preset.
    juce::File stored = path.startsWithChar ('/') ? juce::File (path) : juce::File();
    if (! hasPresetExtension (stored))
        stored = juce::File();
    if (name.isEmpty() && ! stored.existsAsFile())
        return false;

    auto file = stored.existsAsFile() ? stored : state::presetFileForName (presetsRoot(), name);

    // The preset's file has moved: follow a unique file of the same base name, preferring its own area.
    const auto root = presetsRoot();
    if (! file.existsAsFile())
    {
        file = juce::File();
        const auto base = name.fromLastOccurrenceOf ("/", false, false).trim();
        if (base.isNotEmpty() && root != juce::File() && root.isDirectory())
        {
            const auto userFolder = root.getChildFile (userFolderName);
            const bool wantUser = name.startsWith (userPrefix);
            juce::Array<juce::File> same, other;
            for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*", noLinkCycles))
            {
                if (! f.getFileName().equalsIgnoreCase (base + presetExtension))
                    continue;
                const bool isUser = pathInside (f, userFolder).has_value();
                (isUser == wantUser ? same : other).add (f);
            }
            if (same.size() == 1)
                file = same.getFirst();
            else if (same.isEmpty() && other.size() == 1)
                file = other.getFirst();
        }
    }

    if (file == juce::File() || ! file.existsAsFile() || ! writePresetFile (file))
        return false;

    const auto newName = state::presetNameForFile (presetsRoot(), file);
    const auto newPath = file.getFullPathName();
    {
        const MessageThreadLock lock (*this); // sets the preset's name and file only
        engine.setPresetIdentity (newName, newPath);
    }
    markPresetSaved();
    return true;
}

bool PluginProcessor::loadPresetByName (const juce::String& name)
{
    return loadPreset (state::presetFileForName (presetsRoot(), name), &name);
}

bool PluginProcessor::loadPresetFile (const juce::File& file) { return loadPreset (file, nullptr); }

bool PluginProcessor::loadPreset (const juce::File& file, const juce::String* name)
{
    if (file == juce::File() || ! file.existsAsFile())
        return false;

    std::unique_ptr<std::array<KeyMap, numLayers>> maps;
    StoreRefusal refusal = StoreRefusal::none;
    const auto root = readPresetFile (file, maps, refusal);
    if (refusal != StoreRefusal::none)
    {
        logPresetRefusal (refusal);
        return false;
    }
    if (! applyPresetXml (root.get(), std::move (maps)))
        return false;

    const auto shownName = name != nullptr ? *name : state::presetNameForFile (presetsRoot(), file);
    const auto path = file.getFullPathName();
    {
        const MessageThreadLock lock (*this); // sets the preset's name and file only
        engine.setPresetIdentity (shownName, path);
    }
    markPresetSaved();
    return true;
}

void PluginProcessor::logPresetRefusal (StoreRefusal refusal)
{
    juce::Logger::writeToLog ("Preset: refused, it " + describeLoadRefusal (refusal));
}

bool PluginProcessor::applyPresetXml (const juce::XmlElement* root)
{
    return applyPresetXml (root, nullptr);
}

bool PluginProcessor::applyPresetXml (const juce::XmlElement* root, std::unique_ptr<std::array<KeyMap, numLayers>> maps)
{
    if (! state::isPresetDocument (root))
        return false;

    // Parsed before the lock, so the audio callback waits only for the switch-over.
    std::array<bool, numLayers> present { true, true, true };
    if (maps == nullptr)
    {
        maps = std::make_unique<std::array<KeyMap, numLayers>>();
        present = state::readPresetLayers (*root, *maps);
    }

    // Clips past a bound are refused before anything changes. The layers the preset leaves out stay, so
    // their clips count too; they are counted again, exactly, once they are copied below.
    {
        ClipEventCounts counts;
        readClipEventCounts (counts);
        size_t kept = 0;
        for (int layer = 1; layer < numLayers; ++layer)
            if (! present[(size_t) layer])
                for (const auto events : counts[(size_t) layer])
                    kept += events;
        if (const auto refusal = KeyMapXml::boundRefusalOf (*maps, present, kept); refusal != StoreRefusal::none)
        {
            logPresetRefusal (refusal);
            return false;
        }
    }

    // The next load likely reads a set of this size: the timer readies as much warm storage.
    notePresetStorageProfile (*maps);

    // The undo step receives the clips the load replaces: they move into it under the lock, nothing is
    // copied there. An upper layer the preset leaves out keeps its clips, so those are copied beforehand,
    // in portions, and the switch-over starts again if a clip changed in between.
    const bool keepsALayer = ! present[1] || ! present[2];
    auto kept = keepsALayer ? std::make_unique<std::array<KeyMap, numLayers>>() : nullptr;

    // The settings are atomics: the old ones are saved for undo and the new ones read before the lock.
    Snapshot undoStep;
    undoStep.entries.reserve (1);
    undoStep.state = std::make_unique<StateSnapshot>();
    auto& saved = *undoStep.state;
    engine.captureStateAtomics (saved);

    for (;;)
    {
        uint64_t generation = 0;
        {
            const MessageThreadLock lock (*this); // ends a running take, as a load does
            generation = engine.commitTakeForLoad();
        }
        if (keepsALayer && copyKeyMaps (*kept) != generation)
            continue;

        for (int layer = 1; layer < numLayers; ++layer)
            if (! present[(size_t) layer])
                std::swap ((*maps)[(size_t) layer], (*kept)[(size_t) layer]);

        // A take that landed on a kept layer since the count above may have filled the store.
        if (const auto refusal = KeyMapXml::boundRefusalOf (*maps, { true, true, true }); refusal != StoreRefusal::none)
        {
            logPresetRefusal (refusal);
            return false;
        }
        readSettingsAttributes (*root); // idempotent when the switch-over is tried again
        const size_t plans = planStoredSetAhead (*maps); // for the settings just read (HumanisePlanService.cpp)

        bool installed = false;
        {
            // The whole switch-over: save the rest of the set-up for undo, take the new clips, and forget
            // everything that was playing or held; refused when a clip changed or a take began since.
            const MessageThreadLock lock (*this);
            installed = engine.installPreset (*maps, undoStep, generation, *root);
            if (installed)
                engine.offerStoredPlans (*storedPlans, plans); // exchanges storage, nothing else
        }
        releaseStoredPlans();
        if (installed)
            return true;

        for (int layer = 1; layer < numLayers; ++layer)
            if (! present[(size_t) layer])
                std::swap ((*maps)[(size_t) layer], (*kept)[(size_t) layer]);
    }
}
