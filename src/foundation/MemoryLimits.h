#pragma once
// How much more memory the process may take now, so that a large operation can be refused at
// once, saying how much it needs, instead of failing half-way through. Three limits bound it
// and the smallest wins:
//  - the address-space limit (RLIMIT_AS, `ulimit -v`) less what the process has mapped
//    (VmSize of /proc/self/status);
//  - the limit of its memory group and of every group above it (cgroup v2 memory.max less
//    memory.current, v1 memory.limit_in_bytes less memory.usage_in_bytes; the group's
//    reclaimable file cache, inactive_file of memory.stat, counts as free);
//  - the memory the system has available (MemAvailable of /proc/meminfo) plus free swap.
// A limit whose files cannot be read bounds nothing. The sources are injectable: tests give
// any combination of limits without changing the machine's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv {

struct MemorySources {
    // The text of a file (/proc/self/status, /proc/meminfo, /proc/self/cgroup, files under
    // /sys/fs/cgroup); nullopt when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> readFile;
    // The soft address-space limit in bytes; nullopt when there is none.
    std::function<std::optional<std::uint64_t>()> addressSpaceLimit;

    // The running process's own, or what a test put in their place.
    static MemorySources system();
    // Tests: the sources system() gives from now on; nullopt gives back the process's own.
    static void replaceSystemForTests(std::optional<MemorySources> sources);
};

struct MemoryAvailable {
    // Bytes the process may still take; nullopt when no limit could be read.
    std::optional<std::uint64_t> bytes;
    // Which limit gave `bytes`: "address space", "memory group" or "system".
    std::string boundBy;
};

MemoryAvailable availableMemory(const MemorySources& sources = MemorySources::system());

// Address space the allocator maps beyond the bytes a large operation asks for (its heaps for the
// worker threads that allocate in it), whatever the picture's size: an estimate that is to hold
// under an address-space limit adds it. Measured 0.06 GB for a merge of 1 MP frames and up to
// 0.3 GB for merges and exports of 24 MP and more.
inline constexpr std::uint64_t kAllocatorRoomBytes = 300'000'000;

// What an operation holding `bytesPerPixel` for each of `pixels` needs: that, with the allocator's
// room on top; the largest number when it would not fit in one.
std::uint64_t pictureBytesNeeded(std::uint64_t pixels, std::uint64_t bytesPerPixel);

// A size for people: "640 MB", "11.2 GB" (decimal units, one decimal from 10 GB down to 1 GB
// and for megabytes below 10).
std::string formatBytes(std::uint64_t bytes);

// Empty when `neededBytes` fits in what is available; otherwise the sentence that refuses:
// "There is not enough memory to <doing>: <subject> about 11.2 GB and 3.1 GB is available",
// where `subject` is e.g. "they need" or "it needs". Two sizes that would read the same are
// given in hundredths of a gigabyte.
std::string memoryShortfall(std::uint64_t neededBytes, const std::string& doing, const std::string& subject,
                            const MemorySources& sources = MemorySources::system());

// The sentence for an operation that ran out of memory part-way: memoryShortfall's when
// `neededBytes` does not fit in what is available now; otherwise "There is not enough memory to
// <doing>: <subject> more than the 3.1 GB that is available" (the estimate fell short, or something
// else took the memory meanwhile); "There is not enough memory to <doing>" when no limit can be read.
std::string memoryRanOut(std::uint64_t neededBytes, const std::string& doing, const std::string& subject,
                         const MemorySources& sources = MemorySources::system());

}  // namespace qv
