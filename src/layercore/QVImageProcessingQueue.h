#pragma once
// The image-processing queue: one serial queue per process that all pixel state of every
// document (layer caches, mask planes, the controller's cut images) is touched from. It is the
// whole locking scheme for that state, so code that may itself be running on the queue reaches
// it only through runSynchronouslyOnImageProcessingQueue, which runs inline when the calling
// thread already holds the queue.
//
// Results go back to the user interface only asynchronously on the main queue: nothing on the
// processing queues ever waits for the main thread.

#include <functional>

#include "foundation/Dispatch.h"

namespace qv {
class UndoManager;
}

// The queue-specific key of the image-processing queue (its address is the key).
extern const char QVImageProcessingQueueKey[];

// Created on first request (thread-safe); every later request answers the same queue.
qv::SerialQueue& QVImageProcessingQueue();
// Whether the calling thread is running a block of the image-processing queue.
bool QVIsOnImageProcessingQueue();
// Runs the block inline when the calling thread holds the image-processing queue, else waits
// for it to run there. Returns once the block has finished.
void runSynchronouslyOnImageProcessingQueue(const std::function<void()>& block);

// The main queue that notifications and completions are sent to. The shared main queue unless
// a test installs its own (nullptr restores the shared one).
qv::MainQueue& QVLayersMainQueue();
void QVSetLayersMainQueue(qv::MainQueue* queue);

// The undo manager of the application's current document, which masks register their inverses
// with. This core sits below the effect model, which owns the document-wide provider
// (QVCurrentUndoManager); the layer module connects the two, so only code that uses masks
// without layers installs this one itself. Without a provider (or when it answers nullptr)
// changes are not undoable.
using QVLayersCoreUndoManagerProvider = std::function<qv::UndoManager*()>;
void QVSetLayersCoreUndoManagerProvider(QVLayersCoreUndoManagerProvider provider);
qv::UndoManager* QVLayersCoreUndoManager();
// Registers an inverse with that undo manager. The undo manager is a main-thread object: from
// another thread the registration is sent to the main queue.
void QVRegisterUndo(std::function<void()> action, const void* target);
