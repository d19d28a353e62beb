#pragma once
// Work queues: serial queues with one thread each, global concurrent queues by priority,
// delayed blocks and a main queue that the application's event loop (or a test) drives.
//
// A thread "holds" a queue while it runs a block of that queue. Holding is recorded in a
// thread-local stack, which gives three things:
//  - queue-specific values: SerialQueue::getSpecific(key) answers the value set on a held queue,
//  - re-entrancy: sync() onto a queue the calling thread already holds runs the block inline,
//    so nested synchronous calls never deadlock,
//  - isCurrent(): whether the calling thread holds a given queue.
// sync() runs its block on the calling thread once every block submitted before it has run, and
// the queue runs nothing else meanwhile; that is what keeps a serial queue exclusive.
//
// No exception leaves a queue's thread: a block that throws is logged and the queue goes on.
//
// Threads are started when first needed; a program starts the ones it relies on at launch. When
// the system will not start one later (no memory for its stack, a thread limit), the work goes on
// with the threads there are: a global queue that has threads keeps the block and runs it when
// one of them is free (one without any hands it to a global queue of another priority that has
// one), and a serial queue runs its blocks on a global queue's thread, in order and one at a time,
// until it is empty (a sync() caller runs the blocks before it itself meanwhile). Only when no
// thread at all can run it does the submitting call throw std::system_error, keeping nothing; the
// queue stays usable and tries again on the next submission. A delayed block whose queue cannot
// run it when it is due is dropped and logged.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

using Block = std::function<void()>;

namespace detail {
struct QueueContext;
}

class DispatchQueue {
public:
    DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
    virtual ~DispatchQueue() = default;

    // Submits the block and returns at once. Callable from any thread.
    virtual void async(Block block) = 0;
    // Submits the block once `seconds` have passed (at once for zero or less).
    virtual void asyncAfter(double seconds, Block block) = 0;
    virtual const std::string& label() const = 0;
};

// dispatch_after in the platform's argument order.
inline void dispatch_after(double seconds, DispatchQueue& queue, Block block) {
    queue.asyncAfter(seconds, std::move(block));
}

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label = {});
    // Runs every block submitted so far, then stops the thread. Safe to call from a block of
    // this very queue (the thread then finishes the remaining blocks on its own). Delayed
    // blocks whose time has not come yet are dropped.
    ~SerialQueue() override;

    void async(Block block) override;
    void asyncAfter(double seconds, Block block) override;
    // Runs the block on the calling thread with the queue held, after the blocks submitted
    // before it; inline at once when the calling thread already holds the queue.
    void sync(const std::function<void()>& block);

    const std::string& label() const override;
    // Whether the calling thread is running a block of this queue (directly or through sync).
    bool isCurrent() const;

    // Queue-specific values; keys are addresses (compared, never read).
    void setSpecific(const void* key, void* value);
    void* specific(const void* key) const;
    // The value for `key` of the innermost queue the calling thread holds that has one;
    // nullptr outside every such queue.
    static void* getSpecific(const void* key);

    struct State;

private:
    std::shared_ptr<State> state_;
};

enum class QueuePriority { Background, Low, Default, High };

class GlobalQueue;
// The process-wide concurrent queue of a priority (never destroyed).
GlobalQueue& globalQueue(QueuePriority priority = QueuePriority::Default);

// Starts the thread that delayed blocks wait on, if it has not started yet, without giving any
// queue a block (which would make a global queue's thread count depend on how soon its first
// thread came); throws std::system_error when the system will not start it.
void startDelayedBlockTimer();

// Concurrent queue shared by the process. Blocks start in submission order on a pool that
// grows when every thread is busy (a blocked block never starves the ones behind it), up to a
// bound. Background and low blocks run on threads with a lower scheduling priority.
class GlobalQueue final : public DispatchQueue {
public:
    void async(Block block) override;
    void asyncAfter(double seconds, Block block) override;
    const std::string& label() const override;
    // Whether the queue has a thread already (so that a block given to it is kept even when no
    // further thread can be started).
    bool runsAThread() const;

    struct Pool;

private:
    explicit GlobalQueue(QueuePriority priority);
    friend GlobalQueue& globalQueue(QueuePriority priority);
    Pool* pool_;
};

// The queue of the main thread. Nothing runs it by itself: a driver does.
//  - In the application the event loop installs a wake handler, calls runPending() when woken,
//    and re-arms a timer for secondsUntilNextTimer().
//  - Tests switch to a manual clock and call pump() and advance().
// A turn (runPending) runs the blocks that were waiting when it started and the delayed blocks
// that are due; blocks submitted during a turn wait for the next one.
//
// An event-loop driver, in outline:
//   main.setWakeHandler([obj] { post a queued call of turn() to obj; });   // any thread
//   turn(): main.runPending();
//           if (auto s = main.secondsUntilNextTimer()) restart a single-shot timer at *s -> turn()
//           if (main.hasPending()) post another queued turn()
class MainQueue final : public DispatchQueue {
public:
    // The process's main queue. Tests may also make their own instances.
    static MainQueue& shared();
    explicit MainQueue(std::string label = "main");
    ~MainQueue() override;

    void async(Block block) override;
    void asyncAfter(double seconds, Block block) override;
    const std::string& label() const override;

    // Called, from whichever thread submitted, when a block is waiting or the earliest delayed
    // block changed. The handler must not run the queue itself; it schedules a turn.
    void setWakeHandler(std::function<void()> wake);
    // One turn; returns the number of blocks run.
    std::size_t runPending();
    bool hasPending() const;
    // Seconds until the earliest delayed block is due (0 when overdue); none when there is none.
    std::optional<double> secondsUntilNextTimer() const;

    // Manual clock for tests: it restarts at 0 (delayed blocks keep their remaining delay) and
    // then moves only with advance().
    void useManualClock(bool manual);
    bool usesManualClock() const;
    double now() const;
    // One turn at the current time.
    std::size_t pump() { return runPending(); }
    // Moves the manual clock forward, running a turn at each due time of a delayed block on the
    // way (so a block scheduled by a delayed block runs too when its time falls in the span),
    // then a turn at the final time. Returns the number of blocks run.
    std::size_t advance(double seconds);
    // Drops every waiting and delayed block.
    void discardPending();

    // Whether the calling thread is running a turn of this queue.
    bool isCurrent() const;
    void setSpecific(const void* key, void* value);

    // The main thread is the one that started the process, unless an application binds another.
    static bool isMainThread();
    static void bindMainThread();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qv
