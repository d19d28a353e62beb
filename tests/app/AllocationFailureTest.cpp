// The program when memory runs out part-way. A preload library makes every large allocation fail
// from a chosen one on (counted from main()), so the failure reaches the program wherever that
// allocation is: in a frame's decode, the merge, the tone mapping or the export. Whichever it is,
// the program ends by itself, with its picture written or with one message that says there is not
// enough memory, never the bare words of the library that ran short ("std::bad_alloc"), a signal or
// a picture it did not finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "PrivateFolder.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace allocation_failure {

const fs::path& workFolder() {
    static const fs::path f = [] {
        const fs::path p = testoutput::privateFolder() / "allocation-failure";
        fs::create_directories(p);
        return p;
    }();
    return f;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The lines that say the run failed (the program's own, not the engine's log).
std::vector<std::string> errorLines(std::string text) {
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, 6, "error:") == 0) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    const std::string t = lower(text);
    std::size_t n = 0;
    for (std::size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + part.size())) ++n;
    return n;
}

// Allocations of a quarter megabyte and more count: the frames, rows and images of a 400 x 300
// bracket, not the libraries' small bookkeeping.
const std::string kLarge = "ORVANE_LARGE_ALLOCATION=262144";

std::string preload() { return std::string("LD_PRELOAD=") + ORVANE_FAIL_ALLOCATION_PATH; }

program_run::Outcome runProgram(const std::vector<std::string>& args, std::vector<std::string> environment) {
    environment.push_back(preload());
    environment.push_back(kLarge);
    return program_run::run(args, workFolder() / "stderr.txt", environment);
}

// How many large allocations the program makes for `args` when none fails.
long largeAllocations(const std::vector<std::string>& args) {
    const fs::path counted = workFolder() / "count.txt";
    fs::remove(counted);
    const program_run::Outcome r = runProgram(args, {"ORVANE_COUNT_ALLOCATIONS_TO=" + counted.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(counted);
    long n = -1;
    in >> n;
    return n;
}

TEST(AllocationFailure, MemoryThatRunsOutAnywhereEndsTheRunSayingSoNeverWithTheLibrarysWords) {
    const std::vector<std::string> frames = program_run::bracket(workFolder(), 400, 300);
    const fs::path out = workFolder() / "out.tif";
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        // Every frame held as its stored rows and fused into the merged image.
        {"merge", {"-o", out.string(), frames[0], frames[1], frames[2]}},
        // Every frame decoded to floats for the alignment.
        {"aligned merge", {"--align", "-o", out.string(), frames[0], frames[1], frames[2]}},
        // One picture: decoded, tone-mapped and exported.
        {"one picture", {"-o", out.string(), frames[1]}},
    };
    for (const auto& c : cases) {
        fs::remove(out);
        const long total = largeAllocations(c.args);
        ASSERT_GT(total, 6) << c.name;
        const std::set<long> points{1, 2, total / 4, total / 2, 3 * total / 4, total, 2 * total + 10};
        for (const long from : points) {
            fs::remove(out);
            const program_run::Outcome r = runProgram(c.args, {"ORVANE_FAIL_ALLOCATIONS_FROM=" + std::to_string(from)});
            const std::string at = std::string(c.name) + ", large allocations failing from " + std::to_string(from) +
                                   " of " + std::to_string(total);
            EXPECT_EQ(r.signal, 0) << at << ": " << r.err;
            ASSERT_TRUE(r.status == 0 || r.status == 1) << at << ": " << r.err;
            const std::vector<std::string> said = errorLines(r.err);
            if (r.status == 0) {
                EXPECT_TRUE(fs::exists(out)) << at;
                EXPECT_TRUE(said.empty()) << at << ": " << r.err;
            } else {
                EXPECT_FALSE(fs::exists(out)) << at;
                ASSERT_EQ(said.size(), 1u) << at << ": " << r.err;
                EXPECT_EQ(occurrences(said[0], "not enough memory"), 1u) << at << ": " << said[0];
                for (const char* bare : {"bad_alloc", "could not be", "cannot be decoded", "produced no image",
                                         "insufficient memory", "out of memory"})
                    EXPECT_EQ(occurrences(said[0], bare), 0u) << at << ": " << said[0];
                EXPECT_EQ(occurrences(r.err, "terminate"), 0u) << at << ": " << r.err;
            }
            // Nothing failed: the picture is written.
            if (from > total) {
                EXPECT_EQ(r.status, 0) << at << ": " << r.err;
            }
        }
    }
}

}  // namespace allocation_failure
