#include "document/QVProcessStart.h"

#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <exception>
#include <system_error>

#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "image/ImageIO.h"
#include "kernels/OpenCVLoops.h"
#include "kernels/opencl/QVCLContext.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layers/QVLayerController.h"

void QVKeepOpenCVOffOpenCL() { ::setenv("OPENCV_OPENCL_RUNTIME", "disabled", 0); }

void QVKeepOpenCLRuntimeOffThreads() {
    // The CPU runtime's threaded device starts a thread a processor as the runtime loads, and ends
    // the process (SIGABRT) when the system will not start one; its single-threaded device starts
    // none. Our kernels take a CPU device only when the user asks for any device: then its
    // threads start with the window, and a choice the user made stays.
    if (!QVCLContext::defaultOptions().anyDevice) ::setenv("POCL_DEVICES", "basic", 0);
}

bool QVStartWorkerThreads() {
    // Nothing else runs yet: what ends the process now is a library's pool that could not start
    // a thread.
    static std::terminate_handler previous = nullptr;
    previous = std::set_terminate([] {
        // Several pools' threads can fail at once: the first says why and ends the process, the
        // others wait for that.
        static std::atomic_flag ending = ATOMIC_FLAG_INIT;
        if (!ending.test_and_set()) {
            static const char said[] = "error: there is not enough memory to start the program's threads\n";
            (void)!::write(STDERR_FILENO, said, sizeof said - 1);
            ::_exit(1);
        }
        for (;;) ::pause();
    });
    // Every worker of the parallel loops, once for the life of the process; OpenCV's loops run on
    // them too. A worker that does not start only leaves the loops fewer threads.
    qv::startParallelWorkers();
    qv::kern::runOpenCVLoopsOnWorkers();
    QVKeepOpenCLRuntimeOffThreads();
    // The queues that loads and renders run on start their threads now as well: afterwards a
    // submission to them never needs a new thread (a global queue keeps a block for a busy
    // thread), and the delayed blocks' timer thread is there.
    bool queued = true;
    try {
        for (const qv::QueuePriority p : {qv::QueuePriority::Background, qv::QueuePriority::Low,
                                          qv::QueuePriority::Default, qv::QueuePriority::High})
            qv::globalQueue(p).async([] {});
        qv::startDelayedBlockTimer();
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
