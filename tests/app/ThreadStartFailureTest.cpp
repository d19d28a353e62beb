// The program when the system will not start a thread, and when a picture needs more memory
// than the process may take. A preload library makes pthread_create fail from a chosen call on
// (counted from main()): whatever call that is, the program ends by itself, with its picture
// written or with one "not enough memory" and none, never by a signal or a hang. A valid picture
// whose pixels need more than an address-space limit leaves is refused before it is decoded,
// with what it needs and what there is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "PrivateFolder.h"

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

// Three small exposures 2 EV apart, with their exposure values.
std::vector<std::string> smallBracket() {
    std::vector<std::string> paths;
    const int w = 96, h = 64;
    for (int ev : {-2, 0, 2}) {
        std::vector<unsigned char> px;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double radiance = (0.05 + 0.9 * x / w) * (1.0 + 0.1 * c) * (y < h / 2 ? 2.0 : 0.5);
                    const double v = std::pow(std::min(1.0, radiance * std::pow(2.0, ev) / 2.0), 1.0 / 2.2);
                    px.push_back(static_cast<unsigned char>(std::lround(v * 255.0)));
                }
        paths.push_back((workFolder() / ("frame" + std::to_string(ev + 2) + ".jpg")).string());
        OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("Exif:ExposureBiasValue", float(ev));
        auto out = OIIO::ImageOutput::create(paths.back());
        EXPECT_TRUE(out && out->open(paths.back(), spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
                    out->close());
    }
    return paths;
}

void putChunk(std::ofstream& out, const char type[4], const std::vector<unsigned char>& data) {
    const auto be32 = [&](std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        out.write(reinterpret_cast<const char*>(b), 4);
    };
    be32(static_cast<std::uint32_t>(data.size()));
    out.write(type, 4);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // zlib answers its initial value for no buffer, whatever the CRC so far.
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    be32(static_cast<std::uint32_t>(crc));
}

// A whole, valid black 8-bit RGB PNG of w x h, its rows deflated one by one.
void writeBlackPng(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    std::ofstream out(path, std::ios::binary);
    out.write("\x89PNG\r\n\x1a\n", 8);
    std::vector<unsigned char> ihdr{static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                    static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w),
                                    static_cast<unsigned char>(h >> 24), static_cast<unsigned char>(h >> 16),
                                    static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h),
                                    8, 2, 0, 0, 0};
    putChunk(out, "IHDR", ihdr);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    std::vector<unsigned char> row(1 + std::size_t(w) * 3, 0), idat, buffer(1 << 16);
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
    putChunk(out, "IDAT", idat);
    putChunk(out, "IEND", {});
}

struct ProgramRun {
    int status = -1;  // exit status; -1 when a signal ended it or it had to be stopped
    int signal = 0;
    std::string err;
    long peakKiB = 0;  // the child's largest resident set
};

// The program with `args`, the preload library and `environment`, under an address-space limit
// when one is given; stopped after a minute (which fails the case).
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment, rlim_t limit = 0) {
    const fs::path errFile = workFolder() / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (limit) {
            const rlimit l{limit, limit};
            ::setrlimit(RLIMIT_AS, &l);
        }
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(err, 2);
        for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(ORVANE_APP_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ORVANE_APP_PATH, argv.data());
        ::_exit(127);
    }
    ProgramRun r;
    int status = 0;
    struct rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end: " << ::testing::PrintToString(args);
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.peakKiB = usage.ru_maxrss;
    std::ifstream in(errFile);
    std::stringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
}

std::string preload() { return std::string("LD_PRELOAD=") + ORVANE_FAIL_THREAD_START_PATH; }

// How many threads the program starts, from main() on, for `args`.
int threadsStarted(const std::vector<std::string>& args) {
    const fs::path counted = workFolder() / "count.txt";
    fs::remove(counted);
    const ProgramRun r = runProgram(args, {preload(), "ORVANE_COUNT_THREADS_TO=" + counted.string()});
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
    // The first thread (the first parallel worker, started by main), one its workers start, a few
    // more (the workers start one another, so on a machine of several cores more than one of them
    // fails at once), one half-way through the start of the image library's pool, the export's
    // own, and none.
    for (const int from : {1, 2, 3, 4, 5, total / 2 + 1, total - 1, total, total + 1}) {
        fs::remove(out);
        const ProgramRun r = runProgram(args, {preload(), "ORVANE_FAIL_THREADS_FROM=" + std::to_string(from)});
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
        if (from >= total) EXPECT_EQ(r.status, 0) << at << ": " << r.err;
    }
}

TEST(ThreadStartFailure, APictureThatNeedsMoreThanThereIsIsRefusedBeforeItIsDecoded) {
    // 100 megapixels of black in a PNG of a few hundred kilobytes. A merge holds 12 bytes a
    // pixel for each frame as floats and 20 for the merged image and its alpha: one picture needs
    // 32 bytes a pixel, 3.2 GB. Three 8-bit frames merge from their stored rows, but the exposure
    // steps of frames without exposure data are measured on the frames as floats first: 36 bytes
    // a pixel, 3.6 GB. A 1.5 GB address space has far less left.
    const fs::path big = workFolder() / "black-100mp.png";
    writeBlackPng(big, 10000, 10000);
    const rlim_t limit = rlim_t(1536) << 20;
    const struct {
        std::vector<std::string> inputs;
        const char* says;
    } cases[] = {
        {{big.string()}, "There is not enough memory to open this picture: it needs about 3.2 GB and "},
        {{big.string(), big.string(), big.string()},
         "There is not enough memory to merge these pictures: they need about 3.6 GB and "},
    };
    for (const auto& c : cases) {
        const fs::path out = workFolder() / "never.jpg";
        std::vector<std::string> args{"-o", out.string()};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const ProgramRun r = runProgram(args, {}, limit);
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
