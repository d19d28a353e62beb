/*
 * Shows a title, a value and a button that opens a slider in a popover. The value is kept only as
 * the label's text: setLabelValue writes it and value() parses it back, so fractions are lost. The
 * constructor creates no widgets; buildInterface has to run before the control is of use. The
 * popover's container, its slider and the event monitor are set up together in buttonPressed and
 * given up together in hideSlider.
 */
#include "ui/bars/QVSliderControlView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "foundation/Dispatch.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVEventMonitor.h"
#include "ui/bars/QVInfoBarControlEditField.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVSlider.h"
#include "ui/services/QVPopoverView.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSFont.h"

namespace {
constexpr int kPopoverWidth = 170, kPopoverHeight = 60;

// The drop-down button: a dark rounded field with the arrow at its right end.
QPixmap fieldImage(QSize size, bool pushed) {
    QPixmap p(size);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(70, 70, 70), 1));
    painter.setBrush(pushed ? QColor(60, 60, 60) : QColor(30, 30, 30));
    // The half-point inset puts the one-point outline on whole pixels.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3, 3);
    const QPixmap arrow = QVImageLibrary::imageNamed("dropdown_arrow");
    // The arrow is centred in the last 18 points, the strip adjustSize keeps free of the value: in
    // a 58 point field an arrow 8 wide starts at 40 + 5 = 45.
    painter.drawPixmap(QPointF(size.width() - 18 + (18 - arrow.width()) / 2.0, (size.height() - arrow.height()) / 2.0),
                       arrow);
    return p;
}
}  // namespace

QVSliderControlView::QVSliderControlView(QWidget* parent) : QVCellView(parent) {}

// The popover is a child of the window, not of this view, so it would otherwise stay behind.
QVSliderControlView::~QVSliderControlView() { hideSlider(); }

QVSliderControlView* QVSliderControlView::cell() {
    auto* c = new QVSliderControlView;
    c->buildInterface(false);
    return c;
}

// Kept out of the constructor so that a subclass's adjustSize is the one called at the end. The
// value is created after the button and therefore lies above it.
void QVSliderControlView::buildInterface(bool editable) {
    qvbars::registerImages();
    resize(110, 24);
    titleLabel_ = new QLabel(this);
    titleLabel_->setFont(QVSFont::robotoRegular(12));
    titleLabel_->setGeometry(0, 4, 44, 16);
    QPalette palette = titleLabel_->palette();
    palette.setColor(QPalette::WindowText, QVSColor::qvColorWithHEXString("#949494"));
    titleLabel_->setPalette(palette);

    dropdownButton_ = new QVButton(this);
    dropdownButton_->setGeometry(48, 2, 58, 20);
    dropdownButton_->setNormalStateImage(fieldImage(dropdownButton_->size(), false));
    dropdownButton_->setPushedStateImage(fieldImage(dropdownButton_->size(), true));
    dropdownButton_->setTarget(this, [this](QVAbstractButton* b) { buttonPressed(b); });

    if (editable) {
        auto* field = new QVInfoBarControlEditField(this);
        valueLabel_ = field;
    } else {
        valueLabel_ = new QLineEdit(this);
        valueLabel_->setReadOnly(true);
        valueLabel_->setFocusPolicy(Qt::NoFocus);
        valueLabel_->setFrame(false);
        // A read-only value lets presses through to the button under it.
        valueLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    valueLabel_->setFont(QVSFont::robotoRegular(12));
    valueLabel_->setGeometry(50, 4, 38, 16);
    QPalette vp = valueLabel_->palette();
    vp.setColor(QPalette::Base, Qt::transparent);
    vp.setColor(QPalette::Text, QColor(225, 225, 225));
    valueLabel_->setPalette(vp);
    valueLabel_->setTextMargins(0, 0, 0, 0);
    valueLabel_->setText("0");
    qvbars::setAutoresizingMask(dropdownButton_, qvbars::MinXMargin);
    qvbars::setAutoresizingMask(valueLabel_, qvbars::MinXMargin);
    adjustSize();
}

void QVSliderControlView::setMainQueue(qv::MainQueue* queue) {
    queue_ = queue;
    // The edit field holds a queue pointer of its own for its delayed selection, so this must be
    // called after buildInterface to reach it.
    if (auto* field = dynamic_cast<QVInfoBarControlEditField*>(valueLabel_.data())) field->setMainQueue(queue);
}

qv::MainQueue& QVSliderControlView::mainQueue() const { return queue_ ? *queue_ : qv::MainQueue::shared(); }

// A slider already open keeps the range it was opened with; the new one applies from the next
// opening. The shown value is not adjusted to it.
void QVSliderControlView::setMinValue(double minValue, double maxValue, double defaultValue) {
    minValue_ = minValue;
    maxValue_ = maxValue;
    defaultValue_ = defaultValue;
}

void QVSliderControlView::setTitle(const QString& title) {
    if (titleLabel_) titleLabel_->setText(title);
}

void QVSliderControlView::setValue(double value) {
    // An open slider is moved only while its state is 0; the label takes the value in any state.
    if (slider_ && slider_->state() == 0) slider_->setValue(value);
    setLabelValue(value);
}

void QVSliderControlView::setLabelValue(double value) {
    if (!valueLabel_) return;
    // Rounds toward zero, so 99.9 shows as 99; NaN and infinities show as 0. The clamp comes
    // before the cast because converting a double outside the range of int is undefined.
    const double whole = std::isfinite(value) ? std::trunc(value) : 0;
    QString text = QString::asprintf("%d", int(std::clamp(whole, -2147483648.0, 2147483647.0)));
    // Only a symbol of exactly one character is appended.
    if (specialSymbol_.size() == 1) text += specialSymbol_;
    valueLabel_->setText(text);
}

double QVSliderControlView::value() const {
    return valueLabel_ ? double(qvbars::integerValue(valueLabel_->text())) : 0;
}

void QVSliderControlView::setSpecialSymbol(const QString& symbol) {
    // adjustSize widens the button by 4 points on each call with a symbol set, so setting the same
    // symbol again must not reach it. The text itself gets the new symbol with the next value set.
    if (symbol == specialSymbol_) return;
    specialSymbol_ = symbol;
    adjustSize();
}

void QVSliderControlView::setSlidingCursor(const QCursor& cursor) {
    slidingCursor_ = cursor;
    if (slider_) slider_->setSlidingCursor(cursor);
}

int QVSliderControlView::state() const { return slider_ ? slider_->state() : 0; }

// Hosting the popover in the window lets it extend beyond the bounds of this small control.
QWidget* QVSliderControlView::contentView() const { return window(); }

void QVSliderControlView::buttonPressed(QVAbstractButton* sender) {
    // A press on the button of an open popover only closes it (the monitor swallows it); one that
    // arrives anyway (from code) must not stack a second popover.
    if (backgroundView_) return;
    QWidget* content = contentView();
    auto* container = new QVBackgroundView(content);
    container->resize(kPopoverWidth, kPopoverHeight);
    backgroundView_ = container;

    auto* balloon = new QVPopoverView(container);
    balloon->setGeometry(0, 0, kPopoverWidth, kPopoverHeight);
    balloon->setNinePartBackgroundImageName("drop_back");
    balloon->setArrowPosition(QVPopoverView::ArrowTop);
    balloon->setArrowImageName("drop_back_tongue_top");
    balloon->setAlphaValue(0.9);

    auto* slider = new QVSlider(container);
    slider_ = slider;
    slider->setMinValue(minValue_);
    slider->setMaxValue(maxValue_);
    slider->setDefaultValue(defaultValue_);
    slider->setValue(value());
    slider->setSlidingCursor(slidingCursor_);
    // Bottom-up y = floor((60 - h) / 2) + 2, turned over.
    const int h = slider->height();
    // For a slider 20 high, yUp = 20 + 2 = 22 and the top edge lies at 60 - 22 - 20 = 18.
    const int yUp = int(std::floor((kPopoverHeight - h) / 2.0)) + 2;
    slider->setGeometry(15, kPopoverHeight - yUp - h, kPopoverWidth - 30, h);
    slider->setTarget(this, [this](QVSlider* s) { sliderChanged(s); });
    slider->setShowOnlyBody(true);

    // Centred under the button, its top 5 points above the button's bottom edge.
    const QPoint origin = sender->mapTo(content, QPoint(0, 0));
    // A button 58 wide at x = 100 gives 100 - 85 + 29 = 44, so both centres are at 129.
    container->move(origin.x() - kPopoverWidth / 2 + sender->width() / 2, origin.y() + sender->height() - 5);
    container->show();
    container->raise();

    QPointer<QVSliderControlView> self(this);
    monitor_ = std::make_unique<QVEventMonitor>(
        QVEventMonitor::LeftMouseDown | QVEventMonitor::RightMouseDown | QVEventMonitor::KeyDown,
        [self](QEvent* event, QPoint global) {
            if (!self || !self->backgroundView_) return false;
            if (event->type() == QEvent::KeyPress) {
                // Other keys pass through; Escape is consumed here, so it does nothing else in the
                // window.
                if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
                self->hideSlider();
                return true;
            }
            QWidget* superview = self->backgroundView_->parentWidget();
            const QPoint p = superview->mapFromGlobal(global);
            // The balloon's frame reaches 6 points further down than the container.
            if (!self->backgroundView_->geometry().translated(0, 6).contains(p)) self->hideSlider();
            if (self->dropdownButton_) {
                const QPoint inButtonParent = self->dropdownButton_->parentWidget()->mapFromGlobal(global);
                // Consumed even though the popover was just closed, as the button would otherwise
                // get the press and open it again.
                if (self->dropdownButton_->geometry().contains(inButtonParent)) return true;
            }
            return false;
        });
}

// Writes the label alone, as the slider already holds the value.
void QVSliderControlView::sliderChanged(QVSlider* slider) {
    setLabelValue(slider->value());
    sendLeftAction();
}

void QVSliderControlView::hideSlider() {
    if (!backgroundView_) return;
    QVBackgroundView* container = backgroundView_;
    // Both pointers are cleared before the widgets go, so a repeated call returns at once and
    // setValue no longer touches the slider, which is destroyed with its container.
    backgroundView_ = nullptr;
    slider_ = nullptr;
    container->hide();
    // Deferred because the call can come from the monitor while an event for these widgets is
    // still being handled.
    container->deleteLater();
    QVEventMonitor::remove(monitor_);
}

// Makes room for a symbol. From the initial layout, a symbol moves the button's left edge from 48
// to 44 and its width from 58 to 62; the value then gets x = 46, inset 2, width 62 - 18 = 44 and
// height 16, and the title shrinks from 44 to 40 before sizeToFit measures it.
void QVSliderControlView::adjustSize() {
    if (!dropdownButton_ || !valueLabel_ || !titleLabel_) return;
    const int pad = specialSymbol_.isEmpty() ? 0 : 4;
    QRect button = dropdownButton_->geometry();
    button.setLeft(button.left() - pad);
    dropdownButton_->setGeometry(button);
    dropdownButton_->setNormalStateImage(fieldImage(button.size(), false));
    dropdownButton_->setPushedStateImage(fieldImage(button.size(), true));
    const int inset = int(std::ceil((button.height() - valueLabel_->height()) / 2.0));
    valueLabel_->setGeometry(button.x() + 2, button.y() + inset, button.width() - 18, button.height() - 2 * inset);
    titleLabel_->resize(titleLabel_->width() - pad, titleLabel_->height());
    sizeToFit();
}

void QVSliderControlView::sizeToFit() {
    if (!titleLabel_) return;
    const int before = titleLabel_->width();
    titleLabel_->resize(titleLabel_->sizeHint().width(), titleLabel_->height());
    // The view changes by as much as the title did, and the flexible left margins carry the button
    // and value along: a title going from 44 to 60 takes a width of 110 to 126 and the button from
    // 48 to 64.
    qvbars::resizeWithSprings(this, QSize(width() + titleLabel_->width() - before, height()));
}
