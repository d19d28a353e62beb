// The event loop drives the main queue: blocks handed over from worker threads run on the main
// thread, delayed blocks at their time, and on a manual clock only when the test advances it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "ui/services/QVMainQueuePump.h"

TEST(MainQueuePump, RunsBlocksFromWorkerThreadsOnTheMainThread) {
    qv::MainQueue queue("pump-test");
    QVMainQueuePump pump(&queue);
    std::atomic<int> ran{0};
    bool onMain = false;
    std::thread worker([&] {
        queue.async([&] {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++ran;
        });
    });
    worker.join();
    EXPECT_TRUE(uitest::waitUntil([&] { return ran == 1; }, 5));
    EXPECT_TRUE(onMain);
}

TEST(MainQueuePump, DelayedBlocksWaitForTheManualClock) {
    qv::MainQueue queue("pump-manual");
    queue.useManualClock(true);
    QVMainQueuePump pump(&queue);
    int ran = 0;
    queue.asyncAfter(0.2, [&] { ++ran; });
    queue.async([&] { ran += 10; });
    EXPECT_TRUE(uitest::waitUntil([&] { return ran == 10; }, 5));
    // Real time passes, the manual clock does not.
    uitest::waitUntil([] { return false; }, 0.3);
    EXPECT_EQ(ran, 10);
    queue.advance(0.2);
    EXPECT_EQ(ran, 11);
}

TEST(MainQueuePump, DelayedBlocksRunOnTheRealClock) {
    qv::MainQueue queue("pump-real");
    QVMainQueuePump pump(&queue);
    int ran = 0;
    queue.asyncAfter(0.05, [&] { ++ran; });
    EXPECT_TRUE(uitest::waitUntil([&] { return ran == 1; }, 5));
}
