#include "hdr/cac/CAC.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"

namespace {

// Estimates run on copies of at most this many pixels, then refine at full resolution on a
// window of the same size: the cost stays flat whatever the sensor.
constexpr double kEstimateArea = 400000.0;
// Feathering weights exp(-i^4 / 1000), i = 0..9.
constexpr std::array<float, 10> kFeather = {1.0f,        0.9990005f,  0.9841273f, 0.9221937f,
                                            0.7741420f,  0.5352615f,  0.2736241f, 0.09062728f,
                                            0.01663909f, 0.00141447f};
// Smallest plane worth estimating on; below it the plane is left as it is.
constexpr int kMinSide = 16;
// A fringe is a few pixels: larger shifts come from a failed estimate.
double maxShift(cv::Size size) {
    return std::max(4.0, 0.01 * std::max(size.width, size.height));
}
// Below this correlation the planes do not show the same picture.
constexpr double kMinCorrelation = 0.5;

// The same gamma on both planes: a geometric estimate is unchanged by it, and it keeps a few
// highlights of an HDR picture from outweighing the rest.
cv::Mat forEstimate(const cv::Mat& plane, double factor) {
    cv::Mat reduced;
    if (factor > 1.0) {
        cv::resize(plane, reduced,
                   cv::Size(std::max(1, static_cast<int>(std::lround(plane.cols / factor))),
                            std::max(1, static_cast<int>(std::lround(plane.rows / factor)))),
                   0, 0, cv::INTER_AREA);
    } else {
        reduced = plane.clone();
    }
    cv::max(reduced, 0.0, reduced);
    cv::pow(reduced, 1.0 / 2.2, reduced);
    return reduced;
}

// Translation of `plane` onto `templ` by ECC; nothing when it fails or is not trustworthy.
std::optional<cv::Point2f> eccShift(const cv::Mat& templ, const cv::Mat& input,
                                    cv::Point2f start, int iterations, double epsilon) {
    cv::Mat warp = (cv::Mat_<float>(2, 3) << 1, 0, start.x, 0, 1, start.y);
    try {
        const double rho = cv::findTransformECC(
            templ, input, warp, cv::MOTION_TRANSLATION,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, iterations, epsilon),
            cv::noArray(), 5);
        if (!(rho >= kMinCorrelation)) {
            QV_LOG_INFO("chromatic aberration: planes too different (correlation %.3f)", rho);
            return std::nullopt;
        }
    } catch (const cv::Exception& e) {
        QV_LOG_INFO("chromatic aberration: no estimate (%s)", e.what());
        return std::nullopt;
    }
    const cv::Point2f shift(warp.at<float>(0, 2), warp.at<float>(1, 2));
    if (!std::isfinite(shift.x) || !std::isfinite(shift.y)) return std::nullopt;
    return shift;
}

std::optional<cv::Point2f> estimateShift(const cv::Mat& plane, const cv::Mat& templ) {
    if (plane.size() != templ.size() || plane.cols < kMinSide || plane.rows < kMinSide)
        return std::nullopt;
    const double area = static_cast<double>(plane.cols) * plane.rows;
    const double factor = area > kEstimateArea ? std::sqrt(area / kEstimateArea) : 1.0;
    const cv::Mat t = forEstimate(templ, factor), p = forEstimate(plane, factor);
    std::optional<cv::Point2f> shift = eccShift(t, p, {0, 0}, 200, 1e-7);
    if (!shift) return std::nullopt;
    if (factor > 1.0) {
        // Refine at full resolution on the middle window of the plane.
        const double sx = static_cast<double>(plane.cols) / t.cols;
        const double sy = static_cast<double>(plane.rows) / t.rows;
        const cv::Point2f coarse(static_cast<float>(shift->x * sx),
                                 static_cast<float>(shift->y * sy));
        const int side = static_cast<int>(std::sqrt(kEstimateArea));
        const int ww = std::min(plane.cols, side), wh = std::min(plane.rows, side);
        const cv::Rect window((plane.cols - ww) / 2, (plane.rows - wh) / 2, ww, wh);
        std::optional<cv::Point2f> fine =
            eccShift(forEstimate(templ(window), 1.0), forEstimate(plane(window), 1.0), coarse,
                     50, 1e-7);
        shift = fine ? fine : std::optional<cv::Point2f>(coarse);
    }
    QV_LOG_DEBUG("chromatic aberration: shift (%.3f, %.3f)", shift->x, shift->y);
    if (std::hypot(shift->x, shift->y) > maxShift(plane.size())) {
        QV_LOG_INFO("chromatic aberration: shift (%.2f, %.2f) too large, plane left as it is",
                    shift->x, shift->y);
        return std::nullopt;
    }
    return shift;
}

bool isColourImage(const cv::Mat& image) { return !image.empty() && image.type() == CV_32FC3; }

}  // namespace

namespace {

// The moved plane, or nothing when the plane stays as it is.
std::optional<cv::Mat> movedPlane(const cv::Mat& plane, const cv::Mat& templ) {
    try {
        if (plane.empty() || plane.type() != CV_32FC1 || templ.type() != CV_32FC1)
            return std::nullopt;
        const std::optional<cv::Point2f> shift = estimateShift(plane, templ);
        if (!shift) return std::nullopt;
        const cv::Mat warp = (cv::Mat_<float>(2, 3) << 1, 0, shift->x, 0, 1, shift->y);
        cv::Mat out;
        cv::warpAffine(plane, out, warp, templ.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
        return out;
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("chromatic aberration: plane left as it is (%s)", e.what());
        return std::nullopt;
    }
}

}  // namespace

cv::Mat alignFrameByFrame(const cv::Mat& plane, const cv::Mat& templ) {
    std::optional<cv::Mat> moved = movedPlane(plane, templ);
    return moved ? *moved : plane.clone();
}

cv::Mat alignChannels(const cv::Mat& image) {
    if (!isColourImage(image)) return image.clone();
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    std::array<std::optional<cv::Mat>, 2> moved;
    const int moving[2] = {0, 2};
    qv::dispatch_apply(2, [&](std::size_t k) { moved[k] = movedPlane(planes[moving[k]], planes[1]); });
    if (!moved[0] && !moved[1]) return image.clone();
    const int cols = image.cols;
    const int k = std::min(cols, static_cast<int>(kFeather.size()));
    qv::parallel_rows(static_cast<std::size_t>(image.rows), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const int row = static_cast<int>(y);
            for (int c = 0; c < 2; ++c) {
                if (!moved[c]) continue;
                float* out = moved[c]->ptr<float>(row);
                const float* in = planes[moving[c]].ptr<float>(row);
                for (int i = 0; i < k; ++i) {
                    const float w = kFeather[i];
                    for (int col : {cols - 1 - i, i}) out[col] = out[col] * (1.0f - w) + in[col] * w;
                }
            }
        }
    });
    cv::Mat result;
    cv::merge(std::vector<cv::Mat>{moved[0] ? *moved[0] : planes[0], planes[1],
                                   moved[1] ? *moved[1] : planes[2]},
              result);
    return result;
}

cv::Mat fixCA(const cv::Mat& image) {
    if (!isColourImage(image)) {
        if (!image.empty())
            QV_LOG_WARNING("chromatic aberration: expects a 3-channel float image; left as it is");
        return image.clone();
    }
    try {
        cv::Mat result = image.clone();
        const int strip = static_cast<int>(0.35 * image.cols);
        if (strip < 1) return result;
        const cv::Rect strips[2] = {cv::Rect(0, 0, strip, image.rows),
                                    cv::Rect(image.cols - strip, 0, strip, image.rows)};
        std::array<cv::Mat, 2> corrected;
        qv::dispatch_apply(2, [&](std::size_t s) { corrected[s] = alignChannels(image(strips[s])); });
        for (int s = 0; s < 2; ++s) corrected[s].copyTo(result(strips[s]));
        return result;
    } catch (const std::exception& e) {
        QV_LOG_WARNING("chromatic aberration: image left as it is (%s)", e.what());
        return image.clone();
    }
}

cv::Mat fixCA2(const cv::Mat& image) {
    if (!isColourImage(image)) return image.clone();
    try {
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        std::vector<cv::Mat> out = {cv::Mat(), cv::Mat(), planes[2].clone()};
        cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
        const cv::Mat templ = GetGradient(planes[2]);
        for (int c : {0, 1}) {
            out[c] = planes[c].clone();
            try {
                cv::findTransformECC(
                    templ, GetGradient(planes[c]), warp, cv::MOTION_AFFINE,
                    cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 5000, 1e-10),
                    cv::noArray(), 5);
            } catch (const cv::Exception& e) {
                QV_LOG_INFO("chromatic aberration: no affine estimate (%s)", e.what());
                continue;
            }
            cv::warpAffine(planes[c], out[c], warp, image.size(),
                           cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        }
        cv::Mat result;
        cv::merge(out, result);
        return result;
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("chromatic aberration: image left as it is (%s)", e.what());
        return image.clone();
    }
}

cv::Mat fixCAIterative(const cv::Mat& image) {
    if (!isColourImage(image)) return image.clone();
    cv::Mat result(image.size(), image.type());
    const int hw = image.cols / 2, hh = image.rows / 2;
    for (int x : {0, hw}) {
        const int w = x == 0 ? hw : image.cols - hw;
        for (int y : {0, hh}) {
            const int h = y == 0 ? hh : image.rows - hh;
            if (w <= 0 || h <= 0) continue;
            const cv::Rect tile(x, y, w, h);
            alignChannels(image(tile)).copyTo(result(tile));
        }
    }
    return result;
}

cv::Mat GetGradient(const cv::Mat& plane) {
    cv::Mat dx, dy, ax, ay, grad;
    cv::Sobel(plane, dx, CV_32F, 1, 0, 3);
    cv::Sobel(plane, dy, CV_32F, 0, 1, 3);
    cv::convertScaleAbs(dx, ax);
    cv::convertScaleAbs(dy, ay);
    cv::addWeighted(ax, 0.5, ay, 0.5, 0, grad);
    return grad;
}

cv::Mat shiftFrame(const cv::Mat& image, int n, int direction) {
    cv::Mat out = cv::Mat::zeros(image.size(), image.type());
    const int w = image.cols, h = image.rows;
    n = std::clamp(n, 0, std::max(0, std::max(w, h)));
    cv::Rect src, dst;
    switch (direction) {
        case ShiftUp: src = {0, n, w, h - n}; dst = {0, 0, w, h - n}; break;
        case ShiftRight: src = {0, 0, w - n, h}; dst = {n, 0, w - n, h}; break;
        case ShiftDown: src = {0, 0, w, h - n}; dst = {0, n, w, h - n}; break;
        case ShiftLeft: src = {n, 0, w - n, h}; dst = {0, 0, w - n, h}; break;
        default:
            QV_LOG_WARNING("Shift direction wasn't set properly");
            return out;
    }
    if (src.width > 0 && src.height > 0) image(src).copyTo(out(dst));
    return out;
}

void shiftFrameChannel(cv::Mat& image, int channel, int direction, int n) {
    if (channel < 0 || channel >= image.channels()) return;
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    planes[channel] = shiftFrame(planes[channel], n, direction);
    cv::merge(planes, image);
}

double getMatMedian(const cv::Mat& image) {
    if (image.empty() || image.depth() != CV_8U) return -1.0;
    int channels[] = {0};
    int bins[] = {256};
    float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&image, 1, channels, cv::Mat(), hist, 1, bins, ranges);
    const double total = static_cast<double>(image.rows) * image.cols;
    double sum = 0.0;
    for (int i = 0; i < 256; ++i) {
        sum += hist.at<float>(i);
        if (sum / total >= 0.5) return i;
    }
    return -1.0;
}

cv::Mat getCanny(const cv::Mat& image, double sigma) {
    cv::Mat grey, blurred, edges;
    if (image.empty() || image.depth() != CV_8U) return edges;
    if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        grey = image;
    cv::blur(grey, blurred, cv::Size(3, 3));
    double lo, hi;
    cv::minMaxLoc(blurred, &lo, &hi);
    const double m = getMatMedian(blurred);
    QV_LOG_DEBUG("canny: %g %g median %g", lo, hi, m);
    cv::Canny(blurred, edges, std::max(0.0, (1.0 - sigma) * m), std::min(255.0, (1.0 + sigma) * m),
              3, false);
    return edges;
}

cv::Mat getChannelsDiff(const cv::Mat& image, int a, int b) {
    if (a < 0 || b < 0 || a >= image.channels() || b >= image.channels()) return {};
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat diff;
    cv::absdiff(planes[a], planes[b], diff);
    return diff;
}

cv::Mat getAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return {};
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return diff;
}

cv::Mat getMatCopy(const cv::Mat& image) { return image.clone(); }
