#include "hdr/core/ExposureOrdering.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/core/FrameLoading.h"
#include "hdr/fusion/DebevecFusion.h"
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

// Sum of the grey values of a 32-pixel-wide thumbnail, or of the full image for files that
// OpenCV does not read; NaN when the file cannot be read at all.
float brightness(const std::string& path) {
    try {
        cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (!grey.empty()) {
            const int h = static_cast<int>(static_cast<float>(grey.rows) / static_cast<float>(grey.cols) * 32.0f);
            cv::Mat small;
            cv::resize(grey, small, cv::Size(32, std::max(h, 1)), 0, 0, cv::INTER_LINEAR);
            cv::Mat sum;
            cv::integral(small, sum, CV_32F);
            return sum.at<float>(sum.rows - 1, sum.cols - 1);
        }
        pfs::Frame* frame = openFrameFromFileUniversal(path, 32, nullptr, 0, 0);
        if (!frame || PfsPixelCount(frame) == 0) {
            PfsFrameClean(frame);
            return kNaN;
        }
        cv::Mat mat = cvMatFromPfsFrame(frame);
        PfsFrameClean(frame);
        cv::cvtColor(mat, grey, cv::COLOR_BGR2GRAY);
        cv::Mat sum;
        cv::integral(grey, sum, CV_32F);
        return sum.at<float>(sum.rows - 1, sum.cols - 1);
    } catch (const cv::Exception& e) {
        QV_LOG_ERROR("Cannot measure %s: %s", path.c_str(), e.what());
        return kNaN;
    }
}

// A frame's value is well exposed between these: clear of black, and where the merge takes the
// frame whole (below the level where its weight starts to fade towards clipping).
constexpr float kWellExposedLow = 0.03f;
constexpr float kWellExposedHigh = kFusionFadeStart;
// The steps are measured on about this many pixels of a frame, spread evenly over it.
constexpr std::size_t kStepSamples = 250000;
// Fewer pixels than this (or than this share of those looked at) exposed well in both
// neighbours tell no step.
constexpr std::size_t kMinStepPixels = 64;
constexpr double kMinStepShare = 0.005;

bool wellExposed(float v) { return v >= kWellExposedLow && v <= kWellExposedHigh; }

// Every `stride`-th pixel of a frame, R, G, B after each other, as the merge loads it; empty when
// the file cannot be loaded.
std::vector<float> sampledPixels(const std::string& path, std::size_t stride, std::size_t& width, std::size_t& height) {
    std::string why;
    pfs::Frame* frame = loadBracketFrame(path, nullptr, nullptr, &why);
    std::vector<float> out;
    if (!frame) return out;
    width = static_cast<std::size_t>(frame->getWidth());
    height = static_cast<std::size_t>(frame->getHeight());
    const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(frame));
    const std::size_t n = width * height;
    out.reserve(3 * (n / stride + 1));
    for (std::size_t i = 0; i < n; i += stride) {
        out.push_back(p.r[i]);
        out.push_back(p.g[i]);
        out.push_back(p.b[i]);
    }
    PfsFrameClean(frame);
    return out;
}

// The step over interleaved R, G, B samples of two frames; NaN when too few pixels qualify.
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
    const std::size_t qualified = logRatios.size() / 3;
    if (qualified < kMinStepPixels || static_cast<double>(qualified) < kMinStepShare * static_cast<double>(pixels))
        return kNaN;
    const auto mid = logRatios.begin() + static_cast<long>(logRatios.size() / 2);
    std::nth_element(logRatios.begin(), mid, logRatios.end());
    return *mid;
}

// Exposure values of a bracket without exposure data, in its brightness order: each step
// measured, one EV where it cannot be; the middle frame (upper middle for an even count) at 0.
std::vector<float> measuredEvs(const std::vector<std::string>& paths, int32_t responseType) {
    const std::size_t m = paths.size();
    std::vector<std::vector<float>> samples(m);
    std::vector<std::size_t> widths(m, 0), heights(m, 0);
    qv::dispatch_apply(m, [&](std::size_t i) {
        // The stride comes from the file's own size, read before its pixels.
        std::size_t stride = 1;
        if (auto in = qv::openImageInput(paths[i].c_str())) {
            const std::size_t n = static_cast<std::size_t>(std::max(0, in->spec().width)) *
                                  static_cast<std::size_t>(std::max(0, in->spec().height));
            stride = std::max<std::size_t>(1, n / kStepSamples);
            in->close();
        } else {
            (void)OIIO::geterror();
        }
        samples[i] = sampledPixels(paths[i], stride, widths[i], heights[i]);
    });
    const ResponseCurve response(responseType);
    std::vector<float> evs(m, 0.0f);
    for (std::size_t k = 1; k < m; ++k) {
        float step = kNaN;
        const bool comparable = !samples[k - 1].empty() && samples[k - 1].size() == samples[k].size() &&
                                widths[k - 1] == widths[k] && heights[k - 1] == heights[k];
        if (comparable) step = stepOfSamples(samples[k - 1].data(), samples[k].data(), samples[k].size() / 3, response);
        if (!std::isfinite(step)) {
            QV_LOG_INFO("Exposure step %zu of the bracket cannot be measured; taken as 1 EV", k);
            step = 1.0f;
        }
        // The brightness order stands: a step that measures below nothing is none.
        evs[k] = evs[k - 1] + std::max(0.0f, step);
    }
    const float reference = evs[m / 2];
    for (float& e : evs) e -= reference;
    return evs;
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
    const std::size_t n = PfsPixelCount(darker);
    const std::size_t stride = std::max<std::size_t>(1, n / kStepSamples);
    auto interleave = [&](const pfs::Frame* f) {
        const ConstRGBPlanes p = PfsGetRGB(f);
        std::vector<float> out;
        out.reserve(3 * (n / stride + 1));
        for (std::size_t i = 0; i < n; i += stride) out.insert(out.end(), {p.r[i], p.g[i], p.b[i]});
        return out;
    };
    const std::vector<float> a = interleave(darker), b = interleave(brighter);
    return stepOfSamples(a.data(), b.data(), a.size() / 3, response);
}

bool sortPathsByEvsAndGetEvs(std::vector<std::string>& paths, std::vector<float>& evs, std::string* error,
                             int32_t response) {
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

    if (allBiases) {
        sortByKey(paths, biases);
        evs = biases;
        return true;
    }

    std::vector<float> light(m, kNaN);
    qv::dispatch_apply(m, [&](std::size_t i) { light[i] = brightness(paths[i]); });
    for (std::size_t i = 0; i < m; ++i) {
        if (std::isnan(light[i])) {
            std::string why;
            imageFileDecodesWhole(paths[i], &why);
            if (error) *error = "Cannot read image file \"" + paths[i] + "\"" + (why.empty() ? "" : ": " + why);
            return false;
        }
    }
    sortByKey(paths, light);
    evs = measuredEvs(paths, response);
    return true;
}
