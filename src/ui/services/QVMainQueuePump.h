#pragma once
// Drives a `qv::MainQueue` from the Qt event loop: blocks submitted from any thread run on the
// main thread at the loop's next turn, and delayed blocks run when their time comes.
//
// With the queue on a manual clock (tests), delayed blocks wait for the test's `advance()`; the
// pump still runs every block that is due, so results that worker threads hand to the main queue
// arrive while a test spins the event loop.

#include <QObject>
#include <QTimer>

namespace qv {
class MainQueue;
}

class QVMainQueuePump : public QObject {
public:
    // Starts driving `queue` (the process's main queue by default). One pump per queue.
    explicit QVMainQueuePump(qv::MainQueue* queue = nullptr, QObject* parent = nullptr);
    ~QVMainQueuePump() override;

    qv::MainQueue& queue() const { return *queue_; }
    // One turn now, then the timer and the next turn are re-armed as needed.
    void turn();

private:
    void scheduleTurn();

    qv::MainQueue* queue_;
    QTimer timer_;
};
