// The program when the system will not start a thread, and when a picture needs more memory
// than the process may take. A preload library makes pthread_create fail from a chosen call on
// (counted from main()): whatever call that is, the program ends by itself, with its picture
// written or with one "not enough memory" and none, never by a signal or a hang. A valid picture
// whose pixels need more than an address-space limit leaves is refused before it is decoded,
// with what it needs and what there is.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HostileImages.h"
#include "PrivateFolder.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace thread_start_failure {

const fs::path& workFolder() {
    static const fs::path f = [] {
        const fs::path p = testoutput::privateFolder() / "thread-start-failure";
        fs::create_directories(p);
        return p;
    }();
    return f;
}

// A whole, valid black 8-bit RGB PNG of w x h, its rows deflated one by one.
void writeBlackPng(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    hostile::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ihdr;
    hostile::be32(ihdr, w);
    hostile::be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    hostile::pngChunk(png, "IHDR", ihdr);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    std::vector<unsigned char> row(1 + std::size_t(w) * 3, 0), buffer(1 << 16);
    hostile::Bytes idat;
    for (std::uint32_t y = 0; y < h; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        int r = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            r = deflate(&z, flush);
            idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    }
    deflateEnd(&z);
    hostile::pngChunk(png, "IDAT", idat);
    hostile::pngChunk(png, "IEND", {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// Three small exposures 2 EV apart, with their exposure values.
std::vector<std::string> smallBracket() { return program_run::bracket(workFolder(), 96, 64); }

// The program with `args` and `environment`, under an address-space limit when one is given;
// stopped after a minute (which fails the case).
program_run::Outcome runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                rlim_t limit = 0) {
    return program_run::run(args, workFolder() / "stderr.txt", environment, limit);
}

std::string preload() { return std::string("LD_PRELOAD=") + ORVANE_FAIL_THREAD_START_PATH; }

// How many threads the program starts, from main() on, for `args`.
int threadsStarted(const std::vector<std::string>& args) {
    const fs::path counted = workFolder() / "count.txt";
    fs::remove(counted);
    const program_run::Outcome r = runProgram(args, {preload(), "ORVANE_COUNT_THREADS_TO=" + counted.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(counted);
    int n = -1;
    in >> n;
    return n;
}

std::size_t occurrences(std::string text, const std::string& part) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(ThreadStartFailure, AfterStartUpAMergeStartsNoThreadButTheExportsOwn) {
    // The pools start their threads before any picture is read: loading, merging and tone
    // mapping then start none, so none can fail half-way. Only the atomic write of the picture
    // starts one of its own (and goes on without it when it cannot).
    const std::vector<std::string> frames = smallBracket();
    const int startUp = threadsStarted({"--help"});
    // A new file: replacing one lets the old version go on a thread of its own.
    const fs::path out = workFolder() / "counted.tif";
    fs::remove(out);
    const int merge = threadsStarted({"-o", out.string(), frames[0], frames[1], frames[2]});
    EXPECT_GT(startUp, 0);
    EXPECT_LE(merge - startUp, 1) << "start-up " << startUp << ", merge " << merge;
}

TEST(ThreadStartFailure, AThreadThatCannotStartEndsTheRunWithItsMessageNeverASignal) {
    const std::vector<std::string> frames = smallBracket();
    const fs::path out = workFolder() / "out.tif";
    const std::vector<std::string> args{"-o", out.string(), frames[0], frames[1], frames[2]};
    const int total = threadsStarted(args);
    ASSERT_GT(total, 2);
    // The first thread (the first parallel worker), the next few workers, one half-way through the
    // start of the image library's pool, the export's own, and none.
    for (const int from : {1, 2, 3, 4, 5, total / 2 + 1, total - 1, total, total + 1}) {
        fs::remove(out);
        const program_run::Outcome r = runProgram(args, {preload(), "ORVANE_FAIL_THREADS_FROM=" + std::to_string(from)});
        const std::string at = "threads failing from call " + std::to_string(from) + " of " + std::to_string(total);
        EXPECT_EQ(r.signal, 0) << at << ": " << r.err;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << at << ": " << r.err;
        if (r.status == 0) {
            EXPECT_TRUE(fs::exists(out)) << at;
            EXPECT_EQ(occurrences(r.err, "not enough memory"), 0u) << at << ": " << r.err;
        } else {
            EXPECT_FALSE(fs::exists(out)) << at;
            EXPECT_EQ(occurrences(r.err, "not enough memory"), 1u) << at << ": " << r.err;
            EXPECT_EQ(r.err.find("terminate"), std::string::npos) << at << ": " << r.err;
        }
        // The export's thread is one the write does without.
        if (from >= total) {
            EXPECT_EQ(r.status, 0) << at << ": " << r.err;
        }
    }
}

TEST(ThreadStartFailure, APictureThatNeedsMoreThanThereIsIsRefusedBeforeItIsDecoded) {
    // 100 megapixels of black in a PNG of a few hundred kilobytes. One picture is held as floats
    // (12 bytes a pixel), then as the merged frame (12) with its alpha (4) and the merged image
    // (16), and its JPEG (1): 33 bytes a pixel. Three 8-bit frames merge from their stored rows (3
    // each) into the merged image (16), but the tone mapping that follows takes more: the merged
    // image, three JPEGs and its working planes (11), 30 bytes a pixel. With the allocator's room
    // of 0.3 GB: 3.6 GB and 3.3 GB. A 1.5 GB address space has far less left.
    const fs::path big = workFolder() / "black-100mp.png";
    writeBlackPng(big, 10000, 10000);
    // 192 megapixels, which an estimate of 6.1 GB once let begin under 7.6 GB, to fail in its
    // tone mapping a quarter of a minute later: 33 bytes a pixel and the room, 6.6 GB.
    const fs::path huge = workFolder() / "black-192mp.png";
    writeBlackPng(huge, 16000, 12000);
    const rlim_t limit = rlim_t(1536) << 20;
    const struct {
        std::vector<std::string> inputs;
        const char* says;
    } cases[] = {
        {{big.string()}, "There is not enough memory to open this picture: it needs about 3.6 GB and "},
        {{big.string(), big.string(), big.string()},
         "There is not enough memory to merge these pictures: they need about 3.3 GB and "},
        {{huge.string()}, "There is not enough memory to open this picture: it needs about 6.6 GB and "},
    };
    for (const auto& c : cases) {
        const fs::path out = workFolder() / "never.jpg";
        std::vector<std::string> args{"-o", out.string()};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const program_run::Outcome r = runProgram(args, {}, limit);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(occurrences(r.err, "not enough memory"), 1u) << r.err;
        const std::size_t at = r.err.find(c.says);
        ASSERT_NE(at, std::string::npos) << r.err;
        // What is left of 1.5 GB after the program's own mapping: something, less than 1.5 GB.
        const std::string rest = r.err.substr(at + std::strlen(c.says));
        EXPECT_NE(rest.find(" is available"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        // Refused from the header: the pixels were never held.
        EXPECT_LT(r.peakKiB, 400 * 1024) << r.err;
    }
}

}  // namespace thread_start_failure
