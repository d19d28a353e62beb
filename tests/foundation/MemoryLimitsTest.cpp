// What the process may still take, from every combination of the limits that bound it, given
// through injected files and an injected address-space limit: the smallest limit wins, a limit
// that cannot be read bounds nothing, and the refusal says both sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/MemoryLimits.h"

namespace memory_limits_test {

// Messages count in powers of ten, so 11'234 * kMB reads as 11.2 GB, while the address limits
// below use powers of two. Mixing the two units shifts the expected figures.
constexpr std::uint64_t kMB = 1000 * 1000;
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// A pretend machine: file contents keyed by absolute path, plus an address-space limit. A path
// missing from the map counts as unreadable and an empty addressLimit as no limit, so a default
// Machine is one about which nothing can be learned.
struct Machine {
    std::map<std::string, std::string> files;
    std::optional<std::uint64_t> addressLimit;

    qv::MemorySources sources() const {
        qv::MemorySources s;
        // The map is captured by copy, so the sources stay valid after a temporary such as
        // Machine{} is gone. It also means that a later edit of files does not reach sources
        // already made, which is why the tests call sources() again after each change.
        s.readFile = [files = files](const std::string& path) -> std::optional<std::string> {
            const auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
        s.addressSpaceLimit = [limit = addressLimit] { return limit; };
        return s;
    }
};

// /proc/self/status with `vmSizeKiB` mapped.
std::string statusWith(std::uint64_t vmSizeKiB) {
    // VmPeak and VmRSS carry other figures than VmSize, so a reader that picks the wrong line
    // gives a wrong sum. The tabs and padding have to be skipped before the number.
    return "Name:\torvane\nVmPeak:\t  999999 kB\nVmSize:\t  " + std::to_string(vmSizeKiB) + " kB\nVmRSS:\t  1000 kB\n";
}

// MemFree stays at 100000 kB whatever is asked for, so an answer built on it instead of
// MemAvailable would miss the expected values.
std::string meminfoWith(std::uint64_t availableKiB, std::uint64_t swapFreeKiB) {
    return "MemTotal:       24000000 kB\nMemFree:          100000 kB\nMemAvailable:   " + std::to_string(availableKiB) +
           " kB\nSwapTotal:      " + std::to_string(swapFreeKiB) + " kB\nSwapFree:       " + std::to_string(swapFreeKiB) +
           " kB\n";
}

// Each case describes one machine, the bytes expected to be left and the limit that decides them.
// Where a smaller limit should win, the system's memory is mostly set far higher, so that ignoring
// the smaller limit shows as a different size as well as a different name.
TEST(MemoryLimits, TheSmallestReadableLimitBoundsWhatIsAvailable) {
    // The kB in the /proc files are units of 1024 bytes, so figures from there are multiplied by
    // this. The group files hold plain bytes and are compared unscaled.
    const std::uint64_t KiB = 1024;
    struct Case {
        const char* name;
        Machine machine;
        // Empty means that no limit could be read, which is different from 0, where a limit is
        // known and nothing is left under it.
        std::optional<std::uint64_t> expected;
        const char* boundBy;
    };
    // Version 2 group "/user/app" under a parent with its own limit; version 1 group "/job".
    const std::string v2 = "0::/user/app\n";
    // Each line is hierarchy number, controllers and path. Only the line listing memory names the
    // group that matters here; the cpu line before it and the "0::/" line after it must not be
    // taken for it.
    const std::string v1 = "12:cpu,cpuacct:/job\n4:memory:/job\n0::/\n";
    // Worked sums: the first version 2 group has 4294967296 - (1073741824 - 268435456) =
    // 3489660928 bytes left, and the parent case 2000000000 - 1500000000 = 500000000. The version
    // 1 group has 3221225472 - (2147483648 - 1073741824) = 2147483648, its cache being read from
    // total_inactive_file. Where use exceeds the limit, as with 5000 of 1000 bytes, the answer is
    // 0; a plain unsigned subtraction would wrap to a huge number. In the last case the group's
    // 1000000000 beats 5000000 KiB of address space and 4000000 KiB of system memory.
    const Case cases[] = {
        {"nothing readable", {}, std::nullopt, ""},
        {"system only: available memory plus free swap",
         {{{"/proc/meminfo", meminfoWith(8000000, 1000000)}}, std::nullopt},
         9000000 * KiB, "system"},
        {"address space less what is mapped",
         {{{"/proc/meminfo", meminfoWith(20000000, 0)}, {"/proc/self/status", statusWith(2000000)}}, 12000000 * KiB},
         10000000 * KiB, "address space"},
        {"an address space already used up leaves nothing",
         {{{"/proc/meminfo", meminfoWith(8000000, 0)}, {"/proc/self/status", statusWith(5000000)}}, 4000000 * KiB},
         0, "address space"},
        {"address space larger than the system's memory",
         {{{"/proc/meminfo", meminfoWith(3000000, 0)}, {"/proc/self/status", statusWith(1000000)}}, 12000000 * KiB},
         3000000 * KiB, "system"},
        {"address space without VmSize: the whole limit",
         {{{"/proc/meminfo", meminfoWith(8000000, 0)}}, 2 * kGiB},
         2 * kGiB, "address space"},
        {"version 2 group: its limit less its use, its inactive file cache counted free",
         {{{"/proc/self/cgroup", v2},
           {"/sys/fs/cgroup/user/app/memory.max", "4294967296\n"},
           {"/sys/fs/cgroup/user/app/memory.current", "1073741824\n"},
           {"/sys/fs/cgroup/user/app/memory.stat", "anon 900000000\nfile 300000000\ninactive_file 268435456\n"},
           {"/proc/meminfo", meminfoWith(20000000, 0)}},
          std::nullopt},
         4294967296 - (1073741824 - 268435456), "memory group"},
        {"version 2: a parent's tighter limit bounds the group",
         {{{"/proc/self/cgroup", v2},
           {"/sys/fs/cgroup/user/app/memory.max", "max\n"},
           {"/sys/fs/cgroup/user/app/memory.current", "500000000\n"},
           {"/sys/fs/cgroup/user/memory.max", "2000000000\n"},
           {"/sys/fs/cgroup/user/memory.current", "1500000000\n"},
           {"/proc/meminfo", meminfoWith(20000000, 0)}},
          std::nullopt},
         500000000, "memory group"},
        {"version 2: the tighter of the group's own and its parent's",
         {{{"/proc/self/cgroup", v2},
           {"/sys/fs/cgroup/user/app/memory.max", "4000000000\n"},
           {"/sys/fs/cgroup/user/app/memory.current", "1000000000\n"},
           {"/sys/fs/cgroup/user/memory.max", "2000000000\n"},
           {"/sys/fs/cgroup/user/memory.current", "1500000000\n"},
           {"/proc/meminfo", meminfoWith(20000000, 0)}},
          std::nullopt},
         500000000, "memory group"},
        {"version 2 group without a limit anywhere",
         {{{"/proc/self/cgroup", v2},
           {"/sys/fs/cgroup/user/app/memory.max", "max\n"},
           {"/sys/fs/cgroup/user/app/memory.current", "500000000\n"},
           {"/proc/meminfo", meminfoWith(6000000, 0)}},
          std::nullopt},
         6000000 * KiB, "system"},
        {"version 2 inside its own namespace: the path is not there, the mount's root is",
         {{{"/proc/self/cgroup", "0::/../../elsewhere\n"},
           {"/sys/fs/cgroup/memory.max", "3000000000\n"},
           {"/sys/fs/cgroup/memory.current", "1000000000\n"},
           {"/proc/meminfo", meminfoWith(20000000, 0)}},
          std::nullopt},
         2000000000, "memory group"},
        {"version 1 memory group",
         {{{"/proc/self/cgroup", v1},
           {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "3221225472\n"},
           {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "2147483648\n"},
           {"/sys/fs/cgroup/memory/job/memory.stat", "cache 100\ntotal_inactive_file 1073741824\n"},
           {"/proc/meminfo", meminfoWith(20000000, 0)}},
          std::nullopt},
         2147483648, "memory group"},
        {"version 1: the root's tighter limit bounds the group",
         {{{"/proc/self/cgroup", v1},
           {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"},
           {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "500000000\n"},
           {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "2000000000\n"},
           {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "1500000000\n"},
           {"/proc/meminfo", meminfoWith(20000000, 0)}},
          std::nullopt},
         500000000, "memory group"},
        {"version 1 writes no limit as a number near 2^63",
         {{{"/proc/self/cgroup", v1},
           {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"},
           {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "2147483648\n"},
           {"/proc/meminfo", meminfoWith(7000000, 0)}},
          std::nullopt},
         7000000 * KiB, "system"},
        {"a group using more than its limit leaves nothing",
         {{{"/proc/self/cgroup", v1},
           {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1000\n"},
           {"/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "5000\n"},
           {"/proc/meminfo", meminfoWith(7000000, 0)}},
          std::nullopt},
         0, "memory group"},
        {"all three: the group is the tightest",
         {{{"/proc/self/cgroup", v2},
           {"/sys/fs/cgroup/user/app/memory.max", "3000000000\n"},
           {"/sys/fs/cgroup/user/app/memory.current", "2000000000\n"},
           {"/proc/self/status", statusWith(1000000)},
           {"/proc/meminfo", meminfoWith(4000000, 0)}},
          6000000 * KiB},
         1000000000, "memory group"},
    };
    for (const Case& c : cases) {
        const qv::MemoryAvailable got = qv::availableMemory(c.machine.sources());
        EXPECT_EQ(got.bytes, c.expected) << c.name;
        // With nothing readable there is no winner to name, so boundBy is compared only when a
        // size is expected.
        if (c.expected) EXPECT_EQ(got.boundBy, c.boundBy) << c.name;
    }
}

// Decimals depend on both unit and size: 5'250'000 keeps one but 12'400'000 none, and
// 11'234'000'000 keeps one but 250'000'000'000 none. 5.25 lies exactly halfway and is expected to
// go down to 5.2. Zero is still written in kB, the smallest unit used here.
TEST(MemoryLimits, SizesReadAsPeopleWriteThem) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {11'234'000'000, "11.2 GB"}, {3'100'000'000, "3.1 GB"},   {999'000'000, "999 MB"}, {12'400'000, "12 MB"},
        {5'250'000, "5.2 MB"},        {640'000, "640 kB"},          {250'000'000'000, "250 GB"}, {0, "0 kB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(qv::formatBytes(bytes), text) << bytes;
}

TEST(MemoryLimits, AShortfallSaysWhatIsNeededAndWhatThereIs) {
    Machine m;
    // The division drops a fraction: 3'100'000'000 / 1024 gives 3027343 kB, which reads back as
    // 3'099'999'232 bytes and still rounds to 3.1 GB.
    m.files["/proc/meminfo"] = meminfoWith(3'100'000'000 / 1024, 0);
    EXPECT_EQ(qv::memoryShortfall(11'234 * kMB, "merge these pictures", "they need", m.sources()),
              "There is not enough memory to merge these pictures: they need about 11.2 GB and 3.1 GB is available");
    // Close sizes that would read alike are told apart.
    m.files["/proc/meminfo"] = meminfoWith(1'310'000'000 / 1024, 0);
    // With one decimal both sizes would be 1.3 GB and the sentence would contradict itself, so a
    // second decimal is expected: 1.34 against 1.31.
    EXPECT_EQ(qv::memoryShortfall(1'344'000'000, "merge these pictures", "they need", m.sources()),
              "There is not enough memory to merge these pictures: they need about 1.34 GB and 1.31 GB is available");
    m.files["/proc/meminfo"] = meminfoWith(3'100'000'000 / 1024, 0);
    // Enough, exactly enough, and nothing known: no refusal.
    EXPECT_EQ(qv::memoryShortfall(1000 * kMB, "merge these pictures", "they need", m.sources()), "");
    // Dividing and multiplying again repeats the rounding of the meminfo figure, so the need
    // equals the 3'099'999'232 bytes available. A plain 3'100'000'000 would be 768 bytes too many
    // and bring a refusal.
    EXPECT_EQ(qv::memoryShortfall(3'100'000'000 / 1024 * 1024, "merge", "they need", m.sources()), "");
    // An unknown amount must not block the work, however large the need, so the result is the
    // empty string that also stands for enough.
    EXPECT_EQ(qv::memoryShortfall(11'234 * kMB, "merge", "they need", Machine{}.sources()), "");
}

// After an allocation failed part-way the sentence never reads as if there were enough: the
// estimate's figure when it does not fit, otherwise what there is, said as too little.
TEST(MemoryLimits, RunningOutPartWaySaysWhatWasNeededOrThatItWasMoreThanThereIs) {
    Machine m;
    m.files["/proc/meminfo"] = meminfoWith(3'100'000'000 / 1024, 0);
    const struct {
        std::uint64_t needed;
        // The temporary Machine{} bound here in the last row lives as long as the array, because
        // the rows are brace-initialized aggregates. A constructor taking the reference would end
        // that and leave it dangling in the loop.
        const Machine& machine;
        const char* says;
    } cases[] = {
        {11'234 * kMB, m, "There is not enough memory to export this picture: it needs about 11.2 GB and 3.1 GB is available"},
        {1000 * kMB, m, "There is not enough memory to export this picture: it needs more than the 3.1 GB that is available"},
        {0, m, "There is not enough memory to export this picture: it needs more than the 3.1 GB that is available"},
        {11'234 * kMB, Machine{}, "There is not enough memory to export this picture"},
    };
    // Unlike memoryShortfall, memoryRanOut gives a sentence even when the estimate fits, since the
    // allocation has already failed. 11'234 MB exceeds 3.1 GB and is quoted; 1000 MB and 0 do not,
    // so only the available size is given; with nothing readable no figure appears at all.
    for (const auto& c : cases)
        EXPECT_EQ(qv::memoryRanOut(c.needed, "export this picture", "it needs", c.machine.sources()), c.says) << c.needed;
}

// A test can stand in for the machine wherever the engine asks the process's own limits.
TEST(MemoryLimits, ATestCanReplaceTheProcesssOwnSources) {
    // 2'000'000 / 1024 gives 1953 kB, or 1'999'872 bytes, which reads as 2.0 MB and is less than
    // the 3 MB asked for below.
    Machine m;
    m.files["/proc/meminfo"] = meminfoWith(2'000'000 / 1024, 0);
    // The replacement reaches calls that pass no sources, so it must be undone before other code
    // asks for the real limits.
    qv::MemorySources::replaceSystemForTests(m.sources());
    const std::string replaced = qv::memoryShortfall(3 * kMB, "merge these pictures", "they need");
    // The answer is kept first and checked only after the real sources are back, so a failed check
    // cannot leave the pretend machine in place.
    qv::MemorySources::replaceSystemForTests(std::nullopt);
    EXPECT_EQ(replaced, "There is not enough memory to merge these pictures: they need about 3.0 MB and 2.0 MB is available");
    // The process's own again: three megabytes fit in any machine's.
    EXPECT_EQ(qv::memoryShortfall(3 * kMB, "merge these pictures", "they need"), "");
}

// Reads the real machine, so it needs at least one readable limit there and can only check that
// the figure is present and above zero.
TEST(MemoryLimits, TheRunningProcessReadsItsOwnLimits) {
    // This machine's memory is something, and no more than the system has.
    const qv::MemoryAvailable got = qv::availableMemory();
    // ASSERT rather than EXPECT, because the next check dereferences the optional and must not run
    // when it is empty.
    ASSERT_TRUE(got.bytes.has_value());
    EXPECT_GT(*got.bytes, 0u);
}

}  // namespace memory_limits_test
