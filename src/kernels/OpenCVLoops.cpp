/*
 * Adapts OpenCV's parallel backend interface to qv::dispatch_apply: each task OpenCV asks for
 * becomes one item there, and a one-time call starts the workers, then installs the adapter.
 */
#include "kernels/OpenCVLoops.h"

#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include "foundation/Parallel.h"

namespace qv::kern {

namespace {

class WorkerLoops final : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
        // Must come before the cast below: a negative count would turn into a huge std::size_t.
        if (tasks <= 0) return;
        qv::dispatch_apply(static_cast<std::size_t>(tasks), [&](std::size_t i) {
            const int stripe = static_cast<int>(i);
            // The callback takes a half-open range, so task 3 runs as [3, 4).
            body(stripe, stripe + 1, data);
        });
    }
    int getThreadNum() const override { return qv::parallelWorkerIndex(); }
    int getNumThreads() const override { return static_cast<int>(qv::parallelism()); }
    // The workers are the program's: OpenCV does not size them.
    int setNumThreads(int) override { return getNumThreads(); }
    const char* getName() const override { return "orvane-workers"; }
};

// A plain bool with no lock, so calls must not overlap.
bool handedOver = false;

}  // namespace

void runOpenCVLoopsOnWorkers() {
    if (handedOver) return;
    qv::startParallelWorkers();
    cv::parallel::setParallelForBackend(std::make_shared<WorkerLoops>(), /*propagateNumThreads=*/false);
    // Set last: if a step above throws, a later call tries again.
    handedOver = true;
}

}  // namespace qv::kern
