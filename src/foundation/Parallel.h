#pragma once
// Parallel loops in place of dispatch_apply. Iterations run on oneTBB's workers and the
// call returns once all are done. Nested loops are safe: a worker that waits on an inner
// loop helps run it instead of blocking. Iterations must not depend on their order, so a
// kernel gives the same bytes whatever the thread count.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

// Qt defines `emit` as a macro, and oneTBB has a function of that name: a file that includes
// a Qt header first would otherwise not compile.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#pragma pop_macro("emit")

namespace qv {

// Runs body(i) for i in [0, iterations). The simple partitioner with grain 1 gives each
// iteration its own task when the caller splits work into stripes itself.
template <typename Body>
void dispatch_apply(std::size_t iterations, Body&& body) {
    if (iterations == 0) return;
    if (iterations == 1) {
        body(std::size_t{0});
        return;
    }
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, iterations, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
        },
        tbb::simple_partitioner());
}

// Runs body(begin, end) over row ranges of [0, rows), at least `grain` rows a chunk.
template <typename Body>
void parallel_rows(std::size_t rows, Body&& body, std::size_t grain = 8) {
    if (rows == 0) return;
    if (grain == 0) grain = 1;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Copies `rows` rows of `rowBytes` bytes in parallel bands: each worker maps the fresh pages it
// writes, where clearing them all first from one thread costs more than the copy itself.
inline void parallel_copy_rows(void* to, const void* from, std::size_t rowBytes, std::size_t rows) {
    auto* dst = static_cast<std::uint8_t*>(to);
    const auto* src = static_cast<const std::uint8_t*>(from);
    parallel_rows(rows, [&](std::size_t y0, std::size_t y1) {
        std::memcpy(dst + y0 * rowBytes, src + y0 * rowBytes, (y1 - y0) * rowBytes);
    }, 64);
}

// Starts every worker thread of the parallel loops now and waits until each has taken a task,
// or until no new one has come for `waitSeconds`. The task library starts its workers lazily, each new worker starting
// the next, and a worker that cannot start another ends the process (the library's exception
// escapes the worker thread). A program calls this once at start-up, while memory is plentiful:
// afterwards no merge, decode or render ever starts a worker. When the calling thread cannot
// start a worker, the loops are held to the workers that did start (none, perhaps) for the rest
// of the process, and what the library threw is thrown on. Returns the number of workers seen.
std::size_t startParallelWorkers(double waitSeconds = 2.0);

// Limits every parallel loop of the process to `threads` workers while it lives; tests use
// it to compare one thread with many.
class ScopedThreadLimit {
public:
    explicit ScopedThreadLimit(std::size_t threads)
        : control_(std::make_unique<tbb::global_control>(
              tbb::global_control::max_allowed_parallelism, threads == 0 ? 1 : threads)) {}

private:
    std::unique_ptr<tbb::global_control> control_;
};

}  // namespace qv
