#pragma once
// A popover: a frameless window holding a content view, shown next to an anchor view (below,
// above, left or right of it, centred on it, moved by an offset). A mouse press outside the
// popover and its anchor closes it, after the first `eventsToSkip` such presses have been let
// through. Closing, by any means, runs the close handler once and tells the popover manager.
// Nothing blocks: showing returns at once.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

class QVPopoverViewController : public QObject {
public:
    enum Position { Below = 0, Above = 1, Left = 2, Right = 3 };

    // The controller takes the content view.
    explicit QVPopoverViewController(QWidget* content);
    ~QVPopoverViewController() override;

    void showFromView(QWidget* anchor);
    void dismissAnimated(bool animated);
    bool isShown() const;

    void setPopoverPosition(Position position) { position_ = position; }
    void setOffset(QPoint offset) { offset_ = offset; }
    void setEventsToSkip(int count) { eventsToSkip_ = count; }
    void setNeedsAnimations(bool v) { needsAnimations_ = v; }
    bool needsAnimations() const { return needsAnimations_; }
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

    QWidget* window() const { return window_; }
    // Where the window goes for an anchor, in global coordinates.
    QPoint originFor(const QWidget* anchor) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QPointer<QWidget> anchor_;
    Position position_ = Below;
    QPoint offset_;
    int eventsToSkip_ = 0, skipsLeft_ = 0;
    quint64 lastPressTime_ = 0;
    QPoint lastPressAt_;
    bool needsAnimations_ = false;
    std::function<void()> closeHandler_;
};
