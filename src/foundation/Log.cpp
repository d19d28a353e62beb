/*
 * Filters printf-style messages against one process-wide level and writes those that pass to
 * stderr. Both logging calls end in logMessageV, which applies the calling thread's demotion flag,
 * then the level, then formats and prints.
 */
#include "foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qv {
namespace {

LogLevel levelFromEnvironment() {
    const char* v = std::getenv("QV_LOG_LEVEL");
    if (!v) return LogLevel::Warning;
    if (!std::strcmp(v, "error")) return LogLevel::Error;
    if (!std::strcmp(v, "info")) return LogLevel::Info;
    if (!std::strcmp(v, "debug")) return LogLevel::Debug;
    return LogLevel::Warning;
}

// The environment is read once, on first use; later changes to the variable have no effect.
std::atomic<int>& levelStore() {
    static std::atomic<int> level{static_cast<int>(levelFromEnvironment())};
    return level;
}

const char* prefix(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warning: return "warning";
        case LogLevel::Info: return "info";
        case LogLevel::Debug: return "debug";
    }
    return "log";
}

}  // namespace

LogLevel logLevel() { return static_cast<LogLevel>(levelStore().load(std::memory_order_relaxed)); }

void setLogLevel(LogLevel level) { levelStore().store(static_cast<int>(level)); }

namespace {
thread_local bool errorsReportedByCaller = false;
}  // namespace

// Saves the previous flag so that nested instances restore it; only the outermost one turns
// demotion off.
ErrorsReportedByCaller::ErrorsReportedByCaller() : outer_(errorsReportedByCaller) { errorsReportedByCaller = true; }
ErrorsReportedByCaller::~ErrorsReportedByCaller() { errorsReportedByCaller = outer_; }

void logMessageV(LogLevel level, const char* format, va_list args) {
    // Demotion comes before the level test, so at level error or warning a demoted error is not
    // printed.
    if (level == LogLevel::Error && errorsReportedByCaller) level = LogLevel::Info;
    if (static_cast<int>(level) > static_cast<int>(logLevel())) return;
    char buffer[2048];
    // Longer messages are cut to 2047 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    // One write per line so lines from several threads never interleave.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "orvane [%s] %s\n", prefix(level), buffer);
}

void logMessage(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageV(level, format, args);
    va_end(args);
}

}  // namespace qv
