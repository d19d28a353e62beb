#include "hdr/core/ExposureOrdering.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/core/FrameLoading.h"
#include "hdr/fusion/DebevecFusion.h"
#include "image/ColorSpace.h"
#include "image/ImageInputGuard.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Reads one numeric metadata attribute without decoding pixels.
bool readAttribute(const char* path, const char* name, double& value) {
    auto in = qv::openImageInput(path);
    if (!in) {
        (void)OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    const OIIO::ParamValue* p = spec.find_attribute(name);
    bool ok = false;
    if (p) {
        // Rationals (the EXIF form of biases and times) convert to their ratio.
        value = static_cast<double>(p->get_float(kNaN));
        ok = !std::isnan(value);
    }
    in->close();
    return ok;
}

bool acceptedBias(float v) { return v == 0.0f || std::isnormal(v); }

// A frame's value is well exposed between these: clear of black, and where the merge takes the
// frame whole (below the level where its weight starts to fade towards clipping).
constexpr float kWellExposedLow = 0.03f;
constexpr float kWellExposedHigh = kFusionFadeStart;
// The steps are measured on about this many pixels of a frame, spread evenly over it.
constexpr std::size_t kStepSamples = 250000;
// Fewer pixels than this exposed well in both neighbours tell no step. The darkest frame of a
// night bracket shows little but its lights: a few hundred pixels of a megapixel frame, which
// still agree on their ratio to a tenth of an EV.
constexpr std::size_t kMinStepPixels = 128;

bool wellExposed(float v) { return v >= kWellExposedLow && v <= kWellExposedHigh; }

// The step over interleaved R, G, B samples of two frames: the median of the log ratios; NaN
// when too few pixels qualify.
float stepOfSamples(const float* a, const float* b, std::size_t pixels, const ResponseCurve& response) {
    std::vector<float> logRatios;
    logRatios.reserve(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const float* x = a + 3 * i;
        const float* y = b + 3 * i;
        if (!(wellExposed(x[0]) && wellExposed(x[1]) && wellExposed(x[2]) && wellExposed(y[0]) && wellExposed(y[1]) &&
              wellExposed(y[2])))
            continue;
        for (int c = 0; c < 3; ++c) {
            const ResponseChannel ch = static_cast<ResponseChannel>(c);
            const float lx = response(x[c], ch), ly = response(y[c], ch);
            if (lx > 0.0f && ly > 0.0f) logRatios.push_back(std::log2(ly / lx));
        }
    }
    if (logRatios.size() / 3 < kMinStepPixels) return kNaN;
    const auto mid = logRatios.begin() + static_cast<long>(logRatios.size() / 2);
    std::nth_element(logRatios.begin(), mid, logRatios.end());
    return *mid;
}

// log2 of the ratio of the two frames' summed responses: how much brighter `b` is as a whole.
float wholeFrameStep(const std::vector<float>& a, const std::vector<float>& b, const ResponseCurve& response) {
    double sa = 0.0, sb = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const ResponseChannel ch = static_cast<ResponseChannel>(i % 3);
        sa += response(a[i], ch);
        sb += response(b[i], ch);
    }
    return sa > 0.0 && sb > 0.0 ? static_cast<float>(std::log2(sb / sa)) : 0.0f;
}

template <typename Key>
void sortByKey(std::vector<std::string>& paths, std::vector<Key>& keys) {
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> p;
    std::vector<Key> k;
    for (std::size_t i : order) {
        p.push_back(paths[i]);
        k.push_back(keys[i]);
    }
    paths.swap(p);
    keys.swap(k);
}

}  // namespace

double exposureTimeFromShutterSpeedValue(double v) {
    const double h = std::pow(2.0, v);
    if (h > 1.0) return 1.0 / std::floor(h + 0.5);
    return std::floor(1.0 / h + 0.5);
}

float GetExposureBias(const char* path) {
    double v;
    if (!readAttribute(path, "Exif:ExposureBiasValue", v)) return kNaN;
    return static_cast<float>(v);
}

float GetExposureTime(const char* path) {
    double v;
    float t = kNaN;
    if (readAttribute(path, "ExposureTime", v) || readAttribute(path, "Exif:ExposureTime", v))
        t = static_cast<float>(v);
    else if (readAttribute(path, "Exif:ShutterSpeedValue", v))
        t = static_cast<float>(exposureTimeFromShutterSpeedValue(v));
    if (t == -1.0f) return kNaN;
    return t;
}

ExifEntry GetExifEntryFromFile(const char* path, int tag) {
    ExifEntry e;
    double v;
    if (tag == 0 && (readAttribute(path, "ExposureTime", v) || readAttribute(path, "Exif:ExposureTime", v)))
        e.value = v;
    return e;
}

float GetAverageLuminance(const std::string& path) {
    const float bias = GetExposureBias(path.c_str());
    if (std::isnan(bias)) {
        std::cerr << "Cannot find ExposureBiasValue for " << path << std::endl;
        return -1.0f;
    }
    return static_cast<float>(std::pow(2.0, static_cast<double>(bias)));
}

float measuredExposureStep(const pfs::Frame* darker, const pfs::Frame* brighter, const ResponseCurve& response) {
    if (!darker || !brighter || darker->getWidth() != brighter->getWidth() ||
        darker->getHeight() != brighter->getHeight())
        return kNaN;
    const ExposureSamples a = exposureSamplesOf(darker), b = exposureSamplesOf(brighter);
    return stepOfSamples(a.rgb.data(), b.rgb.data(), a.rgb.size() / 3, response);
}

std::size_t exposureSampleStride(std::size_t pixels) { return std::max<std::size_t>(1, pixels / kStepSamples); }

ExposureSamples exposureSamplesOf(const pfs::Frame* frame) {
    ExposureSamples s;
    if (!frame) return s;
    s.width = static_cast<std::size_t>(frame->getWidth());
    s.height = static_cast<std::size_t>(frame->getHeight());
    const std::size_t n = s.width * s.height, stride = exposureSampleStride(n);
    const ConstRGBPlanes p = PfsGetRGB(frame);
    s.rgb.reserve(3 * exposureSampleCount(n));
    for (std::size_t i = 0; i < n; i += stride) s.rgb.insert(s.rgb.end(), {p.r[i], p.g[i], p.b[i]});
    return s;
}

std::vector<std::size_t> brightnessOrder(const std::vector<ExposureSamples>& frames) {
    std::vector<double> luma(frames.size(), 0.0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::vector<float>& v = frames[k].rgb;
        double sum = 0.0;
        for (std::size_t i = 0; i + 2 < v.size(); i += 3) sum += 0.299 * v[i] + 0.587 * v[i + 1] + 0.114 * v[i + 2];
        luma[k] = v.empty() ? 0.0 : sum / static_cast<double>(v.size() / 3);
    }
    std::vector<std::size_t> order(frames.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return luma[a] < luma[b]; });
    return order;
}

const ResponseCurve& assumedCameraResponse() {
    static const ResponseCurve curve = [] {
        // The tables are the curve's own; its type stays the linear one it starts from.
        ResponseCurve r(RESPONSE_LINEAR);
        const double white = qv::workingCurveToLinear(1.0);
        for (int i = 0; i < kResponseLevels; ++i) {
            const double v = static_cast<double>(i) / (kResponseLevels - 1);
            const float value = static_cast<float>(std::sqrt(v * qv::workingCurveToLinear(v) / white));
            for (const ResponseChannel c : {RESPONSE_CHANNEL_R, RESPONSE_CHANNEL_G, RESPONSE_CHANNEL_B}) r.table(c)[i] = value;
        }
        return r;
    }();
    return curve;
}

std::vector<float> measuredEvs(const std::vector<const ExposureSamples*>& frames) {
    const std::size_t m = frames.size();
    if (m == 0) return {};
    const ResponseCurve& response = assumedCameraResponse();
    std::vector<float> evs(m, 0.0f);
    for (std::size_t k = 1; k < m; ++k) {
        const ExposureSamples& a = *frames[k - 1];
        const ExposureSamples& b = *frames[k];
        float step = kNaN;
        const bool comparable = !a.rgb.empty() && a.rgb.size() == b.rgb.size() && a.width == b.width && a.height == b.height;
        if (comparable) step = stepOfSamples(a.rgb.data(), b.rgb.data(), b.rgb.size() / 3, response);
        if (!std::isfinite(step)) {
            QV_LOG_INFO("Exposure step %zu of the bracket cannot be measured; taken as 1 EV", k);
            step = 1.0f;
        } else if (!(step > 0.0f)) {
            // The brightness order stands: where the well-exposed pixels tell no step up (a step
            // of a few hundredths of an EV leaves most 8-bit values as they were, and their
            // median at 0), the frames as a whole do; only frames of one brightness stay 0 apart.
            step = std::max(0.0f, wholeFrameStep(a.rgb, b.rgb, response));
        }
        evs[k] = evs[k - 1] + step;
    }
    const float reference = evs[m / 2];
    for (float& e : evs) e -= reference;
    return evs;
}

bool sortPathsByExposureData(std::vector<std::string>& paths, std::vector<float>& evs) {
    evs.clear();
    const std::size_t m = paths.size();
    if (m == 0) return true;

    // EXIF pass; any file without a usable bias sends the whole bracket to the brightness pass.
    std::vector<float> biases(m, kNaN);
    qv::dispatch_apply(m, [&](std::size_t i) {
        const float b = GetExposureBias(paths[i].c_str());
        biases[i] = static_cast<float>(std::log2(std::pow(2.0, static_cast<double>(b))));
    });
    bool allBiases = std::all_of(biases.begin(), biases.end(), acceptedBias);

    if (allBiases && m >= 2 && std::all_of(biases.begin(), biases.end(), [&](float b) { return b == biases[0]; })) {
        // Manual brackets carry one bias for every file; their exposure times tell them apart.
        std::vector<float> times(m);
        qv::dispatch_apply(m, [&](std::size_t i) { times[i] = GetExposureTime(paths[i].c_str()); });
        const bool usable = std::all_of(times.begin(), times.end(), [](float t) { return std::isfinite(t) && t > 0.0f; });
        const bool distinct = usable && std::any_of(times.begin(), times.end(), [&](float t) { return t != times[0]; });
        if (distinct) {
            sortByKey(paths, times);
            const double ref = std::log2(static_cast<double>(times[(m + 1) / 2 - 1]));
            for (const float t : times) evs.push_back(static_cast<float>(std::log2(static_cast<double>(t)) - ref));
            return true;
        }
        allBiases = false;  // same bias, no usable times: measure brightness
    }

    if (!allBiases) return false;
    sortByKey(paths, biases);
    evs = biases;
    return true;
}

bool sortPathsByEvsAndGetEvs(std::vector<std::string>& paths, std::vector<float>& evs, std::string* error) {
    if (sortPathsByExposureData(paths, evs)) return true;
    // Each frame is decoded once, side by side, and only its samples are kept.
    const std::size_t m = paths.size();
    std::vector<ExposureSamples> samples(m);
    std::vector<std::string> why(m);
    qv::dispatch_apply(m, [&](std::size_t i) {
        pfs::Frame* frame = loadBracketFrame(paths[i], nullptr, nullptr, &why[i]);
        if (!frame) return;
        samples[i] = exposureSamplesOf(frame);
        PfsFrameClean(frame);
    });
    for (std::size_t i = 0; i < m; ++i) {
        if (samples[i].width == 0) {
            if (error) *error = why[i];
            return false;
        }
    }
    const std::vector<std::size_t> order = brightnessOrder(samples);
    std::vector<std::string> sorted;
    std::vector<const ExposureSamples*> inOrder;
    for (const std::size_t i : order) {
        sorted.push_back(paths[i]);
        inOrder.push_back(&samples[i]);
    }
    evs = measuredEvs(inOrder);
    paths.swap(sorted);
    return true;
}
