#include "processor/Engine.h"

#include "state/SettingsXml.h"

#include <algorithm>

namespace state = vexillo::state;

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
    // The key-snap values come from their published copies: the engine's own are not ours to read here.
    state::SettingsOwnValues own;
    own.modOctaveBase = ui.modOctave.load();
    own.focusedLayer = focusedLayerMirror.load();
    own.visibleLayers = visibleLayers.load();
    own.keySnapStart = ui.keysnapLow.load();
    own.keySnapEnd = ui.keysnapHigh.load();
    own.scaleMask = ui.scaleMask.load();
    state::writeSettingsAttributes (e, settings, own);
}

void Engine::readSettingsAttributes (const juce::XmlElement& e)
{
    const int octave = state::readModOctaveBase (e);
    modOctaveBase.store (octave);
    ui.modOctave.store (octave);

    state::readPlaySettings (e, settings);

    // The focus is limited by the visible-layer count just read.
    setVisibleLayerCount (state::readVisibleLayers (e));
    const int newFocus = state::readFocusedLayer (e, visibleLayers.load());
    focusedLayer.store (newFocus);
    focusedLayerMirror.store (newFocus);

    state::readLayerFlags (e, settings);
}

void Engine::readKeysnapAttributes (const juce::XmlElement& e)
{
    const auto read = state::readKeysnapAttributes (e);
    keysnap.rangeLow = read.low;
    keysnap.rangeHigh = read.high;
    keysnap.scale = read.scale;
    keysnap.heldControlKeys.clear();

    ui.keysnapLow.store (read.low);
    ui.keysnapHigh.store (read.high);
    ui.scaleMask.store (read.scaleMask());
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

