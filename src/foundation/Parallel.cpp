#include "foundation/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>

namespace qv {

std::size_t startParallelWorkers(double waitSeconds) {
    const int slots = tbb::this_task_arena::max_concurrency();
    if (slots <= 1) return 0;
    // One task a slot, each holding its thread until every slot has a thread: the library then
    // has to start every worker to finish the loop. A slot that never comes (a worker the
    // system would not start) only delays the return until the deadline.
    std::vector<std::atomic<bool>> seen(static_cast<std::size_t>(slots));
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(waitSeconds));
    try {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, slots, 1),
            [&](const tbb::blocked_range<int>&) {
                const int slot = tbb::this_task_arena::current_thread_index();
                if (slot >= 0 && slot < slots && !seen[static_cast<std::size_t>(slot)].exchange(true)) ++arrived;
                while (arrived.load() < slots && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            },
            tbb::simple_partitioner());
    } catch (const std::exception&) {
        // The calling thread could not start a worker. The workers that did start may still be
        // starting others; once they have, the loops are held to the threads there are, so
        // that the library never tries again in the middle of a merge.
        std::this_thread::sleep_until(deadline);
        static std::unique_ptr<tbb::global_control> held;
        held = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                     static_cast<std::size_t>(std::max(1, arrived.load())));
        throw;
    }
    return static_cast<std::size_t>(std::max(0, arrived.load() - 1));
}

}  // namespace qv
