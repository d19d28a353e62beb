/*
 * Helpers around the merge: pixel statistics, a random generator with noise on top, and file and
 * path functions that mostly report failure by an empty string, a null pointer or false. Both
 * histogram functions go through one routine that differs only in whether its counts run on from
 * bin to bin. The random functions share one generator, and each takes its lock before touching
 * the state. The noise function reseeds that generator on entry, which replaces a seed set earlier
 * by a caller. Temporary files are made inside the process's private folder, so without that
 * folder there is no file.
 */
#include "hdr/core/HDRUtils.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "foundation/Paths.h"
#include "foundation/TemporaryDirectory.h"
#include "hdr/core/Frame.h"

std::vector<float> GetAverageLuminance_new(const std::vector<pfs::Frame*>& frames) {
    std::vector<float> out;
    for (const pfs::Frame* f : frames) {
        const ConstRGBPlanes p = PfsGetRGB(f);
        const std::size_t n = PfsPixelCount(f);
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            sum += static_cast<float>(0.2126 * p.r[i] + 0.7152 * p.g[i] + 0.0722 * p.b[i]);
        // A frame without pixels still gets an entry, 0, so the results stay aligned with the
        // frames.
        out.push_back(n ? sum / static_cast<float>(n) : 0.0f);
    }
    return out;
}

namespace {

// With 5 bins over [0, 1], k is 4, so 0.6 gives 2.4 and lands in bin 2. Only values at or above
// max reach the last bin.
std::vector<float> histogram(const float* values, std::size_t count, float min, float max, int bins,
                             bool cumulative) {
    if (bins <= 0) return {};
    std::vector<float> h(static_cast<std::size_t>(bins), 0.0f);
    // Written as a negation so that a NaN limit also ends here, before the division below.
    if (count == 0 || !(max > min)) return h;
    // Counted as integers because a float stops growing by ones at 2^24, which a large picture can
    // exceed.
    std::vector<std::size_t> counts(h.size(), 0);
    const float k = static_cast<float>(bins - 1) / (max - min);
    for (std::size_t i = 0; i < count; ++i) {
        const float f = (values[i] - min) * k;
        // Values outside [min, max] (or NaN) count in the nearest end bin.
        int b = f >= 0.0f ? (f < static_cast<float>(bins - 1) ? static_cast<int>(f) : bins - 1) : 0;
        ++counts[static_cast<std::size_t>(b)];
    }
    std::size_t running = 0;
    for (std::size_t b = 0; b < h.size(); ++b) {
        // When cumulative, the last bin ends at count / count = 1, since each value was counted
        // once.
        running = cumulative ? running + counts[b] : counts[b];
        h[b] = static_cast<float>(running) / static_cast<float>(count);
    }
    return h;
}

// Neither init nor next locks the mutex; the caller must hold it.
struct MT {
    static constexpr int N = 624, M = 397;
    uint32_t mt[N];
    // N + 1 marks a state that was never seeded; next() then seeds it with a default. N means
    // seeded, with no words left to hand out.
    int mti = N + 1;
    std::mutex mutex;
    void init(uint32_t s) {
        // The loop leaves mti at N, so the following next() builds a fresh batch first.
        mt[0] = s;
        for (mti = 1; mti < N; ++mti) mt[mti] = 1812433253u * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + static_cast<uint32_t>(mti);
    }
    uint32_t next() {
        static const uint32_t mag01[2] = {0u, 0x9908b0dfu};
        uint32_t y;
        if (mti >= N) {
            if (mti == N + 1) init(5489u);
            int kk;
            // All 624 words are renewed in one pass, split in two because kk + M would run past
            // the end from kk = 227 on. There the second loop reads kk - 227, words this pass has
            // already renewed, so the order matters.
            for (kk = 0; kk < N - M; ++kk) {
                y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
                mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 1u];
            }
            for (; kk < N - 1; ++kk) {
                y = (mt[kk] & 0x80000000u) | (mt[kk + 1] & 0x7fffffffu);
                mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 1u];
            }
            y = (mt[N - 1] & 0x80000000u) | (mt[0] & 0x7fffffffu);
            mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 1u];
            mti = 0;
        }
        y = mt[mti++];
        // Tempering changes only the returned word; the stored state stays as it is.
        y ^= (y >> 11);
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= (y >> 18);
        return y;
    }
};

MT& mtState() {
    static MT state;
    return state;
}

}  // namespace

std::vector<float> ComputeNormalizedHistogram(const float* values, std::size_t count, float min, float max, int bins) {
    return histogram(values, count, min, max, bins, false);
}

std::vector<float> ComputeNormalizedCumulativeHistogram(const float* values, std::size_t count, float min, float max,
                                                        int bins) {
    return histogram(values, count, min, max, bins, true);
}

void mt_init_genrand(uint32_t seed) {
    MT& s = mtState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.init(seed);
}

uint32_t genrand_int32() {
    MT& s = mtState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.next();
}

// Joins 27 high bits of one draw and 26 of the next into a 53-bit integer and divides by 2^53,
// giving a value in [0, 1). One lock covers both draws so that no other thread takes a word
// between them. Calling genrand_int32 here would lock the same non-recursive mutex twice.
double mt_genrand_res53() {
    MT& s = mtState();
    std::lock_guard<std::mutex> lock(s.mutex);
    const uint32_t a = s.next() >> 5, b = s.next() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

void addNoise(const std::vector<float>& input, std::vector<float>& output, float sigma, bool verbose) {
    if (verbose) std::cout << "Add noise [sigma = " << sigma << "] ...";
    if (&input != &output) output = input;
    mt_init_genrand(static_cast<uint32_t>(std::time(nullptr)) + static_cast<uint32_t>(getpid()));
    for (float& v : output) {
        double u1 = mt_genrand_res53();
        // Box-Muller: two uniform draws make one Gaussian sample. At the replacement value 1e-300
        // the root is about 37, so the sample stays finite.
        const double u2 = mt_genrand_res53();
        if (u1 <= 0.0) u1 = 1e-300;  // log(0) would make the sample infinite
        const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
        float r = static_cast<float>(v + sigma * z);
        // The result is kept on a 0 to 255 scale, the same peak that computePsnr assumes.
        r = r > 255.0f ? 255.0f : r;
        r = r < 0.0f ? 0.0f : r;
        v = r;
    }
    if (verbose) std::cout << "done." << std::endl;
}

int computePsnr(const std::vector<float>& a, const std::vector<float>& b, float* psnr, float* rmse,
                const std::string& label, bool verbose) {
    if (a.size() != b.size() || a.empty()) {
        std::cout << "Can't compute PSNR & RMSE: images have different sizes: " << std::endl
                  << "i_im1 : " << a.size() << std::endl
                  << "i_im2 : " << b.size() << std::endl;
        return 1;
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    const float r = std::sqrt(sum / static_cast<float>(a.size()));
    // An RMSE of 2.55 gives 20 log10(100) = 40 dB. Identical inputs have an RMSE of 0 and give
    // infinity.
    const float p = 20.0f * std::log10(255.0f / r);
    if (rmse) *rmse = r;
    if (psnr) *psnr = p;
    if (verbose) std::cout << label << std::endl << "PSNR = " << p << std::endl << "RMSE = " << r << std::endl;
    return 0;
}

std::string randomString(std::size_t length) {
    static const char chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string s;
    // 62 leaves out the array's terminating zero.
    for (std::size_t i = 0; i < length; ++i) s += chars[std::rand() % 62];
    return s;
}

std::string privateTempDirectory() {
    const qv::TemporaryDirectory* dir = qv::TemporaryDirectory::shared();
    return dir ? dir->path().string() : std::string();
}

FILE* tempFile(std::string& path) {
    path.clear();
    const std::string dir = privateTempDirectory();
    if (dir.empty()) return nullptr;
    std::string tmpl = dir + "/" + randomString(6) + "XXXXXX";
    // mkstemp replaces the six X in place and creates the file exclusively, so uniqueness rests on
    // it and not on the random prefix.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w+");
    // Without a stream the descriptor is still ours, so it is closed and the new file removed.
    if (!f) {
        close(fd);
        unlink(tmpl.c_str());
        return nullptr;
    }
    path = tmpl;
    return f;
}

std::string getFileExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string getHomeDir() { return qv::Paths::userDatabaseHomeDir().string(); }

std::string getExecutableDir() {
    std::error_code ec;
    // The link names the running program's file on Linux, whatever the working directory is.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// Trailing slashes are dropped so that callers can append "/name", but a lone "/" is kept.
std::string getTempDirectory() {
    std::error_code ec;
    std::string t = std::filesystem::temp_directory_path(ec).string();
    if (ec || t.empty()) t = "/tmp";
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
}

std::string getUserDesktopDir() { return getHomeDir() + "/Desktop"; }

std::string stringAddQuotes(const std::string& text) { return "\"" + text + "\""; }

// The destination is emptied on opening, and a failed copy leaves what was written so far in
// place.
bool copyfile(const std::string& source, const std::string& destination) {
    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(destination.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

void releaseFreedHeapMemory() { malloc_trim(0); }
