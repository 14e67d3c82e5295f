#pragma once

#include "editor/KeyboardMounting.h"
#include "figma/FigmaRenderer.h"
#include "processor/WindowPorts.h"
#include "views/KeysnapFill.h"
#include "views/VexilloKeyboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

// The modifier octave and the key-snap range as the window shows and changes them: the octave control in
// the form the layout offers (the "move_modifiers" handle dragged sideways over the keyboard, the
// "modifier_octave" text dragged up and down, or else a slider with a caption), the key-snap handles under
// the keyboards with the shading of the track outside the range, and the key-snap state of every keyboard.
// Positions follow the layer-0 key columns. Message thread only; the range and octave are read from the
// engine's published state and changed through the settings port's requests.
class OctaveKeysnapController
{
public:
    using LayerKeyboards = std::array<std::unique_ptr<VexilloKeyboard>, 3>;

    // window: the editor, which holds the fall-back slider and its caption. The keyboards are the
    // window's; the controller moves their modifier octave and key-snap range with the controls.
    OctaveKeysnapController (SettingsAndRequests&, FigmaRenderer&, juce::Component& window, const LayerKeyboards&);

    // Mounting. The layer-0 key columns (ascending left edges) and the x of its element in the layout.
    void setKeyColumns (std::vector<KeyColumn> columns, int layerZeroOrigin);
    // The shading over the layout's track and the key-snap handles wired above it.
    void mountKeysnapHandles();
    void buildOctaveControl();

    // Layout: the shading follows the layers moved by offset design pixels, the handles their keys.
    void followLayers (int offset);
    void placeOctaveSlider();

    // Sets a keyboard's key-snap range, scale and on state for its layer from the processor.
    void applyKeysnapTo (VexilloKeyboard& keyboard, int layer) const;
    // A key of the layer that teaches its scale: key snapping on, outside the modifier octave and the range.
    bool isKeysnapControlKey (int key, int layer) const;

    // The refresh's steps: after the modifier octave moved elsewhere, and every refresh for the range.
    void showModifierOctave();
    void syncKeysnapHandles();

    // The octave control: the layout's text element, or the fall-back slider with its caption.
    FigmaElement* getOctaveTextElement() const noexcept { return octaveTextElement; }
    juce::Slider* getOctaveSlider() const noexcept { return octaveSlider.get(); }
    juce::Label* getOctaveSliderLabel() const noexcept { return octaveSliderLabel.get(); }
    KeysnapFill* getKeysnapFill() const noexcept { return keysnapFill.get(); }

private:
    void buildOctaveHandle (FigmaElement& handle);
    void buildOctaveText (FigmaElement& text);
    void buildOctaveSlider();
    void refreshOctaveControl();
    void placeKeysnapHandles();
    void placeModifierOctaveHandle();
    // The modifier octave and the key-snap range as the octave control and the handles change them.
    void moveModifierOctave (int base);
    void applyModifierOctaveToKeyboards();
    void applyKeysnapRangeToKeyboards();
    void fitKeysnapRangeToModifierOctave (int newBase);
    void dragKeysnapHandle (bool lowHandle, const juce::MouseEvent&);

    SettingsAndRequests& settings;
    FigmaRenderer& renderer;
    juce::Component& window;
    const LayerKeyboards& layerKeyboards;

    // The layer-0 key columns (layer-element coordinates), the element's origin and one octave's width.
    std::vector<KeyColumn> keyColumns;
    int layerZeroOrigin = 0;
    float octaveWidth = 0.0f;

    std::unique_ptr<KeysnapFill> keysnapFill; // in the renderer's tree; the editor destroys this first
    int keysnapFillY = 0;
    std::pair<int, int> keysnapHandlesRange { -1, -1 }; // the key-snap range the handles were placed for

    // The octave control in one of its three forms, and the drag state of the handle and the text.
    FigmaElement* octaveTextElement = nullptr;
    std::unique_ptr<juce::Slider> octaveSlider;
    std::unique_ptr<juce::Label> octaveSliderLabel;
    bool octaveTextDragActive = false;
    int octaveTextPressY = 0;
    int octaveTextStartBase = 0;
    float handlePressX = 0.0f; // layer-0 keyboard coordinates
    int handleStartBase = 0;

    JUCE_DECLARE_NON_COPYABLE (OctaveKeysnapController)
};
