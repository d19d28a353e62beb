/*
 * Works out how many bytes the process can still take and words the refusal when an operation
 * needs more. availableMemory gets a Bound from a helper for each kind of limit and keeps the
 * smallest with its name. The helpers reach the machine through the functions in MemorySources, so
 * the parsing works on plain text whatever supplied it. A limit that cannot be read leaves its
 * Bound empty, not zero, so a missing file does not look like exhausted memory. State shared
 * between calls is the optional replacement set of sources, guarded by a mutex.
 */
#include "foundation/MemoryLimits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <vector>

namespace qv {

namespace {

constexpr std::uint64_t kKiB = 1024;
// cgroup v1 writes "no limit" as the largest page-aligned counter, about 2^63.
constexpr std::uint64_t kNoLimitAbove = std::uint64_t(1) << 60;

// Reads the leading digits and ignores what follows, so a unit or a newline after the number does
// no harm. Text without a leading digit, such as "max", gives nullopt, which groupRoom relies on
// to recognise a group without a limit.
std::optional<std::uint64_t> parseNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t digit = std::uint64_t(text[i] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. A number too
        // large for 64 bits becomes the largest value, which still compares as a huge limit.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::numeric_limits<std::uint64_t>::max();
        v = v * 10 + digit;
    }
    return v;
}

// The number after "key" at the start of a line of `text` ("VmSize:  1234 kB", "inactive_file 5").
std::optional<std::uint64_t> fieldOf(const std::string& text, const std::string& key) {
    // The key has to match from the first character of the line, and callers include the colon or
    // space that ends it. "inactive_file " therefore does not pick up a "total_inactive_file"
    // line.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return parseNumber(line.substr(key.size()));
    return std::nullopt;
}

// Stops at zero, since an unsigned difference below zero would wrap to an enormous amount of free
// memory.
std::uint64_t saturatingSub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The tightest limit found so far. Empty means that nothing bounds the process, which differs from
// a bound of zero bytes.
struct Bound {
    std::optional<std::uint64_t> bytes;
    void take(std::uint64_t v) { bytes = bytes ? std::min(*bytes, v) : v; }
};

Bound addressSpace(const MemorySources& s) {
    Bound b;
    const std::optional<std::uint64_t> limit = s.addressSpaceLimit ? s.addressSpaceLimit() : std::nullopt;
    if (!limit) return b;
    std::optional<std::uint64_t> mapped;
    // VmSize is given in units of 1024 bytes while the limit is in bytes. With a limit of
    // 4,000,000,000 and "VmSize: 1000000 kB", 1,024,000,000 bytes are mapped and 2,976,000,000
    // remain.
    if (auto status = s.readFile("/proc/self/status")) mapped = fieldOf(*status, "VmSize:");
    // Without knowing what is mapped, the whole limit is the best guess.
    b.take(saturatingSub(*limit, mapped ? *mapped * kKiB : 0));
    return b;
}

// The group's path and its ancestors, innermost first: "/a/b" -> "/a/b", "/a", "".
std::vector<std::string> selfAndAncestors(std::string path) {
    std::vector<std::string> out;
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (;;) {
        // Pushed before the test for empty, so the list always ends with "", the root of the tree.
        // A path of "/" is stripped to "" first and gives that one entry.
        out.push_back(path);
        if (path.empty()) break;
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return out;
}

// What the memory group whose files are in `dir` leaves: its limit (`limitFile`) less what it
// uses (`usageFile`), the reclaimable file cache (`cacheField` of memory.stat) counted free.
// Nothing when it has no limit ("max" in version 2, a number near 2^63 in version 1, or no such
// file at this level) or its use cannot be read.
std::optional<std::uint64_t> groupRoom(const MemorySources& s, const std::string& dir, const char* limitFile,
                                       const char* usageFile, const char* cacheField) {
    const std::optional<std::string> max = s.readFile(dir + limitFile);
    const std::optional<std::uint64_t> limit = max ? parseNumber(*max) : std::nullopt;
    // Covers both spellings of no limit: text that does not parse, and a number at or above the
    // threshold.
    if (!limit || *limit >= kNoLimitAbove) return std::nullopt;
    const std::optional<std::string> usage = s.readFile(dir + usageFile);
    const std::optional<std::uint64_t> used = usage ? parseNumber(*usage) : std::nullopt;
    if (!used) return std::nullopt;
    const std::optional<std::string> stat = s.readFile(dir + "memory.stat");
    // A missing memory.stat or field counts as no cache, which can only make the estimate smaller.
    const std::uint64_t cache = stat ? fieldOf(*stat, cacheField).value_or(0) : 0;
    // The inner subtraction comes first and stops at zero. With a limit of 1000, a use of 700 and
    // a cache of 200, 500 bytes are really held and 500 are left; a cache larger than the use
    // leaves the whole limit.
    return saturatingSub(*limit, saturatingSub(*used, cache));
}

// Walks every line of the process's group list and takes the smallest room over all groups and
// their ancestors, because a parent's limit also binds its children.
Bound memoryGroup(const MemorySources& s) {
    Bound b;
    const std::optional<std::string> groups = s.readFile("/proc/self/cgroup");
    if (!groups) return b;
    std::istringstream in(*groups);
    std::string line;
    while (std::getline(in, line)) {
        // hierarchy:controllers:path
        const std::size_t first = line.find(':');
        // Only the first two colons separate fields, so a colon inside the path stays part of it.
        // In "4:cpu,memory:/a" the controllers are "cpu,memory" and the path is "/a"; a line with
        // fewer than two colons is skipped.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        bool v1Memory = false;
        std::istringstream list(controllers);
        // Compares whole names between commas, so a controller whose name merely contains "memory"
        // does not count.
        for (std::string c; std::getline(list, c, ',');) v1Memory = v1Memory || c == "memory";
        if (controllers.empty()) {
            // Version 2: the unified tree, mounted alone or beside version 1 trees.
            for (const char* base : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                for (const std::string& group : selfAndAncestors(path))
                    if (const auto room = groupRoom(s, base + group + "/", "memory.max", "memory.current", "inactive_file "))
                        b.take(*room);
        } else if (v1Memory) {
            for (const std::string& group : selfAndAncestors(path))
                if (const auto room = groupRoom(s, "/sys/fs/cgroup/memory" + group + "/", "memory.limit_in_bytes",
                                                "memory.usage_in_bytes", "total_inactive_file "))
                    b.take(*room);
        }
    }
    return b;
}

Bound systemMemory(const MemorySources& s) {
    Bound b;
    const std::optional<std::string> info = s.readFile("/proc/meminfo");
    if (!info) return b;
    const std::optional<std::uint64_t> available = fieldOf(*info, "MemAvailable:");
    if (!available) return b;
    // Both fields are in units of 1024 bytes and are added before the conversion. A missing
    // SwapFree counts as no swap, whereas a missing MemAvailable has already left the bound empty.
    b.take((*available + fieldOf(*info, "SwapFree:").value_or(0)) * kKiB);
    return b;
}

}  // namespace

namespace {
std::mutex& replacedMutex() {
    static std::mutex m;
    return m;
}
// Empty while the process's own sources are in use. Read and written only with replacedMutex held.
std::optional<MemorySources>& replaced() {
    static std::optional<MemorySources> sources;
    return sources;
}
}  // namespace

void MemorySources::replaceSystemForTests(std::optional<MemorySources> sources) {
    std::lock_guard lock(replacedMutex());
    replaced() = std::move(sources);
}

MemorySources MemorySources::system() {
    {
        std::lock_guard lock(replacedMutex());
        // Returns a copy made under the lock, so a later replacement does not change the sources a
        // caller already has.
        if (replaced()) return *replaced();
    }
    MemorySources s;
    s.readFile = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        // An empty file is a successful read and gives empty text; only a failed open or a read
        // error gives nullopt.
        if (in.bad()) return std::nullopt;
        return text.str();
    };
    s.addressSpaceLimit = []() -> std::optional<std::uint64_t> {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
        return std::uint64_t(limit.rlim_cur);
    };
    return s;
}

// Without a readFile function nothing is bounded, not even by the address-space limit.
MemoryAvailable availableMemory(const MemorySources& sources) {
    MemoryAvailable out;
    if (!sources.readFile) return out;
    const std::pair<Bound, const char*> bounds[] = {
        {addressSpace(sources), "address space"}, {memoryGroup(sources), "memory group"}, {systemMemory(sources), "system"}};
    for (const auto& [bound, name] : bounds) {
        // An equal bound does not replace an earlier one, so on a tie the name listed first is
        // reported.
        if (!bound.bytes || (out.bytes && *out.bytes <= *bound.bytes)) continue;
        out.bytes = bound.bytes;
        out.boundBy = name;
    }
    return out;
}

std::uint64_t pictureBytesNeeded(std::uint64_t pixels, std::uint64_t bytesPerPixel) {
    // Checks by division that the product and the allocator's room fit in 64 bits, and skips the
    // division when bytesPerPixel is zero. For 24,000,000 pixels of 16 bytes the result is
    // 384,000,000 + 300,000,000 = 684,000,000.
    if (bytesPerPixel != 0 && pixels > (std::numeric_limits<std::uint64_t>::max() - kAllocatorRoomBytes) / bytesPerPixel)
        return std::numeric_limits<std::uint64_t>::max();
    return pixels * bytesPerPixel + kAllocatorRoomBytes;
}

std::string formatBytes(std::uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    if (b >= 100e9) std::snprintf(text, sizeof text, "%.0f GB", b / 1e9);
    else if (b >= 1e9) std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
    else if (b >= 10e6) std::snprintf(text, sizeof text, "%.0f MB", b / 1e6);
    else if (b >= 1e6) std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
    else std::snprintf(text, sizeof text, "%.0f kB", b / 1e3);
    return text;
}

std::string memoryShortfall(std::uint64_t neededBytes, const std::string& doing, const std::string& subject,
                            const MemorySources& sources) {
    const MemoryAvailable available = availableMemory(sources);
    // An unknown amount refuses nothing, and a need exactly equal to what is available is
    // accepted.
    if (!available.bytes || neededBytes <= *available.bytes) return {};
    std::string need = formatBytes(neededBytes), have = formatBytes(*available.bytes);
    // For example, 1,340,000,000 needed and 1,260,000,000 available both print as "1.3 GB", and
    // become "1.34 GB" and "1.26 GB".
    if (need == have) {
        // "about 1.3 GB and 1.3 GB is available" reads as enough: one more decimal tells them apart.
        char a[32], b[32];
        std::snprintf(a, sizeof a, "%.2f GB", static_cast<double>(neededBytes) / 1e9);
        std::snprintf(b, sizeof b, "%.2f GB", static_cast<double>(*available.bytes) / 1e9);
        need = a;
        have = b;
    }
    return "There is not enough memory to " + doing + ": " + subject + " about " + need + " and " + have +
           " is available";
}

std::string memoryRanOut(std::uint64_t neededBytes, const std::string& doing, const std::string& subject,
                         const MemorySources& sources) {
    if (std::string shortfall = memoryShortfall(neededBytes, doing, subject, sources); !shortfall.empty())
        return shortfall;
    // Measured afresh, after the reading inside memoryShortfall, so the figure printed here can
    // differ from the one that was compared.
    const MemoryAvailable available = availableMemory(sources);
    if (!available.bytes) return "There is not enough memory to " + doing;
    return "There is not enough memory to " + doing + ": " + subject + " more than the " +
           formatBytes(*available.bytes) + " that is available";
}

}  // namespace qv
