#include "ui/shell/QVWindowSideViews.h"

#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "ui/browser/QVPresetCollectionController.h"
#include "ui/browser/QVPresetsAdjustController.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/panels/QVAdjustController.h"
#include "ui/shell/QVWindowState.h"

QVWindowSideViews::QVWindowSideViews(Views views, QVWindowChildren children, QVWindowState& state,
                                     qv::UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      views_(std::move(views)),
      children_(children),
      state_(state),
      defaults_(defaults),
      panels_(QVSidePanels::Views{views_.content, views_.topBar, views_.imageContainer, views_.leftContainer,
                                  views_.rightContainer, views_.bottomContainer}) {}

QVWindowSideViews::~QVWindowSideViews() = default;

void QVWindowSideViews::setUp() {
    if (QVPresetsAdjustController* panel = children_.sidePanel) {
        // The panel tells every change of its styles, from its own button too.
        state_.setStyles(panel->stylesVisible());
        panel->stylesToggleCallback = [this](bool visible, bool animated) {
            state_.setStyles(visible);
            setBottomViewVisible(visible, animated);
        };
    }
    // Single-view mode is switched from the View menu or by an Option-click on a group's header.
    if (QVAdjustController* adjustments = children_.adjustments) {
        state_.setSingleView(adjustments->singleViewMode());
        connect(adjustments, &QVAdjustController::singleViewModeChanged, this, [this](bool on) { state_.setSingleView(on); });
    }
    panels_.setLeftViewVisible(false, false, [this] { told(Container::Left, false); });
    setRightViewVisible(true, false);
    selectBackground(std::nullopt);
    // The side panel fits its parts to the container's height whenever that changes.
    if (views_.rightContainer) views_.rightContainer->installEventFilter(this);
    if (children_.sidePanel) children_.sidePanel->layoutContainersAnimated(false);
}

void QVWindowSideViews::setBottomViewVisible(bool visible, bool animated) {
    QPointer<QVPresetCollectionController> browser = children_.browser;
    QPointer<QVWindowSideViews> self(this);
    panels_.setBottomViewVisible(
        visible, animated,
        [browser] {
            if (browser) browser->refreshScrollView();
        },
        [self, visible] {
            if (!self) return;
            self->told(Container::Bottom, visible);
            // The side panel lays its parts out again for its new height (the styles row at its
            // bottom edge).
            if (self->children_.sidePanel) self->children_.sidePanel->layoutContainersAnimated(false);
        });
}

void QVWindowSideViews::setRightViewVisible(bool visible, bool animated) {
    QPointer<QVWindowSideViews> self(this);
    panels_.setRightViewVisible(visible, animated, [self, visible] {
        if (self) self->told(Container::Right, visible);
    });
    if (auto* toggle = dynamic_cast<QVButton*>(views_.rightPanelToggleButton.data()))
        toggle->setNormalStateImage(QVImageLibrary::imageNamed(QVSidePanels::rightPanelToggleImageName(visible)));
}

void QVWindowSideViews::toggleRightView() { setRightViewVisible(!rightBarVisible(), true); }

void QVWindowSideViews::toggleStyles() {
    QVPresetsAdjustController* panel = children_.sidePanel;
    // While the styles are put away (cropping) they stay away, from the Tab key as from the
    // menu's Styles item: a preset picked then would change the picture behind the crop.
    if (!panel || panel->isAnimationInProgress() || !panel->stylesEnabled()) return;
    if (QVButton* button = panel->togglePresetsButton()) button->setPushed(!button->pushed());
    // The panel answers through its styles-toggle callback, which the state hears.
    panel->toggleStyles();
}

void QVWindowSideViews::toggleSingleViewMode() {
    if (QVPresetsAdjustController* panel = children_.sidePanel) panel->setSingleViewMode(!state_.singleView());
}

void QVWindowSideViews::selectBackground(const std::optional<std::string>& name) {
    const std::string chosen = QVBackgrounds::selectBackground(name, defaults_);
    if (views_.backgroundView) views_.backgroundView->setBackgroundColor(QVBackgrounds::backgroundColorForBackgroundName(chosen));
    // The View menu's Background items show their check marks from the state.
    state_.setBackground(chosen);
}

QMenu* QVWindowSideViews::makeBackgroundSelectionMenu(QWidget* parent) {
    const QColor current = views_.backgroundView ? views_.backgroundView->backgroundColor() : QColor();
    QPointer<QVWindowSideViews> self(this);
    return QVBackgrounds::makeBackgroundSelectionMenu(
        current, [self](const std::string& name) {
            if (self) self->selectBackground(name);
        },
        parent);
}

bool QVWindowSideViews::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == views_.rightContainer && children_.sidePanel) {
        // After the container's own layout has resized the panel.
        QPointer<QVPresetsAdjustController> panel = children_.sidePanel;
        QTimer::singleShot(0, this, [panel] {
            if (panel) panel->layoutContainersAnimated(false);
        });
    }
    return QObject::eventFilter(watched, event);
}
