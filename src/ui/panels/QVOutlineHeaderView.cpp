/*
 * Shows one group's header row: an arrow, a title, a reset button that fades in, and a check
 * button. Giving it an item moves its observers to the new group's parameters, and a change in any
 * of these recolours the title. A press on the title or arrow turns the arrow and then sends the
 * left action; the check button sends the right action. The check button also stores the header's
 * enabled state, so methods that depend on it ask that button.
 */
#include "ui/panels/QVOutlineHeaderView.h"

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPointer>
#include <algorithm>
#include <QMouseEvent>
#include <QPainter>

#include "foundation/Dispatch.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVStretchImageView.h"
#include "ui/panels/QVOutlineDisclosureView.h"
#include "ui/panels/QVPanelsImages.h"
#include "ui/services/QVSFont.h"

QVOutlineHeaderView::QVOutlineHeaderView(QWidget* parent) : QVCellView(parent) {
    QVRegisterPanelsImages();
    resize(289, kHeight);
    setMouseTracking(true);
    background_ = new QVStretchImageView(QVImageLibrary::imageNamed("header"), this);
    // The background, arrow and title let the mouse through, so presses on them reach
    // mousePressEvent here, which decides by position.
    background_->setAttribute(Qt::WA_TransparentForMouseEvents);
    disclosure_ = new QVOutlineDisclosureView(this);
    disclosure_->setAttribute(Qt::WA_TransparentForMouseEvents);
    disclosure_->setImageName("arrow_group");

    title_ = new QLineEdit(this);
    title_->setFrame(false);
    title_->setReadOnly(true);
    title_->setFocusPolicy(Qt::NoFocus);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setFont(QVSFont::robotoRegular(13));
    title_->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0px; }");
    setTextField(title_);

    resetButton_ = new QVButton(this);
    resetButton_->setNormalStateImage(QVImageLibrary::imageNamed("group_reset"));
    resetButton_->setPushedStateImage(QVImageLibrary::imageNamed("group_reset_pushed"));
    resetButton_->setToolTip(QStringLiteral("Reset"));
    resetButton_->setTarget(this, [this](QVAbstractButton*) {
        if (target() && resetAction_) resetAction_(this);
    });

    stateButton_ = new QVButton(this);
    stateButton_->setBehavior(1);
    stateButton_->setNormalStateImage(QVImageLibrary::imageNamed("group_check_off"));
    stateButton_->setPushedStateImage(QVImageLibrary::imageNamed("group_check_on"));
    stateButton_->setTarget(this, [this](QVAbstractButton*) { sendRightAction(); });

    // Hidden until the mouse comes over the group.
    setResetButtonHidden(true);
    layoutParts();
    updateTextColor();
}

// The observers capture a bare pointer to this view, so they must be gone before it is.
QVOutlineHeaderView::~QVOutlineHeaderView() { stopObservingGroup(); }

void QVOutlineHeaderView::layoutParts() {
    background_->setGeometry(rect());
    disclosure_->move(8, (height() - disclosure_->height()) / 2);
    // At width 289 the title is 289 - 24 - 58 = 207 wide and ends at 231, 8 short of the reset
    // button at 239. Below a width of 82 the difference turns negative, and the title gets zero
    // width.
    title_->setGeometry(24, (height() - 18) / 2, std::max(0, width() - 24 - 58), 18);
    resetButton_->setGeometry(width() - 50, (height() - 14) / 2, 14, 14);
    stateButton_->setGeometry(width() - 28, (height() - 14) / 2, 14, 14);
}

void QVOutlineHeaderView::resizeEvent(QResizeEvent* event) {
    QVCellView::resizeEvent(event);
    layoutParts();
}

void QVOutlineHeaderView::paintEvent(QPaintEvent* event) { QVCellView::paintEvent(event); }

// ---- item ----

void QVOutlineHeaderView::stopObservingGroup() {
    // The tokens hold their parameters weakly, so one that has already been destroyed is skipped.
    for (auto& [object, token] : tokens_)
        if (auto o = object.lock()) o->removeObserver(token);
    tokens_.clear();
    observedGroup_.reset();
}

void QVOutlineHeaderView::observeGroup(const std::shared_ptr<QVGroup>& group) {
    observedGroup_ = group;
    // Every parameter, hidden ones included, can change the title's colour.
    for (const auto& parameter : group->parameters()) {
        std::weak_ptr<QVObservable> weak = parameter;
        tokens_.emplace_back(weak, parameter->addObserver(kQVParameterKeyValueValue, [this](std::string_view) {
            updateTextColor();
        }));
    }
}

void QVOutlineHeaderView::setItem(std::shared_ptr<QVObservable> item) {
    // The old group's observers go first; otherwise its parameters would keep recolouring a header
    // that shows something else.
    stopObservingGroup();
    QVCellView::setItem(item);
    if (auto g = group()) {
        // Not animated: the arrow takes the new group's state directly instead of turning from the
        // previous one's. Without a group it stays as it was.
        setExpanded(g->expanded(), false);
        observeGroup(g);
    }
    updateTextColor();
}

// ---- arrow, check box, title ----

void QVOutlineHeaderView::setExpanded(bool expanded, bool animated) { disclosure_->setExpanded(expanded, animated); }
bool QVOutlineHeaderView::expanded() const { return disclosure_->isExpanded(); }

void QVOutlineHeaderView::setChecked(bool checked) {
    if (!headerEnabled()) return;
    stateButton_->setPushed(checked);
    updateTextColor();
}

bool QVOutlineHeaderView::checked() const { return stateButton_->pushed(); }

void QVOutlineHeaderView::setShowsRightItem(bool shows) { stateButton_->setVisible(shows); }
// isHidden reports only an explicit hide, so the answer is right even while the panel itself is
// not on screen.
bool QVOutlineHeaderView::showsRightItem() const { return !stateButton_->isHidden(); }

void QVOutlineHeaderView::setTitle(const QString& title) { title_->setText(title); }
QString QVOutlineHeaderView::title() const { return title_->text(); }

bool QVOutlineHeaderView::headerEnabled() const { return stateButton_->buttonEnabled(); }

void QVOutlineHeaderView::cellEnabledDidChange() { applyEnabled(isCellEnabled()); }

void QVOutlineHeaderView::applyEnabled(bool enabled) {
    // The check button's own flag is the stored state, so it is compared before it is changed, and
    // a repeated call leaves the reset button's rule alone.
    if (enabled == stateButton_->buttonEnabled()) return;
    stateButton_->setButtonEnabled(enabled);
    disclosure_->setExpandable(enabled);
    // A disabled header never shows its reset button; its current visibility stays until then.
    resetButtonShouldBeHidden_ = !enabled;
    resetButton_->setButtonEnabled(enabled);
}

void QVOutlineHeaderView::setResetButtonHidden(bool hidden) {
    if (resetButtonShouldBeHidden_ && !hidden) return;
    if (hidden) {
        // A new generation number makes a fade step still waiting in the queue return without
        // doing anything.
        ++resetFadeGeneration_;
        resetButton_->hide();
        setResetOpacity(1.0);
        return;
    }
    if (!resetButton_->isHidden()) return;  // shown already (or fading in)
    // Made transparent before it is shown, so the button does not flash at full strength ahead of
    // the first step.
    setResetOpacity(0.0);
    resetButton_->show();
    qv::MainQueue& queue = queue_ ? *queue_ : qv::MainQueue::shared();
    fadeResetButton(++resetFadeGeneration_, queue.now());
}

// Sixty steps a second, each set from the clock, so a late step catches up; hiding ends a fade.
void QVOutlineHeaderView::fadeResetButton(unsigned generation, double start) {
    if (generation != resetFadeGeneration_) return;
    qv::MainQueue& queue = queue_ ? *queue_ : qv::MainQueue::shared();
    // Progress depends on elapsed time and not on the number of steps: a step that arrives halfway
    // through the fade sets 0.5, however many came before it.
    const double t = std::clamp((queue.now() - start) / kResetFadeSeconds, 0.0, 1.0);
    setResetOpacity(t);
    if (t >= 1.0) return;
    // The view can be destroyed while a step waits in the queue; the guarded pointer is then null
    // and the fade ends.
    QPointer<QVOutlineHeaderView> self(this);
    queue.asyncAfter(1.0 / 60, [self, generation, start] {
        if (self) self->fadeResetButton(generation, start);
    });
}

void QVOutlineHeaderView::setResetOpacity(double opacity) {
    // The effect is made once, on first use, and the button owns it from setGraphicsEffect on.
    if (!resetOpacity_) {
        resetOpacity_ = new QGraphicsOpacityEffect(resetButton_);
        resetButton_->setGraphicsEffect(resetOpacity_);
    }
    resetOpacity_->setOpacity(opacity);
    // Fully shown, the button draws itself straight.
    resetOpacity_->setEnabled(opacity < 1.0);
}

double QVOutlineHeaderView::resetButtonOpacity() const {
    // Hiding puts the stored opacity back to 1.0, so a hidden button has to be answered for
    // separately.
    if (resetButton_->isHidden()) return 0.0;
    return resetOpacity_ && resetOpacity_->isEnabled() ? resetOpacity_->opacity() : 1.0;
}

bool QVOutlineHeaderView::isResetButtonHidden() const { return resetButton_->isHidden(); }

void QVOutlineHeaderView::setResetButtonShouldBeHidden(bool hidden) {
    if (hidden == resetButtonShouldBeHidden_) return;
    resetButtonShouldBeHidden_ = hidden;
    // This path shows or hides at once. Without the new generation, a running fade's next step
    // would set the button partly transparent again.
    ++resetFadeGeneration_;
    setResetOpacity(1.0);
    resetButton_->setVisible(!hidden);
}

// ---- colours ----

bool QVOutlineHeaderView::hasChangesInGroup() const {
    auto g = group();
    // A disabled group counts as unchanged, whatever its effects hold.
    if (!g || !g->enabled()) return false;
    for (const auto& effect : g->effects())
        if (effect->hasChangedValues()) return true;
    return false;
}

QColor QVOutlineHeaderView::changedColour(bool mouseOver) const {
    return mouseOver ? textColorGroupHasChangesMouseOver() : textColorGroupHasChanges();
}

QColor QVOutlineHeaderView::textColor() const {
    // The order decides: editing beats the mouse, the mouse beats the plain changed colour, and
    // the check state matters only when none of these apply. An unchecked group with changes
    // therefore still gets the changed colour.
    if (isEditing()) return QColor(Qt::black);
    const bool changes = hasChangesInGroup();
    if (mouseInside_) return changes ? changedColour(true) : QColor(Qt::white);
    if (changes) return changedColour(false);
    return checked() ? textColourDefault() : textColourInactive();
}

QColor QVOutlineHeaderView::titleColor() const { return title_->palette().color(QPalette::Text); }

void QVOutlineHeaderView::updateTextColor() {
    QPalette palette = title_->palette();
    palette.setColor(QPalette::Text, isEditing() ? QColor(Qt::black) : textColor());
    title_->setPalette(palette);
}

// ---- mouse ----

QRect QVOutlineHeaderView::titleHitArea() const {
    // From the left edge to the title's far side, from the title's top to the bottom edge.
    const QRect t = title_->geometry();
    // With the title at 24 and 207 wide, the area spans 0 to 231 and stays clear of both buttons
    // on the right.
    return QRect(0, t.top(), t.left() + t.width(), height() - t.top());
}

QRect QVOutlineHeaderView::arrowHitArea() const {
    const QRect a = disclosure_->geometry();
    // The arrow sits at 8 and is 12 wide, so the area starts at 3 and is 27 wide. It takes the
    // full height, including the strip above the title that titleHitArea leaves out.
    return QRect(a.x() - 5, 0, a.width() + 15, height());
}

void QVOutlineHeaderView::mousePressEvent(QMouseEvent* event) {
    if (!headerEnabled() || event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    if (!titleHitArea().contains(p) && !arrowHitArea().contains(p)) return;
    // The modifiers are stored and the arrow switched before the action is sent, so its receiver
    // finds both the keys held and the new expanded state.
    clickModifiers_ = event->modifiers();
    setExpanded(!expanded(), true);
    sendLeftAction();
}

void QVOutlineHeaderView::enterEvent(QEnterEvent* event) {
    // Set before updateTextColor, which picks the colour from this flag.
    mouseInside_ = true;
    disclosure_->setImageName("arrow_group_over");
    updateTextColor();
    QVCellView::enterEvent(event);
}

void QVOutlineHeaderView::leaveEvent(QEvent* event) {
    mouseInside_ = false;
    disclosure_->setImageName("arrow_group");
    updateTextColor();
    QVCellView::leaveEvent(event);
}
