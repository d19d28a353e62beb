/*
 * Checks how blocks handed to a serial, global or main queue are ordered, nested, delayed and
 * waited for. Blocks record what they saw in locals captured by reference, and the tests read
 * those after something that orders them behind the blocks: a sync, a latch, a join, a pump or the
 * queue's destructor. Scenarios that could deadlock run on a detached thread and are given up
 * after 30 seconds. In the main queue cases the test drives the queue itself, by pumping it or
 * advancing a manual clock.
 */
#include "foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs a scenario on its own thread so that a deadlock fails the test instead of hanging the
// suite. The wait is a safety net far above any real run, not a measurement.
bool finishes(std::function<void()> scenario) {
    // The promise is shared with the detached thread because on a timeout this function returns
    // while that thread may still need it. Joining the thread instead would bring back the hang.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([scenario = std::move(scenario), done] {
        scenario();
        done->set_value();
    }).detach();
    return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// Waits for a block submitted elsewhere to have run.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    int remaining;
    explicit Latch(int n) : remaining(n) {}
    void countDown() {
        std::lock_guard<std::mutex> lock(m);
        if (--remaining <= 0) cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested before sleeping, so a count that reached zero earlier is not
        // missed. The result is false if 30 seconds pass with countdowns still outstanding.
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return remaining <= 0; });
    }
};

const char kKey[] = "TestQueueKey";
const char kOtherKey[] = "OtherQueueKey";

}  // namespace

TEST(SerialQueue, NestedSyncInsideAsyncRunsInline) {
    std::vector<std::string> order;
    ASSERT_TRUE(finishes([&] {
        qv::SerialQueue q("lcq");
        q.async([&] {
            order.push_back("async");
            // This thread is already running a block of q, so queueing the call and waiting for it
            // would deadlock; it has to run inline, before "after" is recorded.
            q.sync([&] {
                order.push_back("sync");
                q.sync([&] { order.push_back("sync-in-sync"); });
            });
            order.push_back("after");
        });
        q.sync([&] { order.push_back("outer"); });
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"async", "sync", "sync-in-sync", "after", "outer"}));
}

TEST(SerialQueue, SyncBackOntoAQueueHeldFurtherOutRunsInline) {
    // a -> sync b -> sync a: the thread already holds a, so the innermost call runs at once.
    int depth = 0;
    ASSERT_TRUE(finishes([&] {
        qv::SerialQueue a("a"), b("b");
        a.sync([&] {
            b.sync([&] {
                EXPECT_TRUE(a.isCurrent());
                EXPECT_TRUE(b.isCurrent());
                a.sync([&] { depth = 3; });
            });
        });
        EXPECT_FALSE(a.isCurrent());
    }));
    EXPECT_EQ(depth, 3);
}

TEST(SerialQueue, BlocksRunInSubmissionOrderAndSyncWaitsForEarlierOnes) {
    std::vector<int> seen;
    {
        qv::SerialQueue q("order");
        // The vector has no lock: running one block at a time is what keeps the appends apart. i
        // is copied because the loop may have moved on by the time a block runs.
        for (int i = 0; i < 200; ++i) q.async([&seen, i] { seen.push_back(i); });
        std::size_t atSync = 0;
        q.sync([&] { atSync = seen.size(); });
        EXPECT_EQ(atSync, 200u);
    }
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, NeverRunsTwoBlocksOfOneQueueAtOnce) {
    // Four threads hammer two queues with a mix of async and sync; each queue counts how many of
    // its blocks are inside at the same moment.
    struct Probe {
        std::atomic<int> inside{0};
        std::atomic<int> worst{0};
        std::atomic<int> ran{0};
        void enter() {
            int now = ++inside;
            int w = worst.load();
            // Raises worst to now unless another thread has already put it that high; a failed
            // exchange reloads w and the loop tests again. If two blocks overlapped, the second
            // would get now = 2 and leave worst at 2.
            while (now > w && !worst.compare_exchange_weak(w, now)) {
            }
            // Gives other threads a chance to run while this block still counts as inside, which
            // makes an overlap easier to catch.
            std::this_thread::yield();
            ++ran;
            --inside;
        }
    };
    Probe pa, pb;
    ASSERT_TRUE(finishes([&] {
        qv::SerialQueue a("a"), b("b");
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 300; ++i) {
                    // Each thread alternates between the queues and neighbouring threads start on
                    // different ones, so both are under load together: thread 0 begins with a,
                    // thread 1 with b.
                    bool first = (i + t) % 2 == 0;
                    qv::SerialQueue& q = first ? a : b;
                    Probe& p = first ? pa : pb;
                    if (i % 3 == 0)
                        q.sync([&] { p.enter(); });
                    else
                        q.async([&] { p.enter(); });
                }
            });
        }
        for (auto& th : threads) th.join();
    }));
    EXPECT_EQ(pa.worst.load(), 1);
    EXPECT_EQ(pb.worst.load(), 1);
    // The total is exact only because both queues are destroyed, and so drained, before the
    // scenario reports that it finished.
    EXPECT_EQ(pa.ran.load() + pb.ran.load(), 4 * 300);
}

TEST(SerialQueue, SpecificValueVisibleInsideAbsentOutside) {
    qv::SerialQueue q("lcq"), other("ilq");
    int tag = 0, otherTag = 0;
    q.setSpecific(kKey, &tag);
    other.setSpecific(kOtherKey, &otherTag);
    // The member form asks the queue itself from any thread; the static form looks at what the
    // calling thread holds, which is nothing here.
    EXPECT_EQ(q.specific(kKey), &tag);
    EXPECT_EQ(qv::SerialQueue::getSpecific(kKey), nullptr);

    void* inAsync = nullptr;
    void* inSync = nullptr;
    void* nestedOwn = nullptr;
    void* nestedOuter = nullptr;
    // Starts non-null so that the null expected below shows that the block ran and found no value.
    void* onOtherAlone = reinterpret_cast<void*>(1);
    q.async([&] { inAsync = qv::SerialQueue::getSpecific(kKey); });
    q.sync([&] {
        inSync = qv::SerialQueue::getSpecific(kKey);
        other.sync([&] {
            nestedOwn = qv::SerialQueue::getSpecific(kOtherKey);
            nestedOuter = qv::SerialQueue::getSpecific(kKey);
        });
    });
    other.sync([&] { onOtherAlone = qv::SerialQueue::getSpecific(kKey); });

    EXPECT_EQ(inAsync, &tag);
    EXPECT_EQ(inSync, &tag);
    EXPECT_EQ(nestedOwn, &otherTag);
    // Code reached from inside q (through another queue) still knows it holds q.
    EXPECT_EQ(nestedOuter, &tag);
    EXPECT_EQ(onOtherAlone, nullptr);
    EXPECT_EQ(qv::SerialQueue::getSpecific(kKey), nullptr);
    // Keys are addresses: the same text elsewhere is another key.
    static const char sameText[] = "TestQueueKey";
    q.sync([&] { EXPECT_EQ(qv::SerialQueue::getSpecific(sameText), nullptr); });
}

TEST(SerialQueue, DestructorRunsEverythingAlreadySubmitted) {
    std::atomic<int> count{0};
    {
        qv::SerialQueue q("drain");
        for (int i = 0; i < 100; ++i) q.async([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 100);
}

TEST(SerialQueue, QueueReleasedByItsOwnBlockFinishesAlone) {
    Latch done(1);
    std::atomic<int> after{0};
    {
        auto q = std::make_shared<qv::SerialQueue>("self");
        // The first block holds the last reference; it is dropped on the queue's own thread.
        q->async([keep = q] { std::this_thread::yield(); });
        // This block holds no reference to the queue, so it has to run even if the queue object
        // goes away right after the first block. What it captures lives outside the scope for that
        // reason.
        q->async([&] {
            ++after;
            done.countDown();
        });
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(after.load(), 1);
}

TEST(SerialQueue, ThrowingBlockDoesNotStopTheQueue) {
    qv::SerialQueue q("throws");
    int ran = 0;
    // No caller is waiting to receive this exception, so the queue has to absorb it and go on to
    // the next block.
    q.async([] { throw std::runtime_error("boom"); });
    q.async([&] { ++ran; });
    q.sync([&] { ++ran; });
    EXPECT_EQ(ran, 2);
    // An exception from a sync block reaches its caller and leaves the queue usable.
    EXPECT_THROW(q.sync([] { throw std::runtime_error("to caller"); }), std::runtime_error);
    q.sync([&] { ++ran; });
    EXPECT_EQ(ran, 3);
}

TEST(SerialQueue, DelayedBlockRuns) {
    qv::SerialQueue q("later");
    Latch done(2);
    bool onQueue = false;
    qv::dispatch_after(0.001, q, [&] {
        // Written before countDown, whose mutex makes the value visible to the test once wait()
        // returns.
        onQueue = q.isCurrent();
        done.countDown();
    });
    qv::dispatch_after(-1, q, [&] { done.countDown(); });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(onQueue);
}

TEST(GlobalQueue, RunsBlocksOffTheCallingThreadAndGrowsWhenBlocksWait) {
    // Each of the first blocks waits for the last one: with a fixed pool smaller than the
    // number of blocks this would never finish.
    const int waiting = 12;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Latch done(waiting + 1);
    std::atomic<int> offCaller{0};
    auto caller = std::this_thread::get_id();
    for (int i = 0; i < waiting; ++i) {
        qv::globalQueue(qv::QueuePriority::High).async([&, released] {
            released.wait();
            if (std::this_thread::get_id() != caller) ++offCaller;
            done.countDown();
        });
    }
    qv::globalQueue(qv::QueuePriority::High).async([&] {
        release.set_value();
        done.countDown();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(offCaller.load(), waiting);
}

TEST(GlobalQueue, EveryPriorityRunsBlocksAndDelayedBlocks) {
    Latch done(8);
    for (auto p : {qv::QueuePriority::Background, qv::QueuePriority::Low, qv::QueuePriority::Default,
                   qv::QueuePriority::High}) {
        qv::globalQueue(p).async([&] { done.countDown(); });
        qv::dispatch_after(0.001, qv::globalQueue(p), [&] { done.countDown(); });
    }
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(&qv::globalQueue(), &qv::globalQueue(qv::QueuePriority::Default));
}

TEST(MainQueue, BlocksRunOnlyWhenPumpedAndLaterSubmissionsWaitATurn) {
    qv::MainQueue main;
    std::vector<std::string> order;
    main.async([&] {
        order.push_back("a");
        // Submitted during a turn, so it belongs to the next pump. Running it in the same turn
        // would let a block that keeps resubmitting itself stop pump from ever returning.
        main.async([&] { order.push_back("c"); });
    });
    main.async([&] { order.push_back("b"); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(main.pump(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(main.hasPending());
    EXPECT_EQ(main.pump(), 1u);
    EXPECT_EQ(order.back(), "c");
    EXPECT_EQ(main.pump(), 0u);
}

TEST(MainQueue, DelayedBlocksFollowTheManualClock) {
    qv::MainQueue main;
    main.useManualClock(true);
    std::vector<std::string> order;
    qv::dispatch_after(0.5, main, [&] { order.push_back("0.5"); });
    qv::dispatch_after(0.2, main, [&] {
        order.push_back("0.2");
        // Due at 0.4: inside the span of the advance below.
        qv::dispatch_after(0.2, main, [&] { order.push_back("0.4"); });
    });
    // Same due time as the block above: ties run in submission order.
    qv::dispatch_after(0.2, main, [&] { order.push_back("0.2 second"); });
    main.async([&] { order.push_back("now"); });

    ASSERT_TRUE(main.secondsUntilNextTimer().has_value());
    EXPECT_DOUBLE_EQ(*main.secondsUntilNextTimer(), 0.2);
    // The clock reaches 0.1, before any timer is due, but advance also runs the plain async block,
    // hence 1.
    EXPECT_EQ(main.advance(0.1), 1u);
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    EXPECT_EQ(main.advance(0.1), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "0.2", "0.2 second"}));
    // Moves the clock from 0.2 to 0.55, which covers both 0.4 and 0.5. The nested block runs first
    // although it was submitted last, because the due time decides.
    main.advance(0.35);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "0.2", "0.2 second", "0.4", "0.5"}));
    EXPECT_FALSE(main.secondsUntilNextTimer().has_value());
}

TEST(MainQueue, SubmissionsFromOtherThreadsWakeTheDriver) {
    qv::MainQueue main;
    main.useManualClock(true);
    std::atomic<int> wakes{0};
    main.setWakeHandler([&] { ++wakes; });
    std::thread worker([&] {
        main.async([] {});
        qv::dispatch_after(1.0, main, [] {});
        qv::dispatch_after(2.0, main, [] {});  // not the earliest: no need to wake
    });
    worker.join();
    // One wake for the async block and one for the 1.0 timer; the 2.0 timer leaves the next due
    // time unchanged.
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(main.pump(), 1u);
    EXPECT_EQ(main.advance(2.0), 2u);
}

TEST(MainQueue, CurrentInsideATurnAndMainThreadIsTheProcessOne) {
    qv::MainQueue main;
    bool inside = false;
    main.async([&] { inside = main.isCurrent(); });
    EXPECT_FALSE(main.isCurrent());
    main.pump();
    EXPECT_TRUE(inside);
    EXPECT_TRUE(qv::MainQueue::isMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = qv::MainQueue::isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(MainQueue, DiscardDropsEverythingWaiting) {
    qv::MainQueue main;
    main.useManualClock(true);
    int ran = 0;
    main.async([&] { ++ran; });
    qv::dispatch_after(0.1, main, [&] { ++ran; });
    main.discardPending();
    // Goes well past the 0.1 due time, so a timer that survived the discard would be counted here.
    EXPECT_EQ(main.advance(1.0), 0u);
    EXPECT_EQ(ran, 0);
}
