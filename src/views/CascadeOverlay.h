#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

// One cascade link as the editor hands it over: the id stays the same for the same cascade step from one
// refresh to the next (the editor derives it from the layer and the two keys; the overlay only compares
// it); start on the source key, end on the target key, in the overlay's coordinates.
struct CascadeLinkEnds
{
    int id = 0;
    float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
};

// A drawn link with its fade (0..1), whether the latest update listed it, and whether the one before did.
struct CascadeLink
{
    float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
    float fade = 1.0f;
    bool alive = true;
    bool wasAlive = false;
};

// The links and their fades, without a component or a clock: the overlay feeds it updates and
// time steps. A link appears at full strength at once, keeps its fade while listed, and fades out over
// fadeOutMs once an update no longer lists it; then it is erased.
class CascadeLinkFades
{
public:
    static constexpr double fadeInMs = 110.0;  // from 0 to 1
    static constexpr double fadeOutMs = 150.0; // from 1 to 0
    static constexpr float erasedBelow = 0.001f;

    // Replaces the set of live links. True when anything visible changed: a new link, moved end points,
    // a link listed again after a gap, or a link no longer listed.
    bool update (const std::vector<CascadeLinkEnds>& ends);

    // Moves every fade by dtMs towards its target (1 listed, 0 not) and erases links that faded out.
    // True while something moved (an erasure counts).
    bool step (double dtMs);

    // The area the links may cover, with the margins the curve and the end dots need; empty without links.
    juce::Rectangle<int> bounds() const;

    const std::map<int, CascadeLink>& links() const noexcept { return byId; }

private:
    std::map<int, CascadeLink> byId;
};

// The sideways bend of a link's control points: strongest for a vertical link between layers, none once the
// ends are 40 px or more apart horizontally (the curve is then already visible).
float cascadeLinkBend (float x1, float y1, float x2, float y2) noexcept;

// The area one link may cover, with the margins the curve and the end dots need.
juce::Rectangle<int> cascadeLinkArea (const CascadeLink& link);

// The cubic curve of one link: from (x1, y1) to (x2, y2), control points bent sideways at mid height.
juce::Path cascadeLinkPath (const CascadeLink& link);

// The areas one link's drawing covers: its curve cut into bands of a few rows, each band's box of the
// curve grown by the reach of the strokes, the end dots and their antialiasing. A diagonal link covers a
// small part of its box (cascadeLinkArea), and what lies under the rest need not be redrawn.
std::vector<juce::Rectangle<int>> cascadeLinkRepaintAreas (const CascadeLink& link);

// Draws animated links between keys of neighbouring keyboard layers while the layers cascade. Laid over
// the whole layout by the editor, which feeds it on its refresh; it takes no mouse clicks. Its timer runs
// only while a link fades and stops by itself. Message thread.
class CascadeOverlay : public juce::Component, public juce::Timer
{
public:
    using Clock = std::function<double()>; // milliseconds, monotonic

    static constexpr int frameMs = 16;
    static constexpr double longestStepMs = 100.0; // after a stalled message thread a fade ends in two steps

    // The clock defaults to JUCE's high-resolution millisecond counter.
    explicit CascadeOverlay (Clock clock = {});
    ~CascadeOverlay() override;

    // Replaces the live links (see CascadeLinkFades::update); on a change starts the animation when it is
    // idle and repaints the areas of the links it redraws (moved, new, or shown again at full strength),
    // where they were and where they are.
    void setLinks (std::vector<CascadeLinkEnds> ends);

    juce::Rectangle<int> getLinksBounds() const { return fades.bounds(); }
    const std::map<int, CascadeLink>& getLinks() const noexcept { return fades.links(); }

    void paint (juce::Graphics&) override;

    // One animation step at the clock's current time: repaints the areas of the links whose fade moves;
    // stops the timer when nothing moved.
    void timerCallback() override;

private:
    void repaintClipped (juce::Rectangle<int> area);
    void repaintLink (const CascadeLink& link);

    Clock clock;
    CascadeLinkFades fades;

    // A link's strokes as made for its ends at a display scale, by link id.
    struct LinkStrokes
    {
        float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
        float scale = 0.0f;
        juce::Path outline, line;
        std::vector<juce::Rectangle<int>> areas; // cascadeLinkRepaintAreas of these ends
    };
    std::map<int, LinkStrokes> strokes;
    std::vector<std::pair<int, CascadeLink>> drawnBefore; // the links before an update, kept to reuse its memory
    double lastTickMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CascadeOverlay)
};
