/*
 * Checks the timers, the processor flags, the progress hook and the shared image that the kernels
 * use. Timer tests sleep briefly and compare against lower bounds only, so a busy machine that
 * oversleeps does not fail them. The progress test runs one kernel from two threads and then
 * counts its steps through an atomic total, while the image test follows a use count as copies
 * come and go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <thread>
#include <vector>

#include "kernels/VL_Effects.h"
#include "kernels/VL_Timer.h"
#include "kernels/msec_timer.h"
#include "kernels/permutohedral/Image.h"
#include "kernels/progressBar.h"
#include "kernels/qvsimd.h"
#include "kernels/ztTimer.h"

// An elapsed time needs both a start and a stop: before either, and after a start alone, the
// result is exactly 0.
TEST(Timers, VLTimerWithoutEndGivesZero) {
    VL_Timer t = VL_Timer::init();
    EXPECT_EQ(t.timeElapsedInSeconds(), 0.0);
    t.startTimer();
    EXPECT_EQ(t.timeElapsedInMilliseconds(), 0.0);
    t.stopTimer();
    EXPECT_GE(t.timeElapsedInSeconds(), 0.0);
    EXPECT_DOUBLE_EQ(t.timeElapsedInMilliseconds(), t.timeElapsedInSeconds() * 1000.0);
    EXPECT_DOUBLE_EQ(t.timeElapsedInMinutes(), t.timeElapsedInSeconds() / 60.0);
}

TEST(Timers, ClockIsMonotonicMilliseconds) {
    const double a = getTimeMS();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double b = getTimeMS();
    EXPECT_GE(b - a, 1.0);
}

TEST(Timers, ZtTimerMessages) {
    std::ostringstream out;
    {
        // The inner scope makes the destructor run before the text is checked, which shows that an
        // idle timer adds nothing when it is destroyed.
        zt::Timer idle("idle", false, &out);
        idle.time();
    }
    EXPECT_EQ(out.str(), "\"idle\" isn't running!\n");
    out.str("");
    {
        zt::Timer busy("busy", true, &out);
    }  // destruction stops a running timer
    const std::string s = out.str();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(s.rfind("\"busy\" --> ", 0), 0u) << s;
    EXPECT_NE(s.find(" second(s)\n\"busy\" --> finished!\n"), std::string::npos) << s;
}

TEST(Timers, MsecTimerAccumulates) {
    msec_timer t;
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    t.stop_and_update();
    const double once = t.get_time();
    EXPECT_GE(once, 1.0);
    t.reset();
    EXPECT_EQ(t.get_time(), 0.0);
    // 4.0e6 / (2.0 * 1000) = 2000, so the time is given in milliseconds.
    EXPECT_DOUBLE_EQ(convert_to_gigaflops(2.0, 4.0e6), 2000.0);
}

TEST(Timers, SimdDetectSetsBaselineFlags) {
    // The flags are globals filled in by this call, so it must come before they are read.
    simd_detect();
#if defined(__x86_64__)
    EXPECT_EQ(SSE2, 1);
    EXPECT_EQ(x64, 1);
#endif
    EXPECT_EQ(SSE41_or_42, (SSE41 || SSE42) ? 1 : 0);
}

namespace {
// Atomic because the kernel may report from several threads at once.
std::atomic<std::int64_t> reportedSteps{0};
void countSteps(std::int64_t steps) {
    reportedSteps += steps;
    on_progress_step(steps);
}
}  // namespace

// Long kernels take the hook as their progress function, from several threads at once: two
// details masks computed side by side through it match the mask computed without one, and a
// progress function in its place hears width / 4 + width / 2 + width / 4 steps per row.
TEST(Timers, ProgressHookToleratesConcurrentCalls) {
    const int w = 64, h = 48;
    std::vector<float> src(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = float((i * 37) % 101) / 100.0f;
    std::vector<float> plain(std::size_t(w) * h), a(plain.size()), b(plain.size()), counted(plain.size());
    VLFX_DetailsMaskARGBFFFF(src.data(), plain.data(), w, h, nullptr, 1.0f);
    std::thread ta([&] { VLFX_DetailsMaskARGBFFFF(src.data(), a.data(), w, h, on_progress_step, 1.0f); });
    std::thread tb([&] { VLFX_DetailsMaskARGBFFFF(src.data(), b.data(), w, h, on_progress_step, 1.0f); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, plain);
    EXPECT_EQ(b, plain);
    // Cleared so that the total holds this run alone: 16 + 32 + 16 = 64 steps in each of 48 rows,
    // 3072 in all. The width must be a multiple of 4 for the integer parts to add up to it.
    reportedSteps = 0;
    VLFX_DetailsMaskARGBFFFF(src.data(), counted.data(), w, h, countSteps, 1.0f);
    EXPECT_EQ(reportedSteps.load(), std::int64_t(w) * h);
    EXPECT_EQ(counted, plain);
}

TEST(PermutohedralImage, CopiesSharePixelsFreedWithTheLast) {
    permutohedral_bf::Image a(3, 2, 4);
    ASSERT_NE(a.data(), nullptr);
    EXPECT_EQ(a.useCount(), 1);
    {
        permutohedral_bf::Image b = a;
        EXPECT_EQ(b.data(), a.data());
        EXPECT_EQ(a.useCount(), 2);
        // Written through the copy and read back through a after b and c are gone.
        b(1, 1)[2] = 5.0f;
        permutohedral_bf::Image c;
        c = b;
        EXPECT_EQ(a.useCount(), 3);
    }
    EXPECT_EQ(a.useCount(), 1);
    EXPECT_EQ(a(1, 1)[2], 5.0f);
}
