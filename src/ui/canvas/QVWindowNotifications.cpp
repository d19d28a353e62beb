#include "ui/canvas/QVWindowNotifications.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "ui/canvas/QVImageView.h"

const char* const QVWindowWillEnterFullScreenNotification = "NSWindowWillEnterFullScreenNotification";
const char* const QVWindowWillExitFullScreenNotification = "NSWindowWillExitFullScreenNotification";
const char* const QVWindowDidEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
const char* const QVWindowDidExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
const char* const QVWindowWillStartLiveResizeNotification = "NSWindowWillStartLiveResizeNotification";

namespace {

QVWindowNotifications*& installed() {
    static QVWindowNotifications* instance = nullptr;
    return instance;
}

// A window whose changes are reported: not the canvas shown full screen by itself, no popup or
// tool tip (a person never resizes them) and no window that takes no input (the curtains of the
// full-screen fade).
QWidget* reportedWindow(QObject* watched) {
    if (!watched->isWidgetType()) return nullptr;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip ||
        (w->windowFlags() & Qt::WindowTransparentForInput) || dynamic_cast<QVImageView*>(w))
        return nullptr;
    return w;
}

}  // namespace

QVWindowNotifications::QVWindowNotifications(qv::MainQueue* queue) : QObject(qApp), queue_(queue) {}

void QVWindowNotifications::install(qv::MainQueue* queue, QObject* user) {
    if (!qApp || !user) return;
    if (!installed()) {
        QVWindowNotifications* made = new QVWindowNotifications(queue ? queue : &qv::MainQueue::shared());
        installed() = made;
        // A filter that goes later than its last user may go after a newer one was installed.
        QObject::connect(made, &QObject::destroyed, [made] {
            if (installed() == made) installed() = nullptr;
        });
        qApp->installEventFilter(installed());
    }
    QVWindowNotifications* filter = installed();
    ++filter->users_;
    QObject::connect(user, &QObject::destroyed, filter, [filter] { filter->userGone(); });
}

void QVWindowNotifications::userGone() {
    if (--users_ > 0) return;
    // Its queue may go with the last user. The filter may be in the middle of an event (the user
    // went in answer to a notice), so it is deleted later; from now on it sees nothing.
    qApp->removeEventFilter(this);
    if (installed() == this) installed() = nullptr;
    deleteLater();
}

bool QVWindowNotifications::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::WindowStateChange && type != QEvent::Resize) return false;
    QWidget* window = reportedWindow(watched);
    if (!window) return false;
    if (type == QEvent::WindowStateChange) {
        stateChanged(window, static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen);
    } else if (window->isVisible()) {
        resized(window);
    }
    return false;
}

QVWindowNotifications::WindowState& QVWindowNotifications::stateOf(QWidget* window) {
    // A window that is gone leaves its entry behind with a null guard: dropped here, so that a
    // new window at the same address starts afresh.
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (!it->second.window) it = windows_.erase(it);
        else ++it;
    }
    WindowState& state = windows_[window];
    state.window = window;
    return state;
}

void QVWindowNotifications::stateChanged(QWidget* window, bool wasFullScreen) {
    const bool fullScreen = window->windowState() & Qt::WindowFullScreen;
    if (fullScreen == wasFullScreen) return;
    WindowState& state = stateOf(window);
    state.fullScreenChange = fullScreen ? 1 : 2;
    const std::uint64_t generation = ++state.changeGeneration;
    qv::NotificationCenter::defaultCenter().post(
        fullScreen ? QVWindowWillEnterFullScreenNotification : QVWindowWillExitFullScreenNotification, window);
    QPointer<QWidget> guard(window);
    QPointer<QVWindowNotifications> self(this);
    queue_->asyncAfter(kFullScreenResizeWait, [self, guard, generation] {
        if (self && guard) self->finishFullScreenChange(guard, generation);
    });
}

void QVWindowNotifications::resized(QWidget* window) {
    WindowState& state = stateOf(window);
    QPointer<QWidget> guard(window);
    QPointer<QVWindowNotifications> self(this);
    if (state.fullScreenChange != 0) {
        // After this resize has been handed down to the window's contents.
        const std::uint64_t generation = state.changeGeneration;
        queue_->async([self, guard, generation] {
            if (self && guard) self->finishFullScreenChange(guard, generation);
        });
        return;
    }
    if (!state.liveResizing) {
        state.liveResizing = true;
        qv::NotificationCenter::defaultCenter().post(QVWindowWillStartLiveResizeNotification, window);
    }
    const std::uint64_t generation = ++state.resizeGeneration;
    queue_->asyncAfter(kLiveResizeQuiet, [self, guard, generation] {
        if (!self || !guard) return;
        auto it = self->windows_.find(guard.data());
        if (it != self->windows_.end() && it->second.resizeGeneration == generation) it->second.liveResizing = false;
    });
}

void QVWindowNotifications::finishFullScreenChange(QWidget* window, std::uint64_t generation) {
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.changeGeneration != generation || it->second.fullScreenChange == 0) return;
    const bool entered = it->second.fullScreenChange == 1;
    it->second.fullScreenChange = 0;
    qv::NotificationCenter::defaultCenter().post(
        entered ? QVWindowDidEnterFullScreenNotification : QVWindowDidExitFullScreenNotification, window);
}
