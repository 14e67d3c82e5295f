#include "editor/PluginEditor.h"

#include "editor/EditorKeys.h"
#include "editor/WindowSizing.h"
#include "exchange/DragLog.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace
{
constexpr int tickPeriodMs = 16;
const juce::Colour windowBackground { 0xff1a1a1eu };

// The version label beside the title, shown and hidden by a click on the title.
constexpr const char* versionText = "1.1.0";
constexpr float versionHeightPerTitle = 0.58f;
constexpr float versionMinHeight = 12.0f;
constexpr int versionGapPx = 10;
constexpr int versionWidthPx = 140;
const juce::Colour versionColour { 0xfff4b03cu };

// The most height the editor may take. On the desktop, what its window's place on its screen leaves (the
// window keeps its top when it grows; in a host, the host's frame above the editor is already above its
// top). Before that, the primary display's usable height less a margin for what will surround it.
std::optional<int> roomForEditorHeight (const juce::Component& editor)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* window = editor.getTopLevelComponent();
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    const auto* display = peer != nullptr ? displays.getDisplayForRect (window->getScreenBounds()) : nullptr;
    if (display == nullptr)
    {
        if (const auto* primary = displays.getPrimaryDisplay())
            return primary->userArea.getHeight() - workAreaMargin;
        return std::nullopt;
    }

    const auto outer = window->getScreenBounds();
    const auto self = editor.getScreenBounds();
    const auto frameSize = peer->getFrameSizeIfPresent(); // a window manager's frame, when there is one
    const auto frame = frameSize ? *frameSize : juce::BorderSize<int>();
    WindowPlacement placement;
    placement.workAreaTop = display->userArea.getY();
    placement.workAreaBottom = display->userArea.getBottom();
    placement.editorTop = self.getY();
    placement.frameAbove = self.getY() - outer.getY() + frame.getTop();
    placement.frameBelow = outer.getBottom() - self.getBottom() + frame.getBottom();
    placement.editorHeight = self.getHeight();
    return editorRoomHeight (placement);
}
} // namespace

PluginEditor::PluginEditor (PluginProcessor& p) : PluginEditor (p, FigmaRenderer::resourceByFileName)
{
}

PluginEditor::PluginEditor (PluginProcessor& p, FigmaRenderer::ResourceSource source)
    : juce::AudioProcessorEditor (p),
      processor (p),
      schedule (0)
{
    setWantsKeyboardFocus (true);

    processor.loadWindowSettings();
    schedule.widthSave.lastWidthSaved = processor.getWindowWidth();

    renderer = std::make_unique<FigmaRenderer> (std::move (source));
    layoutLoaded = renderer->load();
    makeControllers();

    presetsController = std::make_unique<PresetsController> (
        processor, *renderer, *this,
        PresetsController::WindowHooks { [this] { closeAllStrips(); }, [this] { forgetLayerZeroNoteCounts(); },
                                         [this] { return menuScale(); } });
    octaveKeysnapController = std::make_unique<OctaveKeysnapController> (processor, *renderer, *this, layerKeyboards);
    controlsController = std::make_unique<ControlsController> (
        processor, *renderer, *this,
        ControlsController::WindowHooks { [this] { return menuScale(); },
                                          [this] (int count) { setVisibleKeyboardCount (count); } });

    setResizable (true, true);
    setConstrainer (&constrainer);

    if (layoutLoaded)
        buildFromLayout();
    else
        openFallbackWindow();

    startTimer (tickPeriodMs);
}

PluginEditor::~PluginEditor()
{
    stopTimer();
    processor.saveWindowSettings();
    dropTarget.uninstall();

    // A play-from point chosen in a note editor of this window must not outlive it.
    for (int layer = 0; layer < numLayers; ++layer)
    {
        processor.cancelPlayFromCursor (layer);
    }
}

void PluginEditor::makeControllers()
{
    StripsController::Callbacks strip;
    strip.wireLayerKeyboard = [this] (VexilloKeyboard& keyboard, int layer) { wireKeyboardCallbacks (keyboard, layer); };
    strip.openNoteMenu = [this] (MidiNoteEditor& editor, int channel, juce::Point<int> position)
    { contextMenusController->openNoteMenu (editor, channel, position); };
    strip.setGridBypass = [this] (bool bypassed) { setGridBypass (bypassed); };
    strip.getModifierLights = [this] { return getModifierLights(); };
    strip.refreshPresetLabel = [this] { refreshPresetLabel(); };
    strip.showSaveAsDialog = [this] { showSaveAsDialog(); };
    auto& views = static_cast<LayerViews&> (*this);
    stripsController = std::make_unique<StripsController> (processor, *renderer, views, *this, dropLog, std::move (strip));

    ClipExchangeController::Callbacks exchange;
    exchange.showKeyInStrip = [this] (int key, int layer) { stripsController->showKeyInStrip (key, layer); };
    exchange.designHeight = [this] { return designHeight; };
    exchange.layerPitch = [this] { return layerPitch; };
    clipExchangeController = std::make_unique<ClipExchangeController> (processor, *renderer, views, *this, dropLog,
                                                                       std::move (exchange));

    ContextMenusController::Callbacks menu;
    menu.menuScale = [this] { return menuScale(); };
    contextMenusController = std::make_unique<ContextMenusController> (processor, views, *clipExchangeController, *this,
                                                                       std::move (menu));
}

void PluginEditor::buildFromLayout()
{
    addAndMakeVisible (renderer->rootComponent);
    renderer->rootComponent.addMouseListener (this, true); // a plain click outside a keyboard clears its selection
    controlsController->wire();
    presetsController->wire();
    buildVersionLabel();
    mountKeyboard();
    mountMidiMonitor();
    octaveKeysnapController->buildOctaveControl();
    setVisibleKeyboardCount (processor.getVisibleLayers());
    resized();
}

void PluginEditor::openFallbackWindow()
{
    constrainer.setMinimumSize (FallbackWindow::minimumWidth, FallbackWindow::minimumHeight);
    constrainer.setMaximumSize (FallbackWindow::maximumWidth, FallbackWindow::maximumHeight);
    constrainer.setFixedAspectRatio (FallbackWindow::aspectRatio);
    setSize (FallbackWindow::width, FallbackWindow::height);
}

//==================================================================================================
// Construction steps of the window's later parts. Each skips what the layout does not hold.

void PluginEditor::buildVersionLabel()
{
    versionLabel.reset();
    auto* title = renderer->findElement ("title");
    if (title == nullptr)
        return;

    // The title as designed: the renderer may have grown its element to fit the text's descenders.
    auto& root = renderer->rootComponent;
    const auto titleArea = root.getLocalArea (title->getParentComponent(), title->designBounds);

    auto label = std::make_unique<juce::Label> ("version", versionText);
    const float height = std::max (versionHeightPerTitle * (float) titleArea.getHeight(), versionMinHeight);
    const auto typeface = renderer->getTypeface ("DM Sans", 700);
    const auto font = typeface != nullptr ? makeDesignFont (typeface, height) : juce::Font (height, juce::Font::plain);
    label->setFont (font);
    label->setColour (juce::Label::textColourId, versionColour);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setJustificationType (juce::Justification::bottomLeft);
    label->setBorderSize ({});
    label->setInterceptsMouseClicks (false, false);

    label->setBounds (titleArea.getRight() + versionGapPx, titleArea.getY(), versionWidthPx,
                      titleArea.getHeight() + (int) std::ceil (font.getDescent()));
    root.addChildComponent (*label); // hidden until the title is clicked

    title->setInterceptsMouseClicks (true, false);
    title->onMouseDown = [this] (FigmaElement*, const juce::MouseEvent&) {
        if (versionLabel != nullptr)
            versionLabel->setVisible (! versionLabel->isVisible());
    };
    versionLabel = std::move (label);
}

//==================================================================================================

void PluginEditor::setVisibleKeyboardCount (int count)
{
    if (renderer == nullptr || layerPitch < 1)
        return;

    visibleKeyboardCount = juce::jlimit (1, numLayers, count);
    placeLayers();

    const auto size = windowSizeForLayers (renderer->designWidth, designHeight, layerPitch, visibleKeyboardCount,
                                           processor.getWindowWidth(), roomForEditorHeight (*this));
    constrainer.setFixedAspectRatio (size.aspectRatio);
    constrainer.setSizeLimits (size.minimumWidth, size.minimumHeight, size.maximumWidth, size.maximumHeight);

    const juce::ScopedValueSetter<bool> fromCode (resizingFromCode, true);
    setSize (size.width, size.height);
}

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (windowBackground);
}

void PluginEditor::resized()
{
    if (renderer != nullptr && renderer->designWidth > 0)
    {
        const float scale = (float) getWidth() / (float) renderer->designWidth;
        auto& root = renderer->rootComponent;
        root.setTransform (juce::AffineTransform::scale (scale));
        root.setBounds (0, 0, renderer->designWidth, renderer->designHeight);
    }
    octaveKeysnapController->placeOctaveSlider();

    if (isUserWidth (schedule.windowShown, resizingFromCode, constrainer.getMinimumWidth(),
                     constrainer.getMaximumWidth(), getWidth()))
        processor.setWindowWidth (getWidth());
}

void PluginEditor::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isShiftDown() || e.mods.isCtrlDown())
        return;
    clearSelectionsOutside (e.eventComponent);
}

void PluginEditor::clearSelectionsOutside (juce::Component* clicked)
{
    for (auto& keyboard : layerKeyboards)
        if (keyboard != nullptr && clicked != keyboard.get() && ! keyboard->isParentOf (clicked))
            keyboard->clearSelection();
}

bool PluginEditor::keyPressed (const juce::KeyPress& key)
{
    if (passKeyToNoteEditors (key))
        return true;

    const int command = historyCommandForKey (key);
    if (command == 0)
        return false;

    processor.requestHistoryCommand (command);
    return true;
}

bool PluginEditor::passKeyToNoteEditors (const juce::KeyPress& key)
{
    const int focused = processor.getFocusedLayer();
    auto isShown = [] (const std::unique_ptr<MidiNoteEditor>& e) { return e != nullptr && e->isVisible(); };

    if (focused >= 0 && focused < numLayers && isShown (noteEditors[(size_t) focused]))
        return noteEditors[(size_t) focused]->keyPressed (key);

    for (auto& editor : noteEditors)
        if (isShown (editor))
            return editor->keyPressed (key);
    return false;
}

bool PluginEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Asked whenever no key or note editor under the pointer takes the files: the drag is on the window.
    dropLog.dragSeen (files);
    return PresetsController::holdsPresetFile (files);
}

void PluginEditor::filesDropped (const juce::StringArray& files, int x, int y)
{
    dropLog.dropped (files, { x, y }, true);
    presetsController->dropPresetFiles (files);
}

float PluginEditor::menuScale() const
{
    if (renderer == nullptr || renderer->designWidth <= 0)
        return 1.0f;
    return (float) getWidth() / (float) renderer->designWidth;
}

void PluginEditor::refreshPresetLabel()
{
    presetsController->refreshPresetLabel();
}

void PluginEditor::showSaveAsDialog()
{
    presetsController->showSaveAsDialog();
}

void PluginEditor::setGridBypass (bool bypassed)
{
    controlsController->setGridBypass (bypassed);
}

ModifierFlags PluginEditor::getModifierLights() const
{
    return controlsController->getModifierLights();
}

//==================================================================================================
// The timer and its steps

void PluginEditor::timerCallback()
{
    schedule.tick (*this);
}

int PluginEditor::currentWindowWidth()
{
    return processor.getWindowWidth();
}

void PluginEditor::saveWindowWidth()
{
    processor.saveWindowSettings();
}

void PluginEditor::syncFromProcessor()
{
    if (! layoutLoaded)
        return;

    controlsController->syncFromProcessor();
    syncLayerZeroKeyboard();
    syncUpperKeyboards();
    syncCascadeLinks();
    presetsController->syncFromProcessor();
}

void PluginEditor::syncKeyboards()
{
    stripsController->sync();
}

void PluginEditor::closeAllStrips()
{
    stripsController->closeAllStrips();
}

void PluginEditor::upkeepDropTarget()
{
    const auto window = ExternalMidiDrop::windowOf (*this);
    if (! dropTarget.needsInstall (window))
        return;

    dropTarget.uninstall();
    if (window != nullptr)
        ExternalMidiDrop::dndLog (dropTarget.install (window, *this) ? ExternalMidiDrop::installedMessage (window)
                                                                     : ExternalMidiDrop::registrationFailedMessage);
}


//==================================================================================================
// Shared helpers

double PluginEditor::noteGridBeats (PluginProcessor& p)
{
    return p.noteGridBeatsSetting();
}

double PluginEditor::quantizeGridBeats (PluginProcessor& p)
{
    return p.inputGridBeatsSetting();
}
