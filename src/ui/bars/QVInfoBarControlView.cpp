/*
 * Lets a value be dragged on the title or typed into the field, on top of the slider of the base
 * class. Drags, menu items and committed text all pass through validatedValueForValue, setValue
 * and sendLeftAction in that order. Typing is framed by an event monitor that starts with the
 * focus and ends on commit or Escape. A title drag is framed by an application-wide override
 * cursor, which has to be restored exactly once.
 */
#include "ui/bars/QVInfoBarControlView.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <any>

#include "foundation/Dispatch.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVEventMonitor.h"
#include "ui/bars/QVInfoBarControlEditField.h"

QVInfoBarControlView::QVInfoBarControlView(QWidget* parent) : QVSliderControlView(parent) {}

QVInfoBarControlView::~QVInfoBarControlView() {
    stopMonitorEvents();
    // A control destroyed in mid-drag gets no release event, and the override cursor would stay
    // for the whole application.
    if (changeValueMode_) QGuiApplication::restoreOverrideCursor();
}

QVInfoBarControlView* QVInfoBarControlView::cell() {
    auto* c = new QVInfoBarControlView;
    c->buildInterface(true);
    c->adoptField();
    return c;
}

// Must follow buildInterface(true): before it there is no field, and a read-only value is a plain
// QLineEdit that the cast turns down.
void QVInfoBarControlView::adoptField() {
    auto* field = dynamic_cast<QVInfoBarControlEditField*>(valueLabel());
    if (!field) return;
    field->setDidBecomeFirstResponder([this](QVInfoBarControlEditField* f) { fieldDidBecomeFirstResponder(f); });
    connect(field, &QLineEdit::returnPressed, this, [this] { onValueDidChange(); });
    resetCursorRects();
}

QCursor QVInfoBarControlView::changeValueCursor() {
    if (!changeValueCursor_) changeValueCursor_ = QCursor(Qt::SizeHorCursor);
    return *changeValueCursor_;
}

void QVInfoBarControlView::setChangeValueCursor(const QCursor& cursor) {
    // All bitmap cursors share one shape, so they are compared by the cache key of their pixmaps;
    // for the others the shape is enough.
    if (changeValueCursor_ && changeValueCursor_->shape() == cursor.shape() &&
        (cursor.shape() != Qt::BitmapCursor || changeValueCursor_->pixmap().cacheKey() == cursor.pixmap().cacheKey()))
        return;
    changeValueCursor_ = cursor;
    resetCursorRects();
    // This replaces the top override cursor instead of pushing another, so the one restore at the
    // end of the drag still matches.
    if (changeValueMode_) QGuiApplication::changeOverrideCursor(cursor);
}

void QVInfoBarControlView::resetCursorRects() {
    if (titleLabel()) titleLabel()->setCursor(changeValueCursor());
}

// With a range of 10 to 300, 350 becomes 300 and 4 becomes 10.
double QVInfoBarControlView::validatedValueForValue(double value) const {
    if (value < minValue()) value = minValue();
    if (value > maxValue()) value = maxValue();
    return value;
}

int QVInfoBarControlView::state() const { return changeValueMode_ ? 3 : QVSliderControlView::state(); }

void QVInfoBarControlView::zoomMenuItemDidClick(QAction* item) {
    const double v = validatedValueForValue(item->data().toDouble());
    setValue(v);
    sendLeftAction();
}

// The value is saved before anything is typed, for cancelEnteringValue to put back.
void QVInfoBarControlView::fieldDidBecomeFirstResponder(QVInfoBarControlEditField* field) {
    currentValue_ = value();
    if (field == valueLabel()) startMonitorEvents();
}

void QVInfoBarControlView::onValueDidChange() {
    // The monitor goes first, so that a later press elsewhere does not commit a second time.
    stopMonitorEvents();
    const double v = validatedValueForValue(qvbars::doubleValue(valueLabel()->text()));
    setValue(v);
    sendLeftAction();
    QPointer<QWidget> win = window();
    // Clearing the focus is left to the main queue rather than done inside the key or mouse event
    // that led here; the window may be gone by then.
    mainQueue().async([win] {
        if (win && win->focusWidget()) win->focusWidget()->clearFocus();
    });
}

// Uncommitted typing has sent no action, so none is needed to take it back.
void QVInfoBarControlView::cancelEnteringValue() {
    setValue(currentValue_);
    if (QWidget* focus = window()->focusWidget()) focus->clearFocus();
}

void QVInfoBarControlView::startMonitorEvents() {
    if (eventsMonitor_) return;
    QPointer<QVInfoBarControlView> self(this);
    eventsMonitor_ = std::make_unique<QVEventMonitor>(
        QVEventMonitor::LeftMouseDown | QVEventMonitor::KeyDown, [self](QEvent* event, QPoint global) {
            if (!self) return false;
            if (event->type() == QEvent::KeyPress) {
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    self->cancelEnteringValue();
                    self->stopMonitorEvents();
                }
                // False lets the event travel on, so keys still reach the field and an outside
                // press still reaches its target.
                return false;
            }
            QLineEdit* field = self->valueLabel();
            // The field's geometry is in this control's coordinates, so the global point is mapped
            // to them first.
            if (field && !field->geometry().contains(self->mapFromGlobal(global))) self->onValueDidChange();
            return false;
        });
}

void QVInfoBarControlView::stopMonitorEvents() { QVEventMonitor::remove(eventsMonitor_); }

void QVInfoBarControlView::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (!changeValueMode_ && event->button() == Qt::LeftButton && titleLabel() &&
        titleLabel()->geometry().contains(p)) {
        changeValueMode_ = true;
        changeValueStartValue_ = value();
        changeValueStartLocation_ = p;
        // The drag cursor stays wherever the pointer goes until the mouse is released.
        QGuiApplication::setOverrideCursor(changeValueCursor());
        return;
    }
    QVSliderControlView::mousePressEvent(event);
}

void QVInfoBarControlView::mouseMoveEvent(QMouseEvent* event) {
    if (!changeValueMode_) {
        QVSliderControlView::mouseMoveEvent(event);
        return;
    }
    const double x = event->position().x();
    // Measured from the press, not from the last move, so the truncation in the label cannot add
    // up: a start of 100 at x = 20 gives 115 at x = 35.
    const double v = validatedValueForValue(changeValueStartValue_ + (x - changeValueStartLocation_.x()));
    setValue(v);
    sendLeftAction();
}

void QVInfoBarControlView::mouseReleaseEvent(QMouseEvent* event) {
    if (!changeValueMode_) {
        QVSliderControlView::mouseReleaseEvent(event);
        return;
    }
    changeValueMode_ = false;
    QGuiApplication::restoreOverrideCursor();
}
