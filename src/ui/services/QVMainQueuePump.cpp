#include "ui/services/QVMainQueuePump.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/Dispatch.h"

QVMainQueuePump::QVMainQueuePump(qv::MainQueue* queue, QObject* parent)
    : QObject(parent), queue_(queue ? queue : &qv::MainQueue::shared()) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { turn(); });
    // The handler may be called from any thread; the queued call lands on this object's thread.
    QPointer<QVMainQueuePump> self(this);
    queue_->setWakeHandler([self] {
        if (self) QMetaObject::invokeMethod(self.data(), [self] { if (self) self->turn(); }, Qt::QueuedConnection);
    });
    if (queue_->hasPending() || queue_->secondsUntilNextTimer()) scheduleTurn();
}

QVMainQueuePump::~QVMainQueuePump() {
    queue_->setWakeHandler({});
}

void QVMainQueuePump::turn() {
    queue_->runPending();
    scheduleTurn();
}

void QVMainQueuePump::scheduleTurn() {
    if (queue_->hasPending()) {
        QPointer<QVMainQueuePump> self(this);
        QMetaObject::invokeMethod(this, [self] { if (self) self->turn(); }, Qt::QueuedConnection);
        return;
    }
    // A manual clock never reaches a delayed block by itself: the test's advance() runs it.
    const auto seconds = queue_->usesManualClock() ? std::nullopt : queue_->secondsUntilNextTimer();
    if (seconds) {
        const double ms = std::ceil(*seconds * 1000.0);
        timer_.start(static_cast<int>(std::min(ms, 24.0 * 3600 * 1000)));
    } else {
        timer_.stop();
    }
}
