/*
 * Counts the users of each swap file path and deletes the file from disk with its last user. The
 * map and its mutex are built on first use, and every access to the map holds that mutex.
 */
#include "image/QVImageSwap.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace qv {

namespace {
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, int>& registry() {
    static std::map<std::string, int> r;
    return r;
}
}  // namespace

void registerSwapPath(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    ++registry()[path];
}

void unregisterSwapPath(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(path);
    if (it != registry().end() && it->second > 1) {
        --it->second;
        return;
    }
    if (it != registry().end()) registry().erase(it);
    // Still under the lock, so no user can register the path between the count check and the
    // deletion.
    std::remove(path.c_str());
}

int swapPathUseCount(const std::string& path) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(path);
    return it == registry().end() ? 0 : it->second;
}

}  // namespace qv
