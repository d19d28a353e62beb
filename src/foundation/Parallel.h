#pragma once
// Parallel loops in place of dispatch_apply, on the program's own pool of workers. Iterations run
// on the calling thread and on whichever workers are free, and the call returns once all are
// done. Nested loops are safe: the thread that calls a loop always takes its iterations itself,
// so a loop never waits for a worker, and a loop that finds no worker free runs on its caller.
// Iterations must not depend on their order, so a kernel gives the same bytes whatever the thread
// count.
//
// The pool's threads are all started once, by startParallelWorkers() (or by the first loop of a
// program that never calls it) and kept for the life of the process: no loop, task group or
// worker ever asks the system for a thread afterwards, so none can fail half-way through a merge
// when the system has no thread left to give.
//
// An exception thrown by an iteration or a task reaches the caller of the loop (or of wait());
// iterations not yet begun are then skipped.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv {

namespace detail {

// Runs piece(context, i) for every i in [0, pieces) on the calling thread and the free workers.
void runPieces(std::size_t pieces, void (*piece)(void* context, std::size_t i), void* context);

// Rows a piece of parallel_rows: at least `grain`, and few enough pieces for the threads there
// are to share them out evenly.
std::size_t rowsPerPiece(std::size_t rows, std::size_t grain);

template <typename F>
void* contextOf(F& f) {
    return const_cast<void*>(static_cast<const volatile void*>(std::addressof(f)));
}

}  // namespace detail

// Runs body(i) for i in [0, iterations), each iteration a piece of its own: for callers that
// split their work into stripes or tiles themselves.
template <typename Body>
void dispatch_apply(std::size_t iterations, Body&& body) {
    if (iterations == 0) return;
    if (iterations == 1) {
        body(std::size_t{0});
        return;
    }
    using B = std::remove_reference_t<Body>;
    detail::runPieces(
        iterations, [](void* b, std::size_t i) { (*static_cast<B*>(b))(i); }, detail::contextOf(body));
}

// Runs body(begin, end) over row ranges of [0, rows), at least `grain` rows a range.
template <typename Body>
void parallel_rows(std::size_t rows, Body&& body, std::size_t grain = 8) {
    if (rows == 0) return;
    const std::size_t per = detail::rowsPerPiece(rows, grain == 0 ? 1 : grain);
    const std::size_t pieces = (rows + per - 1) / per;
    if (pieces == 1) {
        body(std::size_t{0}, rows);
        return;
    }
    struct Rows {
        std::remove_reference_t<Body>* body;
        std::size_t rows, per;
    } context{std::addressof(body), rows, per};
    detail::runPieces(
        pieces,
        [](void* c, std::size_t i) {
            const Rows& r = *static_cast<const Rows*>(c);
            const std::size_t begin = i * r.per;
            (*r.body)(begin, begin + r.per < r.rows ? begin + r.per : r.rows);
        },
        &context);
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

// Tasks that run beside the thread that gives them, on the free workers, and that wait()
// waits for. A task may give the group more tasks; any other thread that gives it tasks must
// have done so before wait() is called. Tasks no worker took by then run on the waiting thread.
// The destructor waits too (and drops what a task threw).
class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);
    // Returns once every task given so far, and every task those gave, is done; throws what the
    // first task that failed threw (the tasks not yet begun then never run).
    void wait();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Starts every worker of the parallel loops, one a processor this process may run on besides the
// calling thread, and returns how many started. It does so once in the life of the process;
// later calls only answer the count. A worker the system will not start is not asked for again:
// the loops then run on the workers there are (none, perhaps), and the calling thread. A program
// calls it first thing in main(), before any picture takes memory.
std::size_t startParallelWorkers();

// How many threads a loop may run on now, its caller included (1 when no worker is there, or
// under a ScopedThreadLimit of 1).
std::size_t parallelism();

// 1 to the number of workers on a worker of the pool, 0 on any other thread.
int parallelWorkerIndex();

// Limits every parallel loop of the process to `threads` threads, callers included, while it
// lives (the smallest of several limits holds); tests use it to compare one thread with many.
class ScopedThreadLimit {
public:
    explicit ScopedThreadLimit(std::size_t threads);
    ~ScopedThreadLimit();
    ScopedThreadLimit(const ScopedThreadLimit&) = delete;
    ScopedThreadLimit& operator=(const ScopedThreadLimit&) = delete;

private:
    std::size_t threads_;
};

}  // namespace qv
