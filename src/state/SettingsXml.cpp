/*
 * Writes the settings attributes onto a state or preset root and reads them back. Each read value
 * is clamped into its SettingsRange bound, and an absent attribute takes a default. Writing takes
 * the current atomic values of MusicalSettings plus the values passed in SettingsOwnValues;
 * booleans are written as "1" or "0" and the Keysnap scale as a string of digits. Reading is split
 * by concern (octave base, play settings, visible and focused layers, layer flags, Keysnap range
 * and scale), and readFocusedLayer needs the visible-layer count read first. Several readers
 * translate older encodings: a -1 grid note, a lone cascade switch and a dynamics source of off.
 */
#include "state/SettingsXml.h"

#include "state/AttributeReading.h"

#include <algorithm>

namespace attr = vexillo::attributes;
namespace range = SettingsRange;

namespace
{
// Character n is bit n of mask, lowest bit first, always scaleLength characters long. For example,
// mask 5 gives text starting "101" and zeros after that; bits at or above scaleLength are dropped.
juce::String scaleText (int mask)
{
    juce::String text;
    text.preallocateBytes (vexillo::state::scaleLength);
    for (int n = 0; n < vexillo::state::scaleLength; ++n)
        text << (((mask >> n) & 1) != 0 ? '1' : '0');
    return text;
}

void setBool (juce::XmlElement& e, const juce::Identifier& name, bool value)
{
    e.setAttribute (name, value ? "1" : "0");
}

// An absent attribute returns absent unclamped. A present one is read with absent as its fallback
// and then clamped, so a stored transpose far above transposeLimit loads as transposeLimit.
int readClamped (const juce::XmlElement& e, const char* name, int absent, int low, int high)
{
    return e.hasAttribute (name) ? juce::jlimit (low, high, attr::readInt (e, name, absent)) : absent;
}
} // namespace

namespace vexillo::state
{
// Attributes are appended in call order, which is the order they appear in the printed document.
// keySnapScale is written whatever the Keysnap range, though readKeysnapAttributes ignores it for
// a full range.
void writeSettingsAttributes (juce::XmlElement& e, const MusicalSettings& s, const SettingsOwnValues& own)
{
    e.setAttribute ("modOctaveBase", own.modOctaveBase);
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
    e.setAttribute ("focusedLayer", own.focusedLayer);
    e.setAttribute ("visibleLayers", own.visibleLayers);
    for (int layer = 0; layer < numLayers; ++layer)
        setBool (e, "layerDry" + juce::String (layer), s.layerDry[(size_t) layer].load());
    for (int layer = 0; layer < numLayers; ++layer)
        setBool (e, "layerKeysnap" + juce::String (layer), s.layerKeysnap[(size_t) layer].load());
    e.setAttribute ("keySnapStart", own.keySnapStart);
    e.setAttribute ("keySnapEnd", own.keySnapEnd);
    e.setAttribute ("keySnapScale", scaleText (own.scaleMask));
}

int readModOctaveBase (const juce::XmlElement& e)
{
    return readClamped (e, "modOctaveBase", defaultModOctaveBase, 0, range::modOctaveBaseMax);
}

// Each absent attribute takes the literal default given in its call; a present one is clamped into
// its range.
void readPlaySettings (const juce::XmlElement& e, MusicalSettings& s)
{
    s.transpose1.store (readClamped (e, "transpose1", 0, -range::transposeLimit, range::transposeLimit));
    s.transpose2.store (readClamped (e, "transpose2", 0, -range::transposeLimit, range::transposeLimit));
    s.speed1Idx.store (readClamped (e, "speed1Idx", 4, 0, range::speedIdxMax));
    s.speed2Idx.store (readClamped (e, "speed2Idx", 4, 0, range::speedIdxMax));
    s.repeat1Rate.store (readClamped (e, "repeat1Rate", 2, 0, range::repeatRateMax));
    s.repeat2Rate.store (readClamped (e, "repeat2Rate", 2, 0, range::repeatRateMax));
    s.invert1Dir.store (readClamped (e, "invert1Dir", 0, 0, 1));
    s.invert2Dir.store (readClamped (e, "invert2Dir", 1, 0, 1));

    // -1 is a legacy grid note meaning "quantisation off"; it is only ever read, never written.
    const int inputNote = readClamped (e, "inputQuantNote", range::defaultGridNote, -1, range::quantNoteMax);
    s.inputQuantNote.store (inputNote);
    s.inputQuantFeel.store (readClamped (e, "inputQuantFeel", 0, 0, range::quantFeelMax));
    s.inputQuantAmount.store (readClamped (e, "inputQuantAmount", 100, -range::quantAmountLimit, range::quantAmountLimit));
    const int launchNote = readClamped (e, "launchQuantNote", range::defaultGridNote, -1, range::quantNoteMax);
    s.launchQuantNote.store (launchNote);
    s.launchQuantFeel.store (readClamped (e, "launchQuantFeel", 0, 0, range::quantFeelMax));

    // Older files had no power switches: the power follows whether the grid note was the legacy -1.
    s.inputQuantPower.store (attr::readBool (e, "inputQuantPower", inputNote != -1));
    s.launchQuantPower.store (attr::readBool (e, "launchQuantPower", launchNote != -1));
    // The legacy -1 is replaced by the default grid note only after the power defaults have read
    // it. An old file holding -1 therefore loads as power off on the default grid.
    if (inputNote < 0)
        s.inputQuantNote.store (range::defaultGridNote);
    if (launchNote < 0)
        s.launchQuantNote.store (range::defaultGridNote);

    s.loopEnabled.store (attr::readBool (e, "loopEnabled", false));
    // -1 is both the default and the lowest accepted loop length index.
    s.loopLengthIdx.store (readClamped (e, "loopLengthIdx", -1, -1, range::loopLengthIdxMax));

    // Older files carried only the cascade switch: on meant cascade, off meant mix.
    if (e.hasAttribute ("keyboardInteraction"))
    {
        // A present keyboardInteraction wins and sets cascadeEnabled to match, so any mode other
        // than cascade clears the cascade switch whatever cascadeEnabled says.
        const auto interaction = (LayerMode) readClamped (e, "keyboardInteraction", (int) LayerMode::cascade, 0,
                                                          range::interactionMax);
        s.keyboardInteraction.store (interaction);
        s.cascadeEnabled.store (interaction == LayerMode::cascade);
    }
    else
    {
        // With neither attribute present, cascade is assumed.
        const bool cascade = attr::readBool (e, "cascadeEnabled", true);
        s.cascadeEnabled.store (cascade);
        s.keyboardInteraction.store (cascade ? LayerMode::cascade : LayerMode::mix);
    }

    s.triggerMode.store ((TriggerMode) readClamped (e, "triggerMode", (int) TriggerMode::oneShot, 0, range::triggerModeMax));
    s.liveResample.store (attr::readBool (e, "liveResample", false));

    // Source off is the legacy "dynamics off".
    const auto source = (DynamicsSource) readClamped (e, "velModSource", (int) DynamicsSource::velocity, 0,
                                                      range::velModSourceMax);
    s.velModSource.store (source);
    // As with the grid notes, the power default reads the raw source before off is replaced by
    // velocity. An old file with source off loads as velocity with power off.
    s.velControlPower.store (attr::readBool (e, "velControlPower", source != DynamicsSource::off));
    if (source == DynamicsSource::off)
        s.velModSource.store (DynamicsSource::velocity);

    s.velControlAmount.store (readClamped (e, "velControlAmount", 50, 0, range::velControlAmountMax));
    s.monoMode.store (attr::readBool (e, "monoMode", false));
    s.legato.store (attr::readBool (e, "legato", false));
}

int readVisibleLayers (const juce::XmlElement& e)
{
    // Returned unclamped; readFocusedLayer limits the focus by it.
    return attr::readInt (e, "visibleLayers", 1);
}

int readFocusedLayer (const juce::XmlElement& e, int visibleLayers)
{
    const int focus = attr::readInt (e, "focusedLayer", 0);
    // The focus is clamped to 0..visibleLayers-1, and to 0 when visibleLayers is 0 or less. For
    // example, focus 2 with 2 visible layers gives 1, and focus -3 gives 0.
    const int focusLimit = std::max (0, visibleLayers - 1);
    return focus < 0 ? 0 : std::min (focus, focusLimit);
}

void readLayerFlags (const juce::XmlElement& e, MusicalSettings& s)
{
    // Per layer, dry defaults off and Keysnap defaults on. stepChordAware is read here even though
    // the writer places it among the play attributes.
    for (int layer = 0; layer < numLayers; ++layer)
        s.layerDry[(size_t) layer].store (attr::readBool (e, "layerDry" + juce::String (layer), false));
    for (int layer = 0; layer < numLayers; ++layer)
        s.layerKeysnap[(size_t) layer].store (attr::readBool (e, "layerKeysnap" + juce::String (layer), true));
    s.stepChordAware.store (attr::readBool (e, "stepChordAware", true));
}

// The inverse of scaleText: entry n of scale sets bit n, so a scale read from text starting "101"
// with zeros after gives mask 5.
int KeysnapAttributes::scaleMask() const noexcept
{
    int mask = 0;
    for (int n = 0; n < scaleLength; ++n)
        if (scale[(size_t) n])
            mask |= 1 << n;
    return mask;
}

KeysnapAttributes readKeysnapAttributes (const juce::XmlElement& e)
{
    KeysnapAttributes read;
    // Both ends are clamped into the Keysnap range and swapped when reversed, so a start of 80 and
    // an end of 40, both in range, become 40..80.
    read.low = readClamped (e, "keySnapStart", range::keysnapLowest, range::keysnapLowest, range::keysnapHighest);
    read.high = readClamped (e, "keySnapEnd", range::keysnapHighest, range::keysnapLowest, range::keysnapHighest);
    if (read.high < read.low)
        std::swap (read.low, read.high);

    // A full range carries no scale.
    if (read.low == range::keysnapLowest && read.high == range::keysnapHighest)
        return read;

    // Character n sets entry n to whether it is '1'. Text shorter than scaleLength leaves the
    // later entries at their defaults, and extra characters are ignored.
    const auto text = e.getStringAttribute ("keySnapScale");
    for (int n = 0; n < scaleLength && n < text.length(); ++n)
        read.scale[(size_t) n] = text[n] == '1';
    return read;
}
} // namespace vexillo::state
