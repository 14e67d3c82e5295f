#include "views/CascadeOverlay.h"

#include <algorithm>
#include <cmath>

namespace
{
// Margins around a link's end points: the curve bends at most 34 px sideways (plus the stroke) and the end
// dots reach 3 px beyond the ends.
constexpr float linkMarginX = 38.0f;
constexpr float linkMarginY = 6.0f;

constexpr float bendPerPxApart = 0.025f;   // the bend vanishes when the ends are 40 px apart sideways
constexpr float bendPerPxHeight = 0.22f;
constexpr float minBendPx = 10.0f, maxBendPx = 34.0f;

const juce::Colour outlineColour { 0xff0c1620 };
const juce::Colour lineColour { 0xff7ddfff };
constexpr float outlineAlpha = 0.85f;
constexpr float outlineWidth = 3.0f, lineWidth = 1.4f;
constexpr float outerDotDiameter = 6.0f, innerDotDiameter = 4.0f;

// How far a link's pixels reach from its flattened curve: half the outline stroke or the outer dot's
// radius (3 px), the antialiased pixel beyond, and the flattening's own deviation from the curve.
constexpr float drawnReachPx = 4.0f;
// Rows of curve per repainted band: shorter bands follow a diagonal link more closely, but each area is
// redrawn apart with all that lies under it.
constexpr float bandRowsPx = 24.0f;
} // namespace

bool CascadeLinkFades::update (const std::vector<CascadeLinkEnds>& ends)
{
    bool changed = false;
    for (auto& [id, link] : byId)
    {
        link.wasAlive = link.alive;
        link.alive = false;
    }

    for (const auto& e : ends)
    {
        auto found = byId.find (e.id);
        if (found == byId.end())
        {
            CascadeLink link;
            link.x1 = e.x1;
            link.y1 = e.y1;
            link.x2 = e.x2;
            link.y2 = e.y2;
            byId.emplace (e.id, link);
            changed = true;
            continue;
        }

        auto& link = found->second;
        if (link.x1 != e.x1 || link.y1 != e.y1 || link.x2 != e.x2 || link.y2 != e.y2)
        {
            link.x1 = e.x1;
            link.y1 = e.y1;
            link.x2 = e.x2;
            link.y2 = e.y2;
            changed = true;
        }
        if (! link.wasAlive)
        {
            link.fade = 1.0f;
            changed = true;
        }
        link.alive = true;
    }

    for (const auto& [id, link] : byId)
        changed = changed || link.alive != link.wasAlive;

    return changed;
}

bool CascadeLinkFades::step (double dtMs)
{
    bool moved = false;
    for (auto it = byId.begin(); it != byId.end();)
    {
        auto& link = it->second;
        const float target = link.alive ? 1.0f : 0.0f;
        const auto delta = (float) (dtMs / (link.alive ? fadeInMs : fadeOutMs));
        link.fade = link.fade < target ? std::min (target, link.fade + delta) : std::max (target, link.fade - delta);

        if (! link.alive && link.fade <= erasedBelow)
        {
            it = byId.erase (it);
            moved = true;
            continue;
        }
        moved = moved || link.fade != target;
        ++it;
    }
    return moved;
}

juce::Rectangle<int> cascadeLinkArea (const CascadeLink& link)
{
    const juce::Rectangle<float> box (std::min (link.x1, link.x2) - linkMarginX, std::min (link.y1, link.y2) - linkMarginY,
                                      std::max (std::abs (link.x1 - link.x2) + 2.0f * linkMarginX, 0.0f),
                                      std::max (std::abs (link.y1 - link.y2) + 2.0f * linkMarginY, 0.0f));
    return box.getSmallestIntegerContainer();
}

juce::Rectangle<int> CascadeLinkFades::bounds() const
{
    juce::Rectangle<int> area;
    for (const auto& [id, link] : byId)
        area = area.getUnion (cascadeLinkArea (link)); // an empty box on either side adds nothing
    return area;
}

float cascadeLinkBend (float x1, float y1, float x2, float y2) noexcept
{
    const float straightness = std::min (std::abs (x2 - x1) * bendPerPxApart, 1.0f);
    return (1.0f - straightness) * juce::jlimit (minBendPx, maxBendPx, std::abs (y2 - y1) * bendPerPxHeight);
}

juce::Path cascadeLinkPath (const CascadeLink& link)
{
    const float bend = cascadeLinkBend (link.x1, link.y1, link.x2, link.y2);
    const float midY = (link.y1 + link.y2) * 0.5f;
    juce::Path path;
    path.startNewSubPath (link.x1, link.y1);
    path.cubicTo (link.x1 + bend, midY, link.x2 - bend, midY, link.x2, link.y2);
    return path;
}

std::vector<juce::Rectangle<int>> cascadeLinkRepaintAreas (const CascadeLink& link)
{
    // The curve's height only moves one way from end to end (both control points lie at mid height), so
    // each flattened segment crosses the bands between its two ends' rows and no others.
    struct Extent
    {
        float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
        bool used = false;
    };
    const float linkTop = std::min (link.y1, link.y2);
    const int bandCount = std::max (1, (int) std::ceil (std::abs (link.y2 - link.y1) / bandRowsPx));
    std::vector<Extent> bands ((size_t) bandCount);
    const auto bandOf = [&] (float y) { return juce::jlimit (0, bandCount - 1, (int) std::floor ((y - linkTop) / bandRowsPx)); };
    const auto include = [&] (int band, juce::Point<float> p)
    {
        auto& e = bands[(size_t) band];
        e = e.used ? Extent { std::min (e.left, p.x), std::max (e.right, p.x), std::min (e.top, p.y), std::max (e.bottom, p.y), true }
                   : Extent { p.x, p.x, p.y, p.y, true };
    };

    const auto path = cascadeLinkPath (link); // the iterator keeps a reference to it
    juce::PathFlatteningIterator segment (path);
    while (segment.next())
    {
        // The segment from its upper to its lower end, and the part of it within each band it crosses.
        auto upper = juce::Point<float> (segment.x1, segment.y1), lower = juce::Point<float> (segment.x2, segment.y2);
        if (lower.y < upper.y)
            std::swap (upper, lower);
        const auto at = [&] (float y)
        { return lower.y > upper.y ? upper + (lower - upper) * ((y - upper.y) / (lower.y - upper.y)) : upper; };
        const int first = bandOf (upper.y), last = bandOf (lower.y);
        for (int band = first; band <= last; ++band)
        {
            const float rowTop = linkTop + (float) band * bandRowsPx;
            include (band, band == first ? upper : at (rowTop));
            include (band, band == last ? lower : at (rowTop + bandRowsPx));
        }
    }

    std::vector<juce::Rectangle<int>> areas;
    areas.reserve (bands.size());
    for (const auto& e : bands)
        if (e.used)
            areas.push_back (juce::Rectangle<float>::leftTopRightBottom (e.left, e.top, e.right, e.bottom)
                                 .expanded (drawnReachPx)
                                 .getSmallestIntegerContainer());
    return areas;
}

CascadeOverlay::CascadeOverlay (Clock c)
    : clock (c ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
    setInterceptsMouseClicks (false, false);
}

CascadeOverlay::~CascadeOverlay()
{
    stopTimer();
}

void CascadeOverlay::setLinks (std::vector<CascadeLinkEnds> ends)
{
    drawnBefore.assign (fades.links().begin(), fades.links().end());
    if (! fades.update (ends))
        return;

    if (! isTimerRunning())
    {
        lastTickMs = clock();
        startTimer (frameMs);
    }

    // A link is drawn from its ends and its fade alone: one that kept both looks as it did (a link no
    // longer listed keeps its fade until the animation moves it). Moved ends leave their old place too.
    const auto drawnAlike = [] (const CascadeLink& a, const CascadeLink& b)
    { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.fade == b.fade; };
    auto before = drawnBefore.cbegin();
    for (const auto& [id, link] : fades.links()) // the update erases none, so the links before are among them
    {
        if (before != drawnBefore.cend() && before->first == id)
        {
            if (! drawnAlike (before->second, link))
            {
                repaintLink (before->second);
                repaintLink (link);
            }
            ++before;
        }
        else
        {
            repaintLink (link);
        }
    }
}

void CascadeOverlay::timerCallback()
{
    const double now = clock();
    const double dtMs = juce::jlimit (0.0, longestStepMs, now - lastTickMs);
    lastTickMs = now;

    // Only links away from their target fade move (or are erased) in this step.
    for (const auto& [id, link] : fades.links())
        if (link.fade != (link.alive ? 1.0f : 0.0f))
            repaintLink (link);
    const bool moved = fades.step (dtMs);
    if (! moved)
        stopTimer();
}

void CascadeOverlay::repaintLink (const CascadeLink& link)
{
    for (const auto& area : cascadeLinkRepaintAreas (link))
        repaintClipped (area);
}

void CascadeOverlay::repaintClipped (juce::Rectangle<int> area)
{
    const auto clipped = area.getIntersection (getLocalBounds());
    if (! clipped.isEmpty())
        repaint (clipped);
}

void CascadeOverlay::paint (juce::Graphics& g)
{
    // The overlay lies over the whole window, so every repaint of a key under it comes here: a link away
    // from the area being redrawn is skipped, and a link's two strokes are made once for its ends and the
    // display scale (what strokePath would make on each call) and then only filled.
    const juce::PathStrokeType outline (outlineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType line (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const auto clip = g.getClipBounds();
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    for (auto it = strokes.begin(); it != strokes.end();)
        it = fades.links().count (it->first) == 0 ? strokes.erase (it) : std::next (it);

    for (const auto& [id, link] : fades.links())
    {
        const float a = link.fade;
        if (a <= CascadeLinkFades::erasedBelow)
            continue;
        if (! clip.intersects (cascadeLinkArea (link)))
            continue;

        auto& stroke = strokes[id];
        if (stroke.x1 != link.x1 || stroke.y1 != link.y1 || stroke.x2 != link.x2 || stroke.y2 != link.y2
            || stroke.scale != scale || stroke.outline.isEmpty())
        {
            const auto path = cascadeLinkPath (link);
            stroke = { link.x1, link.y1, link.x2, link.y2, scale, {}, {}, cascadeLinkRepaintAreas (link) };
            outline.createStrokedPath (stroke.outline, path, {}, scale);
            line.createStrokedPath (stroke.line, path, {}, scale);
        }
        // A key repainted inside the link's box but away from its curve.
        if (std::none_of (stroke.areas.begin(), stroke.areas.end(), [&] (const auto& area) { return area.intersects (clip); }))
            continue;
        g.setColour (outlineColour.withAlpha (outlineAlpha * a));
        g.fillPath (stroke.outline);
        g.setColour (lineColour.withAlpha (a));
        g.fillPath (stroke.line);

        for (const auto end : { juce::Point<float> (link.x1, link.y1), juce::Point<float> (link.x2, link.y2) })
        {
            g.setColour (outlineColour.withAlpha (outlineAlpha * a));
            g.fillEllipse (juce::Rectangle<float> (outerDotDiameter, outerDotDiameter).withCentre (end));
            g.setColour (lineColour.withAlpha (a));
            g.fillEllipse (juce::Rectangle<float> (innerDotDiameter, innerDotDiameter).withCentre (end));
        }
    }
}
