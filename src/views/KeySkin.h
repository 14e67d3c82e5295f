#pragma once

#include "views/KeyboardModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

class FigmaRenderer;
class VexilloKeyboard;

// The images, colours and typeface with which a keyboard draws its keys, loaded from the embedded design
// by applyKeySkin. Empty image sets make the keyboard draw plain keys instead. Message thread.

// The key image sets, by what the key shows and its colour.
enum class KeyImage
{
    emptyWhite,
    emptyBlack,
    filledWhite,
    filledBlack,
    triggeredWhite,
    triggeredBlack,
    recordingWhite,
    recordingBlack,
    count
};

// The keysnap image sets: keys outside the keysnap range, lit when their pitch class is in the scale.
enum class KeysnapImage
{
    inScaleWhite,
    inScaleBlack,
    outOfScaleWhite,
    outOfScaleBlack,
    count
};

// Frames of one SVG filmstrip: frame 0 at rest, frame 1 lit (held, active).
using KeyImageSet = std::vector<std::unique_ptr<juce::Drawable>>;

// (background, contrast) of one frame of a modifier key image.
using ColourPair = std::pair<juce::Colour, juce::Colour>;

constexpr int numModifierKeys = numModifiers; // one key face per modifier

struct KeySkin
{
    KeySkin();

    std::array<KeyImageSet, (size_t) KeyImage::count> keyImages;
    std::array<KeyImageSet, numModifierKeys> modifierImages;
    std::unique_ptr<juce::Drawable> lockImage; // over latched modifier keys
    // Strip-style modifier keys: a flat colour with a small icon, [modifier][0 inactive, 1 active].
    std::array<std::array<std::unique_ptr<juce::Drawable>, 2>, numModifierKeys> modifierIcons;
    std::array<std::array<juce::Colour, 2>, numModifierKeys> modifierColours;
    std::array<std::array<juce::Colour, 2>, numModifierKeys> modifierIconColours;
    std::array<KeyImageSet, (size_t) KeysnapImage::count> keysnapImages;

    // Theme values.
    juce::Colour clipColour { 0xfff4b03cu };   // the notes of a key's clip
    juce::Colour darkColour { 0xff13202bu };   // outlines under accents
    juce::Colour accentColour { 0xff64c8ffu }; // sounding notes, playheads, drag marks
    float inactiveOpacity = 0.8f;              // keys that are not lit
    juce::Typeface::Ptr labelTypeface;         // octave labels; null: the default typeface

    const KeyImageSet& keyImage (KeyImage which) const { return keyImages[(size_t) which]; }
    const KeyImageSet& keysnapImage (KeysnapImage which) const { return keysnapImages[(size_t) which]; }

    JUCE_DECLARE_NON_COPYABLE (KeySkin)
};

// Loads the key skin from the design into the keyboard and repaints it. Missing files leave empty image
// sets (plain keys); a modifier image whose colours cannot be read gives the fallback colours; a missing
// icon or lock keeps what the keyboard held.
void applyKeySkin (VexilloKeyboard& keyboard, FigmaRenderer& renderer);

// The colour of each modifier key when its design file says none, by modifier index.
juce::Colour modifierFallbackColour (int modifier);
// The active (pressed) colour when the file gives no second frame: the fallback at 54 % brightness.
juce::Colour darkenedFallbackColour (juce::Colour fallback);

// The (background, contrast) pair of one frame: its first "rect" fill (else its first paint) against the
// paint whose brightness differs most; (transparent, transparent) for a frame without paint.
ColourPair analyseFrameColours (const juce::XmlElement& frame);
// One pair per frame of an SVG filmstrip (its nested "svg" children, or the whole drawing), at most two.
std::vector<ColourPair> analyseModifierColours (const juce::XmlElement& svgRoot);
// The renderer's cached analysis of a design file; the file is read and analysed once per renderer.
// Empty when it cannot be read (and nothing is cached then).
std::vector<ColourPair> modifierColourPairs (FigmaRenderer& renderer, const juce::String& fileName);
