#include "processor/Engine.h"

#include "processor/AttributeReading.h"

#include <algorithm>

namespace attr = vexillo::attributes;
namespace range = SettingsRange;

namespace
{
constexpr int scaleLength = 12;

juce::String scaleText (int mask)
{
    juce::String text;
    text.preallocateBytes (scaleLength);
    for (int n = 0; n < scaleLength; ++n)
        text << (((mask >> n) & 1) != 0 ? '1' : '0');
    return text;
}

void setBool (juce::XmlElement& e, const juce::Identifier& name, bool value)
{
    e.setAttribute (name, value ? "1" : "0");
}
} // namespace

namespace vexillo
{
double gridBeats (int noteIndex, int feelIndex) noexcept
{
    if (noteIndex < 0 || noteIndex >= (int) NoteLengthTable.size())
        return 0.0;
    return NoteLengthTable[(size_t) noteIndex] * FeelFactorTable[(size_t) std::clamp (feelIndex, 0, 2)];
}

double gridBeatsWhenOn (bool power, int noteIndex, int feelIndex) noexcept
{
    return power ? gridBeats (noteIndex, feelIndex) : 0.0;
}

double noteGridBeats (const MusicalSettings& s) noexcept
{
    return gridBeats (s.inputQuantNote.load(), s.inputQuantFeel.load());
}

double inputGridBeats (const MusicalSettings& s) noexcept
{
    return gridBeatsWhenOn (s.inputQuantPower.load(), s.inputQuantNote.load(), s.inputQuantFeel.load());
}

double launchGridBeats (const MusicalSettings& s) noexcept
{
    return gridBeatsWhenOn (s.launchQuantPower.load(), s.launchQuantNote.load(), s.launchQuantFeel.load());
}
} // namespace vexillo

void Engine::writeSettingsAttributes (juce::XmlElement& e) const
{
    const auto& s = settings;

    // The order is the order in the file; a new attribute goes after the existing ones.
    e.setAttribute ("modOctaveBase", ui.modOctave.load());
    e.setAttribute ("transpose1", s.transpose1.load());
    e.setAttribute ("transpose2", s.transpose2.load());
    e.setAttribute ("speed1Idx", s.speed1Idx.load());
    e.setAttribute ("speed2Idx", s.speed2Idx.load());
    e.setAttribute ("repeat1Rate", s.repeat1Rate.load());
    e.setAttribute ("repeat2Rate", s.repeat2Rate.load());
    e.setAttribute ("invert1Dir", s.invert1Dir.load());
    e.setAttribute ("invert2Dir", s.invert2Dir.load());
    setBool (e, "stepChordAware", s.stepChordAware.load());
    e.setAttribute ("inputQuantNote", s.inputQuantNote.load());
    e.setAttribute ("inputQuantFeel", s.inputQuantFeel.load());
    e.setAttribute ("inputQuantAmount", s.inputQuantAmount.load());
    e.setAttribute ("launchQuantNote", s.launchQuantNote.load());
    e.setAttribute ("launchQuantFeel", s.launchQuantFeel.load());
    setBool (e, "inputQuantPower", s.inputQuantPower.load());
    setBool (e, "launchQuantPower", s.launchQuantPower.load());
    setBool (e, "loopEnabled", s.loopEnabled.load());
    e.setAttribute ("loopLengthIdx", s.loopLengthIdx.load());
    e.setAttribute ("keyboardInteraction", (int) s.keyboardInteraction.load());
    setBool (e, "cascadeEnabled", s.cascadeEnabled.load());
    e.setAttribute ("triggerMode", (int) s.triggerMode.load());
    setBool (e, "liveResample", s.liveResample.load());
    e.setAttribute ("velModSource", (int) s.velModSource.load());
    setBool (e, "velControlPower", s.velControlPower.load());
    e.setAttribute ("velControlAmount", s.velControlAmount.load());
    setBool (e, "monoMode", s.monoMode.load());
    setBool (e, "legato", s.legato.load());
    e.setAttribute ("focusedLayer", focusedLayerMirror.load());
    e.setAttribute ("visibleLayers", visibleLayers.load());
    for (int layer = 0; layer < numLayers; ++layer)
        setBool (e, "layerDry" + juce::String (layer), s.layerDry[(size_t) layer].load());
    for (int layer = 0; layer < numLayers; ++layer)
        setBool (e, "layerKeysnap" + juce::String (layer), s.layerKeysnap[(size_t) layer].load());

    // The key-snap values come from their published copies: the engine's own are not ours to read here.
    e.setAttribute ("keySnapStart", ui.keysnapLow.load());
    e.setAttribute ("keySnapEnd", ui.keysnapHigh.load());
    e.setAttribute ("keySnapScale", scaleText (ui.scaleMask.load()));
}

void Engine::readSettingsAttributes (const juce::XmlElement& e)
{
    auto& s = settings;
    auto readClamped = [&e] (const char* name, int absent, int low, int high)
    { return e.hasAttribute (name) ? juce::jlimit (low, high, attr::readInt (e, name, absent)) : absent; };

    const int octave = readClamped ("modOctaveBase", 48, 0, range::modOctaveBaseMax);
    modOctaveBase.store (octave);
    ui.modOctave.store (octave);

    s.transpose1.store (readClamped ("transpose1", 0, -range::transposeLimit, range::transposeLimit));
    s.transpose2.store (readClamped ("transpose2", 0, -range::transposeLimit, range::transposeLimit));
    s.speed1Idx.store (readClamped ("speed1Idx", 4, 0, range::speedIdxMax));
    s.speed2Idx.store (readClamped ("speed2Idx", 4, 0, range::speedIdxMax));
    s.repeat1Rate.store (readClamped ("repeat1Rate", 2, 0, range::repeatRateMax));
    s.repeat2Rate.store (readClamped ("repeat2Rate", 2, 0, range::repeatRateMax));
    s.invert1Dir.store (readClamped ("invert1Dir", 0, 0, 1));
    s.invert2Dir.store (readClamped ("invert2Dir", 1, 0, 1));

    // -1 is a legacy grid note meaning "quantisation off"; it is only ever read, never written.
    const int inputNote = readClamped ("inputQuantNote", range::defaultGridNote, -1, range::quantNoteMax);
    s.inputQuantNote.store (inputNote);
    s.inputQuantFeel.store (readClamped ("inputQuantFeel", 0, 0, range::quantFeelMax));
    s.inputQuantAmount.store (readClamped ("inputQuantAmount", 100, -range::quantAmountLimit, range::quantAmountLimit));
    const int launchNote = readClamped ("launchQuantNote", range::defaultGridNote, -1, range::quantNoteMax);
    s.launchQuantNote.store (launchNote);
    s.launchQuantFeel.store (readClamped ("launchQuantFeel", 0, 0, range::quantFeelMax));

    // Older files had no power switches: the power follows whether the grid note was the legacy -1.
    s.inputQuantPower.store (attr::readBool (e, "inputQuantPower", inputNote != -1));
    s.launchQuantPower.store (attr::readBool (e, "launchQuantPower", launchNote != -1));
    if (inputNote < 0)
        s.inputQuantNote.store (range::defaultGridNote);
    if (launchNote < 0)
        s.launchQuantNote.store (range::defaultGridNote);

    s.loopEnabled.store (attr::readBool (e, "loopEnabled", false));
    s.loopLengthIdx.store (readClamped ("loopLengthIdx", -1, -1, range::loopLengthIdxMax));

    // Older files carried only the cascade switch: on meant cascade, off meant mix.
    if (e.hasAttribute ("keyboardInteraction"))
    {
        const auto interaction = (LayerMode) readClamped ("keyboardInteraction", (int) LayerMode::cascade, 0,
                                                          range::interactionMax);
        s.keyboardInteraction.store (interaction);
        s.cascadeEnabled.store (interaction == LayerMode::cascade);
    }
    else
    {
        const bool cascade = attr::readBool (e, "cascadeEnabled", true);
        s.cascadeEnabled.store (cascade);
        s.keyboardInteraction.store (cascade ? LayerMode::cascade : LayerMode::mix);
    }

    s.triggerMode.store ((TriggerMode) readClamped ("triggerMode", (int) TriggerMode::oneShot, 0, range::triggerModeMax));
    s.liveResample.store (attr::readBool (e, "liveResample", false));

    // Source off is the legacy "dynamics off".
    const auto source = (DynamicsSource) readClamped ("velModSource", (int) DynamicsSource::velocity, 0,
                                                      range::velModSourceMax);
    s.velModSource.store (source);
    s.velControlPower.store (attr::readBool (e, "velControlPower", source != DynamicsSource::off));
    if (source == DynamicsSource::off)
        s.velModSource.store (DynamicsSource::velocity);

    s.velControlAmount.store (readClamped ("velControlAmount", 50, 0, range::velControlAmountMax));
    s.monoMode.store (attr::readBool (e, "monoMode", false));
    s.legato.store (attr::readBool (e, "legato", false));

    // The focus is limited by the visible-layer count just read.
    setVisibleLayerCount (attr::readInt (e, "visibleLayers", 1));
    const int focus = attr::readInt (e, "focusedLayer", 0);
    const int focusLimit = std::max (0, visibleLayers.load() - 1);
    const int newFocus = focus < 0 ? 0 : std::min (focus, focusLimit);
    focusedLayer.store (newFocus);
    focusedLayerMirror.store (newFocus);

    for (int layer = 0; layer < numLayers; ++layer)
        s.layerDry[(size_t) layer].store (attr::readBool (e, "layerDry" + juce::String (layer), false));
    for (int layer = 0; layer < numLayers; ++layer)
        s.layerKeysnap[(size_t) layer].store (attr::readBool (e, "layerKeysnap" + juce::String (layer), true));
    s.stepChordAware.store (attr::readBool (e, "stepChordAware", true));
}

void Engine::readKeysnapAttributes (const juce::XmlElement& e)
{
    int low = e.hasAttribute ("keySnapStart")
                  ? juce::jlimit (range::keySnapLowest, range::keySnapHighest, attr::readInt (e, "keySnapStart", 0))
                  : range::keySnapLowest;
    int high = e.hasAttribute ("keySnapEnd")
                   ? juce::jlimit (range::keySnapLowest, range::keySnapHighest, attr::readInt (e, "keySnapEnd", 0))
                   : range::keySnapHighest;
    if (high < low)
        std::swap (low, high);

    keysnap.rangeLow = low;
    keysnap.rangeHigh = high;
    keysnap.scale.fill (false);
    keysnap.heldControlKeys.clear();

    const auto text = e.getStringAttribute ("keySnapScale");
    for (int n = 0; n < scaleLength && n < text.length(); ++n)
        keysnap.scale[(size_t) n] = text[n] == '1';

    // A full range carries no scale.
    if (low == range::keySnapLowest && high == range::keySnapHighest)
        keysnap.scale.fill (false);

    int mask = 0;
    for (int n = 0; n < scaleLength; ++n)
        if (keysnap.scale[(size_t) n])
            mask |= 1 << n;

    ui.keysnapLow.store (low);
    ui.keysnapHigh.store (high);
    ui.scaleMask.store (mask);
    keysnap.publishScale(); // the editor's snap reads the new scale at once; the re-fit brings the root
    commands.keysnapDirty.store (true);
}

juce::String Engine::settingsFingerprint() const
{
    juce::XmlElement e ("S");
    writeSettingsAttributes (e);

    // Moving the focus between layers is no edit of the preset.
    e.removeAttribute ("focusedLayer");
    e.removeAttribute ("cascadeEnabled");
    return e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

