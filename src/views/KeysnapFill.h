#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Shades the parts of the modifier track that lie outside the keysnap range: the keys there teach the
// scale instead of playing. The editor places it over the track and hands it the two parts in the fill's
// own coordinates; it only draws and never takes a mouse click. Message thread.
class KeysnapFill : public juce::Component
{
public:
    static constexpr juce::uint32 shadeArgb = 0xff3c9ef4;

    KeysnapFill();
    ~KeysnapFill() override;

    // Stores the part left of the range and the part right of it; repaints the whole fill only when either
    // differs from the stored one. Returns whether it did.
    bool setAreas (juce::Rectangle<float> below, juce::Rectangle<float> above);

    juce::Rectangle<float> getAreaBelow() const noexcept { return below; }
    juce::Rectangle<float> getAreaAbove() const noexcept { return above; }

    void paint (juce::Graphics&) override;

private:
    juce::Rectangle<float> below, above;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeysnapFill)
};

// Whether a shade area draws anything: both its width and its height must be above 0.
bool isKeysnapAreaDrawn (juce::Rectangle<float> area) noexcept;
