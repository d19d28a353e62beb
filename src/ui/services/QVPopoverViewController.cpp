#include "ui/services/QVPopoverViewController.h"

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <QVBoxLayout>

#include "foundation/Dispatch.h"
#include "ui/services/QVPopoverManager.h"

QVPopoverViewController::QVPopoverViewController(QWidget* content, qv::MainQueue* queue)
    : window_(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)),
      queue_(queue ? queue : &qv::MainQueue::shared()) {
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window_->adjustSize();
}

QVPopoverViewController::~QVPopoverViewController() {
    ++fadeGeneration_;
    if (isShown()) dismissAnimated(false);
    delete window_;
}

bool QVPopoverViewController::isShown() const { return window_->isVisible(); }

QPoint QVPopoverViewController::originFor(const QWidget* anchor) const {
    const QRectF a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QSizeF s = window_->size();
    const double d = distance_;
    const auto place = [&](Position position) {
        switch (position) {
        case Below: return QPointF(a.center().x() - s.width() / 2, a.bottom() + d);
        case Above: return QPointF(a.center().x() - s.width() / 2, a.top() - s.height() - d);
        case Left: return QPointF(a.left() - s.width() - d, a.center().y() - s.height() / 2);
        case Right: return QPointF(a.right() + d, a.center().y() - s.height() / 2);
        }
        return QPointF();
    };
    const QScreen* screen = anchor->screen();
    if (!screen) return place(position_).toPoint() + offset_;
    const QRectF room = screen->availableGeometry();
    // Whether the window, put on a side, stays inside the screen across the anchor.
    const auto fits = [&](Position position) {
        const QRectF r(place(position) + QPointF(offset_), s);
        switch (position) {
        case Below: return r.bottom() <= room.bottom() + 1;
        case Above: return r.top() >= room.top();
        case Left: return r.left() >= room.left();
        case Right: return r.right() <= room.right() + 1;
        }
        return true;
    };
    static constexpr Position opposite[] = {Above, Below, Right, Left};
    const Position side = !fits(position_) && fits(opposite[position_]) ? opposite[position_] : position_;
    QPointF origin = place(side) + QPointF(offset_);
    // Moved in from the edges it crosses; a window larger than the screen keeps its top left in.
    origin.setX(std::max(room.left(), std::min(origin.x(), room.left() + room.width() - s.width())));
    origin.setY(std::max(room.top(), std::min(origin.y(), room.top() + room.height() - s.height())));
    return origin.toPoint();
}

void QVPopoverViewController::setOpacity(double opacity) {
    opacity_ = opacity;
    window_->setWindowOpacity(opacity);
}

void QVPopoverViewController::showFromView(QWidget* anchor) {
    if (!anchor) return;
    anchor_ = anchor;
    const bool wasShown = isShown() && !fadingOut_;
    fadingOut_ = false;
    // The content may have changed its size since the window was made: the window takes it now,
    // before it is placed, rather than growing from its old size once shown.
    if (window_->layout()) window_->layout()->activate();
    // Above the anchor's window however the window manager stacks windows, and on its screen.
    window_->winId();
    if (QWidget* top = anchor->window(); top && top != window_ && top->windowHandle())
        window_->windowHandle()->setTransientParent(top->windowHandle());
    window_->move(originFor(anchor));
    if (!wasShown) {
        // A popover still fading out fades back in from where it is.
        const double from = isShown() ? opacity() : 0.0;
        setOpacity(needsAnimations_ ? from : 1.0);
        window_->show();
        qApp->installEventFilter(this);
        if (needsAnimations_) fade(from, 1.0, false);
        else ++fadeGeneration_;
    }
    QVPopoverManager::sharedManager().popoverDidShow(this);
}

// Steps the window's opacity from `from` to `to` over the part of kFadeDuration that distance
// takes, sixty steps a second, each step set from the clock rather than counted, so a late
// step catches up. A newer fade, or closing, ends an older one.
void QVPopoverViewController::fade(double from, double to, bool closing) {
    fadeStep(Fade{++fadeGeneration_, queue_->now(), kFadeDuration * std::abs(to - from), from, to, closing});
}

void QVPopoverViewController::fadeStep(const Fade& f) {
    if (f.generation != fadeGeneration_) return;
    const double t = f.duration > 0 ? std::clamp((queue_->now() - f.start) / f.duration, 0.0, 1.0) : 1.0;
    setOpacity(f.from + (f.to - f.from) * t);
    if (t < 1.0) {
        QPointer<QVPopoverViewController> self(this);
        queue_->asyncAfter(1.0 / 60, [self, f] {
            if (self) self->fadeStep(f);
        });
        return;
    }
    if (f.closing) close();
}

void QVPopoverViewController::dismissAnimated(bool animated) {
    if (!isShown()) return;
    if (animated && needsAnimations_) {
        if (fadingOut_) return;
        fadingOut_ = true;
        fade(opacity(), 0.0, true);
        return;
    }
    close();
}

void QVPopoverViewController::close() {
    if (!isShown()) return;
    ++fadeGeneration_;
    fadingOut_ = false;
    qApp->removeEventFilter(this);
    window_->hide();
    setOpacity(1.0);
    QVPopoverManager::sharedManager().popoverDidClose(this);
    if (closeHandler_) closeHandler_();
}

namespace {
// The kind of an outside event that closes a popover, as a bit of the skip mask; 0 for others.
std::uint64_t closingKind(const QEvent* event) {
    if (event->type() == QEvent::Wheel) return QVPopoverViewController::kScrollWheelMask;
    if (event->type() != QEvent::MouseButtonPress) return 0;
    switch (static_cast<const QMouseEvent*>(event)->button()) {
    case Qt::LeftButton: return QVPopoverViewController::kLeftMouseDownMask;
    case Qt::RightButton: return QVPopoverViewController::kRightMouseDownMask;
    default: return QVPopoverViewController::kOtherMouseDownMask;
    }
}
}  // namespace

bool QVPopoverViewController::eventFilter(QObject* watched, QEvent* event) {
    // Escape closes the popover, as it closes every pop-up and sheet, wherever the keyboard focus
    // is in the popover or its anchor's window: the popover does not take it from its anchor's
    // window. A shortcut on Escape there waits until the popover is gone. Other windows (a dialog,
    // a sheet of their own) keep their Escape.
    const auto inOurWindows = [this](QObject* o) {
        auto* w = qobject_cast<QWidget*>(o);
        return w && (w->window() == window_ || (anchor_ && w->window() == anchor_->window()));
    };
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && isShown() &&
        !fadingOut_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && inOurWindows(watched)) {
        event->accept();
        if (event->type() == QEvent::KeyPress) dismissAnimated(true);
        return true;
    }
    const std::uint64_t kind = closingKind(event);
    if (!kind || !isShown() || fadingOut_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    auto* pointer = static_cast<QSinglePointEvent*>(event);
    const QPoint global = pointer->globalPosition().toPoint();
    // An event reaches the filter once for each widget it is offered to (its window first, then
    // the widget under it and its parents); judge each one once.
    if (pointer->timestamp() == lastPressTime_ && global == lastPressAt_) return false;
    lastPressTime_ = pointer->timestamp();
    lastPressAt_ = global;
    const bool inPopover = window_->frameGeometry().contains(global) || window_->isAncestorOf(widget) || widget == window_;
    const bool onAnchor = anchor_ && (anchor_ == widget || anchor_->isAncestorOf(widget));
    if (inPopover || onAnchor || (eventsToSkip_ & kind)) return false;
    dismissAnimated(true);
    return false;
}
