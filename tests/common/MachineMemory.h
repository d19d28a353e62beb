#pragma once
// A machine with a given amount of memory (which a test may change while it lives) and no other
// limit, in place of the one the tests run on, for the engine's estimates and its sentences.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/MemoryLimits.h"

namespace testmemory {

struct MachineWithMemory {
    explicit MachineWithMemory(std::uint64_t bytes) : available(std::make_shared<std::atomic<std::uint64_t>>(bytes)) {
        qv::MemorySources s;
        s.readFile = [available = available](const std::string& path) -> std::optional<std::string> {
            if (path != "/proc/meminfo") return std::nullopt;
            return "MemAvailable: " + std::to_string(available->load() / 1024) + " kB\nSwapFree: 0 kB\n";
        };
        s.addressSpaceLimit = [] { return std::optional<std::uint64_t>(); };
        qv::MemorySources::replaceSystemForTests(s);
    }
    ~MachineWithMemory() { qv::MemorySources::replaceSystemForTests(std::nullopt); }
    MachineWithMemory(const MachineWithMemory&) = delete;
    MachineWithMemory& operator=(const MachineWithMemory&) = delete;

    std::shared_ptr<std::atomic<std::uint64_t>> available;
};

}  // namespace testmemory
