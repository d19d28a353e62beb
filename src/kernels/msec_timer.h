#pragma once
// Tick-counting stopwatch of the tone-mapping operators' utilities.

#include <cstdint>

class msec_timer {
public:
    msec_timer();
    void start();
    void stop();
    void update();           // total += stop - start
    void stop_and_update();
    void reset();            // total = 0
    double get_time() const; // total in milliseconds
    void get_timer_type() const;

private:
    uint64_t start_ = 0, stop_ = 0, total_ = 0;
    double secondsPerTick_ = 1.0;
};

// operations / (milliseconds * 1000).
double convert_to_gigaflops(double milliseconds, double operations);
