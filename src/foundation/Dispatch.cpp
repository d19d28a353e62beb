#include "foundation/Dispatch.h"

#include "foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv {

namespace detail {

// What a thread holds while it runs a block: the queue's specific values.
struct QueueContext {
    mutable std::mutex specificsMutex;
    std::map<const void*, void*> specifics;

    void set(const void* key, void* value) {
        std::lock_guard<std::mutex> lock(specificsMutex);
        if (value)
            specifics[key] = value;
        else
            specifics.erase(key);
    }
    void* get(const void* key) const {
        std::lock_guard<std::mutex> lock(specificsMutex);
        auto it = specifics.find(key);
        return it == specifics.end() ? nullptr : it->second;
    }
};

}  // namespace detail

namespace {

using detail::QueueContext;

thread_local std::vector<const QueueContext*> tHeld;

struct HoldGuard {
    explicit HoldGuard(const QueueContext* context) { tHeld.push_back(context); }
    ~HoldGuard() { tHeld.pop_back(); }
    HoldGuard(const HoldGuard&) = delete;
    HoldGuard& operator=(const HoldGuard&) = delete;
};

bool holds(const QueueContext* context) {
    return std::find(tHeld.begin(), tHeld.end(), context) != tHeld.end();
}

void runBlockSafely(const Block& block, const std::string& label) {
    if (!block) return;
    try {
        block();
    } catch (const std::exception& e) {
        QV_LOG_ERROR("queue \"%s\": a block threw: %s", label.c_str(), e.what());
    } catch (...) {
        QV_LOG_ERROR("queue \"%s\": a block threw an unknown exception", label.c_str());
    }
}

void nameThread(const std::string& label) {
    if (label.empty()) return;
    // The kernel keeps 15 characters.
    std::string name = label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
}

double clampDelay(double seconds) {
    if (!(seconds > 0)) return 0;  // also catches NaN
    return std::min(seconds, 1e9);
}

// One thread for every delayed block of the serial and global queues; it only hands blocks to
// their queue, so a slow block never delays another timer.
class TimerThread {
public:
    void schedule(double seconds, Block fire) {
        auto due = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(clampDelay(seconds)));
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = timers_.emplace(Key{due, next_++}, std::move(fire)).first;
        try {
            startLocked();
        } catch (...) {
            // No thread: the block is not kept, and the next schedule tries again.
            timers_.erase(it);
            throw;
        }
        cv_.notify_one();
    }

    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        startLocked();
    }

private:
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    // Call with the mutex held.
    void startLocked() {
        if (started_) return;
        std::thread([this] { run(); }).detach();
        started_ = true;
    }

    void run() {
        nameThread("qv-timers");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (timers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = timers_.begin();
            if (first->first.first > std::chrono::steady_clock::now()) {
                cv_.wait_until(lock, first->first.first);
                continue;
            }
            Block fire = std::move(first->second);
            timers_.erase(first);
            lock.unlock();
            runBlockSafely(fire, "timers");
            fire = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<Key, Block> timers_;
    std::uint64_t next_ = 0;
    bool started_ = false;
};

// Never destroyed: delayed blocks may fire while the process exits.
TimerThread& timerThread() {
    static TimerThread* timers = new TimerThread;
    return *timers;
}

std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Serial queues

struct SerialQueue::State : QueueContext {
    struct Item {
        Block block;
        bool* granted = nullptr;  // a waiting sync() call instead of a block
    };

    std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> items;
    bool busy = false;  // a block runs, or a sync() caller holds the queue
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;
    // The queue's blocks run on a thread of a global queue for want of a thread of its own,
    // until the queue is empty.
    bool borrowing = false;
    bool saidBorrowing = false;

    // Call with the mutex held, after queueing the item that needs the thread. When no thread
    // can be started for the queue, its blocks run one after another on a thread of a global
    // queue instead (in order, and still one at a time); when not even that can be had, that item
    // is taken back and std::system_error propagates: the queue is as it was before the call, and
    // the next submission tries again.
    void startThreadIfNeeded(const std::shared_ptr<State>& self) {
        if (thread.joinable() || borrowing || stopping) return;
        try {
            thread = std::thread([self] { workerLoop(self); });
            threadId = thread.get_id();
            return;
        } catch (const std::system_error& e) {
            if (!lendAThread(self)) {
                items.pop_back();
                throw;
            }
            if (!saidBorrowing)
                QV_LOG_WARNING("queue \"%s\": no thread of its own could be started (%s); its blocks run on a shared one",
                               label.c_str(), e.what());
            saidBorrowing = true;
        }
    }

    // Call with the mutex held. Whether a global queue took the draining of this queue.
    bool lendAThread(const std::shared_ptr<State>& self);

    // For a queue without a thread of its own, with `lock` held and the queue not busy: runs the
    // first item (a block, or the grant of a waiting sync() call, which then holds the queue).
    void runFirstItem(std::unique_lock<std::mutex>& lock) {
        Item item = std::move(items.front());
        items.pop_front();
        busy = true;
        if (item.granted) {
            *item.granted = true;
            cv.notify_all();
            return;
        }
        lock.unlock();
        {
            HoldGuard hold(this);
            runBlockSafely(item.block, label);
            item.block = nullptr;
        }
        lock.lock();
        busy = false;
        cv.notify_all();
    }

    // On a global queue's thread: runs the queue's blocks until none is left.
    static void drain(const std::shared_ptr<State>& s) {
        std::unique_lock<std::mutex> lock(s->mutex);
        for (;;) {
            // A sync() caller may hold the queue: what it leaves is run after it.
            s->cv.wait(lock, [&] { return !s->busy || s->items.empty(); });
            if (s->items.empty()) {
                s->borrowing = false;
                s->cv.notify_all();
                return;
            }
            s->runFirstItem(lock);
        }
    }

    static void workerLoop(std::shared_ptr<State> s) {
        nameThread(s->label);
        std::unique_lock<std::mutex> lock(s->mutex);
        for (;;) {
            s->cv.wait(lock, [&] { return !s->busy && (!s->items.empty() || s->stopping); });
            if (s->items.empty()) break;  // stopping and drained
            Item item = std::move(s->items.front());
            s->items.pop_front();
            s->busy = true;
            if (item.granted) {
                // The sync() caller now holds the queue and clears `busy` when done.
                *item.granted = true;
                s->cv.notify_all();
                continue;
            }
            lock.unlock();
            {
                HoldGuard hold(s.get());
                runBlockSafely(item.block, s->label);
                item.block = nullptr;  // captured objects go while the queue is still held
            }
            lock.lock();
            s->busy = false;
        }
    }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
}

SerialQueue::~SerialQueue() {
    std::thread worker;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        // Waiting from the queue's own thread, or while this thread holds the queue through
        // sync(), would wait for ourselves: the thread finishes the queue alone instead.
        const bool inside = state_->threadId == std::this_thread::get_id() || holds(state_.get());
        if (state_->thread.joinable()) {
            if (inside)
                state_->thread.detach();
            else
                worker = std::move(state_->thread);
        }
        // A shared thread that runs the queue's blocks finishes them first.
        if (!inside) state_->cv.wait(lock, [&] { return !state_->borrowing; });
    }
    state_->cv.notify_all();
    if (worker.joinable()) worker.join();
}

void SerialQueue::async(Block block) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->items.push_back(State::Item{std::move(block), nullptr});
    state_->startThreadIfNeeded(state_);
    state_->cv.notify_all();
}

void SerialQueue::asyncAfter(double seconds, Block block) {
    if (!block) return;
    std::weak_ptr<State> weak = state_;
    timerThread().schedule(seconds, [weak, block = std::move(block)]() mutable {
        auto s = weak.lock();
        if (!s) return;
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->stopping) {
            QV_LOG_DEBUG("queue \"%s\": delayed block dropped, the queue is gone", s->label.c_str());
            return;
        }
        s->items.push_back(State::Item{std::move(block), nullptr});
        s->startThreadIfNeeded(s);
        s->cv.notify_all();
    });
}

void SerialQueue::sync(const std::function<void()>& block) {
    if (!block) return;
    // Keeps the state alive should the block destroy this queue.
    std::shared_ptr<State> s = state_;
    if (holds(s.get())) {
        block();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        if (!s->busy && s->items.empty()) {
            s->busy = true;
        } else {
            bool granted = false;
            s->items.push_back(State::Item{nullptr, &granted});
            s->startThreadIfNeeded(s);
            s->cv.notify_all();
            // A queue without a thread of its own waits for a shared thread, which may be busy
            // (waiting on this very queue, perhaps): this thread runs the blocks before the call
            // itself meanwhile, in order and one at a time.
            while (!granted) {
                if (s->borrowing && !s->busy && !s->items.empty())
                    s->runFirstItem(lock);
                else
                    s->cv.wait(lock);
            }
        }
    }
    struct Release {
        State* s;
        ~Release() {
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->busy = false;
            }
            s->cv.notify_all();
        }
    } release{s.get()};
    HoldGuard hold(s.get());
    block();
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isCurrent() const { return holds(state_.get()); }

void SerialQueue::setSpecific(const void* key, void* value) { state_->set(key, value); }

void* SerialQueue::specific(const void* key) const { return state_->get(key); }

void* SerialQueue::getSpecific(const void* key) {
    for (auto it = tHeld.rbegin(); it != tHeld.rend(); ++it)
        if (void* value = (*it)->get(key)) return value;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Global queues

struct GlobalQueue::Pool {
    std::string label;
    int niceness = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Block> items;
    std::size_t threads = 0;
    std::size_t busy = 0;
    // Blocks that wait (for a serial queue, for I/O) hold their thread; past this bound new
    // blocks wait for a free thread instead of adding one.
    static constexpr std::size_t kMaxThreads = 64;

    void work() {
        nameThread(label);
        if (niceness > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceness);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return !items.empty(); });
            Block block = std::move(items.front());
            items.pop_front();
            ++busy;
            lock.unlock();
            runBlockSafely(block, label);
            block = nullptr;
            lock.lock();
            --busy;
        }
    }
};

GlobalQueue::GlobalQueue(QueuePriority priority) : pool_(new Pool) {
    switch (priority) {
        case QueuePriority::Background: pool_->label = "qv-global-bg"; pool_->niceness = 10; break;
        case QueuePriority::Low: pool_->label = "qv-global-low"; pool_->niceness = 5; break;
        case QueuePriority::Default: pool_->label = "qv-global"; break;
        case QueuePriority::High: pool_->label = "qv-global-high"; break;
    }
}

namespace {

// Hands `block` to `pool`, starting a thread when every one it has is busy. A pool that has
// threads runs the block once one of them is free when it cannot start another, as it does past
// its bound; one without any cannot run it at all: the block is given back and the failure
// thrown.
void giveToPool(GlobalQueue::Pool* pool, Block& block) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->items.push_back(std::move(block));
    std::size_t waiting = pool->threads - pool->busy;
    if (pool->items.size() > waiting && pool->threads < GlobalQueue::Pool::kMaxThreads) {
        try {
            std::thread([pool] { pool->work(); }).detach();
            ++pool->threads;
            return;
        } catch (const std::system_error& e) {
            if (pool->threads == 0) {
                block = std::move(pool->items.back());
                pool->items.pop_back();
                throw;
            }
            QV_LOG_WARNING("queue \"%s\": no thread could be started (%s); the block waits for a busy one",
                           pool->label.c_str(), e.what());
        }
    }
    pool->cv.notify_one();
}

// Hands `block` to a pool that has a thread already, if there is one; whether one took it.
bool giveToARunningPool(Block& block);

}  // namespace

void GlobalQueue::async(Block block) {
    if (!block) return;
    try {
        giveToPool(pool_, block);
    } catch (const std::system_error& e) {
        // At worst the block runs at another priority.
        if (!giveToARunningPool(block)) throw;
        QV_LOG_WARNING("queue \"%s\": no thread could be started (%s); the block runs on another queue's",
                       pool_->label.c_str(), e.what());
    }
}

void GlobalQueue::asyncAfter(double seconds, Block block) {
    if (!block) return;
    // Global queues live as long as the process.
    timerThread().schedule(seconds, [this, block = std::move(block)]() mutable { async(std::move(block)); });
}

void startDelayedBlockTimer() { timerThread().start(); }

const std::string& GlobalQueue::label() const { return pool_->label; }

bool GlobalQueue::runsAThread() const {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    return pool_->threads > 0;
}

namespace {

bool giveToARunningPool(Block& block) {
    for (const QueuePriority p : {QueuePriority::Default, QueuePriority::High, QueuePriority::Low, QueuePriority::Background}) {
        GlobalQueue& queue = globalQueue(p);
        if (!queue.runsAThread()) continue;
        // A pool with a thread keeps the block whether or not it can start another.
        queue.async(std::move(block));
        return true;
    }
    return false;
}

}  // namespace

bool SerialQueue::State::lendAThread(const std::shared_ptr<State>& self) {
    try {
        globalQueue(QueuePriority::Default).async([self] { drain(self); });
    } catch (const std::system_error&) {
        return false;
    }
    borrowing = true;
    return true;
}

GlobalQueue& globalQueue(QueuePriority priority) {
    // Never destroyed: their threads may still run while the process exits.
    static GlobalQueue* background = new GlobalQueue(QueuePriority::Background);
    static GlobalQueue* low = new GlobalQueue(QueuePriority::Low);
    static GlobalQueue* normal = new GlobalQueue(QueuePriority::Default);
    static GlobalQueue* high = new GlobalQueue(QueuePriority::High);
    switch (priority) {
        case QueuePriority::Background: return *background;
        case QueuePriority::Low: return *low;
        case QueuePriority::High: return *high;
        case QueuePriority::Default: break;
    }
    return *normal;
}

// ---------------------------------------------------------------------------------------------
// Main queue

struct MainQueue::State : QueueContext {
    using TimerKey = std::pair<double, std::uint64_t>;

    std::string label;
    mutable std::mutex mutex;
    std::deque<Block> pending;
    std::map<TimerKey, Block> timers;
    std::uint64_t nextTimer = 0;
    bool manualClock = false;
    double manualNow = 0;
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::shared_ptr<const std::function<void()>> wake;

    // Call with the mutex held.
    double nowLocked() const {
        if (manualClock) return manualNow;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
    }
};

MainQueue& MainQueue::shared() {
    // Never destroyed: blocks may be submitted while the process exits.
    static MainQueue* queue = new MainQueue("main");
    return *queue;
}

MainQueue::MainQueue(std::string label) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
}

MainQueue::~MainQueue() = default;

void MainQueue::async(Block block) {
    if (!block) return;
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->pending.push_back(std::move(block));
        wake = state_->wake;
    }
    if (wake) (*wake)();
}

void MainQueue::asyncAfter(double seconds, Block block) {
    if (!block) return;
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State::TimerKey key{state_->nowLocked() + clampDelay(seconds), state_->nextTimer++};
        auto it = state_->timers.emplace(key, std::move(block)).first;
        if (it == state_->timers.begin()) wake = state_->wake;
    }
    if (wake) (*wake)();
}

const std::string& MainQueue::label() const { return state_->label; }

void MainQueue::setWakeHandler(std::function<void()> wake) {
    auto handler = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->wake = std::move(handler);
}

std::size_t MainQueue::runPending() {
    std::shared_ptr<State> s = state_;
    std::deque<Block> now;
    std::vector<Block> due;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        now.swap(s->pending);
        double t = s->nowLocked();
        while (!s->timers.empty() && s->timers.begin()->first.first <= t) {
            due.push_back(std::move(s->timers.begin()->second));
            s->timers.erase(s->timers.begin());
        }
    }
    HoldGuard hold(s.get());
    for (Block& block : now) {
        runBlockSafely(block, s->label);
        block = nullptr;
    }
    for (Block& block : due) {
        runBlockSafely(block, s->label);
        block = nullptr;
    }
    return now.size() + due.size();
}

bool MainQueue::hasPending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->pending.empty();
}

std::optional<double> MainQueue::secondsUntilNextTimer() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->timers.empty()) return std::nullopt;
    return std::max(0.0, state_->timers.begin()->first.first - state_->nowLocked());
}

bool MainQueue::usesManualClock() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->manualClock;
}

void MainQueue::useManualClock(bool manual) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (manual == state_->manualClock) return;
    double t = state_->nowLocked();
    state_->manualClock = manual;
    if (manual) {
        // Restart at 0 with every delayed block keeping its remaining delay, so tests can
        // compare times exactly.
        std::map<State::TimerKey, Block> rebased;
        for (auto& [key, block] : state_->timers)
            rebased.emplace(State::TimerKey{key.first - t, key.second}, std::move(block));
        state_->timers.swap(rebased);
        state_->manualNow = 0;
    } else {
        // Carry on from the manual time so delayed blocks keep their remaining delay.
        state_->origin = std::chrono::steady_clock::now() -
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(t));
    }
}

double MainQueue::now() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->nowLocked();
}

std::size_t MainQueue::advance(double seconds) {
    double target = 0;
    bool manual = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        manual = state_->manualClock;
        target = state_->manualNow + clampDelay(seconds);
    }
    if (!manual) {
        QV_LOG_WARNING("MainQueue::advance needs the manual clock; running one turn");
        return runPending();
    }
    std::size_t count = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->timers.empty()) break;
            double next = state_->timers.begin()->first.first;
            if (next > target) break;
            state_->manualNow = std::max(state_->manualNow, next);
        }
        count += runPending();
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->manualNow = std::max(state_->manualNow, target);
    }
    return count + runPending();
}

void MainQueue::discardPending() {
    std::deque<Block> pending;
    std::map<State::TimerKey, Block> timers;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        pending.swap(state_->pending);
        timers.swap(state_->timers);
    }
}

bool MainQueue::isCurrent() const { return holds(state_.get()); }

void MainQueue::setSpecific(const void* key, void* value) { state_->set(key, value); }

bool MainQueue::isMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

void MainQueue::bindMainThread() { gMainThread.store(std::this_thread::get_id()); }

}  // namespace qv
