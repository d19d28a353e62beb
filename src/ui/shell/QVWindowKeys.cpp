/*
 * Turns the window's key events into actions in three steps: keyState gathers what the rules need
 * to know, the key table decides, and run carries the decision out over the tools and child
 * controllers. Events of modifier keys take another path, to the Option tracker, which reads and
 * sets the clipping overlays through OptionHost. The layer controller and the state of the tools
 * are asked for at each event, so a change of document or tool needs no call here.
 */
#include "ui/shell/QVWindowKeys.h"

#include <QKeyEvent>

#include "layers/QVLayerCoordinator.h"
#include "services/QVStatistics.h"
#include "ui/bars/QVBrushControlController.h"
#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/canvas/QVPreviewController.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVKeyEquivalent.h"
#include "ui/shell/QVWindowTools.h"

// Lets the Option tracker act on this window. It belongs to the QVWindowKeys it refers to and so
// never outlives it. Without a document the getters answer false and the clipping and
// alternate-mode setters do nothing.
class QVWindowKeys::OptionHost : public QVOptionKeyTracker::Host {
public:
    explicit OptionHost(QVWindowKeys& keys) : keys_(keys) {}
    bool optionKeyPressed() const override { return keys_.optionKeyPressed_; }
    void setOptionKeyPressed(bool pressed) override { keys_.setOptionKeyPressed(pressed); }
    bool showShadowsClipping() const override {
        const auto c = controller();
        return c && c->showShadowsClipping();
    }
    bool showHighlightsClipping() const override {
        const auto c = controller();
        return c && c->showHighlightsClipping();
    }
    void setShowShadowsClipping(bool show) override {
        if (const auto c = controller()) c->setShowShadowsClipping(show);
    }
    void setShowHighlightsClipping(bool show) override {
        if (const auto c = controller()) c->setShowHighlightsClipping(show);
    }
    void setShowAlternateMode(bool show) override {
        if (const auto c = controller()) c->setShowAlternateMode(show);
    }

private:
    // Asked for at each call and not kept, so a document that changes while Option is held gets
    // the later calls.
    QVLayerController::Ref controller() const { return keys_.links_.layerController(); }
    QVWindowKeys& keys_;
};

QVWindowKeys::QVWindowKeys(const QVWindowChildren& children, Links links)
    : children_(children), links_(std::move(links)), optionHost_(std::make_unique<OptionHost>(*this)) {}

// Defined here because OptionHost is complete only in this file, and unique_ptr needs the complete
// type to delete it.
QVWindowKeys::~QVWindowKeys() = default;

// Repeated reports of the same state stop here, so the brush bar hears of changes only.
void QVWindowKeys::setOptionKeyPressed(bool pressed) {
    if (pressed == optionKeyPressed_) return;
    optionKeyPressed_ = pressed;
    if (children_.brushBar) children_.brushBar->setOptionKeyPressed(pressed);
}

// A snapshot for one key press. A missing document, layer, mask or child controller counts as
// false, so the table needs no null tests of its own.
QVKeyState QVWindowKeys::keyState(const QKeyEvent& event) const {
    QVKeyState s;
    const auto controller = links_.layerController();
    s.hasImage = controller && controller->image();
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    const QVMask::Ref mask = layer ? layer->mask() : nullptr;
    s.maskIsDrawing = mask && mask->isDrawing();
    // Read from the event's own modifiers, where Qt calls Option Alt, and not from
    // optionKeyPressed_; it holds even if the press of Option went to another window.
    s.optionHeld = (event.modifiers() & Qt::AltModifier) != 0;
    s.modifyingImageView = children_.preview && children_.preview->isModifyingImageView();
    s.stylesVisible = children_.sidePanel && children_.sidePanel->stylesVisible();
    const QVWindowTools& tools = links_.tools;
    s.actionState = tools.actionState();
    s.previousActionState = tools.previousActionState();
    s.detailedComparePushed = tools.state().detailedCompare();
    s.moveModeEnabled = children_.preview && children_.preview->isMoveModeEnabled();
    s.cropButtonPushed = tools.isCropMode();
    s.gradientButtonPushed = tools.isOverlayActive();
    // isHidden tells whether the bar itself was hidden; it stays false when just a parent is not
    // on screen.
    s.brushBarVisible = children_.brushBar && !children_.brushBar->view()->isHidden();
    s.pluginMode = pluginMode_;
    return s;
}

// A modifier is tracked but reported as not consumed, so others may still handle it, and it never
// reaches the key table.
bool QVWindowKeys::keyPressEvent(QKeyEvent& event) {
    if (const auto change = QVModifierChangeForKeyEvent(event)) {
        optionTracker_.flagsChanged(*change, *optionHost_);
        return false;
    }
    const QVKeyResult result = QVKeyDownCommand(keyState(event), QVKeyEquivalent::keyEquivalent(event), event.key());
    run(result);
    return result.consumed();
}

// While Backslash or Tab is held, the repeated releases are swallowed without an action and the
// final one goes to the table. Repeated releases of other keys are passed on, also without an
// action.
bool QVWindowKeys::keyReleaseEvent(QKeyEvent& event) {
    if (const auto change = QVModifierChangeForKeyEvent(event)) {
        optionTracker_.flagsChanged(*change, *optionHost_);
        return false;
    }
    // A held key repeats as releases and presses; only the last release ends it.
    if (event.isAutoRepeat()) return event.key() == Qt::Key_Backslash || event.key() == Qt::Key_Tab;
    const auto controller = links_.layerController();
    const QVKeyResult result =
        QVKeyUpCommand(controller && controller->image(), QVKeyEquivalent::keyEquivalent(event), event.key());
    run(result);
    return result.consumed();
}

// The meaning of r.value depends on the action: a direction for MovePreset, a QVActionState for
// SetActionState, an opacity for BrushOpacity.
void QVWindowKeys::run(const QVKeyResult& r) {
    QVWindowTools& tools = links_.tools;
    switch (r.action) {
    case QVKeyAction::PassOn:
    case QVKeyAction::Consume:
        break;
    case QVKeyAction::RunCommand:
        if (r.command && links_.runCommand) links_.runCommand(*r.command);
        break;
    case QVKeyAction::MovePreset:
        // Only the sign counts: -1 moves as the left key does, while 0 and above move as the right
        // key does.
        if (children_.browser)
            children_.browser->moveToDirection(r.value < 0 ? QVPresetCollectionController::kLeftKey
                                                           : QVPresetCollectionController::kRightKey);
        break;
    case QVKeyAction::QuickCompareOn:
    case QVKeyAction::QuickCompareOff: {
        const bool on = r.action == QVKeyAction::QuickCompareOn;
        // The button is pushed by hand, since the key does not go through it; otherwise it would
        // not show the comparison that the key holds.
        if (links_.quickCompareButton) links_.quickCompareButton->setPushed(on);
        tools.setQuickCompareActive(on);
        break;
    }
    case QVKeyAction::SetActionState:
        tools.toggleActionState(QVActionState(r.value));
        break;
    case QVKeyAction::Draw:
        // The brush has an action apart from SetActionState so that its use by key is counted.
        QVStatistics::drawing();
        tools.toggleActionState(QVActionState::Brush);
        break;
    case QVKeyAction::BrushOpacity:
        if (children_.brushBar) children_.brushBar->setOpacity(r.value);
        break;
    case QVKeyAction::ToggleDetailedCompare:
        tools.setDetailedCompareActive(!tools.isDetailedCompareActive());
        break;
    }
}
