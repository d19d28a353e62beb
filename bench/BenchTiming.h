#pragma once
// Timing for the side-by-side benchmarks: the best of a few runs, in seconds.

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench {

// The smallest of `runs` results of a function that times itself, in its own unit.
inline double best(int runs, const std::function<double()>& f) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i) b = std::min(b, f());
    return b;
}

inline double bestSeconds(const std::function<void()>& f, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// One warm-up run (page faults, thread pools), then the best of `runs`, in milliseconds.
inline double bestMsAfterWarmUp(const std::function<void()>& f, int runs) {
    f();
    return bestSeconds(f, runs) * 1000.0;
}

}  // namespace bench
