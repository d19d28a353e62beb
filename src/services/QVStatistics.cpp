/*
 * Counts events in one in-memory map for the whole process; record, count and reset take the same
 * mutex, and looking up a name never recorded gives 0 without inserting it.
 */
#include "services/QVStatistics.h"

#include <mutex>

namespace {
std::mutex statsMutex;
std::map<std::string, int>& counts() {
    static std::map<std::string, int> c;
    return c;
}
}  // namespace

void QVStatistics::record(const std::string& event) {
    std::lock_guard lock(statsMutex);
    ++counts()[event];
}

int QVStatistics::count(const std::string& event) {
    std::lock_guard lock(statsMutex);
    auto it = counts().find(event);
    return it == counts().end() ? 0 : it->second;
}

void QVStatistics::reset() {
    std::lock_guard lock(statsMutex);
    counts().clear();
}
