#pragma once

#include "figma/FigmaRenderer.h"

// Small writes to the layout's elements shared by the window's controllers. Each is skipped silently when
// the layout does not hold the element. Message thread only.

// Sets an element's text, repainting it only when the text changes.
inline void setElementText (FigmaRenderer& renderer, const char* name, const juce::String& text)
{
    auto* element = renderer.findElement (name);
    if (element == nullptr || element->textContent == text)
        return;
    element->textContent = text;
    element->repaint();
}

// Lights an element or puts it out; with onlyOnChange an element already in that state is left alone.
inline void setElementOn (FigmaRenderer& renderer, const char* name, bool on, bool onlyOnChange)
{
    auto* element = renderer.findElement (name);
    if (element == nullptr || (onlyOnChange && element->on == on))
        return;
    element->on = on;
    element->refreshFrame();
}
