#include "editor/PluginEditor.h"

#include "editor/EditorKeys.h"
#include "editor/WindowSizing.h"
#include "exchange/DragLog.h"
#include "platform/WorkArea.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace
{
constexpr int tickPeriodMs = 16;
// Element pictures drawn ahead for the window's next size per tick: a few, so a tick stays short.
constexpr int picturesPreparedPerTick = 3;
const juce::Colour windowBackground { 0xff1a1a1eu };

// The version label beside the title, shown and hidden by a click on the title.
constexpr const char* versionText = "1.1.0";
constexpr float versionHeightPerTitle = 0.58f;
constexpr float versionMinHeight = 12.0f;
constexpr int versionGapPx = 10;
constexpr int versionWidthPx = 140;
const juce::Colour versionColour { 0xfff4b03cu };

// The frame a window manager draws around a window, when there is one.
juce::BorderSize<int> frameAround (juce::ComponentPeer& peer)
{
    const auto frame = peer.getFrameSizeIfPresent();
    return frame ? *frame : juce::BorderSize<int>();
}

// Where the window holding the editor stands on its screen (the screen holding most of it), and the part
// of that screen the desktop leaves to windows (with its work area, physical pixels, when it publishes
// one). Before the editor is in a window on the desktop, the primary screen's usable area stands in, with
// no frame known: the editor fits again once it is on the desktop. The window is movable when it is one
// of this process's own (the standalone app's); a host's window, which holds the editor through the
// plug-in wrapper, is not.
std::optional<WindowPlacement> placementOnScreen (const juce::Component& editor,
                                                  std::optional<juce::Rectangle<int>> desktopWorkArea)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* window = editor.getTopLevelComponent();
    auto* peer = window->getPeer();
    WindowPlacement p;
    auto setArea = [&p] (juce::Rectangle<int> area) {
        p.areaX = area.getX();
        p.areaY = area.getY();
        p.areaWidth = area.getWidth();
        p.areaHeight = area.getHeight();
    };
    if (peer == nullptr)
    {
        const auto* primary = displays.getPrimaryDisplay();
        if (primary == nullptr)
            return std::nullopt;
        setArea (vexillo::platform::usableAreaOf (*primary, desktopWorkArea));
        return p;
    }

    const auto frame = frameAround (*peer);
    const auto outer = frame.addedTo (window->getScreenBounds());
    const auto* display = displays.getDisplayForRect (outer);
    if (display == nullptr)
        return std::nullopt;
    setArea (vexillo::platform::usableAreaOf (*display, desktopWorkArea));
    const auto self = editor.localAreaToGlobal (editor.getLocalBounds().toFloat());
    p.windowX = outer.getX();
    p.windowY = outer.getY();
    p.frameWidth = outer.getWidth() - juce::roundToInt (self.getWidth());
    p.frameHeight = outer.getHeight() - juce::roundToInt (self.getHeight());
    p.scale = editor.getWidth() > 0 ? (double) self.getWidth() / (double) editor.getWidth() : 1.0;
    p.movable = dynamic_cast<const juce::ResizableWindow*> (window) != nullptr;
    return p;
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
        PresetsController::WindowHooks { [this] { stripsController->closeAllStrips(); },
                                         [this] { keyboardsController->forgetLayerZeroNoteCounts(); },
                                         [this] { return menuScale(); } });
    octaveKeysnapController = std::make_unique<OctaveKeysnapController> (processor, *renderer, *this,
                                                                          keyboardsController->keyboards());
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
    strip.wireLayerKeyboard = [this] (VexilloKeyboard& keyboard, int layer)
    { keyboardsController->wireKeyboardCallbacks (keyboard, layer); };
    strip.openNoteMenu = [this] (MidiNoteEditor& editor, int channel, juce::Point<int> position)
    { contextMenusController->openNoteMenu (editor, channel, position); };
    strip.setGridBypass = [this] (bool bypassed) { controlsController->setGridBypass (bypassed); };
    strip.getModifierLights = [this] { return controlsController->getModifierLights(); };
    strip.refreshPresetLabel = [this] { presetsController->refreshPresetLabel(); };
    strip.showSaveAsDialog = [this] { presetsController->showSaveAsDialog(); };
    auto& views = static_cast<LayerViews&> (*this);
    stripsController = std::make_unique<StripsController> (processor, processor, processor, processor, *renderer, views,
                                                           *this, dropLog, std::move (strip));

    ClipExchangeController::Callbacks exchange;
    exchange.showKeyInStrip = [this] (int key, int layer) { stripsController->showKeyInStrip (key, layer); };
    exchange.designHeight = [this] { return designHeight; };
    exchange.layerPitch = [this] { return layerPitch; };
    clipExchangeController = std::make_unique<ClipExchangeController> (processor, processor, *renderer, views, *this,
                                                                       dropLog, std::move (exchange));

    ContextMenusController::Callbacks menu;
    menu.menuScale = [this] { return menuScale(); };
    menu.collectSelection = [this] (int layer, const std::set<int>& keys)
    { return clipExchangeController->collectKeySelection (layer, keys); };
    menu.copyClips = [this] (const vexillo::exchange::KeySelection& selection)
    { clipExchangeController->copyClipsAsXml (selection, false); };
    menu.pasteClips = [this] (const vexillo::exchange::KeySelection& targets, bool transpose, bool mix)
    { clipExchangeController->pasteClipsFromXml (targets, transpose, mix); };
    contextMenusController = std::make_unique<ContextMenusController> (processor, processor, views, *this,
                                                                       std::move (menu));

    KeyboardsController::Callbacks keys;
    keys.setKeyColumns = [this] (std::vector<KeyColumn> columns, int origin)
    { octaveKeysnapController->setKeyColumns (std::move (columns), origin); };
    keys.applyKeysnapTo = [this] (VexilloKeyboard& keyboard, int layer) { octaveKeysnapController->applyKeysnapTo (keyboard, layer); };
    keys.isKeysnapControlKey = [this] (int key, int layer) { return octaveKeysnapController->isKeysnapControlKey (key, layer); };
    keys.showModifierOctave = [this] { octaveKeysnapController->showModifierOctave(); };
    keys.syncKeysnapHandles = [this] { octaveKeysnapController->syncKeysnapHandles(); };
    keys.openKeyInStrip = [this] (int key, int layer) { stripsController->openKeyInStrip (key, layer); };
    keys.closeStrip = [this] (int layer) { stripsController->closeStrip (layer); };
    keys.wireMenusAndExchange = [this] (VexilloKeyboard& keyboard, int layer)
    {
        contextMenusController->wireKeyboard (keyboard, layer);
        clipExchangeController->wireKeyboard (keyboard, layer);
    };
    keys.fileDragExited = [this] { clipExchangeController->fileDragExited(); };
    keys.getModifierLights = [this] { return controlsController->getModifierLights(); };
    keys.followVisibleLayers = [this] (int count)
    {
        if (count != visibleKeyboardCount)
            setVisibleKeyboardCount (count);
    };
    keyboardsController = std::make_unique<KeyboardsController> (processor, processor, processor, *renderer, views,
                                                                 std::move (keys));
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
    fitWindowToItsScreen();
}

void PluginEditor::fitWindowToItsScreen()
{
    if (renderer == nullptr || layerPitch < 1 || visibleKeyboardCount < 1)
        return;

    desktopWorkArea = vexillo::platform::readDesktopWorkArea();
    const auto placement = placementOnScreen (*this, desktopWorkArea);
    const auto fit = fitFor (visibleKeyboardCount);
    constrainer.setFixedAspectRatio (fit.size.aspectRatio);
    constrainer.setSizeLimits (fit.size.minimumWidth, fit.size.minimumHeight, fit.size.maximumWidth, fit.size.maximumHeight);

    const juce::ScopedValueSetter<bool> fromCode (resizingFromCode, true);
    // The app's own window first moves (up or left) as far as the new size needs, then grows in place.
    if (placement.has_value() && (fit.windowX != placement->windowX || fit.windowY != placement->windowY))
    {
        auto* window = getTopLevelComponent();
        const auto frame = frameAround (*window->getPeer());
        window->setTopLeftPosition (fit.windowX + frame.getLeft(), fit.windowY + frame.getTop());
    }
    setSize (fit.size.width, fit.size.height);
}

WindowFit PluginEditor::fitFor (int layers) const
{
    const auto placement = placementOnScreen (*this, desktopWorkArea);
    const int savedWidth = processor.getWindowWidth();
    if (placement.has_value())
        return fitWindowToScreen (renderer->designWidth, designHeight, layerPitch, layers, savedWidth, *placement);
    WindowFit fit;
    fit.size = windowSizeForLayers (renderer->designWidth, designHeight, layerPitch, layers, savedWidth, std::nullopt);
    return fit;
}

void PluginEditor::parentHierarchyChanged()
{
    // In a window on the desktop at last (or in another one): its screen and its frame are known once it
    // has taken its place, which the standalone app gives it after it holds the editor.
    auto* peer = getPeer();
    if (peer == nullptr || peer == fittedPeer)
        return;
    fittedPeer = peer;
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<PluginEditor> (this)] {
        if (editor != nullptr && editor->getPeer() != nullptr)
            editor->fitWindowToItsScreen();
    });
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
    for (auto& keyboard : keyboardsController->keyboards())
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
    // The timer ran the strips' step earlier in this tick: the layers they read are not read again.
    keyboardsController->sync (stripsController->readingsOfLastSync());
    presetsController->syncFromProcessor();
}

void PluginEditor::keepBackingStore()
{
    repaint (0, 0, 1, 1); // the top-left pixel: the window's background, drawn again as it is
}

void PluginEditor::prepareNextLayout()
{
    // The next "+": the width it gives the window sets the display scale of its first paint.
    nextLayoutReady = false;
    const float shown = renderer != nullptr ? renderer->getShownScale() : 0.0f;
    if (shown <= 0.0f || layerPitch < 1 || visibleKeyboardCount >= numLayers || getWidth() < 1)
        return;
    const int nextWidth = fitFor (visibleKeyboardCount + 1).size.width;
    const float nextScale = shown * (float) nextWidth / (float) getWidth();
    // The key faces once the design's pictures are ready (a pass of the renderer's that drew nothing): both
    // take the same share of a tick. The renderer looks at its elements a share per call, so it answers
    // true only on the call that ends a pass; its prepared scale says so for the calls between.
    const bool designReady = renderer->prepareScale (nextScale, picturesPreparedPerTick)
                             || isSameScale (renderer->getPreparedScale(), nextScale);
    nextLayoutReady = designReady && prepareKeyFaces (visibleKeyboardCount + 1, nextWidth, nextScale, picturesPreparedPerTick);
}

void PluginEditor::syncKeyboards()
{
    stripsController->sync();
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

double PluginEditor::noteGridBeats (const ClipStore& p)
{
    return p.noteGridBeatsSetting();
}

double PluginEditor::quantizeGridBeats (const ClipStore& p)
{
    return p.inputGridBeatsSetting();
}
