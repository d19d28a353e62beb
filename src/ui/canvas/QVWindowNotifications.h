#pragma once
// The window notices the canvas listens for, posted on the default notification centre with the
// top-level widget as object:
//  - "NSWindowWillEnterFullScreenNotification" / "NSWindowWillExitFullScreenNotification" when a
//    window's full-screen state flips (before the window takes its new size: the state change
//    reaches the widget first, the window system resizes it afterwards);
//  - "NSWindowDidEnterFullScreenNotification" / "NSWindowDidExitFullScreenNotification" once the
//    window has taken its new size and its contents have been laid out (the first resize after
//    the change), or a second after the change when no resize comes;
//  - "NSWindowWillStartLiveResizeNotification" at the first resize of a burst of resizes that is
//    not a full-screen change (a burst ends half a second after its last resize).
// The X window system tells no start of a live resize and no end of a full-screen transition;
// the first resize and the settled layout are the nearest moments it gives. The canvas's own
// full-screen presentation is no window state change and is not reported, nor are windows that
// take no input.
// One application-wide event filter, installed by the first canvas and kept while a canvas that
// installed it lives. Main thread only.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <map>

class QWidget;
namespace qv {
class MainQueue;
}

extern const char* const QVWindowWillEnterFullScreenNotification;  // "NSWindowWillEnterFullScreenNotification"
extern const char* const QVWindowWillExitFullScreenNotification;   // "NSWindowWillExitFullScreenNotification"
extern const char* const QVWindowDidEnterFullScreenNotification;   // "NSWindowDidEnterFullScreenNotification"
extern const char* const QVWindowDidExitFullScreenNotification;    // "NSWindowDidExitFullScreenNotification"
extern const char* const QVWindowWillStartLiveResizeNotification;  // "NSWindowWillStartLiveResizeNotification"

class QVWindowNotifications : public QObject {
public:
    static constexpr double kLiveResizeQuiet = 0.5;
    static constexpr double kFullScreenResizeWait = 1.0;

    // Installs the filter on the application unless it is there; `queue` times the quiet spans.
    // The filter stays while `user` or another object that installed it lives: the queue may be
    // the user's own (a test's manual clock), so the next canvas after them installs it afresh
    // with its own queue.
    static void install(qv::MainQueue* queue, QObject* user);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit QVWindowNotifications(qv::MainQueue* queue);
    struct WindowState {
        QPointer<QWidget> window;
        // A full-screen change waiting for its resize: 0 none, 1 entering, 2 leaving.
        int fullScreenChange = 0;
        std::uint64_t changeGeneration = 0;
        bool liveResizing = false;
        std::uint64_t resizeGeneration = 0;
    };
    WindowState& stateOf(QWidget* window);
    void stateChanged(QWidget* window, bool wasFullScreen);
    void resized(QWidget* window);
    void finishFullScreenChange(QWidget* window, std::uint64_t generation);
    void userGone();

    qv::MainQueue* queue_;
    int users_ = 0;
    std::map<QWidget*, WindowState> windows_;
};
