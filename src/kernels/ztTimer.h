#pragma once
// Named stopwatch that prints its elapsed seconds to standard output.

#include <chrono>
#include <ostream>
#include <string>

namespace zt {

class Timer {
public:
    // The name is kept with a double quote before and after it.
    explicit Timer(const std::string& name, bool startNow = true, std::ostream* out = nullptr);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start();
    // Prints the elapsed time (or that the timer isn't running), then stops it.
    void stop();
    // Prints `"name" --> <seconds> second(s)` when running, else `"name" isn't running!`.
    void time();

    bool running() const { return running_; }
    const std::string& name() const { return name_; }

private:
    bool running_ = false;
    std::chrono::steady_clock::time_point start_{};
    std::string name_;
    std::ostream* out_;
};

}  // namespace zt
