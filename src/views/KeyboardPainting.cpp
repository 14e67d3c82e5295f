/*
 * Paints a KeyboardModel with a KeySkin into a juce::Graphics. A short-lived Painter draws the
 * white keys, then the black keys over them, choosing the modifier, keysnap or playable look for
 * each key. It then draws the overlays on top: labels, dimming, selection, recording marks, tint,
 * previews and bubbles. The clip roll on a key is laid out by layoutClipRoll and, when the paint
 * cache is on, kept as a device-pixel image in KeyboardPaintCache per note. That image is rebuilt
 * only when the clip version, area, lengths, target flag, colour, scale or origin change.
 * prepareKeyFaces runs the same key walk against a throwaway 1×1 image, so that up to a budget of
 * skin face pictures are readied before they are needed.
 */
#include "views/KeyboardPainting.h"

#include "figma/FigmaElement.h"

#include <algorithm>
#include <cmath>

namespace
{
// Key faces are rounded by this share of the key width.
constexpr float cornerRatio = 0.18f;

// Plain keys, drawn when the skin has no image for a key.
const juce::Colour plainOutline { 0xff808080u };
constexpr float plainOutlineWidth = 0.5f;

// Key states.
const juce::Colour recordRed { 0xffff2424u };
// The root key is filled with recordRed at this alpha. Keys that are recording get a full-strength
// ring instead.
constexpr float rootAlpha = 0.22f;
const juce::Colour cascadeTint { 0xfff5c400u };
constexpr float cascadeAlpha = 0.28f;
constexpr float dimAlpha = 0.22f;
constexpr float recordingOverlayAlpha = 0.28f;
constexpr float litWhiteAlpha = 0.10f, litBlackAlpha = 0.14f;
// Multiplies the roll colour's alpha on faded clip keys. For example, a lit key with u = 1 draws
// its notes at 0.25.
constexpr float fadedClipFactor = 0.25f;

// Strip-style keys (the note editor's small keyboard): flat colours, no images.
const juce::Colour stripWhite { 0xff48484bu }, stripBlack { 0xff17171au };
constexpr float stripFadedAlpha = 0.45f;
// A lit strip key multiplies its brightness by 1.45, capped at 1.
constexpr float stripLitBrightness = 1.45f;
const juce::Colour keysnapStripBlackIn { 0xff00ace6u }, keysnapStripBlackOut { 0xff006080u };
const juce::Colour keysnapStripWhiteIn { 0xff7ddfffu }, keysnapStripWhiteOut { 0xff0086b3u };
constexpr float stripIconMax = 8.0f;
constexpr float stripIconMin = 3.0f;

// Marks over keys. The selection is lighter and thinner on small keys (strip keyboards, narrow keys).
struct SelectionMark
{
    float fillAlpha, outlineAlpha, outlineInset, outlineWidth;
};
constexpr SelectionMark normalSelection { 0.18f, 0.7f, 0.75f, 1.2f };
constexpr SelectionMark smallSelection { 0.26f, 0.55f, 0.5f, 0.7f };
// Compared with the selection face width, which is the key width minus 2.
constexpr float smallKeyWidth = 8.0f;
constexpr float recordingRingInset = 0.9f, recordingRingUnderWidth = 3.0f, recordingRingWidth = 1.8f;
constexpr float targetOutlineWidth = 2.0f;
constexpr float previewFillAlpha = 0.25f, fileTargetFillAlpha = 0.3f, legendFillAlpha = 0.3f;

// The lock over a latched modifier key: near the top, a quarter of the key's height at most.
constexpr float lockHeightRatio = 0.22f, lockWidthRatio = 0.7f, lockAspect = 0.75f;
// The lock sits 5 % of the key height below the top edge, but never less than 2 px below it.
constexpr float lockTopRatio = 0.05f, lockTopMin = 2.0f;

// Octave labels: a number low on each C. On a C that is a modifier key (the record key) the skin's icon
// sits there (its lower 0.87 .. 0.93 of the height), so the number goes above it, in the key's ink colour.
constexpr float octaveLabelDefaultHeight = 14.0f;
constexpr float octaveLabelHeightRatio = 0.104f;
constexpr float octaveLabelTopRatio = 0.82f, octaveLabelOnModifierTopRatio = 0.66f;
constexpr float octaveLabelLeftRatio = 0.3f, octaveLabelWidthRatio = 0.6f, octaveLabelBoxRatio = 0.16f;

// Label bubbles.
const juce::Colour bubbleFill { 0xff13202bu };
const juce::Colour bubbleText { 0xfff4b03cu };
constexpr float bubbleCorner = 2.0f;
constexpr float bubbleOutlineAlpha = 0.15f;
// Used by labelBubbleBounds to estimate a bubble's text width from the character count, without
// measuring glyphs.
constexpr float bubbleCharWidth = 0.4888f; // average advance of the bold label font, per font height
constexpr float bubblePadding = 5.0f;
constexpr float bubbleHorizontalScale = 0.94f;
constexpr float bubbleRowGap = 2.0f;
// Extra drop, beyond half a bubble height, for bubbles pushed to the second row.
constexpr float secondRowExtra = 1.5f;
constexpr float labelFontMin = 8.0f, labelFontMax = 12.0f, labelFontHeightRatio = 0.09f;

// Clip rolls.
constexpr float rollInsetRatio = 0.12f, rollInsetMax = 2.0f;
constexpr float minBarWidth = 2.0f, minBarHeight = 2.0f, minDrawnHeight = 1.5f;
constexpr float playheadAlpha = 0.75f, playheadThickness = 1.0f, targetThickness = 1.5f;
// Converts a loop in beats to milliseconds. For example, 4 beats at 120 bpm gives 4 × 60000 / 120
// = 2000 ms.
constexpr double msPerMinute = 60000.0;

// The key walks run this with black = false and then true, so that every black key is drawn over
// its white neighbours.
bool isWhiteOrBlackFirst (const KeyRect& key, bool black) { return key.isBlack == black; }

// Insets on very small keys would otherwise give negative sizes. These are clamped to zero.
juce::Rectangle<float> nonNegative (float x, float y, float w, float h) { return { x, y, std::max (w, 0.0f), std::max (h, 0.0f) }; }

// Face pictures to draw ahead instead of painting: at a display scale, at most maxPictures of them.
struct FacesAhead
{
    // drawn counts the face pictures actually readied, and prepareKeyFaces compares it with
    // maxPictures when the walk ends.
    float scale = 0.0f;
    int maxPictures = 0;
    int drawn = 0;
};

// Built for a single paint or prepare call. It holds references to the graphics, model, skin and
// cache only for that call.
class Painter
{
public:
    // The clip bounds are read once, here. Whether the roll cache is used is fixed for the
    // Painter's whole lifetime.
    Painter (juce::Graphics& graphics, const KeyboardModel& m, const KeySkin& s, KeyboardPaintCache& c, juce::Point<int> o,
             float height, FacesAhead* facesAhead = nullptr)
        : g (graphics), model (m), skin (s), cache (c), origin (o), clip (graphics.getClipBounds().toFloat()),
          componentHeight (height), cached (FigmaElement::isPaintCacheEnabled()), ahead (facesAhead)
    {
        // Roll pictures are not used while the cache is off, so they are dropped rather than kept.
        if (! cached)
            cache.rolls.clear();
    }

    // Walks every key as paint would, but only readies the face pictures it would draw (nothing is drawn
    // on g, no clip picture is touched).
    void prepareFaces()
    {
        // There is no area test here, because the 1×1 graphics that prepareKeyFaces uses would
        // exclude nearly every key.
        for (const bool black : { false, true })
            for (const auto& key : model.keys)
                if (isWhiteOrBlackFirst (key, black))
                    drawKey (key);
    }

    void paint()
    {
        for (const bool black : { false, true })
            for (const auto& key : model.keys)
                if (isWhiteOrBlackFirst (key, black) && isInArea (key))
                    drawKey (key);

        // The overlays are drawn in this order, so later marks lie over earlier ones. Dimming sits
        // under the selection, the recording marks and the bubbles.
        if (! model.stripStyle)
            drawOctaveLabels();
        if (model.dimmed)
            drawDimming();
        drawSelection();
        drawRecordingMarks();
        drawCascadeTint();
        drawDropPreview();
        drawDragLegend();
        drawTargets (model.fileDropTargets, juce::Colours::limegreen, fileTargetFillAlpha);
        if (! model.flashLabels.empty())
            drawLabelMap (model.flashLabels);
    }

private:
    // Against the region itself, not its bounding box: a tick repaints keys far apart.
    bool isInArea (const KeyRect& key) const
    {
        // The cheap rectangle test against the clip bounds runs first. The region test runs only
        // for keys that pass it.
        const auto grown = key.bounds.expanded (repaintMarginPx);
        return grown.intersects (clip) && g.clipRegionIntersects (grown.getSmallestIntegerContainer());
    }

    const KeyRect* visibleKey (int note) const
    {
        const auto* key = model.findKey (note);
        // Null both for notes without a key and for keys outside the repainted region.
        return key != nullptr && isInArea (*key) ? key : nullptr;
    }

    //==========================================================================================================
    void drawDrawable (const juce::Drawable& drawable, juce::Rectangle<float> area, juce::RectanglePlacement placement,
                       float opacity)
    {
        // When preparing ahead, nothing reaches g. Only pictures that prepare reports as newly
        // readied count against the budget.
        if (ahead == nullptr)
            cache.faces.draw (g, drawable, area, placement, opacity, origin);
        else if (ahead->drawn < ahead->maxPictures && cache.faces.prepare (drawable, area, placement, opacity, origin, ahead->scale))
            ++ahead->drawn;
    }

    void drawKeyImage (const KeyRect& key, const KeyImageSet& set, bool selector, float opacity)
    {
        if (! set.empty())
        {
            // The second image in the set shows the held or active state. A set with a single
            // image uses it for both states, and a null entry draws nothing.
            const auto index = selector && set.size() >= 2 ? 1u : 0u;
            if (set[index] != nullptr)
                drawDrawable (*set[index], key.bounds, juce::RectanglePlacement::stretchToFit, opacity);
            return;
        }
        // The plain fallback is painted directly with no picture involved, so there is nothing to
        // prepare for it.
        if (ahead != nullptr)
            return;
        g.setColour (key.isBlack ? juce::Colours::black : juce::Colours::white);
        g.fillRect (key.bounds);
        g.setColour (plainOutline);
        g.drawRect (key.bounds, plainOutlineWidth);
    }

    void drawKey (const KeyRect& key)
    {
        const auto note = key.note;
        const bool held = model.heldKeys.count (note) > 0;
        const bool recording = model.recordingKeys.count (note) > 0;
        bool lit = false;
        float u = skin.inactiveOpacity;
        // A dimmed keyboard lights nothing, and every key stays at the skin's inactive opacity.
        if (! model.dimmed)
        {
            // Cascade keys light up only on the focused layer. On other layers they get a
            // triggered image or a tint instead.
            lit = held || model.playingKeys.count (note) > 0 || recording
                  || (model.focusedLayer && model.cascadeKeys.count (note) > 0);
            u = lit ? 1.0f : skin.inactiveOpacity;
        }

        // A modifier key's look takes precedence over keysnap, and keysnap takes precedence over
        // the playable look.
        if (model.isModifierKey (note))
            drawModifierKey (key, held);
        else if (model.isKeysnapKey (note))
            drawKeysnapKey (key, held, u);
        else
            drawPlayableKey (key, held, recording, lit, u);
    }

    void drawModifierKey (const KeyRect& key, bool held)
    {
        // For modifier keys, note minus base is already 0..11. The clamp keeps the array indices
        // in range.
        const auto i = (size_t) juce::jlimit (0, keysPerOctave - 1, key.note - model.modifierOctaveBase);
        const bool active = held || model.modifierActive[i];
        const auto opacity = active ? 1.0f : skin.inactiveOpacity;
        const auto& b = key.bounds;

        if (model.stripStyle)
        {
            g.setColour (skin.modifierColours[i][active ? 1 : 0].withMultipliedAlpha (opacity));
            g.fillRect (b);
            // The icon is the smallest of the height minus 2, 8 px and the width minus 1. For a 6
            // × 20 key that gives 5 px. Below 3 px the icon is left out.
            const auto s = std::min ({ b.getHeight() - 2.0f, stripIconMax, b.getWidth() - 1.0f });
            if (s >= stripIconMin)
                if (const auto& icon = skin.modifierIcons[i][active ? 1 : 0])
                    drawDrawable (*icon, { b.getCentreX() - s / 2, b.getCentreY() - s / 2, s, s },
                                  juce::RectanglePlacement::centred, opacity);
            return;
        }

        drawKeyImage (key, skin.modifierImages[i], active, opacity);
        if (model.modifierLatched[i] && skin.lockImage != nullptr)
        {
            // For a 20 × 100 key, s = min(22, 14) = 14, so the lock is 10.5 × 14 and placed 5 px
            // below the top.
            const auto s = std::min (lockHeightRatio * b.getHeight(), lockWidthRatio * b.getWidth());
            const juce::Rectangle<float> lockArea (b.getCentreX() - lockAspect * s / 2,
                                                   b.getY() + std::max (lockTopRatio * b.getHeight(), lockTopMin), lockAspect * s, s);
            drawDrawable (*skin.lockImage, lockArea, juce::RectanglePlacement::centred, 1.0f);
        }
    }

    void drawKeysnapKey (const KeyRect& key, bool held, float u)
    {
        // Indexed by pitch class, C first, matching keysnapMask.
        const bool inScale = model.keysnapMask[(size_t) (key.note % keysPerOctave)];
        if (model.stripStyle)
        {
            const auto colour = key.isBlack ? (inScale ? keysnapStripBlackIn : keysnapStripBlackOut)
                                            : (inScale ? keysnapStripWhiteIn : keysnapStripWhiteOut);
            g.setColour (colour.withMultipliedAlpha (u));
            g.fillRect (key.bounds);
            return;
        }
        const auto which = inScale ? (key.isBlack ? KeysnapImage::inScaleBlack : KeysnapImage::inScaleWhite)
                                   : (key.isBlack ? KeysnapImage::outOfScaleBlack : KeysnapImage::outOfScaleWhite);
        drawKeyImage (key, skin.keysnapImage (which), held, u);
    }

    void drawPlayableKey (const KeyRect& key, bool held, bool recording, bool lit, float u)
    {
        const auto note = key.note;
        const bool holds = model.keyHasClip (note);
        // A recording key with a positive recording length shows a live roll even when it has no
        // clip yet.
        const bool live = recording && model.recordingLengthMs > 0.0;
        // Clipless cascade keys on an unfocused layer use the triggered face, unless they are
        // showing a live roll.
        const bool triggered = ! live && ! holds && ! model.focusedLayer && model.cascadeKeys.count (note) > 0;
        // Only clip keys that are not recording fade, so a key being recorded keeps its notes at
        // full strength.
        const bool faded = model.fadeClipKeys && holds && ! recording;
        const auto k = faded ? u * fadedClipFactor : u;

        if (model.stripStyle)
        {
            auto colour = key.isBlack ? stripBlack : stripWhite;
            if (faded)
                colour = colour.withAlpha (stripFadedAlpha);
            if (lit)
                colour = colour.withBrightness (std::min (1.0f, colour.getBrightness() * stripLitBrightness));
            g.setColour (colour);
            g.fillRect (key.bounds);
        }
        else
        {
            const auto which = triggered ? (key.isBlack ? KeyImage::triggeredBlack : KeyImage::triggeredWhite)
                                         : (key.isBlack ? KeyImage::emptyBlack : KeyImage::emptyWhite);
            drawKeyImage (key, skin.keyImage (which), held, u);
        }
        // Preparing ahead stops after the face. The overlays and rolls below are painted directly
        // every time.
        if (ahead != nullptr)
            return;

        const auto inset = model.stripStyle ? 0.5f : 1.5f;
        const auto& b = key.bounds;
        const auto inner = nonNegative (b.getX() + inset, b.getY() + inset, b.getWidth() - 2 * inset, b.getHeight() - 2 * inset);

        if (lit && ! faded && ! model.stripStyle)
        {
            g.setColour (juce::Colours::white.withAlpha (key.isBlack ? litBlackAlpha : litWhiteAlpha));
            g.fillRect (inner);
        }
        // Only live rolls pass a minimum length. Ordinary clips span their own length.
        if (holds || live)
            drawClipRoll (note, inner, live ? model.recordingLengthMs : 0.0, skin.clipColour.withMultipliedAlpha (k));
        if (model.recordingOverlay)
        {
            g.setColour (juce::Colours::black.withAlpha (recordingOverlayAlpha));
            g.fillRect (inner);
        }
    }

    juce::Colour barColour (const ClipRoll::Bar& bar, juce::Colour colour) const
    {
        // Channel 1 keeps the skin's clip colour. Other channels take their channel colour at the
        // same alpha, so fading still applies to them.
        return bar.channel > 1 ? channelColour (bar.channel).withMultipliedAlpha (colour.getFloatAlpha()) : colour;
    }

    void drawBars (juce::Graphics& target, const ClipRoll& roll, juce::Colour colour, const std::vector<int>* sounding) const
    {
        for (const auto& bar : roll.bars)
        {
            // A sounding note gets a dark edge 0.5 px wider than the bar and is filled with the
            // accent colour.
            if (sounding != nullptr && std::find (sounding->begin(), sounding->end(), bar.eventIndex) != sounding->end())
            {
                target.setColour (skin.darkColour);
                target.fillRect (bar.bounds.expanded (0.5f));
                target.setColour (skin.accentColour);
            }
            else
            {
                target.setColour (barColour (bar, colour));
            }
            target.fillRect (bar.bounds);
        }
    }

    // The roll's layout and its notes' picture, made again only when something they show changed.
    const ClipRollPicture& rollPicture (int note, const KeySequence& sequence, juce::Rectangle<float> inner,
                                        double minLengthMs, bool isTarget, juce::Colour colour)
    {
        // One entry per note, created on first use. The layout check below needs a positive stored
        // scale, so an entry without one is always laid out afresh.
        auto& p = cache.rolls[note];
        const auto versionIt = model.clipVersions.find (note);
        // Keys without a version entry count as version 0.
        const auto version = versionIt != model.clipVersions.end() ? versionIt->second : 0;
        const bool sameLayout = p.clipVersion == version && p.inner == inner && p.minLengthMs == minLengthMs
                                && p.loopLengthBeats == model.loopLengthBeats && p.isTarget == isTarget && p.scale > 0.0f;
        if (! sameLayout)
        {
            p.clipVersion = version;
            p.inner = inner;
            p.minLengthMs = minLengthMs;
            p.loopLengthBeats = model.loopLengthBeats;
            p.isTarget = isTarget;
            p.roll = layoutClipRoll (sequence, inner, minLengthMs, model.loopLengthBeats, isTarget);
        }

        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // Sounding notes are not drawn into the picture (drawBars gets nullptr), so they can
        // change on every tick without a rebuild. The picture is rebuilt for layout, colour,
        // device scale or origin changes.
        if (! sameLayout || p.colour != colour || p.scale != scale || p.origin != origin)
        {
            p.colour = colour;
            p.scale = scale;
            p.origin = origin;
            p.image = {};
            if (p.roll.visible && ! p.roll.bars.empty())
            {
                juce::Rectangle<float> ink;
                for (const auto& bar : p.roll.bars)
                    ink = ink.isEmpty() ? bar.bounds : ink.getUnion (bar.bounds);
                // The picture covers only the bars' union in device pixels, grown by 1 px so
                // anti-aliased edges are not cut off.
                const auto pixels = ((ink + origin.toFloat()) * scale).getSmallestIntegerContainer().expanded (1);
                p.whole = pixels.getPosition().toFloat();
                p.image = juce::Image (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true);
                juce::Graphics pictureGraphics (p.image);
                // Maps keyboard coordinates to the picture's pixels: add the component origin,
                // scale to device pixels, then move to the picture's top-left corner.
                pictureGraphics.addTransform (juce::AffineTransform::translation (origin.toFloat())
                                                  .scaled (scale)
                                                  .translated (-p.whole.x, -p.whole.y));
                drawBars (pictureGraphics, p.roll, colour, nullptr);
            }
        }
        return p;
    }

    // Only the part of the picture within the clip: JUCE cuts a picture to the clip through a mask as tall
    // as the picture, and a tick redraws a few rows of a key's roll where its playhead moved.
    void drawRollPicture (const ClipRollPicture& picture)
    {
        // The current clip is expressed in the picture's pixel coordinates, using the same mapping
        // that built it.
        const auto clipOnDevice = ((g.getClipBounds() + origin).toFloat() * picture.scale).getSmallestIntegerContainer();
        const auto shown = (clipOnDevice - picture.whole.toInt()).getIntersection (picture.image.getBounds());
        if (shown.isEmpty())
            return;
        const juce::Graphics::ScopedSaveState saved (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);
        // The inverse of the picture transform. It places the shown part back at its device
        // position, then returns to keyboard coordinates.
        g.drawImageTransformed (shown == picture.image.getBounds() ? picture.image : picture.image.getClippedImage (shown),
                                juce::AffineTransform::translation (picture.whole.x + (float) shown.getX(), picture.whole.y + (float) shown.getY())
                                    .scaled (1.0f / picture.scale)
                                    .translated ((float) -origin.x, (float) -origin.y),
                                false);
    }

    void drawClipRoll (int note, juce::Rectangle<float> inner, double minLengthMs, juce::Colour colour)
    {
        // Live rolls on keys without a clip use this empty sequence, which lives for the whole
        // program.
        static const KeySequence none;
        const auto it = model.clips.find (note);
        const auto& sequence = it != model.clips.end() ? it->second : none;
        const bool isTarget = note == model.recordingTargetKey;

        const auto soundingIt = model.soundingEvents.find (note);
        const auto* sounding = soundingIt != model.soundingEvents.end() ? &soundingIt->second : nullptr;

        // Kept for the whole function because roll may point to it in the uncached branch.
        ClipRoll uncachedRoll;
        const ClipRoll* roll = &uncachedRoll;
        if (cached)
        {
            const auto& picture = rollPicture (note, sequence, inner, minLengthMs, isTarget, colour);
            roll = &picture.roll;
            if (! roll->visible)
                return;
            // A visible roll without bars, such as an empty recording target, has no picture.
            if (picture.image.isValid())
                drawRollPicture (picture);
            // The sounding notes over their picture, in their own colours.
            if (sounding != nullptr)
                for (const auto& bar : roll->bars)
                    if (std::find (sounding->begin(), sounding->end(), bar.eventIndex) != sounding->end())
                    {
                        g.setColour (skin.darkColour);
                        g.fillRect (bar.bounds.expanded (0.5f));
                        g.setColour (skin.accentColour);
                        g.fillRect (bar.bounds);
                    }
        }
        else
        {
            uncachedRoll = layoutClipRoll (sequence, inner, minLengthMs, model.loopLengthBeats, isTarget);
            if (! roll->visible)
                return;
            drawBars (g, *roll, colour, sounding);
        }

        // Each playhead is drawn as a 1 px line across the roll at the height given by yOf.
        if (! roll->bars.empty())
            if (const auto heads = model.playheads.find (note); heads != model.playheads.end())
            {
                g.setColour (skin.accentColour.withAlpha (playheadAlpha));
                for (const auto position : heads->second)
                    g.fillRect (roll->area.getX(), roll->yOf (position) - playheadThickness / 2, roll->area.getWidth(), playheadThickness);
            }

        // The recording target's line is drawn even on an empty roll, which is why a target roll
        // is visible without notes.
        if (isTarget)
        {
            g.setColour (skin.accentColour);
            g.fillRect (roll->area.getX(), roll->yOf (model.recordingTargetPositionMs) - targetThickness / 2, roll->area.getWidth(),
                        targetThickness);
        }
    }

    //==========================================================================================================
    void drawOctaveLabels()
    {
        for (const auto& key : model.keys)
        {
            // Only C's get a label, with the number taken from noteOctave.
            if (key.note % keysPerOctave != 0 || ! isInArea (key))
                continue;
            const auto& b = key.bounds;
            auto font = skin.labelTypeface != nullptr ? juce::Font (skin.labelTypeface) : juce::Font (octaveLabelDefaultHeight);
            g.setFont (font.withHeight (b.getHeight() * octaveLabelHeightRatio));
            g.setColour (juce::Colours::black);
            auto top = octaveLabelTopRatio;
            if (model.isModifierKey (key.note))
            {
                const auto i = (size_t) juce::jlimit (0, keysPerOctave - 1, key.note - model.modifierOctaveBase);
                // The icon colour and the raised position are used only when the skin has a
                // picture for that modifier key.
                if (! skin.modifierImages[i].empty()) // a plain key has no icon and stays black on white
                {
                    const bool active = model.heldKeys.count (key.note) > 0 || model.modifierActive[i];
                    g.setColour (skin.modifierIconColours[i][active ? 1 : 0]);
                    top = octaveLabelOnModifierTopRatio;
                }
            }
            // The label box spans from 30 % to 90 % of the key width and is 16 % of the key height
            // tall. It starts at 82 % of the height, or 66 % on a skinned modifier key.
            g.drawText (juce::String (noteOctave (key.note)),
                        juce::Rectangle<float> (b.getX() + octaveLabelLeftRatio * b.getWidth(), b.getY() + top * b.getHeight(),
                                                octaveLabelWidthRatio * b.getWidth(), octaveLabelBoxRatio * b.getHeight()),
                        juce::Justification::centredLeft, false);
        }
    }

    // Every key, also outside the area: the veil is one even layer over the whole keyboard.
    void drawDimming()
    {
        g.setColour (juce::Colours::black.withAlpha (dimAlpha));
        for (const auto& key : model.keys)
            g.fillRoundedRectangle (key.bounds, key.bounds.getWidth() * cornerRatio);
    }

    void drawSelection()
    {
        for (const auto note : model.selection)
        {
            const auto* key = visibleKey (note);
            if (key == nullptr)
                continue;
            const auto& b = key->bounds;
            // The mark face is inset 1 px on each side. Its corner radius scales with the face
            // width.
            const auto w2 = std::max (b.getWidth() - 2, 0.0f), h2 = std::max (b.getHeight() - 2, 0.0f);
            // Strip keyboards, and faces narrower than 8 px, get the lighter and thinner mark.
            const auto& mark = model.stripStyle || w2 < smallKeyWidth ? smallSelection : normalSelection;
            const juce::Rectangle<float> face (b.getX() + 1, b.getY() + 1, w2, h2);
            g.setColour (juce::Colours::white.withAlpha (mark.fillAlpha));
            g.fillRoundedRectangle (face, w2 * cornerRatio);
            g.setColour (juce::Colours::white.withAlpha (mark.outlineAlpha));
            g.drawRoundedRectangle (face.reduced (mark.outlineInset), w2 * cornerRatio, mark.outlineWidth);
        }
    }

    void drawRecordingMarks()
    {
        for (const auto& key : model.keys)
        {
            // Modifier keys never show recording marks. On a key that is recording, the red ring
            // replaces the root fill.
            if (model.isModifierKey (key.note) || ! isInArea (key))
                continue;
            const auto& b = key.bounds;
            const auto corner = b.getWidth() * cornerRatio;
            if (model.recordingKeys.count (key.note) > 0)
            {
                const auto ring = b.reduced (recordingRingInset);
                g.setColour (skin.darkColour);
                g.drawRoundedRectangle (ring, corner, recordingRingUnderWidth);
                g.setColour (recordRed);
                g.drawRoundedRectangle (ring, corner, recordingRingWidth);
            }
            else if (key.note == model.rootKey)
            {
                g.setColour (recordRed.withAlpha (rootAlpha));
                g.fillRoundedRectangle (nonNegative (b.getX() + 0.5f, b.getY() + 0.5f, b.getWidth() - 1, b.getHeight() - 1), corner);
            }
        }
    }

    void drawCascadeTint()
    {
        // The tint appears only on unfocused layers, and only on cascade keys that hold a clip.
        // Focused layers light those keys instead.
        if (model.cascadeKeys.empty() || model.focusedLayer)
            return;
        g.setColour (cascadeTint.withAlpha (cascadeAlpha));
        for (const auto note : model.cascadeKeys)
            if (const auto* key = visibleKey (note); key != nullptr && model.keyHasClip (note))
                g.fillRect (key->bounds);
    }

    void drawTargets (const std::set<int>& notes, juce::Colour colour, float fillAlpha)
    {
        for (const auto note : notes)
        {
            const auto* key = visibleKey (note);
            if (key == nullptr)
                continue;
            const auto& b = key->bounds;
            const auto w2 = std::max (b.getWidth() - 2, 0.0f), h2 = std::max (b.getHeight() - 2, 0.0f);
            g.setColour (colour.withAlpha (fillAlpha));
            g.fillRoundedRectangle ({ b.getX() + 1, b.getY() + 1, w2, h2 }, w2 * cornerRatio);
            g.setColour (colour);
            // The outline sits 1 px inside the fill and keeps the fill's corner radius.
            g.drawRoundedRectangle (nonNegative (b.getX() + 2, b.getY() + 2, w2 - 2, h2 - 2), w2 * cornerRatio, targetOutlineWidth);
        }
    }

    void drawDropPreview()
    {
        if (model.dropPreviewKeys.empty())
            return;
        // An invalid drop shows red whatever the copy flag is. A valid copy shows lime green, and
        // a valid move shows the accent colour.
        const auto colour = ! model.previewValid ? juce::Colours::red
                            : model.previewCopy  ? juce::Colours::limegreen
                                                 : skin.accentColour;
        drawTargets (model.dropPreviewKeys, colour, previewFillAlpha);
        // The offset label appears only for a valid transposing drop with a non-zero shift, such
        // as "+12".
        if (model.previewTranspose && model.previewValid && model.previewOffset != 0)
            drawKeyLabels (model.dropPreviewKeys, formatSignedOffset (model.previewOffset));
    }

    void drawDragLegend()
    {
        // The single legend key is drawn whether or not it lies in the repainted area.
        if (model.dragLegendKey >= 0)
            if (const auto* key = model.findKey (model.dragLegendKey))
            {
                const auto& b = key->bounds;
                const auto corner = b.getWidth() * cornerRatio;
                g.setColour (skin.accentColour.withAlpha (legendFillAlpha));
                g.fillRoundedRectangle (nonNegative (b.getX() + 1, b.getY() + 1, b.getWidth() - 2, b.getHeight() - 2), corner);
                g.setColour (skin.accentColour);
                g.drawRoundedRectangle (nonNegative (b.getX() + 1.5f, b.getY() + 1.5f, b.getWidth() - 3, b.getHeight() - 3), corner,
                                        targetOutlineWidth);
                if (model.dragLegendText.isNotEmpty())
                    drawLabelBubble (labelBubbleBounds (b.getCentre(), model.dragLegendText, fontHeight()), model.dragLegendText);
            }
        if (! model.dragLegendKeys.empty())
            drawKeyLabels (model.dragLegendKeys, model.dragLegendText);
    }

    //==========================================================================================================
    float fontHeight() const { return labelFontHeight (model.keys, componentHeight); }

    void drawLabelBubble (juce::Rectangle<float> bounds, const juce::String& text)
    {
        g.setColour (bubbleFill);
        g.fillRoundedRectangle (bounds, bubbleCorner);
        g.setColour (juce::Colours::white.withAlpha (bubbleOutlineAlpha));
        g.drawRoundedRectangle (bounds, bubbleCorner, 1.0f);
        g.setColour (bubbleText);
        g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), fontHeight(), juce::Font::bold)
                       .withHorizontalScale (bubbleHorizontalScale));
        g.drawText (text, bounds, juce::Justification::centred, false);
    }

    void drawKeyLabels (const std::set<int>& notes, const juce::String& text)
    {
        if (text.isEmpty())
            return;
        // Every note gets the same text, so the bubbles pass through layoutLabelMap's row
        // staggering together.
        std::map<int, juce::String> labels;
        for (const auto note : notes)
            labels[note] = text;
        drawLabelMap (labels);
    }

    void drawLabelMap (const std::map<int, juce::String>& labels)
    {
        for (const auto& [bounds, text] : layoutLabelMap (model, labels, fontHeight()))
            drawLabelBubble (bounds, text);
    }

    juce::Graphics& g;
    const KeyboardModel& model;
    const KeySkin& skin;
    KeyboardPaintCache& cache;
    juce::Point<int> origin;
    juce::Rectangle<float> clip;
    float componentHeight;
    bool cached;
    FacesAhead* ahead;
};
} // namespace

//==============================================================================================================
float ClipRoll::yOf (double positionMs) const noexcept
{
    // Zero maps to the bottom of the area and spanMs to the top. For example, with span 2000,
    // position 500 and an area at y 10 with height 80, this gives 90 − 20 = 70. Positions outside
    // the span are clamped to the edges.
    const auto share = juce::jlimit (0.0, 1.0, positionMs / spanMs);
    return area.getBottom() - area.getHeight() * (float) share;
}

std::vector<ClipRollNote> clipRollNotes (const KeySequence& sequence, double minLengthMs)
{
    const auto& events = sequence.events;
    std::vector<double> times (events.size());
    double time = 0.0;
    for (size_t i = 0; i < events.size(); ++i)
        times[i] = (time += events[i].waitMs);
    const auto total = events.empty() ? 0.0 : times.back();
    const auto longest = std::max (total, minLengthMs);

    std::vector<ClipRollNote> notes;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& e = events[i];
        if (! e.noteOn || e.muted)
            continue;
        // A note without a later note-off ends at the clip's last event. In a live roll it ends at
        // the later of its start and the recording length instead.
        auto end = minLengthMs > 0.0 ? std::max (times[i], longest) : total;
        // The note ends at the first later note-off with the same note and channel.
        for (size_t j = i + 1; j < events.size(); ++j)
            if (! events[j].noteOn && events[j].note == e.note && events[j].channel == e.channel)
            {
                end = times[j];
                break;
            }
        // The event index links each bar to soundingEvents.
        notes.push_back ({ times[i], end, e.note, e.channel, (int) i });
    }
    return notes;
}

ClipRoll layoutClipRoll (const KeySequence& sequence, juce::Rectangle<float> inner, double minLengthMs,
                         double loopLengthBeats, bool isRecordingTarget)
{
    ClipRoll roll;
    auto notes = clipRollNotes (sequence, minLengthMs);
    // A clip with no unmuted notes draws nothing, unless it is the recording target.
    if (notes.empty() && ! isRecordingTarget)
        return roll;
    roll.visible = true;

    // Without notes, these stay at 127 and 0. q below then becomes 1, so no division by zero
    // happens.
    int lowest = 127, highest = 0;
    for (const auto& n : notes)
    {
        lowest = std::min (lowest, n.note);
        highest = std::max (highest, n.note);
    }

    // The inset is 12 % of the width, capped at 2 px.
    const auto v = std::min (rollInsetRatio * inner.getWidth(), rollInsetMax);
    roll.area = nonNegative (inner.getX() + v, inner.getY() + v, inner.getWidth() - 2 * v, inner.getHeight() - 2 * v);

    double total = 0.0;
    for (const auto& e : sequence.events)
        total += e.waitMs;
    // The clip length includes its tail. Negative tails are ignored.
    auto clipLength = std::max (sequence.tailMs, 0.0) + total;
    double loop = 0.0;
    // Looping applies only to clips of two or more events that are neither a single note nor a
    // chord. The bpm is floored at 1.
    if (loopLengthBeats > 0.0 && ! sequence.singleNote && ! sequence.chord && sequence.events.size() >= 2)
    {
        loop = loopLengthBeats * msPerMinute / std::max (sequence.bpm, 1.0);
        if (loop > 0.0)
            clipLength = loop;
    }
    const auto longest = std::max (total, minLengthMs);
    // A live roll spans the longer of its recorded time and the recording length. The span is at
    // least 1 ms, because it is divided by below.
    roll.spanMs = std::max (minLengthMs > 0.0 ? longest : clipLength, 1.0);

    // In a looped, non-live roll, notes starting at or after the loop end are dropped, and longer
    // notes are cut at the loop end.
    if (loop > 0.0 && minLengthMs <= 0.0)
    {
        notes.erase (std::remove_if (notes.begin(), notes.end(), [loop] (const ClipRollNote& n) { return n.startMs >= loop; }),
                     notes.end());
        for (auto& n : notes)
            n.endMs = std::min (n.endMs, loop);
    }

    const auto X = roll.area.getX(), W = roll.area.getWidth(), H = roll.area.getHeight();
    const auto Y = roll.area.getY(), bottom = roll.area.getBottom();
    // For notes 60..64 in an area 40 wide, q = 4 and barWidth = max(40/5, 2) = 8. The bars then
    // start 0, 8, 16, 24 and 32 px from the left.
    const auto q = (float) std::max (highest - lowest, 1);
    const auto barWidth = std::max (W / (q + 1), minBarWidth);
    const auto drawnWidth = std::max (barWidth - 1, 1.0f);
    const auto S = roll.spanMs;
    for (const auto& n : notes)
    {
        const auto x = X + (W - barWidth) * (float) (n.note - lowest) / q;
        // Bars are at least 2 px tall and grow upward from their start time. Their top is clamped
        // to the area.
        const auto e = std::max ((float) ((n.endMs - n.startMs) / S) * H, minBarHeight);
        const auto top = std::max (bottom - (float) (n.startMs / S) * H - e, Y);
        // One pixel is taken off the width and the height, so neighbouring bars keep a visible
        // gap.
        roll.bars.push_back ({ { x, top, drawnWidth, std::max (e - 1, minDrawnHeight) }, n.channel, n.eventIndex });
    }
    return roll;
}

float labelFontHeight (const std::vector<KeyRect>& keys, float componentHeight)
{
    // The height starts at 9 % of the component height, then takes half the width of the first
    // white key if that key has a width. The result is clamped to 8..12. A white key 20 px wide
    // gives 10.
    float height = labelFontHeightRatio * componentHeight;
    for (const auto& key : keys)
        if (! key.isBlack)
        {
            if (key.bounds.getWidth() > 0)
                height = key.bounds.getWidth() / 2;
            break;
        }
    return juce::jlimit (labelFontMin, labelFontMax, height);
}

juce::Rectangle<float> labelBubbleBounds (juce::Point<float> centre, const juce::String& text, float fontHeight)
{
    // For "+12" at font height 10, the bubble is 3 × 10 × 0.4888 + 5, about 19.7 px wide, and 15
    // px tall.
    const auto width = (float) text.length() * fontHeight * bubbleCharWidth + bubblePadding;
    const auto height = fontHeight + bubblePadding;
    return juce::Rectangle<float> (width, height).withCentre (centre);
}

std::vector<std::pair<juce::Rectangle<float>, juce::String>> layoutLabelMap (const KeyboardModel& model,
                                                                            const std::map<int, juce::String>& labels,
                                                                            float fontHeight)
{
    std::vector<std::pair<juce::Rectangle<float>, juce::String>> bubbles;
    // Both rows start empty, so the first bubble always fits on row 0.
    float rowRight[2] = { -1e9f, -1e9f };
    for (const auto& [note, text] : labels)
    {
        const auto* key = model.findKey (note);
        if (text.isEmpty() || key == nullptr)
            continue;
        auto bounds = labelBubbleBounds (key->bounds.getCentre(), text, fontHeight);
        int row = 0;
        // Labels come in note order. A bubble stays on row 0 if it clears the previous bubble
        // there by 2 px. Otherwise it drops to row 1 if there is room, shifted down by half a
        // bubble height plus 1.5 px (9 px at font height 10). If neither row has room, it goes on
        // row 0.
        if (bounds.getX() > rowRight[0] + bubbleRowGap)
            row = 0;
        else if (bounds.getX() > rowRight[1] + bubbleRowGap)
        {
            row = 1;
            bounds.translate (0.0f, (fontHeight + bubblePadding) / 2 + secondRowExtra);
        }
        rowRight[row] = bounds.getRight();
        bubbles.emplace_back (bounds, text);
    }
    return bubbles;
}

void paintKeyboard (juce::Graphics& g, const KeyboardModel& model, const KeySkin& skin, KeyboardPaintCache& cache,
                    juce::Point<int> origin, float componentHeight)
{
    // A new Painter is created for each call. The componentHeight it receives sets the label font
    // size.
    Painter (g, model, skin, cache, origin, componentHeight).paint();
}

bool prepareKeyFaces (const KeyboardModel& model, const KeySkin& skin, KeyboardPaintCache& cache, juce::Point<int> origin,
                      float scale, int maxPictures)
{
    // Strip keyboards draw their keys as flat fills; only their small icons are pictures.
    if (model.stripStyle || ! FigmaElement::isPaintCacheEnabled() || ! (scale > 0.0f) || maxPictures < 1)
        return true;
    // Only a graphics context is needed for the Painter. Faces are readied in the cache, not drawn
    // on this image.
    juce::Image unused (juce::Image::ARGB, 1, 1, false); // the painter's graphics; nothing is drawn on it
    juce::Graphics g (unused);
    FacesAhead ahead { scale, maxPictures };
    Painter (g, model, skin, cache, origin, 0.0f, &ahead).prepareFaces();
    // Returns true when fewer than maxPictures faces were readied, meaning the walk ended within
    // the budget. Returns false when the whole budget was used.
    return ahead.drawn < maxPictures;
}
