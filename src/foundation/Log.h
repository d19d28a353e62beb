#pragma once
// Diagnostics in place of the system log: levels, written to stderr. The level comes from
// QV_LOG_LEVEL (error, warning, info, debug); tests run at "error" so their output stays quiet.

#include <cstdarg>
#include <string>

namespace qv {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

LogLevel logLevel();
void setLogLevel(LogLevel level);

// printf-style; one line each, prefixed with the level.
void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageV(LogLevel level, const char* format, va_list args);

// While one lives, errors logged on its thread are logged as info: the code that holds it
// reports the failures it is given itself, and each is said once (the command line).
class ErrorsReportedByCaller {
public:
    ErrorsReportedByCaller();
    ~ErrorsReportedByCaller();
    ErrorsReportedByCaller(const ErrorsReportedByCaller&) = delete;
    ErrorsReportedByCaller& operator=(const ErrorsReportedByCaller&) = delete;

private:
    bool outer_;
};

}  // namespace qv

#define QV_LOG_ERROR(...) ::qv::logMessage(::qv::LogLevel::Error, __VA_ARGS__)
#define QV_LOG_WARNING(...) ::qv::logMessage(::qv::LogLevel::Warning, __VA_ARGS__)
#define QV_LOG_INFO(...) ::qv::logMessage(::qv::LogLevel::Info, __VA_ARGS__)
#define QV_LOG_DEBUG(...) ::qv::logMessage(::qv::LogLevel::Debug, __VA_ARGS__)
