#include "hdr/core/MakeHDR.h"

#include <sys/resource.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>


#include "foundation/Log.h"
#include "foundation/MemoryLimits.h"
#include "foundation/ResourceFailure.h"
#include "foundation/Parallel.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/Frame.h"
#include "hdr/core/FrameLoading.h"
#include "hdr/core/HDRUtils.h"
#include "hdr/core/QVHDRProcessor.h"
#include "hdr/core/StoredBracketFrame.h"
#include "hdr/fusion/DebevecFusion.h"

#include "hdr/align/QVHDRAlign.h"
#include "hdr/cac/CAC.h"
#include "hdr/deghost/Deghost.h"
#include "image/ImageIO.h"

namespace {

// Stage timings for diagnostics (debug level): wall time, the process's CPU time and its peak
// resident memory so far.
class StageClock {
public:
    StageClock() { cpu_ = cpuSeconds(); }
    void mark(const char* stage) {
        if (qv::logLevel() < qv::LogLevel::Debug) return;
        const auto now = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds();
        struct rusage u {};
        getrusage(RUSAGE_SELF, &u);
        QV_LOG_DEBUG("HDR merge: %s %.1f ms (cpu %.1f ms), peak resident %ld MB so far", stage,
                     std::chrono::duration<double, std::milli>(now - last_).count(), (cpu - cpu_) * 1000.0,
                     u.ru_maxrss / 1024);
        last_ = now;
        cpu_ = cpu;
    }

private:
    static double cpuSeconds() {
        struct rusage u {};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    double cpu_ = 0.0;
};

bool fail(std::string* error, const std::string& message) {
    QV_LOG_ERROR("HDR merge: %s", message.c_str());
    if (error) *error = message;
    return false;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Frames owned by the merge until they are handed on.
struct FrameList {
    std::vector<pfs::Frame*> frames;
    ~FrameList() { PfsFrameClean(frames); }
};

struct FrameOwner {
    pfs::Frame* frame = nullptr;
    ~FrameOwner() { PfsFrameClean(frame); }
    void reset(pfs::Frame* f) {
        if (f != frame) PfsFrameClean(frame);
        frame = f;
    }
};

MergeFrameShape shapeOf(const qv::ImageSource& source) {
    MergeFrameShape shape;
    const qv::PropValue* w = qv::propFind(source.properties(), qv::prop::kPixelWidth);
    const qv::PropValue* h = qv::propFind(source.properties(), qv::prop::kPixelHeight);
    if (w && h && w->isNumber() && h->isNumber())
        shape.pixels = std::uint64_t(std::max<std::int64_t>(0, qv::propInteger(*w))) *
                       std::uint64_t(std::max<std::int64_t>(0, qv::propInteger(*h)));
    shape.storedRows = StoredBracketFrame::takes(source);
    shape.raw = source.isRaw();
    return shape;
}

}  // namespace

namespace {
const char* mergeDoing(std::size_t frames) { return frames == 1 ? "open this picture" : "merge these pictures"; }
const char* mergeSubject(std::size_t frames) { return frames == 1 ? "it needs" : "they need"; }
}  // namespace

std::string mergeRanOutOfMemory(std::size_t frames, std::uint64_t neededBytes) {
    return qv::memoryRanOut(neededBytes, mergeDoing(frames), mergeSubject(frames));
}

// Measured on 24 MP brackets of 3 and 10 frames, with and without exposure data and with each
// option, and on a 192 MP picture (bench_memory_estimate: peak resident memory less the program's
// own, and the smallest address-space limit each runs under). Every term is in bytes a pixel of
// the largest frame; the allocator's room comes on top.
std::uint64_t mergeBytesNeeded(const std::vector<MergeFrameShape>& frames, const QVHDRProcessorSettings& settings) {
    const std::uint64_t n = frames.size();
    std::uint64_t pixels = 0;
    bool allStored = n > 0, anyRaw = false;
    for (const MergeFrameShape& f : frames) {
        pixels = std::max(pixels, f.pixels);
        allStored = allStored && f.storedRows;
        anyRaw = anyRaw || f.raw;
    }
    // A frame as floats (R, G, B planes), or as its file's stored 8-bit rows.
    constexpr std::uint64_t kFloatFrame = 12, kStoredFrame = 3;
    // The merged picture as a frame of floats, its alpha plane, and the float ARGB buffer it is
    // handed over in (the merged image's own).
    constexpr std::uint64_t kMergedFrame = 12, kAlpha = 4, kMergedImage = 16;
    // Each frame's JPEG encoding, kept with the merged image (measured 0.1 to 0.5).
    constexpr std::uint64_t kEncodedFrame = 1;
    // The alignment's warped frame and its grey planes beside the frames.
    constexpr std::uint64_t kAlignment = 16;
    // Ghost removal's masks and the stitch's planes beside the frames and the merged frame (the
    // stitch frees the motion mask once it is read and works through what it takes in bands).
    constexpr std::uint64_t kGhostsPerFrame = 2, kGhosts = 0;
    // The chromatic aberration correction's planes and OpenCV's buffers beside the merged frame.
    constexpr std::uint64_t kAberration = 16;
    // A camera RAW frame while it loads: the whole decoded image and LibRaw's buffers (26, see
    // QVImage) beside its frame of floats.
    constexpr std::uint64_t kRawLoad = 26 + kFloatFrame;

    const bool stages = settings.align || settings.ghostReduction || settings.chromaticAberrationCorrection;
    std::uint64_t perPixel;
    if (n == 1) {
        // The picture loaded, its copy as the merge and alpha; then the merged image made from
        // that copy once the loaded picture is gone.
        perPixel = std::max(kFloatFrame + kMergedFrame + kAlpha, kMergedFrame + kAlpha + kMergedImage);
    } else if (allStored && !stages) {
        // Every frame stays as its stored rows and is fused straight into the merged image.
        perPixel = n * kStoredFrame + kMergedImage;
    } else {
        // The frames as floats; without alignment and ghost removal the brightest stays as its
        // stored rows (when it can) and the fusion takes the first frame's place.
        const bool frameStages = settings.align || settings.ghostReduction;
        std::uint64_t loaded =
            (allStored && !frameStages ? (n - 1) * kFloatFrame + kStoredFrame : n * kFloatFrame) + kAlpha;
        if (frameStages) loaded += kMergedFrame;
        if (settings.align) loaded = std::max(loaded, n * kFloatFrame + kAlignment);
        if (settings.ghostReduction) loaded += n * kGhostsPerFrame + kGhosts;
        // Once the frames are gone: the merged frame, its alpha, and the correction's planes or
        // the merged image.
        const std::uint64_t merged =
            kMergedFrame + kAlpha + std::max(kMergedImage, settings.chromaticAberrationCorrection ? kAberration : 0);
        perPixel = std::max(loaded, merged);
    }
    if (anyRaw) perPixel = std::max(perPixel, n * kRawLoad);
    perPixel += n * kEncodedFrame;
    // Then the caller tone-maps the merged image: the image, the frames' encodings kept with it
    // and the tone mapping's own working images.
    perPixel = std::max(perPixel, kMergedImage + n * kEncodedFrame + QVHDRProcessor::kToneMapWorkBytesPerPixel);
    return qv::pictureBytesNeeded(pixels, perPixel);
}

namespace {

bool sameSize(const std::vector<pfs::Frame*>& frames) {
    for (const pfs::Frame* f : frames)
        if (!f || f->getWidth() != frames[0]->getWidth() || f->getHeight() != frames[0]->getHeight()) return false;
    return true;
}

// 0.299 R + 0.587 G + 0.114 B of a frame.
std::vector<float> luminance(const pfs::Frame* f) {
    const ConstRGBPlanes p = PfsGetRGB(f);
    const std::size_t w = static_cast<std::size_t>(f->getWidth());
    std::vector<float> out(PfsPixelCount(f));
    qv::parallel_rows(static_cast<std::size_t>(f->getHeight()), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) out[i] = 0.299f * p.r[i] + 0.587f * p.g[i] + 0.114f * p.b[i];
    });
    return out;
}

// FusionClipLevels's samples of row y of a stored frame, from the values a decode gives.
void storedBrightest(const StoredBracketFrame& frame, std::size_t y, float* m) {
    const std::size_t count = (frame.width() + FusionClipLevels::kSampleStep - 1) / FusionClipLevels::kSampleStep;
    thread_local std::vector<float> rgb;
    rgb.resize(count * 3);
    frame.convertRowEvery(y, FusionClipLevels::kSampleStep, rgb.data());
    for (std::size_t i = 0; i < count; ++i) m[i] = std::max(rgb[i * 3], std::max(rgb[i * 3 + 1], rgb[i * 3 + 2]));
}

// The Debevec fusion of the frames of `enhanced` and of `stored` (the brightest, last in
// exposure order, with `storedTime`) into `into`, row by row: each stored row is converted as
// a decode would, fused, its luminance kept in `alpha` and its 8-bit hand-over values written
// over its stored bytes. Progress and values are those of computeFusionDebevec over all frames.
pfs::Frame* fuseStoredLast(const ResponseCurve& response, const WeightFunction& weight,
                           const std::vector<FrameEnhanced>& enhanced, float storedTime, StoredBracketFrame& stored,
                           pfs::Frame* into, std::vector<float>& alpha, QVHDRProgress* progress) {
    const std::size_t w = stored.width(), h = stored.height(), n = enhanced.size() + 1;
    if (!into || std::size_t(into->getWidth()) != w || std::size_t(into->getHeight()) != h) return nullptr;
    std::vector<const float*> R(n - 1), G(n - 1), B(n - 1);
    if (!fillDataLists(enhanced, R, G, B)) return nullptr;
    alpha.resize(w * h);
    if (progress) progress->setTaskProgress(30.0f);
    std::vector<float> times;
    for (const FrameEnhanced& f : enhanced) times.push_back(f.exposureTime);
    times.push_back(storedTime);
    const DebevecPixelFusion fuse(response, weight, std::move(times));
    const FusionClipLevels levels(n, w, h, [&](std::size_t j, std::size_t y, float* m) {
        if (j + 1 == n) return storedBrightest(stored, y, m);
        brightestSamples(R[j], G[j], B[j], y * w, w, m);
    });
    const RGBPlanes o = PfsGetRGB(into);
    const std::size_t K = w * h / 10 + 1;
    QVHDRProgressRange range(progress, 30.0f, 6.9f);
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        std::vector<float> argb(w * 4);
        for (std::size_t y = y0; y < y1; ++y) {
            stored.convertRow(y, argb.data());
            const FusionClipLevels::Row around = levels.row(y);
            std::uint8_t* bytes = stored.row(y);
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t p = y * w + x;
                const float* v = argb.data() + x * 4;
                fuse(
                    [&](std::size_t j, float& r, float& g, float& b) {
                        if (j + 1 == n) r = v[1], g = v[2], b = v[3];
                        else r = R[j][p], g = G[j][p], b = B[j][p];
                    },
                    [&](std::size_t j) { return around.at(j, x); }, o.r[p], o.g[p], o.b[p]);
                alpha[p] = 0.299f * v[1] + 0.587f * v[2] + 0.114f * v[3];
                for (int c = 0; c < 3; ++c) bytes[x * 3 + c] = bracketByte(v[1 + c]);
            }
        }
        for (std::size_t m = (y0 * w + K - 1) / K * K; m < y1 * w; m += K) range.step();
    });
    return into;
}

// The Debevec fusion of a bracket held entirely as stored rows, straight into the merged ARGB
// buffer `out`: each row of every frame is converted as a decode would, fused, and its 8-bit
// hand-over values written over its stored bytes; alpha is the brightest frame's luminance.
// `rowRange` receives each row's smallest and largest fused value, compared as min_max_frame
// compares them. Progress and values are those of computeFusionDebevec over the loaded frames.
void fuseStoredBracket(const DebevecPixelFusion& fuse, std::vector<StoredBracketFrame>& frames, float* out,
                       std::vector<std::pair<float, float>>& rowRange, QVHDRProgress* progress) {
    const std::size_t w = frames[0].width(), h = frames[0].height(), n = frames.size();
    rowRange.assign(h, {FLT_MAX, FLT_MIN});
    if (progress) progress->setTaskProgress(30.0f);
    const FusionClipLevels levels(n, w, h, [&](std::size_t j, std::size_t y, float* m) { storedBrightest(frames[j], y, m); });
    const std::size_t K = w * h / 10 + 1;
    QVHDRProgressRange range(progress, 30.0f, 6.9f);
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        std::vector<float> argb(n * w * 4);
        for (std::size_t y = y0; y < y1; ++y) {
            for (std::size_t j = 0; j < n; ++j) frames[j].convertRow(y, argb.data() + j * w * 4);
            const FusionClipLevels::Row around = levels.row(y);
            float lo = FLT_MAX, hi = FLT_MIN;
            float* o = out + y * w * 4;
            const float* brightest = argb.data() + (n - 1) * w * 4;
            for (std::size_t x = 0; x < w; ++x) {
                fuse(
                    [&](std::size_t j, float& r, float& g, float& b) {
                        const float* v = argb.data() + (j * w + x) * 4;
                        r = v[1], g = v[2], b = v[3];
                    },
                    [&](std::size_t j) { return around.at(j, x); }, o[x * 4 + 1], o[x * 4 + 2], o[x * 4 + 3]);
                for (int c = 1; c < 4; ++c) {
                    const float v = o[x * 4 + c];
                    if (v < lo) lo = v;
                    if (v > hi) hi = v;
                }
                const float* v = brightest + x * 4;
                o[x * 4] = 0.299f * v[1] + 0.587f * v[2] + 0.114f * v[3];
            }
            rowRange[y] = {lo, hi};
            for (std::size_t j = 0; j < n; ++j) {
                std::uint8_t* bytes = frames[j].row(y);
                const float* v = argb.data() + j * w * 4;
                for (std::size_t x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) bytes[x * 3 + c] = bracketByte(v[x * 4 + 1 + c]);
            }
        }
        for (std::size_t m = (y0 * w + K - 1) / K * K; m < y1 * w; m += K) range.step();
    });
}

// normalize_hdr(frames, 0, 1) over the R, G, B of an ARGB buffer, from the rows' ranges that
// fuseStoredBracket found; false when the image is flat.
bool normalizeARGBColours(float* argb, std::size_t w, std::size_t h, const std::vector<std::pair<float, float>>& rowRange) {
    float mn = FLT_MAX, mx = FLT_MIN;
    for (const auto& pr : rowRange) {
        mn = std::min(mn, pr.first);
        mx = std::max(mx, pr.second);
    }
    const auto largest = [&] {
        float m = -FLT_MAX;
        for (std::size_t i = 0; i < w * h; ++i) m = std::max({m, argb[i * 4 + 1], argb[i * 4 + 2], argb[i * 4 + 3]});
        return m;
    };
    float offset = 0.0f, scale = 1.0f;
    if (!unitRangeOf(mn, mx, largest, offset, scale)) return false;
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i)
            for (int c = 1; c < 4; ++c) argb[i * 4 + c] = std::min(1.0f, (argb[i * 4 + c] - offset) * scale);
    });
    return true;
}

}  // namespace

namespace {

// runHDRMerge's work; `needed` receives the estimate as soon as it is made.
bool mergeFrames(std::vector<std::string>& paths, const QVHDRProcessorSettings& settings,
                 const QVHDRProgressCallback& callback, ARGBBuffer& result, std::vector<float>& evs,
                 const BracketFrameSink& sink, std::string* error, bool overlapSink,
                 const BracketBytesSink& bytesSink, bool everyFrameAsBytes, std::uint64_t& needed) {
    result = ARGBBuffer{};
    const std::size_t n = paths.size();
    if (n == 0) return fail(error, "No images to merge");
    std::unique_ptr<QVHDRProgress> progress(createProgress(n, settings, callback));
    StageClock clock;

    // Every frame passes the image opener first (a regular file, within the pixel budget, of a
    // size its bytes can hold), before the exposure readers and OpenCV's brightness open it: they
    // would block on a FIFO or allocate what a hostile header claims.
    std::vector<std::string> refused(n);
    std::vector<std::unique_ptr<qv::ImageSource>> sources(n);
    std::vector<MergeFrameShape> shapes(n);
    qv::dispatch_apply(n, [&](std::size_t i) {
        sources[i] = qv::ImageSource::createWithPath(paths[i], &refused[i]);
        if (sources[i]) shapes[i] = shapeOf(*sources[i]);
    });
    for (const std::string& reason : refused)
        if (!reason.empty()) return fail(error, reason);
    // What the merge will hold at its peak, against what the process may still take: refused
    // now rather than after minutes of work and the machine's memory.
    needed = mergeBytesNeeded(shapes, settings);
    // An allocation that fails part-way all the same says what the merge needed and what there is.
    auto ranOut = [&] { return fail(error, mergeRanOutOfMemory(n, needed)); };
    if (const std::string shortfall = qv::memoryShortfall(needed, mergeDoing(n), mergeSubject(n)); !shortfall.empty()) {
        // A frame that runs out of data is damaged, whatever room the whole picture would need.
        for (const auto& source : sources)
            if (source)
                if (const std::string damage = source->damageFoundReadingThrough(); !damage.empty())
                    return fail(error, damage);
        return fail(error, shortfall);
    }
    sources.clear();

    // Exposure order from the files' metadata. Without exposure data the frames' pixels tell it:
    // the frames are then ordered by brightness and their steps measured once they are loaded,
    // from the same decode the merge uses.
    std::vector<std::string> sorted = paths;
    const bool evsKnown = sortPathsByExposureData(sorted, evs);
    clock.mark("ordering");

    // A single image is its own merge: nothing to align, fuse or deghost, and its values stay
    // as loaded so a photographer can tone-map one picture.
    const bool single = n == 1;
    // Without alignment or ghost removal the frames are final as loaded and only the fusion
    // still reads them after their hand-over: the first frame is handed over while the others
    // load and the fused image takes its place, so the merge holds no fourth full-size image.
    const bool fuseInPlace = overlapSink && !single && !settings.align && !settings.ghostReduction;
    // Then the brightest frame of an 8-bit bracket can stay as its file's stored rows (a
    // quarter of a frame) until the fusion converts and fuses it row by row: the merge never
    // holds all of its frames as floats.
    StoredBracketFrame stored;
    const bool streamLast = fuseInPlace && bytesSink;
    // When the caller takes every frame as bytes and nothing needs the merged image as a frame
    // (no chromatic-aberration correction), every frame can stay as its stored rows and the
    // fusion writes the merged ARGB buffer directly: no frame of floats and no second copy of
    // the merged image is ever made.
    const bool storeAll = streamLast && everyFrameAsBytes && !settings.chromaticAberrationCorrection;
    // Which frame is the brightest is known before loading only from exposure data; otherwise
    // every frame that the stored form takes is read so, and those that must become floats are
    // converted from their rows afterwards (the values a decode gives) instead of decoded again.
    const bool readStored = storeAll || (streamLast && !evsKnown);
    std::vector<StoredBracketFrame> storedAll(readStored ? n : 0);

    // Loading, one task per frame.
    progress->showProgress();
    FrameList list;
    list.frames.assign(n, nullptr);
    std::vector<std::string> loadErrors(n);
    std::vector<BracketFrameInfo> infos(n);
    // Whether the first frame went to the sink while the others loaded.
    bool firstHandedOver = false;
    {
        QVHDRProgressRange range(progress.get(), 0.0f, 100.0f / static_cast<float>(3 * n));
        // Each decode streams its rows straight into the frame (12 bytes a pixel, no decoded
        // copy beside it), so the frames can load side by side.
        qv::dispatch_apply(n, [&](std::size_t i) {
            if (readStored && storedAll[i].read(sorted[i], &range, &infos[i])) return;
            if (!readStored && streamLast && i == n - 1 && stored.read(sorted[i], &range, &infos[i])) return;
            list.frames[i] = loadBracketFrame(sorted[i], &range, &infos[i], &loadErrors[i]);
            if (evsKnown && fuseInPlace && i == 0 && list.frames[0]) {
                sink(0, sorted[0], list.frames[0], evs[0]);
                firstHandedOver = true;
            }
        });
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!list.frames[i] && !(readStored && storedAll[i].isHeld()) && !(i == n - 1 && stored.isHeld()))
            return fail(error, loadErrors[i]);

    // A bracket without exposure data: the brightness order, from samples of the loaded frames,
    // which are then put in that order.
    std::vector<ExposureSamples> samples;
    if (!evsKnown) {
        samples.resize(n);
        qv::dispatch_apply(n, [&](std::size_t i) {
            if (list.frames[i]) {
                samples[i] = exposureSamplesOf(list.frames[i]);
                return;
            }
            const StoredBracketFrame& f = storedAll[i];
            samples[i].width = f.width();
            samples[i].height = f.height();
            samples[i].rgb.resize(3 * exposureSampleCount(f.width() * f.height()));
            f.convertEvery(exposureSampleStride(f.width() * f.height()), samples[i].rgb.data());
        });
        const std::vector<std::size_t> order = brightnessOrder(samples);
        auto reorder = [&](auto& v) {
            if (v.empty()) return;
            std::remove_reference_t<decltype(v)> r;
            for (const std::size_t i : order) r.push_back(std::move(v[i]));
            v.swap(r);
        };
        reorder(sorted);
        reorder(list.frames);
        reorder(storedAll);
        reorder(infos);
        reorder(samples);
    }

    bool allStored = storeAll;
    for (const StoredBracketFrame& f : storedAll) allStored = allStored && f.isHeld();
    if (readStored && !allStored) {
        // Only the brightest frame stays stored; the others become frames from their rows, one
        // at a time, as a bracket the stored form does not take whole goes.
        for (std::size_t i = 0; i < n; ++i) {
            if (!storedAll[i].isHeld()) continue;
            if (i == n - 1) {
                stored = std::move(storedAll[i]);
                continue;
            }
            list.frames[i] = storedAll[i].toFrame();
            storedAll[i].release();
            if (!list.frames[i]) return ranOut();
        }
    }
    auto isStored = [&](std::size_t i) { return allStored || (i == n - 1 && stored.isHeld()); };
    auto widthOf = [&](std::size_t i) {
        return allStored ? storedAll[i].width() : isStored(i) ? stored.width() : std::size_t(list.frames[i]->getWidth());
    };
    auto heightOf = [&](std::size_t i) {
        return allStored ? storedAll[i].height() : isStored(i) ? stored.height() : std::size_t(list.frames[i]->getHeight());
    };
    for (std::size_t i = 1; i < n; ++i) {
        if (infos[i].type != infos[0].type || infos[i].bitsPerComponent != infos[0].bitsPerComponent)
            return fail(error, "The images are of different types: \"" + fileName(sorted[0]) + "\" and \"" +
                                   fileName(sorted[i]) + "\"");
        if (widthOf(0) != widthOf(i) || heightOf(0) != heightOf(i))
            return fail(error, "The images have different sizes: \"" + fileName(sorted[0]) + "\" is " +
                                   std::to_string(widthOf(0)) + "x" + std::to_string(heightOf(0)) + ", \"" +
                                   fileName(sorted[i]) + "\" is " + std::to_string(widthOf(i)) + "x" +
                                   std::to_string(heightOf(i)));
    }
    if (!evsKnown) {
        std::vector<const ExposureSamples*> inOrder;
        for (const ExposureSamples& f : samples) inOrder.push_back(&f);
        evs = measuredEvs(inOrder);
        samples.clear();
    }
    progress->currentTaskDone();
    clock.mark("loading");

    // How the frames are linearised: through the settings' response curve when the files tell
    // their exposures, through the response their steps were measured on when the pixels told
    // them, so that the merge puts the frames together on the scale of their steps.
    const ResponseCurve settingsResponse(settings.response);
    const ResponseCurve& mergeResponse = evsKnown ? settingsResponse : assumedCameraResponse();

    if (allStored) {
        progress->showProgress();
        const std::size_t w = widthOf(0), h = heightOf(0);
        std::unique_ptr<float, qv::FreeDeleter> out(static_cast<float*>(mallocPixels(w * h * 4 * sizeof(float))));
        if (!out) return ranOut();
        const std::size_t r = (evs.size() + 1) / 2 - 1;
        std::vector<float> times(n);
        for (std::size_t i = 0; i < n; ++i)
            times[i] = static_cast<float>(std::pow(2.0, static_cast<double>(evs[i] - evs[r])));
        const WeightFunction weight(FLAT);
        const DebevecPixelFusion fuse(mergeResponse, weight, std::move(times));
        std::vector<std::pair<float, float>> rowRange;
        fuseStoredBracket(fuse, storedAll, out.get(), rowRange, progress.get());
        clock.mark("fusion");
        // The frames are final: their hand-over runs beside the normalisation.
        qv::TaskGroup handOver;
        for (std::size_t i = 0; i < n; ++i)
            handOver.run([&, i] { bytesSink(i, sorted[i], storedAll[i].bytes(), w, h, evs[i]); });
        const bool normalized = normalizeARGBColours(out.get(), w, h, rowRange);
        handOver.wait();
        storedAll.clear();
        if (!normalized) return fail(error, "The merged image is flat (all pixels equal) and cannot be normalised");
        clock.mark("normalisation and bracket frames");
        progress->currentTaskDone();
        result = {out.release(), w, h};
        paths.swap(sorted);
        progress->finish();
        return true;
    }

    // Alignment.
    if (settings.align && !single) {
        progress->showProgress();
        std::vector<pfs::Frame*> aligned = alignFrames(list.frames, progress.get(), settings.alignAutoCrop);
        list.frames = aligned;  // the aligner consumed the loaded frames
        if (list.frames.size() != n || !sameSize(list.frames)) return fail(error, "Alignment of the images failed");
        progress->currentTaskDone();
        clock.mark("alignment");
    }

    // The frames are final now: hand them over while the merge goes on. The group is waited
    // for on every way out, before the frames are freed.
    qv::TaskGroup handOver, firstHandOver;
    struct Waiter {
        qv::TaskGroup& group;
        ~Waiter() { group.wait(); }
    } waiter{handOver}, firstWaiter{firstHandOver};
    // With ghost removal of three or more frames, the ghost mask is made from the frames first;
    // when nothing moved, the fusion then takes the place of the first frame once that frame is
    // handed over: no fourth full-size image.
    const std::size_t ghostReference = (n + 1) / 2 - 1;
    const bool ghostInPlace = overlapSink && settings.ghostReduction && n >= 3;
    // Side by side: each hand-over works through its frame in bands.
    auto handOverFrame = [&](qv::TaskGroup& group, std::size_t i) {
        group.run([&, i] { sink(i, sorted[i], list.frames[i], evs[i]); });
    };
    if (ghostInPlace) {
        handOverFrame(firstHandOver, 0);
        for (std::size_t i = 1; i < n; ++i) handOverFrame(handOver, i);
    } else if (fuseInPlace) {
        if (!firstHandedOver) handOverFrame(firstHandOver, 0);
        for (std::size_t i = 1; i < n; ++i)
            if (!isStored(i)) handOverFrame(handOver, i);
        // The fusion takes the first frame's place.
        firstHandOver.wait();
    } else if (overlapSink) {
        for (std::size_t i = 0; i < n; ++i) handOverFrame(handOver, i);
    }

    std::vector<uint8_t> ghostMask;
    // The stitch takes moving areas from whichever frame is well exposed there, the first among
    // them, so the fusion goes over the first frame only when nothing moved.
    bool fuseOverFirst = false;
    if (ghostInPlace) {
        ghostMask = ghostMaskForMerge(list.frames, ghostReference);
        // The mask's working planes go back to the system before the fusion makes the merged frame.
        releaseFreedHeapMemory();
        fuseOverFirst = ghostMask.empty();
        firstHandOver.wait();
    }

    FrameOwner merged;
    // How the fusion put each frame on the merged image's scale, for the stitch of moving areas.
    GhostMergeScale mergeScale;
    mergeScale.response = &mergeResponse;
    // Alpha of the merged image (see below); the row-by-row fusion makes it on the way.
    std::vector<float> alpha;
    if (single) {
        merged.reset(PFSCopyFrame(list.frames[0]));
        if (!merged.frame) return ranOut();
    } else {
    // Debevec fusion and normalisation.
    progress->showProgress();
    const std::size_t r = (evs.size() + 1) / 2 - 1;
    std::vector<FrameEnhanced> enhanced(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float d = evs[i] - evs[r];
        enhanced[i] = {list.frames[i], static_cast<float>(std::pow(2.0, static_cast<double>(d)))};
        mergeScale.exposureTimes.push_back(enhanced[i].exposureTime);
    }
    float storedTime = 1.0f;
    if (stored.isHeld()) {
        storedTime = enhanced.back().exposureTime;
        enhanced.pop_back();
    }
    if (stored.isHeld()) {
        const ResponseCurve& response = mergeResponse;
        const WeightFunction weight(FLAT);
        merged.reset(fuseStoredLast(response, weight, enhanced, storedTime, stored, list.frames[0], alpha,
                                    progress.get()));
        if (merged.frame) list.frames[0] = nullptr;  // the merged image now owns it
    } else {
        const ResponseCurve& response = mergeResponse;
        const WeightFunction weight(FLAT);
        pfs::Frame* fused = computeFusionDebevec(response, weight, enhanced, {}, progress.get(),
                                                 fuseInPlace || fuseOverFirst ? list.frames[0] : nullptr);
        if (fused && fused == list.frames[0]) list.frames[0] = nullptr;  // the merged image now owns it
        merged.reset(fused);
    }
    clock.mark("fusion");
    if (!merged.frame) return ranOut();
    {
        std::vector<pfs::Frame*> one{merged.frame};
        if (!normalize_hdr(one, 0.0f, 1.0f, mergeScale.offset, mergeScale.scale))
            return fail(error, "The merged image is flat (all pixels equal) and cannot be normalised");
    }
    clock.mark("normalisation");
    progress->currentTaskDone();
    }
    if (stored.isHeld())
        handOver.run([&] { bytesSink(n - 1, sorted[n - 1], stored.bytes(), stored.width(), stored.height(), evs[n - 1]); });

    // Ghost removal on the merged image, against the lower-median exposure.
    if (settings.ghostReduction && !single) {
        progress->showProgress();
        releaseFreedHeapMemory();
        QVHDRProgressRange range(progress.get(), 0.0f, 100.0f / 3.0f);
        range.step();
        if (!ghostInPlace) ghostMask = ghostMaskForMerge(list.frames, ghostReference);
        range.step();
        std::vector<uint8_t> taken;
        const bool stitched = stitchGhostsInPlace(list.frames, merged.frame, std::move(ghostMask), &mergeScale, &taken);
        ghostMask = std::move(taken);  // from here on: how much of each pixel the stitch took
        range.step();
        if (!stitched) return fail(error, "Not enough memory to remove ghosts");
        progress->currentTaskDone();
        clock.mark("ghost removal");
    }

    // Alpha of the merged image: the luminance of the brightest frame, which the tone mapping
    // reads as each pixel's ceiling. Where ghost removal took an area from the frames, the alpha
    // is made from the stitched picture itself (what the brightest frame would have recorded of
    // it, feathered as the stitch is), so that it shows the same thing as the colours there: a
    // ceiling from another frame, with the moving object elsewhere, printed that frame's object
    // into the picture as dark or brightly coloured copies. Likewise wherever the brightest frame
    // recorded more light than the merged picture accounts for (its own place of a moving object,
    // clipped over what the other frames show behind it): there too the alpha follows the merged
    // picture, or the tone mapping would print that frame's object as a lighter silhouette. Every
    // other pixel keeps the plain merge's alpha, so a still part of the picture looks the same
    // with ghost removal as without.
    // The planes it needs are taken first, and with the frames already handed over each frame
    // goes as soon as nothing needs it, before the chromatic aberration correction makes its
    // buffers.
    const bool stitchedAreas = settings.ghostReduction && !single && !ghostMask.empty();
    if (overlapSink) handOver.wait();
    auto release = [&](std::size_t i) {
        if (!overlapSink) return;
        PfsFrameClean(list.frames[i]);
        list.frames[i] = nullptr;
    };
    for (std::size_t i = 0; i + 1 < n; ++i) release(i);
    if (stored.isHeld()) {
        stored.release();
    } else {
        alpha = luminance(list.frames.back());
        release(n - 1);
    }

    // Bracket frames, each freed as soon as it is handed over.
    if (!overlapSink) {
        qv::dispatch_apply(n, [&](std::size_t i) {
            sink(i, sorted[i], list.frames[i], evs[i]);
            PfsFrameClean(list.frames[i]);
            list.frames[i] = nullptr;
        });
    }
    list.frames.clear();
    clock.mark("bracket frames");

    if (settings.chromaticAberrationCorrection) {
        progress->showProgress();
        releaseFreedHeapMemory();
        // In place on the merged frame; a correction stopped by an error leaves a valid image.
        if (!fixCAFrame(merged.frame))
            QV_LOG_WARNING("HDR merge: chromatic aberration correction did not complete");
        progress->currentTaskDone();
        clock.mark("chromatic aberration");
    }

    if (stitchedAreas) stitchedAlpha(merged.frame, ghostMask, mergeScale, alpha);
    if (settings.ghostReduction && !single) ghostFreeAlpha(merged.frame, mergeScale, alpha);
    ghostMask = std::vector<uint8_t>();

    // Merged output.
    float* out = GetARGBDataFromPfsFrame(merged.frame, 1.0f);
    if (!out) return ranOut();
    const std::size_t w = static_cast<std::size_t>(merged.frame->getWidth());
    const std::size_t h = static_cast<std::size_t>(merged.frame->getHeight());
    merged.reset(nullptr);
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) out[i * 4] = alpha[i];
    });
    clock.mark("merged output");
    result = {out, w, h};
    paths.swap(sorted);
    progress->finish();
    return true;
}

}  // namespace

bool runHDRMerge(std::vector<std::string>& paths, const QVHDRProcessorSettings& settings,
                 const QVHDRProgressCallback& callback, ARGBBuffer& result, std::vector<float>& evs,
                 const BracketFrameSink& sink, std::string* error, bool overlapSink,
                 const BracketBytesSink& bytesSink, bool everyFrameAsBytes) {
    std::uint64_t needed = 0;
    try {
        return mergeFrames(paths, settings, callback, result, evs, sink, error, overlapSink, bytesSink,
                           everyFrameAsBytes, needed);
    } catch (const std::exception& e) {
        // Memory, or a thread, that ran short on any worker: said with the estimate made before.
        if (!qv::isOutOfResources(e)) throw;
        QV_LOG_DEBUG("HDR merge: %s", e.what());
        return fail(error, mergeRanOutOfMemory(paths.size(), needed));
    }
}

bool make_hdr(char** paths, std::size_t count, ARGBBuffer* result, ARGBBuffer* frames,
              QVHDRProcessorSettings settings, const QVHDRProgressCallback& progress, std::string* error) {
    if (!paths || !result || (count > 0 && !frames)) return fail(error, "No images to merge");
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i) {
        if (!paths[i]) return fail(error, "No images to merge");
        list.emplace_back(paths[i]);
    }
    std::vector<ARGBBuffer> out(count);
    std::vector<char> failed(count, 0);
    std::vector<float> evs;
    ARGBBuffer merged;
    const bool ok = runHDRMerge(
        list, settings, progress, merged, evs,
        [&](std::size_t i, const std::string&, const pfs::Frame* frame, float) {
            float* data = GetARGBDataFromPfsFrame(frame, 1.0f);
            if (!data) failed[i] = 1;
            out[i] = {data, static_cast<uint64_t>(frame->getWidth()), static_cast<uint64_t>(frame->getHeight())};
        },
        error);
    bool outOfMemory = false;
    for (char f : failed) outOfMemory = outOfMemory || f;
    if (!ok || outOfMemory) {
        for (ARGBBuffer& b : out) std::free(b.data);
        std::free(merged.data);
        return ok ? fail(error, "Not enough memory for the bracket frames") : false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::free(paths[i]);
        paths[i] = strdup(list[i].c_str());
        frames[i] = out[i];
    }
    *result = merged;
    return true;
}
