#include "document/QVProcessStart.h"

#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <exception>
#include <system_error>

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "image/ImageIO.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layers/QVLayerController.h"

void QVKeepOpenCVOffOpenCL() { ::setenv("OPENCV_OPENCL_RUNTIME", "disabled", 0); }

bool QVStartWorkerThreads() {
    // Nothing else runs yet: what ends the process now is a pool that could not start a thread.
    static std::terminate_handler previous = nullptr;
    previous = std::set_terminate([] {
        // Workers start one another, so several can fail at once: the first says why and ends
        // the process, the others wait for that.
        static std::atomic_flag ending = ATOMIC_FLAG_INIT;
        if (!ending.test_and_set()) {
            static const char said[] = "error: there is not enough memory to start the program's threads\n";
            (void)!::write(STDERR_FILENO, said, sizeof said - 1);
            ::_exit(1);
        }
        for (;;) ::pause();
    });
    try {
        qv::startParallelWorkers();
    } catch (const std::exception& e) {
        if (!qv::isOutOfResources(e)) throw;
        QV_LOG_WARNING("the parallel loops run on fewer threads: %s", e.what());
    }
    // The queues that loads and renders run on start their threads now as well: afterwards a
    // submission to them never needs a new thread (a global queue keeps a block for a busy thread).
    bool queued = true;
    try {
        for (const qv::QueuePriority p : {qv::QueuePriority::Background, qv::QueuePriority::Low,
                                          qv::QueuePriority::Default, qv::QueuePriority::High})
            qv::globalQueue(p).async([] {});
        QVImageProcessingQueue().async([] {});
        QVLayerController::previewGenerationQueue().async([] {});
    } catch (const std::system_error& e) {
        QV_LOG_ERROR("the work queues' threads could not be started: %s", e.what());
        queued = false;
    }
    const bool started = queued && qv::startImageLibraryThreads(3.0);
    std::set_terminate(previous);
    return started;
}
