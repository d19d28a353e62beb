#include "image/QVImageSwap.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unistd.h>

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
    std::remove(path.c_str());
}

int swapPathUseCount(const std::string& path) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(path);
    return it == registry().end() ? 0 : it->second;
}

std::string swapDirectory() {
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp && *tmp) ? tmp : "/tmp";
        std::string templ = base + "/orvane-swap-XXXXXX";
        if (char* made = mkdtemp(templ.data())) dir = made;
    });
    return dir;
}

}  // namespace qv
