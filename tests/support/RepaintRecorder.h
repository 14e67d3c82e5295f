#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexillo::test
{
// Stands in for a window's peer while it records the areas a component and its children ask to repaint
// (clipped to the component): the peer would redraw exactly these. Painting passes straight through.
// Message thread.
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        areas.add (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area.getIntersection (owner.getLocalBounds()));
        return true;
    }
    void releaseResources() override {}

    juce::Component& owner;
    juce::RectangleList<int> areas;
};
} // namespace vexillo::test
