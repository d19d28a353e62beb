#pragma once
// A popover: a frameless window holding a content view, shown next to an anchor view (below,
// above, left or right of it, centred on it, moved by an offset). It always lies whole on the
// anchor's screen: when its side has no room it goes to the opposite side, and it is then moved
// in from any edge it still crosses. It stays above the anchor's window (it is that window's
// transient), and takes the content's size as it is when shown. A mouse press or a scroll
// outside the popover and its anchor closes it, unless its kind is among `eventsToSkip`, a mask
// of event kinds (the bits below); Escape closes it wherever the focus is. Closing, by any
// means, runs the close handler once and tells the popover manager. Nothing blocks: showing
// returns at once.
//
// With `needsAnimations` the popover fades in as it shows and out as it is dismissed animated;
// it counts as closed (handler run, manager told) only once the fade-out ends. The fades are timed
// by a main queue (the process's by default), so tests drive them with a manual clock.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace qv {
class MainQueue;
}

class QVPopoverViewController : public QObject {
public:
    enum Position { Below = 0, Above = 1, Left = 2, Right = 3 };

    // Event kinds for `setEventsToSkip`.
    static constexpr std::uint64_t kLeftMouseDownMask = 1ull << 1;
    static constexpr std::uint64_t kRightMouseDownMask = 1ull << 3;
    static constexpr std::uint64_t kLeftMouseDraggedMask = 1ull << 6;
    static constexpr std::uint64_t kCursorUpdateMask = 1ull << 17;
    static constexpr std::uint64_t kScrollWheelMask = 1ull << 22;
    static constexpr std::uint64_t kOtherMouseDownMask = 1ull << 25;
    static constexpr double kFadeDuration = 0.2;

    // The controller takes the content view.
    explicit QVPopoverViewController(QWidget* content, qv::MainQueue* queue = nullptr);
    ~QVPopoverViewController() override;

    void showFromView(QWidget* anchor);
    void dismissAnimated(bool animated);
    bool isShown() const;

    void setPopoverPosition(Position position) { position_ = position; }
    void setOffset(QPoint offset) { offset_ = offset; }
    // A distance away from the anchor, in the direction of the position (negative: closer).
    void setOffset(int distance) { distance_ = distance; }
    void setEventsToSkip(std::uint64_t mask) { eventsToSkip_ = mask; }
    void setNeedsAnimations(bool v) { needsAnimations_ = v; }
    bool needsAnimations() const { return needsAnimations_; }
    // The window's opacity now: below 1 while fading.
    double opacity() const { return opacity_; }
    bool isFadingOut() const { return fadingOut_; }
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

    QWidget* window() const { return window_; }
    // Where the window goes for an anchor, in global coordinates, at its present size.
    QPoint originFor(const QWidget* anchor) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Fade {
        unsigned generation;
        double start, duration, from, to;
        bool closing;
    };
    void fade(double from, double to, bool closing);
    void fadeStep(const Fade& f);
    void close();
    void setOpacity(double opacity);

    QWidget* window_;
    qv::MainQueue* queue_;
    unsigned fadeGeneration_ = 0;
    bool fadingOut_ = false;
    double opacity_ = 1;
    QPointer<QWidget> anchor_;
    Position position_ = Below;
    QPoint offset_;
    int distance_ = 0;
    std::uint64_t eventsToSkip_ = 0;
    quint64 lastPressTime_ = 0;
    QPoint lastPressAt_;
    bool needsAnimations_ = false;
    std::function<void()> closeHandler_;
};
