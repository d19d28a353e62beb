/*
 * Measures elapsed time on a monotonic clock and writes it to a stream; destroying a running timer
 * goes through stop(), so a scoped timer reports by itself.
 */
#include "kernels/ztTimer.h"

#include <iostream>

namespace zt {

// The stream is held by pointer, so it must outlive the timer, whose destructor may still write.
Timer::Timer(const std::string& name, bool startNow, std::ostream* out)
    : name_("\"" + name + "\""), out_(out ? out : &std::cout) {
    if (startNow) start();
}

Timer::~Timer() {
    if (running_) stop();
}

void Timer::start() {
    running_ = true;
    start_ = std::chrono::steady_clock::now();
}

void Timer::time() {
    std::ostream& os = *out_;
    if (running_) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        os << name_ << " --> " << static_cast<double>(ns) / 1.0e9 << " second(s)" << std::endl;
    } else {
        os << name_ << " " << "isn't running!" << std::endl;
    }
}

void Timer::stop() {
    // Must precede clearing running_, which time() checks before it prints seconds.
    time();
    running_ = false;
    *out_ << name_ << " --> finished!" << std::endl;
}

}  // namespace zt
