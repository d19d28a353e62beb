#pragma once
// A local event monitor: sees the application's left and right mouse presses and key presses
// before the widgets do, once each (an event offered again to the parents of the widget that
// ignored it is not seen twice), and may swallow them. Installed while it exists.
//
// A monitor is often removed from inside its own handler; remove it with `remove`, which stops it
// at once and frees it once the event has been handled.

#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>

class QEvent;

class QVEventMonitor : public QObject {
public:
    enum Kind { LeftMouseDown = 1, RightMouseDown = 2, KeyDown = 4 };
    // Returns true to swallow the event. `globalPosition` is the pointer's for mouse events.
    using Handler = std::function<bool(QEvent* event, QPoint globalPosition)>;

    QVEventMonitor(int kinds, Handler handler);
    ~QVEventMonitor() override;

    static void remove(std::unique_ptr<QVEventMonitor>& monitor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int kinds_;
    Handler handler_;
    bool active_ = true;
    quint64 lastTimestamp_ = 0;
    int lastType_ = 0;
    QPoint lastPosition_;
    int lastKey_ = 0;
    bool lastSwallowed_ = false;
};
