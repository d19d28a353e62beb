#include "foundation/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include <tbb/global_control.h>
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
    // The wait ends `waitSeconds` after the last worker came, not after the first: on a loaded
    // machine the workers, each started by the one before, can take longer than that to come
    // all, and one still on its way when the wait ends would start the next later, perhaps when
    // no thread can be had any more, which ends the process.
    using Clock = std::chrono::steady_clock;
    const auto patience = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds));
    const auto latest = Clock::now() + 10 * patience;
    std::atomic<Clock::rep> lastArrival{Clock::now().time_since_epoch().count()};
    auto waitEnds = [&] {
        return std::min(latest, Clock::time_point(Clock::duration(lastArrival.load())) + patience);
    };
    auto holdToTheWorkersThatCame = [&] {
        static std::unique_ptr<tbb::global_control> held;
        held = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                     static_cast<std::size_t>(std::max(1, arrived.load())));
    };
    try {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, slots, 1),
            [&](const tbb::blocked_range<int>&) {
                const int slot = tbb::this_task_arena::current_thread_index();
                if (slot >= 0 && slot < slots && !seen[static_cast<std::size_t>(slot)].exchange(true)) {
                    ++arrived;
                    lastArrival = Clock::now().time_since_epoch().count();
                }
                while (arrived.load() < slots && Clock::now() < waitEnds())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            },
            tbb::simple_partitioner());
    } catch (const std::exception&) {
        // The calling thread could not start a worker. The workers that did start may still be
        // starting others; once they have, the loops are held to the threads there are, so
        // that the library never tries again in the middle of a merge.
        std::this_thread::sleep_until(waitEnds());
        holdToTheWorkersThatCame();
        throw;
    }
    // Workers that never came are not asked for again.
    if (arrived.load() < slots) holdToTheWorkersThatCame();
    return static_cast<std::size_t>(std::max(0, arrived.load() - 1));
}

}  // namespace qv
