/*
 * Fills a keyboard's KeySkin from the design's SVG files through a FigmaRenderer. applyKeySkin
 * loads the key, modifier and keysnap filmstrips, then works out each modifier key's inactive and
 * active colours from the paints in that key's SVG. Those paints are analysed once per file and
 * cached in the renderer, and fixed fallback colours stand in where a frame yields none. Each
 * black mini icon is then copied and recoloured per state, the renderer's theme values and
 * typeface are copied in, and the keyboard is repainted. The constructor seeds the same fallback
 * colours so strip-style keys can be drawn before any skin is applied.
 */
#include "views/KeySkin.h"

#include "figma/DesignColours.h"
#include "figma/FigmaRenderer.h"
#include "views/VexilloKeyboard.h"

#include <cmath>
#include <optional>

namespace
{
constexpr int filmstripFrames = 2; // at rest, lit
constexpr int singleFrame = 1;
constexpr float activeShade = 0.5405405f; // pressed modifier keys without a second frame: 20/37 of the colour
constexpr float brightBackground = 0.5f;  // above this a lone colour gets black as its contrast
// How many frames of a modifier filmstrip are analysed: fewer nested frames than this make the
// whole drawing count as one frame, and more are cut off.
constexpr int maxFrames = 2;

const juce::Colour skinBlack { 0xff000000u };
const juce::Colour skinWhite { 0xffffffffu };

// Entry i is loaded into keyImages[i], so the order must follow the KeyImage enumerators.
const std::array<const char*, (size_t) KeyImage::count> keyImageFiles {
    "pno_key_playable_empty_white.svg",     "pno_key_playable_empty_black.svg",
    "pno_key_playable_filled_white.svg",    "pno_key_playable_filled_black.svg",
    "pno_key_playable_triggered_white.svg", "pno_key_playable_triggered_black.svg",
    "pno_key_recording_white.svg",          "pno_key_recording_black.svg",
};

// Entry i is loaded into keysnapImages[i], so the order must follow the KeysnapImage enumerators.
const std::array<const char*, (size_t) KeysnapImage::count> keysnapImageFiles {
    "pno_key_keysnap_active_white.svg",
    "pno_key_keysnap_active_black.svg",
    "pno_key_keysnap_inactive_white.svg",
    "pno_key_keysnap_inactive_black.svg",
};

// One modifier key's design: its filmstrip, the ARGB colour used when that file gives no usable
// colour, and its icon, which is drawn in black.
struct ModifierDesign
{
    const char* imageFile;
    juce::uint32 fallback;
    const char* iconFile;
};

// By modifier index: record, undo, thru, redo, step back, step forward, higher and lower layer, transpose
// up and down, speed up, slow down.
const std::array<ModifierDesign, numModifierKeys> modifierDesigns { {
    { "pno_key_modifier_record.svg", 0xffff8080u, "mini_record.svg" },
    { "pno_key_modifier_undo.svg", 0xffffd980u, "mini_undo.svg" },
    { "pno_key_modifier_thru.svg", 0xff805de3u, "mini_bypass.svg" },
    { "pno_key_modifier_redo.svg", 0xffffd980u, "mini_redo.svg" },
    { "pno_key_modifier_step_backward.svg", 0xff6f8ab3u, "mini_step_back.svg" },
    { "pno_key_modifier_step_forward.svg", 0xff6f8ab3u, "mini_step_fwd.svg" },
    { "pno_key_modifier_higher_keyboard.svg", 0xff67ab7au, "mini_next_layer.svg" },
    { "pno_key_modifier_lower_keyboard.svg", 0xff67ab7au, "mini_prev_layer.svg" },
    { "pno_key_modifier_transpose_up.svg", 0xffff973du, "mini_octave_up.svg" },
    { "pno_key_modifier_transpose_down.svg", 0xffff973du, "mini_octave_down.svg" },
    { "pno_key_modifier_speed_up.svg", 0xff805de3u, "mini_speed_up.svg" },
    { "pno_key_modifier_slow_down.svg", 0xff805de3u, "mini_slow_down.svg" },
} };

// Out-of-range indices are clamped rather than rejected, e.g. -3 gives the record design and 99
// gives the slow-down design.
const ModifierDesign& designOf (int modifier) { return modifierDesigns[(size_t) juce::jlimit (0, numModifierKeys - 1, modifier)]; }

KeyImageSet framesOf (FigmaRenderer& renderer, const char* file, int count) { return renderer.getSvgFrames (file, count); }

// Renders just one frame of the file; null when nothing was rendered, so callers can keep what
// they held.
std::unique_ptr<juce::Drawable> firstFrame (FigmaRenderer& renderer, const char* file)
{
    auto frames = renderer.getSvgFrames (file, singleFrame);
    if (frames.empty())
        return nullptr;
    return std::move (frames.front());
}
} // namespace

KeySkin::KeySkin()
{
    // Before a skin is applied, strip-style modifier keys show the colours the design would fall back to.
    for (int i = 0; i < numModifierKeys; ++i)
    {
        const auto fallback = modifierFallbackColour (i);
        // The same pairing applyKeySkin falls back to: the fallback colour with black icons at
        // rest, and its darkened form with white icons when active.
        modifierColours[(size_t) i] = { fallback, darkenedFallbackColour (fallback) };
        modifierIconColours[(size_t) i] = { skinBlack, skinWhite };
    }
}

juce::Colour modifierFallbackColour (int modifier) { return juce::Colour (designOf (modifier).fallback); }

juce::Colour darkenedFallbackColour (juce::Colour fallback)
{
    // Each channel is scaled and truncated, and alpha is kept: 0xff8080 becomes red 255 ×
    // 0.5405405 = 137.8 → 137, and each 0x80 channel becomes 128 × 0.5405405 = 69.2 → 69.
    const auto shade = [] (juce::uint8 channel) { return (juce::uint8) (int) ((float) channel * activeShade); };
    return juce::Colour (shade (fallback.getRed()), shade (fallback.getGreen()), shade (fallback.getBlue()), fallback.getAlpha());
}

ColourPair analyseFrameColours (const juce::XmlElement& frame)
{
    std::vector<std::pair<juce::String, juce::Colour>> paints;
    collectSvgColours (frame, paints);
    if (paints.empty())
        return { juce::Colours::transparentBlack, juce::Colours::transparentBlack };

    auto background = paints.front().second;
    // The first "rect" paint wins over the first paint of any kind, e.g. paints (path white, rect
    // grey, path black) give grey.
    for (const auto& [tag, colour] : paints)
        if (tag == "rect")
        {
            background = colour;
            break;
        }

    const auto backgroundBrightness = perceivedColourBrightness (background);
    std::optional<juce::Colour> contrast;
    // Starting below zero lets any paint other than the background win, even one with the same
    // brightness. Because the comparison is strict, the earliest of equally distant paints is
    // kept.
    float widest = -1.0f;
    for (const auto& entry : paints)
    {
        const auto& colour = entry.second;
        // Paints equal to the background, including repeats of it, can never become the contrast.
        if (colour == background)
            continue;
        const auto difference = std::abs (perceivedColourBrightness (colour) - backgroundBrightness);
        if (difference > widest)
        {
            widest = difference;
            contrast = colour;
        }
    }
    if (! contrast)
        contrast = backgroundBrightness >= brightBackground ? skinBlack : skinWhite;
    return { background, *contrast };
}

std::vector<ColourPair> analyseModifierColours (const juce::XmlElement& svgRoot)
{
    std::vector<const juce::XmlElement*> frames;
    for (auto* child : svgRoot.getChildIterator())
        if (child->getTagName() == "svg")
            frames.push_back (child);
    // A single nested frame is not enough, so the root drawing is analysed instead.
    if (frames.size() < (size_t) maxFrames)
        frames = { &svgRoot };
    if (frames.size() > (size_t) maxFrames)
        frames.resize ((size_t) maxFrames);

    std::vector<ColourPair> pairs;
    for (const auto* frame : frames)
        pairs.push_back (analyseFrameColours (*frame));
    return pairs;
}

std::vector<ColourPair> modifierColourPairs (FigmaRenderer& renderer, const juce::String& fileName)
{
    const auto key = fileName.toStdString();
    // A hit is returned without reading the file again, for the renderer's lifetime.
    if (const auto cached = renderer.keySkinColours.find (key); cached != renderer.keySkinColours.end())
        return cached->second;

    const auto document = renderer.loadXml (fileName);
    // A failed read is not cached, so the next call tries the file again.
    if (document == nullptr)
    {
        juce::Logger::outputDebugString ("FigmaRenderer: failed to parse SVG XML for colours: " + fileName);
        return {};
    }
    auto pairs = analyseModifierColours (*document);
    renderer.keySkinColours[key] = pairs;
    return pairs;
}

void applyKeySkin (VexilloKeyboard& keyboard, FigmaRenderer& renderer)
{
    auto& skin = keyboard.getSkin();

    for (size_t i = 0; i < keyImageFiles.size(); ++i)
        skin.keyImages[i] = framesOf (renderer, keyImageFiles[i], filmstripFrames);

    for (int i = 0; i < numModifierKeys; ++i)
    {
        const auto index = (size_t) i;
        const auto& design = designOf (i);
        skin.modifierImages[index] = framesOf (renderer, design.imageFile, filmstripFrames);

        const auto pairs = modifierColourPairs (renderer, design.imageFile);
        const auto fallback = juce::Colour (design.fallback);
        const auto setState = [&] (size_t state, juce::Colour colour, juce::Colour iconColour)
        {
            skin.modifierColours[index][state] = colour;
            skin.modifierIconColours[index][state] = iconColour;
        };
        // A transparent background means the frame had no paint, or the file could not be read, so
        // the fallback is used.
        if (! pairs.empty() && pairs[0].first.getAlpha() != 0)
            setState (0, pairs[0].first, pairs[0].second);
        else
            setState (0, fallback, skinBlack);
        // A file with a single frame also ends up here, giving the darkened fallback with white
        // icons.
        if (pairs.size() >= 2 && pairs[1].first.getAlpha() != 0)
            setState (1, pairs[1].first, pairs[1].second);
        else
            setState (1, darkenedFallbackColour (fallback), skinWhite);
    }

    // The mini icons are drawn in black; each state gets its own copy in the key's contrast colour.
    for (int i = 0; i < numModifierKeys; ++i)
    {
        const auto index = (size_t) i;
        // Without an icon, modifierIcons keeps what it held before.
        if (auto icon = firstFrame (renderer, designOf (i).iconFile))
        {
            for (size_t state = 0; state < 2; ++state)
            {
                auto copy = icon->createCopy();
                // Black in the icon is replaced by that state's icon colour, so the icon colours
                // must be settled by the loop above first.
                copy->replaceColour (skinBlack, skin.modifierIconColours[index][state]);
                skin.modifierIcons[index][state] = std::move (copy);
            }
        }
    }

    if (auto lock = firstFrame (renderer, "Lock.svg"))
        skin.lockImage = std::move (lock);

    for (size_t i = 0; i < keysnapImageFiles.size(); ++i)
        skin.keysnapImages[i] = framesOf (renderer, keysnapImageFiles[i], filmstripFrames);

    skin.clipColour = renderer.recordedNote;
    skin.darkColour = renderer.dark;
    skin.accentColour = renderer.cursor;
    skin.inactiveOpacity = renderer.inactiveOpacity;
    // DM Sans at weight 700 for the octave labels.
    skin.labelTypeface = renderer.getTypeface ("DM Sans", 700);

    keyboard.repaint();
}
