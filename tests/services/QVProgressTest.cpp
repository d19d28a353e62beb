/*
 * Exercises progress reporting through its three outlets: a global counter that feeds registered
 * bars, sheets keyed by window, and a background progress that drives a bar directly or by
 * simulated steps. The fakes record what they are told, so a test can check both that a call
 * arrived and that none did. Counter refreshes and redraws requested from a worker go through the
 * shared main queue, which the fixture puts on a manual clock. They therefore appear only once a
 * test pumps the queue or advances its time.
 */
#include "services/QVProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/Dispatch.h"
#include "services/QVSLocalization.h"

namespace {

// Keeps the full list of values beside the last one, because a bar set to 0.0 and a bar never
// touched both read 0.0.
struct FakeBar : QVProgressBar {
    int starts = 0, stops = 0;
    double value = 0.0;
    std::vector<double> values;
    void startProgress() override { ++starts; }
    void stopProgress() override { ++stops; }
    void setProgress(double v) override {
        value = v;
        values.push_back(v);
    }
    double progress() const override { return value; }
};

// A sheet that counts its redraws, as the widget half would draw them.
struct CountingSheet : QVProgressWithPercentsWindow {
    int presented = 0, dismissed = 0, redraws = 0;
    std::string shownTitle;
    void present(const void*) override { ++presented; }
    void dismiss() override { ++dismissed; }
    void titleChanged(const std::string& t) override { shownTitle = t; }
    // Counts progress redraws only; a title change is recorded separately and does not raise this
    // number.
    void progressChanged(double, bool, const std::string&) override { ++redraws; }
};

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The progress state and the queue are shared by all tests in the process, so each test
        // starts by clearing both.
        QVProgress::resetForTesting();
        main().useManualClock(true);
        main().discardPending();
    }
    void TearDown() override {
        // Jobs are dropped, not run: the counter test ends with a refresh pending, and its bar was
        // a local that is already destroyed here.
        main().discardPending();
        QVProgress::resetForTesting();
        QVSLocalization::setLookup(nullptr);
    }
    static qv::MainQueue& main() { return qv::MainQueue::shared(); }
    // Only the addresses matter, as keys that tell two windows apart; the values are never read.
    int windowA = 0, windowB = 0;
};

TEST_F(ProgressTest, CounterRefreshesBarsOnlyPastOnePercentOfASetMaximum) {
    FakeBar bar;
    QVProgress::registerBackgroundProgressBar(&bar);

    // No maximum: the total grows, nothing is scheduled and no bar is touched.
    QVProgressUpdate(500);
    QVProgressUpdate(700);
    EXPECT_EQ(QVProgressGet(), 1200);
    EXPECT_FALSE(main().hasPending());
    main().pump();
    EXPECT_TRUE(bar.values.empty());

    QVProgressReset();
    QVProgressSetMax(1000);
    EXPECT_EQ(QVProgressGetMax(), 1000);
    QVProgressUpdate(10);  // exactly 1 %: not more than it
    EXPECT_FALSE(main().hasPending());
    QVProgressUpdate(1);  // 1.1 % since the last refresh
    EXPECT_TRUE(main().hasPending());
    main().pump();
    ASSERT_EQ(bar.values.size(), 1u);
    EXPECT_DOUBLE_EQ(bar.value, 11.0 / 1000.0);

    // The next refresh counts from the last one, not from zero.
    QVProgressUpdate(10);
    EXPECT_FALSE(main().hasPending());
    // The total is now 26 and the last refresh was at 11, so the difference of 15 passes the step
    // of 10.
    QVProgressUpdate(5);
    main().pump();
    EXPECT_DOUBLE_EQ(bar.value, 26.0 / 1000.0);

    QVProgressReset();
    EXPECT_EQ(QVProgressGet(), 0);
    // The maximum is not set again, so a pending refresh here also shows that a reset keeps it.
    QVProgressUpdate(11);  // counts from zero again after a reset
    EXPECT_TRUE(main().hasPending());
}

TEST_F(ProgressTest, CounterAddsExactlyFromManyThreads) {
    // The final total of 120000 stays below this maximum but crosses its one percent, about 10486,
    // several times, so the workers also reach the scheduling path while adding.
    QVProgressSetMax(1 << 20);
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < 5000; ++i) QVProgressUpdate(3);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(QVProgressGet(), 8 * 5000 * 3);
}

TEST_F(ProgressTest, OneSheetPerWindowAndOneEndRemovesIt) {
    auto first = std::make_shared<CountingSheet>();
    auto second = std::make_shared<CountingSheet>();
    QVProgress::beginProgressWindow(first, &windowA);
    QVProgress::beginProgressWindow(second, &windowA);
    EXPECT_EQ(first->presented, 1);
    EXPECT_EQ(second->presented, 0);
    EXPECT_EQ(QVProgress::progressWindowForWindow(&windowA), first);
    EXPECT_FALSE(QVProgress::isProgressActive(&windowB));

    QVProgress::endProgressForWindow(&windowB);  // no sheet there: nothing happens
    EXPECT_TRUE(QVProgress::isProgressActive(&windowA));
    // Two begins were made for this window, yet one end is enough: begins are not counted.
    QVProgress::endProgressForWindow(&windowA);
    EXPECT_EQ(first->dismissed, 1);
    EXPECT_FALSE(QVProgress::isProgressActive(&windowA));
    QVProgress::endProgressForWindow(&windowA);
    EXPECT_EQ(first->dismissed, 1);
}

TEST_F(ProgressTest, IndeterminateAndDeterminateSheets) {
    QVSLocalization::setLookup([](std::string_view key) {
        return key == "Loading..." ? std::string("Chargement...") : std::string();
    });
    // With no title passed, the sheet shows the localized "Loading...".
    QVProgress::beginProgressForWindow(&windowA);
    auto endless = QVProgress::progressWindowForWindow(&windowA);
    ASSERT_TRUE(endless);
    // An endless sheet holds a full bar with the percent text off, whereas a percent sheet starts
    // at 0.0.
    EXPECT_DOUBLE_EQ(endless->progress(), 1.0);
    EXPECT_FALSE(endless->showPercents());
    EXPECT_TRUE(endless->hangAnimation());
    EXPECT_EQ(endless->displayedTitle(), "Chargement...");

    QVProgress::beginProgressWithPercentsForWindow(&windowB, "Merging");
    auto percents = QVProgress::progressWindowForWindow(&windowB);
    ASSERT_TRUE(percents);
    EXPECT_DOUBLE_EQ(percents->progress(), 0.0);
    EXPECT_TRUE(percents->showPercents());
    EXPECT_FALSE(percents->hangAnimation());
    EXPECT_EQ(percents->displayedTitle(), "Merging");

    // Values and titles for a window without a sheet go nowhere.
    QVProgress::endProgressForWindow(&windowB);
    // The local shared pointer keeps the ended sheet alive, so the test can see that it no longer
    // receives anything.
    QVProgress::setProgressForWindow(0.5, &windowB);
    QVProgress::setTitleForWindow("Other", &windowB);
    EXPECT_DOUBLE_EQ(percents->progress(), 0.0);
    EXPECT_EQ(percents->displayedTitle(), "Merging");
}

TEST_F(ProgressTest, PercentTextRoundsToWholeNumbers) {
    const struct {
        double fraction;
        const char* text;
    } cases[] = {{0.456, "46%"}, {0.0, "0%"}, {1.0, "100%"}, {0.004, "0%"}, {0.126, "13%"}};
    // Truncation would fail here: 45.6 must give 46% and 12.6 must give 13%, while 0.4 still gives
    // 0%.
    QVProgressWithPercentsWindow sheet;
    for (const auto& c : cases) {
        sheet.setProgress(c.fraction);
        EXPECT_EQ(sheet.percentText(), c.text) << c.fraction;
    }
}

TEST_F(ProgressTest, WorkerUpdatesRedrawOnTheMainQueue) {
    auto sheet = std::make_shared<CountingSheet>();
    // Handing out a sheet the test already holds lets it count the redraws.
    QVProgress::setSheetFactory([sheet] { return sheet; });
    QVProgress::beginProgressWithPercentsForWindow(&windowA, "Merging");
    // Starting the sheet may draw it already, so later counts are compared with this baseline.
    const int before = sheet->redraws;
    std::thread([&] {
        QVProgress::setProgressForWindow(0.25, &windowA);
        QVProgress::setTitleForWindow("Aligning", &windowA);
    }).join();
    // The value is stored at once by the worker; only the drawing waits for the queue.
    EXPECT_DOUBLE_EQ(sheet->progress(), 0.25);
    EXPECT_EQ(sheet->redraws, before);  // not drawn from the worker
    main().pump();
    EXPECT_EQ(sheet->redraws, before + 1);
    EXPECT_EQ(sheet->shownTitle, "Aligning");
}

TEST_F(ProgressTest, BackgroundProgressWaitsForSheetsAndIsNotRemembered) {
    FakeBar bar;
    QVProgress::registerBackgroundProgressBar(&bar);
    QVProgress::beginProgressForWindow(&windowA, "Loading");
    QVProgress::beginBackgroundProgress();
    EXPECT_EQ(bar.starts, 0);
    EXPECT_FALSE(QVProgress::isBackgroundProgressActive());
    // The begin was ignored while a sheet was up, so no background progress is running and this
    // value is dropped.
    QVProgress::setBackgroundProgress(0.3);
    EXPECT_TRUE(bar.values.empty());

    QVProgress::endProgressForWindow(&windowA);
    EXPECT_EQ(bar.starts, 0);  // the ignored begin is not replayed
    QVProgress::beginBackgroundProgress();
    EXPECT_EQ(bar.starts, 1);
    QVProgress::setBackgroundProgress(0.3);
    EXPECT_DOUBLE_EQ(bar.value, 0.3);

    // Registering a bar ends a running background progress first.
    FakeBar logo;
    QVProgress::registerBackgroundProgressBar(&logo);
    EXPECT_EQ(bar.stops, 1);
    // Ending the progress also sets the old bar back to zero.
    EXPECT_DOUBLE_EQ(bar.value, 0.0);
    EXPECT_FALSE(QVProgress::isBackgroundProgressActive());
    QVProgress::endBackgroundProgress();  // not running: no second stop
    EXPECT_EQ(bar.stops, 1);
}

TEST_F(ProgressTest, SimulatedProgressApproachesItsAmountUntilStopped) {
    FakeBar bar;
    QVProgress::registerBackgroundProgressBar(&bar);
    QVProgress::setSimulativeEndlessBackgroundProgress(1.0, 0.5);
    // The first step comes at once, without advancing the clock. Each step adds a tenth of what
    // remains to the amount: 0.1, then 0.09 of the remaining 0.9, then 0.081 of 0.81, giving
    // 0.271.
    EXPECT_DOUBLE_EQ(bar.value, 0.1);
    main().advance(0.5);
    EXPECT_DOUBLE_EQ(bar.value, 0.1 + 0.09);
    main().advance(0.5);
    EXPECT_NEAR(bar.value, 0.1 + 0.09 + 0.081, 1e-12);
    QVProgress::stopSimulativeBackgroundProgress();
    // Two seconds would hold four more steps of 0.5, so an unchanged value shows the timer has
    // stopped.
    main().advance(2.0);
    EXPECT_NEAR(bar.value, 0.271, 1e-12);
}

}  // namespace
