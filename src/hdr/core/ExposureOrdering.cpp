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

bool sortPathsByEvsAndGetEvs(std::vector<std::string>& paths, std::vector<float>& evs, std::string* error) {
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
    for (std::size_t k = 0; k < m; ++k) evs.push_back(static_cast<float>(static_cast<long>(k) - static_cast<long>(m / 2)));
    return true;
}
