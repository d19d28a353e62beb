/*
 * Measures the time between a start and a stop on the system clock, so adjusting that clock in
 * between shifts the result; elapsed times are 0 until both ends are set.
 */
#include "kernels/VL_Timer.h"

#include <ctime>

void VL_Timer::startTimer() { start_ = std::chrono::system_clock::now(); }

void VL_Timer::stopTimer() { end_ = std::chrono::system_clock::now(); }

double VL_Timer::timeElapsedInSeconds() const {
    if (!start_ || !end_) return 0.0;
    return std::chrono::duration<double>(*end_ - *start_).count();
}

double VL_Timer::timeElapsedInMilliseconds() const { return timeElapsedInSeconds() * 1000.0; }

double VL_Timer::timeElapsedInMinutes() const { return timeElapsedInSeconds() / 60.0; }

double getTimeMS() {
    timespec ts{};
#ifdef CLOCK_BOOTTIME
    // Boot time also counts suspend; the monotonic clock steps in if this call fails.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
#endif
        clock_gettime(CLOCK_MONOTONIC, &ts);
    const double ns = static_cast<double>(ts.tv_sec) * 1.0e9 + static_cast<double>(ts.tv_nsec);
    return ns / 1.0e6;
}
