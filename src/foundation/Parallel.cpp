#include "foundation/Parallel.h"

#include "foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qv {

namespace {

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// How long an idle worker (or an owner waiting for its helpers) looks for work before it sleeps:
// a kernel calls its loops one after another, and a worker woken from sleep for each would
// come late to every one.
constexpr auto kSpin = std::chrono::microseconds(300);

// The look of a thread that waits for something another thread does soon: a few pauses, then it
// gives its processor to whatever else can run (on a loaded machine, perhaps the very thread it
// waits for), until kSpin has passed and it should sleep instead.
class Backoff {
public:
    // False once the thread should sleep.
    bool pause() {
        if (++count_ <= 32) {
            cpuRelax();
            return true;
        }
        std::this_thread::yield();
        return (count_ & 7) != 0 || std::chrono::steady_clock::now() < until_;
    }

private:
    int count_ = 0;
    const std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + kSpin;
};

// Work the workers can help with: a loop's iterations or a task group's tasks. Its owner (the
// loop's caller, the group's waiter) takes pieces too, and returns only once no helper is inside.
class Work {
public:
    virtual ~Work() = default;
    // Whether a piece is left to take (a hint: it may be gone when a helper comes).
    virtual bool hasPieces() const = 0;
    // Takes one piece and runs it; false when none was left.
    virtual bool runOnePiece() = 0;

    // Workers inside; changed under the pool's mutex only.
    std::atomic<int> helpers{0};

protected:
    // The first exception a piece threw; the pieces after it are skipped.
    void fail() {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (!error_) error_ = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

public:
    void rethrowAnyError() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex errorMutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

// Stacks of the workers: as much as the task library's workers had, less than a default thread's
// stack, since the address space a limit allows counts it whether it is used or not.
constexpr std::size_t kWorkerStack = std::size_t(4) << 20;
thread_local int tWorkerIndex = 0;

class Pool {
public:
    // Never destroyed: the workers sleep in it while the process exits.
    static Pool& shared() {
        static Pool* pool = new Pool;
        return *pool;
    }

    std::size_t start() {
        std::call_once(once_, [this] { startWorkers(); });
        return static_cast<std::size_t>(started_.load(std::memory_order_acquire));
    }

    int started() const { return started_.load(std::memory_order_acquire); }

    // Helpers allowed at once, process-wide.
    int cap() const { return std::min(started(), cap_.load(std::memory_order_relaxed)); }

    void setLimit(int threads) { cap_.store(std::max(0, threads - 1), std::memory_order_relaxed); }

    // Makes `work` visible to the workers and wakes as many as it may use.
    void publish(Work* work, std::size_t wanted) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(work);
        }
        announce(wanted);
    }

    // Tells the idle workers that there is more to take.
    void announce(std::size_t wanted) {
        epoch_.fetch_add(1, std::memory_order_seq_cst);
        const int sleeping = sleepers_.load(std::memory_order_seq_cst);
        if (sleeping <= 0) return;
        // Under a limit, a worker woken may be one that must not help: all are woken then.
        if (wanted >= static_cast<std::size_t>(sleeping) || cap_.load(std::memory_order_relaxed) < started()) {
            epoch_.notify_all();
        } else {
            for (std::size_t i = 0; i < wanted; ++i) epoch_.notify_one();
        }
    }

    // No helper joins `work` any more.
    void withdraw(Work* work) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(std::remove(open_.begin(), open_.end(), work), open_.end());
    }

    // Returns once every helper has left `work`.
    void waitForHelpers(Work* work) {
        if (work->helpers.load(std::memory_order_acquire) == 0) return;
        Backoff backoff;
        while (work->helpers.load(std::memory_order_acquire) != 0) {
            if (!backoff.pause()) {
                waitingOwners_.fetch_add(1, std::memory_order_seq_cst);
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    helpersLeft_.wait(lock, [&] { return work->helpers.load(std::memory_order_acquire) == 0; });
                }
                waitingOwners_.fetch_sub(1, std::memory_order_seq_cst);
                return;
            }
        }
    }

    // Waits until `ready` holds, for an owner whose pieces are all taken by helpers that may give
    // it more (a task group's tasks). `ready` is checked under the pool's mutex once asleep.
    template <typename Ready>
    void waitUntil(Ready ready) {
        Backoff backoff;
        while (!ready()) {
            if (!backoff.pause()) {
                waitingOwners_.fetch_add(1, std::memory_order_seq_cst);
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    helpersLeft_.wait(lock, ready);
                }
                waitingOwners_.fetch_sub(1, std::memory_order_seq_cst);
                return;
            }
        }
    }

    // Wakes the owners that wait, after a change their condition reads (made under the mutex,
    // or followed by a lock of it here, so that no owner checks between the change and its sleep).
    void wakeOwners() {
        if (waitingOwners_.load(std::memory_order_seq_cst) == 0) return;
        { std::lock_guard<std::mutex> lock(mutex_); }
        helpersLeft_.notify_all();
    }

private:
    Pool() {
        cpu_set_t set;
        CPU_ZERO(&set);
        int processors = 0;
        if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
        if (processors <= 0) processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        wanted_ = processors - 1;
        cap_.store(wanted_, std::memory_order_relaxed);
    }

    void startWorkers() {
        pthread_attr_t attr;
        const bool sized = pthread_attr_init(&attr) == 0;
        if (sized) pthread_attr_setstacksize(&attr, kWorkerStack);
        int failure = 0;
        for (int i = 1; i <= wanted_; ++i) {
            pthread_t thread;
            const int r = pthread_create(&thread, sized ? &attr : nullptr, &Pool::workerMain,
                                         reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
            if (r != 0) {
                failure = r;
                break;
            }
            pthread_detach(thread);
            started_.store(i, std::memory_order_release);
        }
        if (sized) pthread_attr_destroy(&attr);
        if (failure)
            QV_LOG_WARNING("the parallel loops run on %d of %d worker threads: %s", started(), wanted_,
                           std::strerror(failure));
    }

    static void* workerMain(void* arg) {
        const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
        tWorkerIndex = index;
        pthread_setname_np(pthread_self(), "qv-loops");
        shared().work(index);
        return nullptr;
    }

    // The open work with a piece left and the fewest helpers, joined; null when there is none,
    // or when this worker is beyond the limit.
    Work* join(int index) {
        if (index > cap_.load(std::memory_order_relaxed)) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        Work* best = nullptr;
        for (Work* w : open_)
            if (w->hasPieces() && (!best || w->helpers.load(std::memory_order_relaxed) <
                                                best->helpers.load(std::memory_order_relaxed)))
                best = w;
        if (best) best->helpers.fetch_add(1, std::memory_order_relaxed);
        return best;
    }

    void leave(Work* work) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work->helpers.fetch_sub(1, std::memory_order_acq_rel);
        }
        // `work` may be gone now: only the pool is touched.
        if (waitingOwners_.load(std::memory_order_seq_cst) > 0) helpersLeft_.notify_all();
    }

    [[noreturn]] void work(int index) {
        for (;;) {
            const std::uint32_t seen = epoch_.load(std::memory_order_seq_cst);
            if (Work* w = join(index)) {
                while (w->runOnePiece()) {
                }
                leave(w);
                continue;
            }
            // Nothing to take: look again whenever something is published, for a while, then sleep.
            Backoff backoff;
            bool changed = false;
            do {
                changed = epoch_.load(std::memory_order_seq_cst) != seen;
            } while (!changed && backoff.pause());
            if (changed) continue;
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            epoch_.wait(seen, std::memory_order_seq_cst);
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    std::once_flag once_;
    int wanted_ = 0;
    std::atomic<int> started_{0};
    std::atomic<int> cap_{0};

    std::mutex mutex_;
    std::vector<Work*> open_;
    std::condition_variable helpersLeft_;
    std::atomic<int> waitingOwners_{0};

    std::atomic<std::uint32_t> epoch_{0};
    std::atomic<int> sleepers_{0};
};

// ---- loops ----

class LoopWork final : public Work {
public:
    LoopWork(std::size_t pieces, void (*piece)(void*, std::size_t), void* context)
        : count_(pieces), piece_(piece), context_(context) {}

    bool hasPieces() const override { return next_.load(std::memory_order_relaxed) < count_; }

    // Takes a run of pieces, the longer the more are left (a part of what is left for each
    // thread), so that threads meet at the counter a few times a loop rather than once a piece.
    bool runOnePiece() override {
        std::size_t first = next_.load(std::memory_order_relaxed), run = 1;
        do {
            if (first >= count_) return false;
            run = std::max<std::size_t>(1, (count_ - first) / (4 * threads_));
        } while (!next_.compare_exchange_weak(first, first + run, std::memory_order_relaxed));
        for (std::size_t i = first; i < first + run; ++i) {
            if (failed()) break;
            try {
                piece_(context_, i);
            } catch (...) {
                fail();
            }
        }
        return true;
    }

    void setThreads(std::size_t threads) { threads_ = std::max<std::size_t>(1, threads); }

private:
    std::size_t threads_ = 1;
    std::atomic<std::size_t> next_{0};
    const std::size_t count_;
    void (*const piece_)(void*, std::size_t);
    void* const context_;
};

// ---- limits ----

std::mutex& limitsMutex() {
    static std::mutex m;
    return m;
}
std::multiset<std::size_t>& limits() {
    static std::multiset<std::size_t> l;
    return l;
}
void applyLimits() {
    const auto& l = limits();
    Pool::shared().setLimit(l.empty() ? 1 << 20 : static_cast<int>(*l.begin()));
}

}  // namespace

namespace detail {

void runPieces(std::size_t pieces, void (*piece)(void*, std::size_t), void* context) {
    Pool& pool = Pool::shared();
    pool.start();
    LoopWork work(pieces, piece, context);
    const int helpers = pool.cap();
    work.setThreads(static_cast<std::size_t>(helpers) + 1);
    if (helpers > 0) pool.publish(&work, std::min<std::size_t>(pieces - 1, static_cast<std::size_t>(helpers)));
    while (work.runOnePiece()) {
    }
    if (helpers > 0) {
        pool.withdraw(&work);
        pool.waitForHelpers(&work);
    }
    work.rethrowAnyError();
}

std::size_t rowsPerPiece(std::size_t rows, std::size_t grain) {
    // Eight pieces a thread: the threads that come late (busy with another loop) still find some,
    // and one slow piece holds up the others little.
    const std::size_t pieces = 8 * parallelism();
    return std::max(grain, (rows + pieces - 1) / pieces);
}

}  // namespace detail

// ---- task groups ----

// This thread's name among the givers of tasks.
const void* thisGiver() {
    static thread_local const char tag = 0;
    return &tag;
}

struct TaskGroup::State final : Work {
    struct Task {
        std::function<void()> run;
        const void* giver;
    };
    std::mutex mutex;
    std::deque<Task> tasks;
    // Changed and read in one total order with the pool's count of waiting owners, so that an owner
    // never sleeps past a change it waits for (see Pool::wakeOwners).
    std::atomic<std::size_t> queued{0};      // tasks not yet taken
    std::atomic<std::size_t> unfinished{0};  // tasks given and not done
    bool published = false;

    bool hasPieces() const override { return queued.load(std::memory_order_relaxed) > 0; }

    // A thread takes the last task it gave itself, if that is the newest (what a task has just
    // made is still in its processor's cache), and otherwise the oldest.
    bool runOnePiece() override {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (tasks.empty()) return false;
            if (tasks.back().giver == thisGiver()) {
                task = std::move(tasks.back().run);
                tasks.pop_back();
            } else {
                task = std::move(tasks.front().run);
                tasks.pop_front();
            }
            queued.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (!failed()) {
            try {
                task();
            } catch (...) {
                fail();
            }
        }
        task = nullptr;
        if (unfinished.fetch_sub(1, std::memory_order_seq_cst) == 1) Pool::shared().wakeOwners();
        return true;
    }
};

TaskGroup::TaskGroup() : state_(std::make_unique<State>()) {}

TaskGroup::~TaskGroup() {
    try {
        wait();
    } catch (...) {
    }
}

void TaskGroup::run(std::function<void()> task) {
    State& s = *state_;
    Pool& pool = Pool::shared();
    pool.start();
    // Counted first: the group cannot be waited out while this call still touches it.
    s.unfinished.fetch_add(1, std::memory_order_seq_cst);
    bool publish = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.tasks.push_back({std::move(task), thisGiver()});
        s.queued.fetch_add(1, std::memory_order_seq_cst);
        if (!s.published && pool.cap() > 0) publish = s.published = true;
    }
    if (publish) pool.publish(&s, 1);
    else pool.announce(1);
    // A waiting owner takes the task itself when no worker does.
    pool.wakeOwners();
}

void TaskGroup::wait() {
    State& s = *state_;
    Pool& pool = Pool::shared();
    for (;;) {
        while (s.runOnePiece()) {
        }
        if (s.unfinished.load(std::memory_order_acquire) == 0) break;
        // Tasks run on helpers and may give more.
        pool.waitUntil([&] {
            return s.unfinished.load(std::memory_order_seq_cst) == 0 || s.queued.load(std::memory_order_seq_cst) > 0;
        });
    }
    bool published;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        published = s.published;
        s.published = false;
    }
    if (published) {
        pool.withdraw(&s);
        pool.waitForHelpers(&s);
    }
    std::exception_ptr error;
    try {
        s.rethrowAnyError();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The group can be used again.
        state_ = std::make_unique<State>();
        std::rethrow_exception(error);
    }
}

// ---- the pool ----

std::size_t startParallelWorkers() { return Pool::shared().start(); }

std::size_t parallelism() {
    Pool& pool = Pool::shared();
    pool.start();
    return static_cast<std::size_t>(pool.cap()) + 1;
}

int parallelWorkerIndex() { return tWorkerIndex; }

ScopedThreadLimit::ScopedThreadLimit(std::size_t threads) : threads_(threads == 0 ? 1 : threads) {
    std::lock_guard<std::mutex> lock(limitsMutex());
    limits().insert(threads_);
    applyLimits();
}

ScopedThreadLimit::~ScopedThreadLimit() {
    std::lock_guard<std::mutex> lock(limitsMutex());
    limits().erase(limits().find(threads_));
    applyLimits();
}

}  // namespace qv
