/*
 * Adds up monotonic nanosecond intervals between start and stop readings, and turns the sum into
 * milliseconds when it is read.
 */
#include "kernels/msec_timer.h"

#include <cstdio>
#include <ctime>

namespace {

// Monotonic nanosecond counter: one tick is one nanosecond.
uint64_t ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

msec_timer::msec_timer() : secondsPerTick_(1.0e-9) {}

void msec_timer::start() { start_ = ticks(); }

void msec_timer::stop() { stop_ = ticks(); }

// Expects stop() to have followed start(), since the difference is unsigned; a second call adds
// the same interval again.
void msec_timer::update() { total_ += stop_ - start_; }

void msec_timer::stop_and_update() {
    stop();
    update();
}

void msec_timer::reset() { total_ = 0; }

// A total of 2,500,000 ticks gives 0.0025 s, returned as 2.5.
double msec_timer::get_time() const { return static_cast<double>(total_) * secondsPerTick_ * 1000.0; }

void msec_timer::get_timer_type() const { std::printf("clock_gettime(CLOCK_MONOTONIC)\n"); }

double convert_to_gigaflops(double milliseconds, double operations) {
    return operations / (milliseconds * 1000.0);
}
