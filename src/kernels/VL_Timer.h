#pragma once
// Stopwatch of the effects, and the kernels' millisecond clock.

#include <chrono>
#include <optional>

// Start and end are wall-clock dates; an elapsed time with either missing is 0.
class VL_Timer {
public:
    VL_Timer() = default;
    static VL_Timer init() { return VL_Timer(); }

    void startTimer();
    void stopTimer();
    double timeElapsedInSeconds() const;
    double timeElapsedInMilliseconds() const;
    double timeElapsedInMinutes() const;

private:
    std::optional<std::chrono::system_clock::time_point> start_;
    std::optional<std::chrono::system_clock::time_point> end_;
};

// Milliseconds of a monotonic clock (the time since boot where the system offers it).
double getTimeMS();
