/*
 * Shows one preset as a row and links the preset, the row's look and the active layer's opacity.
 * setItem copies the preset into the parts; from then on mouse events and the active-preset
 * notification choose a state, and setState turns it into a background and a set of visible parts.
 * The slider works both ways: sliderChanged writes the user's value to the preset and the active
 * layer, and validateSlider brings a changed layer opacity back. layoutParts, relayer and setState
 * use the parts unchecked, so the constructor makes all of them first.
 */
#include "ui/browser/QVPresetCellView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/browser/QVBrowserSupport.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVSlider.h"
#include "ui/controls/QVSliderView.h"
#include "ui/controls/QVViewOrder.h"
#include "ui/panels/QVOutlineDisclosureView.h"
#include "ui/panels/QVPanelsImages.h"
#include "ui/services/QVSFont.h"

namespace {

constexpr int kNameTop = 5, kNameHeight = 18, kSliderTop = 25;

QWidget* separator(QWidget* parent, int white) {
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, QColor(white, white, white));
    line->setPalette(pal);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    return line;
}

// Three short sliders: the look of "adjust the applied preset".
QPixmap adjustImage() {
    QPixmap pm(16, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 200, 200), 1.2));
    const int knobs[3] = {5, 11, 7};
    for (int i = 0; i < 3; ++i) {
        // Rows at 2.5, 7 and 11.5, even steps centred in the height of 14. A knob reaches 1.8 plus
        // half the pen (0.6) from its line, so the drawing spans 0.1 to 13.9 and nothing is cut
        // off.
        const double y = 2.5 + i * 4.5;
        p.drawLine(QPointF(1, y), QPointF(15, y));
        p.setBrush(QColor(252, 114, 3));
        p.drawEllipse(QPointF(knobs[i], y), 1.8, 1.8);
    }
    return pm;
}

}  // namespace

QVPresetCellView::QVPresetCellView(QWidget* parent) : QVCellView(parent) {
    QVRegisterPanelsImages();
    resize(kWidth, kHeight);
    setMouseTracking(true);

    backgroundImageView_ = new QVBackgroundView(this);
    backgroundImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    shadowImageView_ = new QLabel(this);
    shadowImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    shadowImageView_->setScaledContents(true);
    shadowImageView_->hide();

    disclosureView_ = new QVOutlineDisclosureView(this);
    disclosureView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    disclosureView_->setImageName("arrow_group");

    nameField_ = new QLineEdit(this);
    nameField_->setFrame(false);
    nameField_->setReadOnly(true);
    nameField_->setFocusPolicy(Qt::NoFocus);
    nameField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameField_->setFont(QVSFont::robotoRegular(12));
    nameField_->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0px; }");
    setTextField(nameField_);
    QPalette namePalette = nameField_->palette();
    namePalette.setColor(QPalette::Text, textColor());
    nameField_->setPalette(namePalette);

    starButton_ = new QVButton(this);
    starButton_->setBehavior(1);  // a click flips the pushed state
    starButton_->setNormalStateImage(QVPresetStarImage(false));
    starButton_->setPushedStateImage(QVPresetStarImage(true));
    // Relies on the flip having happened, so that the preset takes what the star now shows. An
    // unmarked star stays visible until the next setState, normally when the mouse leaves.
    starButton_->setTarget(this, [this](QVAbstractButton* b) {
        if (auto p = preset()) p->setFavorite(b->pushed());
    });

    adjustButton_ = new QVButton(this);
    adjustButton_->setNormalStateImage(adjustImage());
    adjustButton_->setPushedStateImage(adjustImage());
    adjustButton_->hide();

    slider_ = new QVSlider(this);
    slider_->setLabel("Amount ");
    slider_->setShowsPlusSign(false);
    slider_->setMinValue(0);
    slider_->setMaxValue(100);
    slider_->setDefaultValue(100);
    slider_->maximizeSliderRange();
    slider_->setTarget(this, [this](QVSlider*) { sliderChanged(); });

    fade_.setDuration(int(kFadeSeconds * 1000));
    connect(&fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { slider_->sliderView()->setAlphaValue(v.toDouble()); });
    // Hides the slider after a fade to 0; it has to stay visible until then for the fade to be
    // seen. This tests the target alpha, not the drawn one. stop() does not emit finished, so an
    // interrupted fade hides nothing.
    connect(&fade_, &QVariantAnimation::finished, this, [this] { slider_->setVisible(sliderAlpha_ > 0); });
    fadeSlider(0, false);

    topSeparator_ = separator(this, 54);
    bottomSeparator_ = separator(this, 29);

    auto& center = qv::NotificationCenter::defaultCenter();
    // Both registrations end with the cell (they are members), so a change after it is gone
    // reaches nothing.
    activePresetObserver_ = qv::ScopedObserver(center, QVActivePresetDidChangeNotification, nullptr,
                                               [this](const qv::Notification&) { validateState(); });
    opacityObservers_ = QVObserveActiveLayerOpacity([this] { validateSlider(); });
    // A widget that is not shown yet gets no resize event at once, so the constructor places the
    // parts itself.
    layoutParts();
    relayer();
    setState(Normal);
}

QVPresetCellView::~QVPresetCellView() = default;

// At the full width of 260 the name runs from 27 to 206, the adjust button from 212 to 228 and the
// star from 234 to 250, where the slider ends too. The name and the slider take up a change in
// width. Below 81 the name's width would be negative, hence the floor of 0.
void QVPresetCellView::layoutParts() {
    const int W = width(), H = height();
    backgroundImageView_->setGeometry(rect());
    shadowImageView_->setGeometry(rect());
    disclosureView_->move(9, kNameTop + (kNameHeight - disclosureView_->height()) / 2);
    starButton_->setGeometry(W - 26, kNameTop + 1, 16, 16);
    adjustButton_->setGeometry(W - 48, kNameTop + 2, 16, 14);
    nameField_->setGeometry(27, kNameTop, std::max(0, W - 27 - 54), kNameHeight);
    slider_->setGeometry(22, kSliderTop, std::max(0, W - 32), slider_->height());
    // Separators a point high from x = 9 to the right edge: the lighter along the top, the darker
    // along the bottom.
    topSeparator_->setGeometry(9, 0, std::max(0, W - 9), 1);
    bottomSeparator_->setGeometry(9, H - 1, std::max(0, W - 9), 1);
}

void QVPresetCellView::relayer() {
    // Drawn in this order: background, glow, the parts, the separators on top.
    for (QWidget* w : {static_cast<QWidget*>(backgroundImageView_), static_cast<QWidget*>(shadowImageView_),
                       static_cast<QWidget*>(disclosureView_), static_cast<QWidget*>(nameField_),
                       static_cast<QWidget*>(starButton_), static_cast<QWidget*>(adjustButton_),
                       static_cast<QWidget*>(slider_), topSeparator_, bottomSeparator_})
        w->raise();
    QVViewOrder::fixSublayersPositions(this);
}

void QVPresetCellView::resizeEvent(QResizeEvent* event) {
    QVCellView::resizeEvent(event);
    // The last mouse position is kept in row coordinates and is tested again below against the new
    // size. mouseEntered and mouseExited leave an active preset's row alone, so a resize cannot
    // take its look away.
    layoutParts();
    // The row moved under a resting mouse, or away from it.
    mouseIsInside() ? mouseEntered() : mouseExited();
}

// ---- the preset ----

void QVPresetCellView::setItem(std::shared_ptr<QVObservable> item) {
    QVCellView::setItem(std::move(item));
    const QVPreset::Ref p = preset();
    const bool expanded = p && p->expanded();
    disclosureView_->setExpanded(expanded, false);
    nameField_->setText(p ? QVQString(p->name()) : QString());
    // Has to come before validateState, because setState shows the star in a normal row only if it
    // is pushed.
    starButton_->setPushed(p && p->favorite());
    slider_->setMinValue(0);
    slider_->setMaxValue(100);
    slider_->setDefaultValue(100);
    // Without animation: a row that is given another preset takes its open or closed form at once,
    // and a fade left over from the previous one is stopped.
    fadeSlider(expanded ? 1 : 0, false);
    slider_->setValue(p ? p->amount() : 100);
    validateState();
}

// ---- state ----

bool QVPresetCellView::mouseIsInside() const {
    // The origin counts as "no position yet", being the value of a fresh QPoint, so the exact
    // corner pixel is treated as outside.
    return mouseInside_ && rect().contains(mousePosition_) && mousePosition_ != QPoint(0, 0);
}

// The active preset wins over the mouse. When a row stops being active, the mouse position decides
// whether it falls back to the hover look or to normal.
void QVPresetCellView::validateState() {
    const QVPreset::Ref p = preset();
    if (p && QVLayerCoordinator::activePreset() == p)
        setState(ActivePreset);
    else
        setState(mouseIsInside() ? UnderMouse : Normal);
}

QColor QVPresetCellView::backgroundColor() const {
    switch (state_) {
        case ActivePreset: return QColor(96, 96, 96, 255);
        case UnderMouse: return QColor(96, 96, 96, int(std::lround(0.4 * 255)));
        default: return QColor(66, 66, 66, 255);
    }
}

void QVPresetCellView::setState(std::uint8_t state) {
    state_ = state;
    backgroundImageView_->setDrawsSelectionFrame(state == ActivePreset);
    backgroundImageView_->setBackgroundColor(backgroundColor());
    const QVPreset::Ref p = preset();
    disclosureView_->setVisible(state != Normal && p && p->hasParameters());
    starButton_->setVisible(state != Normal || starButton_->pushed());
    adjustButton_->setVisible(state == ActivePreset);
    relayer();
}

void QVPresetCellView::enterEvent(QEnterEvent* event) {
    mouseInside_ = true;
    mousePosition_ = event->position().toPoint();
    QVCellView::enterEvent(event);
    if (mouseIsInside()) mouseEntered();
}

void QVPresetCellView::mouseMoveEvent(QMouseEvent* event) {
    mouseInside_ = true;
    mousePosition_ = event->position().toPoint();
    if (state_ == Normal && mouseIsInside()) mouseEntered();
    QVCellView::mouseMoveEvent(event);
}

void QVPresetCellView::leaveEvent(QEvent* event) {
    mouseInside_ = false;
    QVCellView::leaveEvent(event);
    mouseExited();
}

void QVPresetCellView::mouseEntered() {
    if (state_ == Normal) setState(UnderMouse);
}

void QVPresetCellView::mouseExited() {
    if (state_ == UnderMouse) setState(Normal);
}

// ---- clicks, star and slider ----

void QVPresetCellView::mousePressEvent(QMouseEvent* event) {
    const QVPreset::Ref p = preset();
    // The arrow takes no mouse events itself, so the press lands on the row and is tested against
    // the arrow's rectangle. While the arrow is hidden, a press there is an ordinary click for the
    // base class.
    if (event->button() == Qt::LeftButton && p && p->hasParameters() && disclosureView_->isVisible() &&
        disclosureView_->geometry().contains(event->position().toPoint())) {
        const bool expanded = !disclosureView_->isExpanded();
        disclosureView_->setExpanded(expanded, true);
        // Stored before the left action goes out, so that its receiver already finds the new state
        // in the preset.
        p->setExpanded(expanded);
        sendLeftAction();
        fadeSlider(expanded ? 1 : 0, true);
        event->accept();
        return;
    }
    QVCellView::mousePressEvent(event);
}

void QVPresetCellView::fadeSlider(double alpha, bool animated) {
    sliderAlpha_ = alpha;
    fade_.stop();
    // A closed slider takes no clicks.
    if (alpha > 0) slider_->show();
    if (!animated) {
        slider_->sliderView()->setAlphaValue(alpha);
        slider_->setVisible(alpha > 0);
        return;
    }
    // Starts from the alpha drawn now, so a click in mid-fade turns back without a jump: closing
    // at 0.6 runs from 0.6 to 0.
    fade_.setStartValue(slider_->sliderView()->alphaValue());
    fade_.setEndValue(alpha);
    fade_.start();
}

void QVPresetCellView::sliderChanged() {
    const QVPreset::Ref p = preset();
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    if (!p || !layer) return;
    // Read before activatePreset: if the activation changes the layer's opacity, validateSlider
    // overwrites the slider, and the user's value would be lost.
    const double value = slider_->value();
    const std::int8_t gesture = slider_->state();
    QVLayerCoordinator::activatePreset(p);
    p->setAmount(value);
    // Ends the loop between slider and layer: setOpacity comes back through validateSlider, and a
    // call that arrives here again finds the same value. The comparison is made in float because
    // the layer is given a float; 33.3 as a double differs from 33.3 as a float.
    if (float(value) == layer->opacity()) return;
    // One undo step for a drag: its first change holds the opacity from before it.
    layer->setOpacity(float(value), gesture != 3);
}

void QVPresetCellView::validateSlider() {
    const QVPreset::Ref p = preset();
    // Only the active preset's row follows the layer. Otherwise the presets of the other rows
    // would take over its opacity as their amount.
    if (!p || QVLayerCoordinator::activePreset() != p) return;
    const QVLayer::Ref layer = QVLayerCoordinator::activeLayer();
    if (!layer) return;
    p->setAmount(layer->opacity());
    slider_->setValue(layer->opacity());
}

QColor QVPresetCellView::textColor() const { return isEditing() ? QColor(Qt::black) : QColor(175, 175, 175); }
