/*
 * Creates and frees float pictures through one libpfs object under one lock, and measures,
 * rescales and converts their pixels. Pixel code reaches a frame through PfsGetRGB, which hands
 * out raw pointers into the frame's own channels, so the pointers die with the frame. The
 * normalising functions measure the range first and write pixels once it has been accepted, so a
 * refused range leaves the input as it was. ARGB buffers handed out come from malloc and belong to
 * the caller, who releases them with free().
 */
#include "hdr/core/Frame.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include <cstdint>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/TemporaryDirectory.h"
#include "hdr/fileformats/pfmio.h"

namespace {

// OpenCV picks SSE, AVX2 or AVX-512 forms of its kernels by the processor, and its AVX2 forms (SIFT,
// filters) fuse multiply-adds, so feature positions and then aligned pictures came out a level or
// two apart on different machines. Its plain forms give every processor the same picture at about
// the same speed; this file is in every program that merges, so it is set before any merge runs.
[[maybe_unused]] const bool openCvSamePictureOnEveryProcessor = [] {
    cv::setUseOptimized(false);
    return true;
}();

// Built on first use, so a frame made during another file's static initialisation still finds it
// ready. Callers hold domioMutex while they use it.
pfs::DOMIO& domio() {
    static pfs::DOMIO instance;
    return instance;
}

// libpfs keeps no shared state in frame creation that we know of, but it documents none
// either; frames are created and freed under one lock so loader threads stay safe.
std::mutex& domioMutex() {
    static std::mutex mutex;
    return mutex;
}

// Lets a const frame go through the non-const channel getter; the const PfsGetRGB hands the planes
// back as pointers to const, so callers still cannot write.
pfs::Frame* mutableFrame(const pfs::Frame* frame) { return const_cast<pfs::Frame*>(frame); }

}  // namespace

void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    // Two huge pages (4 MiB) is the least length that contains a whole aligned huge page wherever
    // the buffer starts.
    if (!data || bytes < 2 * kHuge) return;
    // The start is rounded up and the end down to multiples of 2 MiB, so the advice covers whole
    // huge pages inside the buffer and no neighbouring memory. A 5 MiB buffer starting at address
    // 1 MiB gets begin 2 MiB and end 6 MiB, so 4 MiB are advised.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    // The result is ignored on purpose: this is advice, and the buffer works the same without it.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* mallocPixels(std::size_t bytes) {
    // malloc(0) may return null, so one byte is asked for instead and a null result means out of
    // memory.
    void* p = std::malloc(bytes ? bytes : 1);
    adviseHugePages(p, bytes);
    return p;
}

namespace {

// A frame of width x height (0 x 0 allowed) with its X, Y, Z channels; nullptr (logged) on failure.
pfs::Frame* createFrameWithChannels(int width, int height) {
    // Held until the function returns, also while a handler frees the frame. The handlers call
    // freeFrame directly because PfsFrameClean would take this same non-recursive mutex again and
    // deadlock.
    std::lock_guard<std::mutex> lock(domioMutex());
    pfs::Frame* frame = nullptr;
    try {
        frame = domio().createFrame(width, height);
        pfs::Channel *x, *y, *z;
        frame->createXYZChannels(x, y, z);
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(float);
        for (pfs::Channel* c : {x, y, z}) adviseHugePages(c->getRawData(), bytes);
    } catch (const std::bad_alloc&) {
        // The frame is still null when createFrame itself threw; otherwise a half-built frame has
        // to be released here.
        if (frame) domio().freeFrame(frame);
        QV_LOG_ERROR("Out of memory creating a %dx%d frame", width, height);
        return nullptr;
    } catch (pfs::Exception& e) {
        if (frame) domio().freeFrame(frame);
        QV_LOG_ERROR("Cannot create a frame: %s", e.getMessage());
        return nullptr;
    }
    return frame;
}

}  // namespace

pfs::Frame* PfsCreateEmptyFrame() { return createFrameWithChannels(0, 0); }

pfs::Frame* PfsCreateFrame(int width, int height) {
    // The product is formed in 64 bits so that it cannot overflow before the test: 50000 x 50000
    // is 2,500,000,000, above INT_MAX, and is refused. Pixel counts of frames made here therefore
    // fit an int.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > INT_MAX) return nullptr;
    return createFrameWithChannels(width, height);
}

void PfsGetRGB(pfs::Frame* frame, float*& r, float*& g, float*& b) {
    pfs::Channel *x, *y, *z;
    frame->getXYZChannels(x, y, z);
    // A channel the frame lacks comes back as a null plane, not as an error.
    r = x ? x->getRawData() : nullptr;
    g = y ? y->getRawData() : nullptr;
    b = z ? z->getRawData() : nullptr;
}

RGBPlanes PfsGetRGB(pfs::Frame* frame) {
    RGBPlanes p;
    PfsGetRGB(frame, p.r, p.g, p.b);
    return p;
}

ConstRGBPlanes PfsGetRGB(const pfs::Frame* frame) {
    RGBPlanes p = PfsGetRGB(mutableFrame(frame));
    return {p.r, p.g, p.b};
}

void PfsFrameClean(pfs::Frame* frame) {
    if (!frame) return;
    std::lock_guard<std::mutex> lock(domioMutex());
    domio().freeFrame(frame);
}

void PfsFrameClean(std::vector<pfs::Frame*>& frames) {
    // Each frame takes and releases the lock by itself, so other threads can create frames between
    // two releases.
    for (pfs::Frame* f : frames) PfsFrameClean(f);
    frames.clear();
}

float* GetARGBDataFromPfsFrame(const pfs::Frame* frame, float alpha) {
    const std::size_t w = static_cast<std::size_t>(frame->getWidth());
    const std::size_t h = static_cast<std::size_t>(frame->getHeight());
    auto* out = static_cast<float*>(mallocPixels(w * h * 4 * sizeof(float)));
    if (!out) return nullptr;
    const ConstRGBPlanes p = PfsGetRGB(frame);
    // Each pixel index belongs to one row range, so the workers write separate parts of the buffer
    // and need no lock.
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            float* o = out + i * 4;
            o[0] = alpha;
            o[1] = p.r[i];
            o[2] = p.g[i];
            o[3] = p.b[i];
        }
    });
    return out;
}

bool checkFrame(const pfs::Frame* frame) {
    const ConstRGBPlanes p = PfsGetRGB(frame);
    const std::size_t n = PfsPixelCount(frame);
    for (std::size_t i = 0; i < n; ++i) {
        for (const float v : {p.r[i], p.g[i], p.b[i]}) {
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is rejected too.
            if (!(v >= 0.0f && v <= 1.0f)) {
                QV_LOG_ERROR("Frame value %g at pixel %zu is outside [0, 1]", static_cast<double>(v), i);
                return false;
            }
        }
    }
    return true;
}

bool checkFrames(const std::vector<pfs::Frame*>& frames) {
    for (const pfs::Frame* f : frames)
        if (!checkFrame(f)) return false;
    return true;
}

std::pair<float, float> min_max_frame(const std::vector<pfs::Frame*>& frames) {
    // The maximum starts at the smallest positive normal float, so frames without a larger value
    // report FLT_MIN. unitRangeOf relies on exactly that value to know that the true maximum must
    // be looked up.
    float mn = FLT_MAX, mx = FLT_MIN;
    if (frames.empty()) return {mn, mx};
    const std::size_t n = PfsPixelCount(frames.front());
    for (const pfs::Frame* f : frames) {
        // A larger frame is read for its first n pixels in row order, not for a crop of the first
        // frame's shape; a smaller one is read whole.
        const std::size_t count = std::min(n, PfsPixelCount(f));
        const ConstRGBPlanes p = PfsGetRGB(f);
        const std::size_t rows = static_cast<std::size_t>(f->getHeight());
        const std::size_t width = static_cast<std::size_t>(f->getWidth());
        // One slot per row lets the workers store results without a lock; the slots are combined
        // after all rows are done.
        std::vector<std::pair<float, float>> partial(rows, {FLT_MAX, FLT_MIN});
        qv::parallel_rows(rows, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                float a = FLT_MAX, b = FLT_MIN;
                // Rows past the pixel limit run no iterations and keep the starting values, which
                // do not affect the combined result.
                const std::size_t end = std::min(count, (y + 1) * width);
                for (std::size_t i = y * width; i < end; ++i) {
                    for (const float v : {p.r[i], p.g[i], p.b[i]}) {
                        // Two plain comparisons, so a NaN fails both and leaves the range
                        // untouched.
                        if (v < a) a = v;
                        if (v > b) b = v;
                    }
                }
                partial[y] = {a, b};
            }
        });
        for (const auto& pr : partial) {
            mn = std::min(mn, pr.first);
            mx = std::max(mx, pr.second);
        }
    }
    return {mn, mx};
}

bool normalize_hdr(std::vector<pfs::Frame*>& frames, float low, float high) {
    float offset, scale;
    return normalize_hdr(frames, low, high, offset, scale);
}

// Works in two passes: the mapping is settled and checked over all frames, then one offset and
// scale are applied to every frame, which keeps their brightness relative to each other. The
// mapping returned is meaningful when the result is true; for an empty list it is the identity.
bool normalize_hdr(std::vector<pfs::Frame*>& frames, float low, float high, float& offset, float& scale) {
    offset = 0.0f;
    scale = 1.0f;
    if (frames.empty()) return true;
    bool clampToRange = false;
    // The pair 0 and 1 is a request to measure the range, not a clamp to it; any other pair is
    // taken literally.
    if (low == 0.0f && high == 1.0f) {
        const auto [mn, mx] = min_max_frame(frames);
        // A second scan that unitRangeOf runs just when the first reported FLT_MIN. It starts at
        // -FLT_MAX and so finds maxima at or below zero: an all-zero picture gives 0, equal to its
        // minimum, and is refused as flat.
        const auto largest = [&] {
            float m = -FLT_MAX;
            for (pfs::Frame* f : frames) {
                const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f));
                const std::size_t n = std::min(PfsPixelCount(frames.front()), PfsPixelCount(f));
                for (std::size_t i = 0; i < n; ++i) m = std::max({m, p.r[i], p.g[i], p.b[i]});
            }
            return m;
        };
        if (!unitRangeOf(mn, mx, largest, offset, scale)) return false;
    } else {
        if (!(high > low)) return false;
        // With low 0.5 and high 4.5 the scale is 0.25, so 2.5 becomes 0.5, while 9 is first
        // clamped to 4.5 and becomes 1.
        offset = low;
        scale = 1.0f / (high - low);
        // A span so narrow that its reciprocal overflows is refused before any pixel is touched.
        if (!std::isfinite(scale)) return false;
        clampToRange = true;
    }
    for (pfs::Frame* f : frames) {
        const RGBPlanes p = PfsGetRGB(f);
        const std::size_t width = static_cast<std::size_t>(f->getWidth());
        qv::parallel_rows(static_cast<std::size_t>(f->getHeight()), [&](std::size_t y0, std::size_t y1) {
            for (float* plane : {p.r, p.g, p.b}) {
                for (std::size_t i = y0 * width; i < y1 * width; ++i) {
                    float v = plane[i];
                    if (clampToRange) v = std::min(high, std::max(low, v));
                    // The cap is needed because the scale may have been rounded up so that the
                    // largest value reaches 1, and the product could then land just above it.
                    plane[i] = std::min(1.0f, (v - offset) * scale);
                }
            }
        });
    }
    return true;
}

void print_pfsframe_info(const std::vector<pfs::Frame*>& frames, const std::string& title) {
    std::cout << "== " << title << " == " << std::endl;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // A list of one frame gives each frame its own range instead of the common one.
        const auto [mn, mx] = min_max_frame({frames[i]});
        std::cout << "Frame# " << i << " min: " << mn << " max: " << mx << std::endl;
    }
}

bool normalize_imageARGBF(float* argb, std::size_t width, std::size_t height) {
    const std::size_t n = width * height;
    if (!argb || n == 0) return false;
    // The maximum starts at -FLT_MAX, unlike in min_max_frame, so buffers of negative values are
    // measured correctly without a second scan.
    float mn = FLT_MAX, mx = -FLT_MAX;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 1; c < 4; ++c) {
            // Component 0 is alpha, so the loop over c starts at 1 and alpha neither widens the
            // range nor gets rescaled.
            mn = std::min(mn, argb[i * 4 + c]);
            mx = std::max(mx, argb[i * 4 + c]);
        }
    if (!(mx > mn)) return false;
    const float scale = 1.0f / (mx - mn);
    if (!std::isfinite(scale)) return false;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 1; c < 4; ++c) argb[i * 4 + c] = (argb[i * 4 + c] - mn) * scale;
    return true;
}

cv::Mat cvMatFromRGB(const float* r, const float* g, const float* b, cv::Size size) {
    // These matrices are headers over the caller's planes, without a copy. The const_cast is
    // acceptable because cv::merge just reads them, and the merged result owns its own pixels, so
    // the planes may be freed afterwards.
    std::vector<cv::Mat> planes = {cv::Mat(size, CV_32FC1, const_cast<float*>(b)),
                                   cv::Mat(size, CV_32FC1, const_cast<float*>(g)),
                                   cv::Mat(size, CV_32FC1, const_cast<float*>(r))};
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

cv::Mat cvMatFromPfsFrame(const pfs::Frame* frame) {
    const ConstRGBPlanes p = PfsGetRGB(frame);
    return cvMatFromRGB(p.r, p.g, p.b, cv::Size(frame->getWidth(), frame->getHeight()));
}

pfs::Frame* pfsFrameFromCVMat(const cv::Mat& mat) {
    if (mat.empty() || mat.type() != CV_32FC3) return nullptr;
    pfs::Frame* frame = PfsCreateFrame(mat.cols, mat.rows);
    if (!frame) return nullptr;
    const RGBPlanes p = PfsGetRGB(frame);
    const std::size_t w = static_cast<std::size_t>(mat.cols);
    qv::parallel_rows(static_cast<std::size_t>(mat.rows), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            // The row pointer is taken through ptr() for each row because a matrix may have
            // padding between rows, while the frame's planes are packed.
            const float* row = mat.ptr<float>(static_cast<int>(y));
            for (std::size_t x = 0; x < w; ++x) {
                p.b[y * w + x] = row[x * 3];
                p.g[y * w + x] = row[x * 3 + 1];
                p.r[y * w + x] = row[x * 3 + 2];
            }
        }
    });
    return frame;
}

float getAvgMean(const pfs::Frame* frame) {
    try {
        cv::Mat grey;
        cv::cvtColor(cvMatFromPfsFrame(frame), grey, cv::COLOR_BGR2GRAY);
        return static_cast<float>(cv::mean(grey)[0]);
    } catch (const cv::Exception& e) {
        // An OpenCV error yields 0, the same value as a black frame, so the log is what tells them
        // apart.
        QV_LOG_ERROR("getAvgMean: %s", e.what());
        return 0.0f;
    }
}

std::string matTypeToStr(int type) {
    static const char* const depths[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "User"};
    // The low three bits of an OpenCV type are its depth and the bits above are the channel count
    // less one. CV_32FC3 is 21: 21 & 7 is 5, giving "32F", and 21 >> 3 is 2, giving '3', so the
    // result is "32FC3".
    std::string s = depths[type & 7];
    s += 'C';
    s += static_cast<char>('1' + (type >> 3));
    return s;
}

std::string showWindow(const cv::Mat& mat, const std::string& title, bool) {
    qv::TemporaryDirectory* dir = qv::TemporaryDirectory::shared();
    if (!dir || mat.empty()) return {};
    std::string stem;
    // Every character that is not a letter or digit becomes an underscore, so a title such as
    // "a/b" cannot add a folder to the path. The cast is required because isalnum is undefined for
    // negative char values.
    for (char c : title.substr(0, 64)) stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const std::filesystem::path path = dir->createFilePath(stem.empty() ? "window-" : stem + "-", ".png");
    if (path.empty()) return {};
    try {
        cv::Mat out;
        const int depth = mat.depth();
        // PNG stores 8 and 16-bit samples directly. Other depths are converted to 8 bits with
        // saturation, floats after scaling by 255 and integers at their own values.
        if (depth == CV_8U || depth == CV_16U)
            out = mat;
        else
            mat.convertTo(out, CV_8U, depth == CV_32F || depth == CV_64F ? 255.0 : 1.0);
        if (!cv::imwrite(path.string(), out)) {
            QV_LOG_ERROR("showWindow: cannot write \"%s\"", path.c_str());
            return {};
        }
    } catch (const cv::Exception& e) {
        QV_LOG_ERROR("showWindow: cannot write \"%s\": %s", path.c_str(), e.what());
        return {};
    }
    QV_LOG_INFO("%s: %s", title.c_str(), path.c_str());
    return path.string();
}

cv::Mat MergeAverage(const std::vector<cv::Mat>& mats) {
    if (mats.empty()) return {};
    const cv::Size size = mats.front().size();
    // The sum is kept in float because 8-bit addition would saturate at 255; 200 and 100 add up to
    // 300 and average to 150.
    cv::Mat sum = cv::Mat::zeros(size, CV_32FC3);
    for (const cv::Mat& m : mats) {
        // One matrix that does not match discards the whole average instead of being skipped.
        if (m.size() != size || m.type() != CV_8UC3) return {};
        cv::Mat f;
        m.convertTo(f, CV_32FC3);
        sum += f;
    }
    return sum / static_cast<double>(mats.size());
}

void GetMinMax(const cv::Mat& mat, float& minimum, float& maximum) {
    // An empty or non-float matrix leaves these starting values, so a minimum above the maximum
    // tells the caller that nothing was read. All channels share one range.
    minimum = FLT_MAX;
    maximum = FLT_MIN;
    if (mat.empty() || mat.depth() != CV_32F) return;
    for (int y = 0; y < mat.rows; ++y) {
        const float* row = mat.ptr<float>(y);
        for (int i = 0; i < mat.cols * mat.channels(); ++i) {
            minimum = std::min(minimum, row[i]);
            maximum = std::max(maximum, row[i]);
        }
    }
}

bool RemapImage(cv::Mat& mat, float low, float high) {
    if (!(high > low) || mat.depth() != CV_32F) return false;
    const float scale = 1.0f / (high - low);
    if (!std::isfinite(scale)) return false;
    for (int y = 0; y < mat.rows; ++y) {
        float* row = mat.ptr<float>(y);
        // Nothing is clamped: with low 2 and high 6 a value of 8 becomes 1.5.
        for (int i = 0; i < mat.cols * mat.channels(); ++i) row[i] = (row[i] - low) * scale;
    }
    return true;
}

bool BGRtoARGB(const cv::Mat& mat, float*& argb, std::size_t& width, std::size_t& height) {
    if (mat.empty() || mat.type() != CV_32FC3) return false;
    float mins[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, maxs[3] = {FLT_MIN, FLT_MIN, FLT_MIN};
    for (int y = 0; y < mat.rows; ++y) {
        const float* row = mat.ptr<float>(y);
        for (int x = 0; x < mat.cols; ++x)
            for (int c = 0; c < 3; ++c) {  // c indexes R, G, B
                // The matrix stores B, G, R, so index 2 - c turns c = 0 into red and c = 2 into
                // blue.
                const float v = row[x * 3 + 2 - c];
                mins[c] = std::min(mins[c], v);
                maxs[c] = std::max(maxs[c], v);
            }
    }
    const float mn = std::min({mins[0], mins[1], mins[2]});
    const float mx = std::max({maxs[0], maxs[1], maxs[2]});
    std::cout << "Mins: " << mins[0] << " " << mins[1] << " " << mins[2] << std::endl;
    std::cout << "Maxs: " << maxs[0] << " " << maxs[1] << " " << maxs[2] << std::endl;
    std::cout << "Min: " << mn << " Max: " << mx << std::endl;
    // Computed before the test below; equal bounds give a float infinity here, which that test
    // turns away.
    const float scale = 1.0f / (mx - mn);
    if (!(mx > mn) || !std::isfinite(scale)) return false;
    width = static_cast<std::size_t>(mat.cols);
    height = static_cast<std::size_t>(mat.rows);
    argb = static_cast<float*>(std::malloc(width * height * 4 * sizeof(float)));
    if (!argb) return false;
    for (std::size_t y = 0; y < height; ++y) {
        const float* row = mat.ptr<float>(static_cast<int>(y));
        for (std::size_t x = 0; x < width; ++x) {
            float* o = argb + (y * width + x) * 4;
            o[0] = 1.0f;
            o[1] = (row[x * 3 + 2] - mn) * scale;
            o[2] = (row[x * 3 + 1] - mn) * scale;
            o[3] = (row[x * 3] - mn) * scale;
        }
    }
    return true;
}

bool read_hdr(const char* path, float*& argb, std::size_t& width, std::size_t& height) {
    // The deleter closes the file on every way out, including the exceptions caught below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return false;
    pfs::Frame* frame = nullptr;
    try {
        const PFMHeader header = readPFMHeader(file.get());
        frame = PfsCreateFrame(header.width, header.height);
        if (!frame) return false;
        const RGBPlanes p = PfsGetRGB(frame);
        readPFMFileColor(file.get(), header, p.r, p.g, p.b);
    } catch (pfs::Exception& e) {
        QV_LOG_ERROR("read_hdr %s: %s", path, e.getMessage());
        // The frame is still null when the header could not be read, which PfsFrameClean accepts.
        PfsFrameClean(frame);
        return false;
    }
    float* out = GetARGBDataFromPfsFrame(frame, 1.0f);
    // The size has to be read before the frame is released. The caller's variables are set last,
    // so a failed read leaves them unchanged.
    const std::size_t w = static_cast<std::size_t>(frame->getWidth());
    const std::size_t h = static_cast<std::size_t>(frame->getHeight());
    PfsFrameClean(frame);
    if (!out) return false;
    argb = out;
    width = w;
    height = h;
    return true;
}
