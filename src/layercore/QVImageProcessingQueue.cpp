/*
 * Provides the process-wide queue for pixel work and the routes from it to the main queue and the
 * undo manager. The queue carries a marker by which a thread can tell that it is running there.
 * The main queue and the undo provider are replaceable, and both are looked up at each use.
 */
#include "layercore/QVImageProcessingQueue.h"

#include <atomic>
#include <mutex>

#include "foundation/UndoManager.h"

const char QVImageProcessingQueueKey[] = "QVImageProcessingQueueKey";

namespace {
int queueMarker = 1;

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
QVLayersCoreUndoManagerProvider& provider() {
    static QVLayersCoreUndoManagerProvider p;
    return p;
}
std::atomic<qv::MainQueue*> mainQueueOverride{nullptr};
}  // namespace

qv::SerialQueue& QVImageProcessingQueue() {
    // A function-local static is initialised once even when two threads ask at the same time.
    static qv::SerialQueue* queue = [] {
        auto* q = new qv::SerialQueue("lcq");  // process-wide, never destroyed
        // Only the marker's presence counts: QVIsOnImageProcessingQueue tests for a non-null
        // pointer and ignores the value.
        q->setSpecific(QVImageProcessingQueueKey, &queueMarker);
        return q;
    }();
    return *queue;
}

bool QVIsOnImageProcessingQueue() {
    return qv::SerialQueue::getSpecific(QVImageProcessingQueueKey) != nullptr;
}

void runSynchronouslyOnImageProcessingQueue(const std::function<void()>& block) {
    qv::SerialQueue& queue = QVImageProcessingQueue();
    // A block waiting on its own serial queue would never finish, so nested calls run inline.
    if (QVIsOnImageProcessingQueue()) {
        block();
        return;
    }
    queue.sync(block);
}

qv::MainQueue& QVLayersMainQueue() {
    qv::MainQueue* q = mainQueueOverride.load();
    return q ? *q : qv::MainQueue::shared();
}

void QVSetLayersMainQueue(qv::MainQueue* queue) { mainQueueOverride.store(queue); }

void QVSetLayersCoreUndoManagerProvider(QVLayersCoreUndoManagerProvider p) {
    std::lock_guard lock(providerMutex());
    provider() = std::move(p);
}

qv::UndoManager* QVLayersCoreUndoManager() {
    QVLayersCoreUndoManagerProvider p;
    {
        // The provider is copied under the lock but called after its release, so it may itself
        // install another provider without deadlocking.
        std::lock_guard lock(providerMutex());
        p = provider();
    }
    return p ? p() : nullptr;
}

void QVRegisterUndo(std::function<void()> action, const void* target) {
    // The undo manager is looked up when this runs, which from another thread is later, on the
    // main queue.
    auto registerNow = [action = std::move(action), target]() mutable {
        if (qv::UndoManager* undo = QVLayersCoreUndoManager()) undo->registerUndo(std::move(action), target);
    };
    if (qv::MainQueue::isMainThread()) {
        registerNow();
    } else {
        QVLayersMainQueue().async(std::move(registerNow));
    }
}
