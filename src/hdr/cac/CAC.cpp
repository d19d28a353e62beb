#include "hdr/cac/CAC.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"

namespace {

// Estimates run on copies of at most this many pixels, then refine at full resolution on a
// window of the same size: the cost stays flat whatever the sensor.
constexpr double kEstimateArea = 250000.0;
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

// Translation of `plane` onto `templ` by ECC; nothing when it fails or is not trustworthy, with
// a line in the log naming `what` when `guard` (the first estimate) is set.
std::optional<cv::Point2f> eccShift(const cv::Mat& templ, const cv::Mat& input, cv::Point2f start, int iterations,
                                    double epsilon, const std::string& what, bool guard) {
    cv::Mat warp = (cv::Mat_<float>(2, 3) << 1, 0, start.x, 0, 1, start.y);
    try {
        const double rho = cv::findTransformECC(
            templ, input, warp, cv::MOTION_TRANSLATION,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, iterations, epsilon),
            cv::noArray(), 5);
        if (!(rho >= kMinCorrelation)) {
            if (guard)
                QV_LOG_WARNING("chromatic aberration: the %s matches green to a correlation of only %.3f (under %.1f); "
                               "left as it is",
                               what.c_str(), rho, kMinCorrelation);
            return std::nullopt;
        }
    } catch (const cv::Exception& e) {
        if (guard) QV_LOG_WARNING("chromatic aberration: no estimate for the %s (%s); left as it is", what.c_str(), e.what());
        return std::nullopt;
    }
    const cv::Point2f shift(warp.at<float>(0, 2), warp.at<float>(1, 2));
    if (!std::isfinite(shift.x) || !std::isfinite(shift.y)) return std::nullopt;
    return shift;
}

// Channel `c` and the green channel (1) of an image, or the two planes given, at estimate scale.
struct EstimatePair {
    cv::Mat plane;
    cv::Mat templ;
};

// The whole reduction factor for an area, 1 when it is small enough already. A whole factor
// keeps positions exact and takes the fast path of area averaging.
double reductionFor(cv::Size size) {
    const double area = static_cast<double>(size.width) * size.height;
    return area > kEstimateArea ? std::ceil(std::sqrt(area / kEstimateArea)) : 1.0;
}

cv::Mat reduceTo(const cv::Mat& image, double factor) {
    if (factor <= 1.0) return image;
    const int f = static_cast<int>(factor);
    const cv::Size small(std::max(1, image.cols / f), std::max(1, image.rows / f));
    const cv::Rect used(0, 0, std::min(image.cols, small.width * f),
                        std::min(image.rows, small.height * f));
    cv::Mat reduced;
    cv::resize(image(used), reduced, small, 0, 0, cv::INTER_AREA);
    return reduced;
}

EstimatePair channelsOf(const cv::Mat& image, int c) {
    EstimatePair pair;
    cv::extractChannel(image, pair.plane, c);
    cv::extractChannel(image, pair.templ, 1);
    return pair;
}

// Translation that moves `plane` onto `templ`: a coarse estimate on the reduced pair, refined at
// full resolution on the middle window. `reduced` is the pair at 1/factor scale; `window` gives
// the full-resolution pair inside a rectangle. Three guards leave the plane as it is, each with a
// line in the log naming `what`: a plane under 16 pixels a side, a correlation with green under
// 0.5 (the planes do not show one picture), and a shift beyond max(4 px, 1 % of the long side)
// (no fringe is that wide: the estimate failed).
template <typename WindowFn>
std::optional<cv::Point2f> estimateShift(cv::Size full, const EstimatePair& reduced, double factor, WindowFn&& window,
                                         const std::string& what) {
    if (full.width < kMinSide || full.height < kMinSide) {
        QV_LOG_WARNING("chromatic aberration: the %s (%dx%d) is under %d pixels a side; left as it is", what.c_str(),
                       full.width, full.height, kMinSide);
        return std::nullopt;
    }
    const cv::Mat t = forEstimate(reduced.templ, 1.0), p = forEstimate(reduced.plane, 1.0);
    std::optional<cv::Point2f> shift = eccShift(t, p, {0, 0}, 100, 1e-6, what, true);
    if (!shift) return std::nullopt;
    if (factor > 1.0) {
        const cv::Point2f coarse(static_cast<float>(shift->x * factor),
                                 static_cast<float>(shift->y * factor));
        const int side = static_cast<int>(std::sqrt(kEstimateArea));
        const int ww = std::min(full.width, side), wh = std::min(full.height, side);
        const cv::Rect middle((full.width - ww) / 2, (full.height - wh) / 2, ww, wh);
        const EstimatePair fullPair = window(middle);
        std::optional<cv::Point2f> fine = eccShift(forEstimate(fullPair.templ, 1.0),
                                                   forEstimate(fullPair.plane, 1.0), coarse, 15, 1e-6, what, false);
        shift = fine ? fine : std::optional<cv::Point2f>(coarse);
    }
    QV_LOG_DEBUG("chromatic aberration: shift (%.3f, %.3f)", shift->x, shift->y);
    if (std::hypot(shift->x, shift->y) > maxShift(full)) {
        QV_LOG_WARNING("chromatic aberration: the %s's shift (%.2f, %.2f) is larger than a fringe can be (%.1f px); "
                       "left as it is",
                       what.c_str(), shift->x, shift->y, maxShift(full));
        return std::nullopt;
    }
    return shift;
}

const char* planeName(int channel) { return channel == 0 ? "blue plane" : "red plane"; }

bool isColourImage(const cv::Mat& image) { return !image.empty() && image.type() == CV_32FC3; }

std::optional<cv::Point2f> channelShift(const cv::Mat& image, int channel, const std::string& what) {
    if (!isColourImage(image) || (channel != 0 && channel != 2)) return std::nullopt;
    try {
        const double factor = reductionFor(image.size());
        const cv::Mat reduced = reduceTo(image, factor);
        return estimateShift(image.size(), channelsOf(reduced, channel), factor,
                             [&](cv::Rect r) { return channelsOf(image(r), channel); }, what);
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("chromatic aberration: the %s is left as it is (%s)", what.c_str(), e.what());
    }
    return std::nullopt;
}

// Writes channel c of `dst` as channel c of `src` sampled at (x + shift.x, y + shift.y), bilinear,
// edges replicated, then faded back to the unshifted values over the ten columns at the left and
// right borders: the outermost column keeps the original, the tenth from the edge nearly all the
// shifted value. src and dst have one size and channel count; other channels are not touched.
void shiftChannel(const cv::Mat& src, int c, cv::Point2f shift, cv::Mat dst) {
    const int cn = src.channels();
    const int cols = src.cols, rows = src.rows;
    const int ix = static_cast<int>(std::floor(shift.x)), iy = static_cast<int>(std::floor(shift.y));
    const float fx = shift.x - static_cast<float>(ix), fy = shift.y - static_cast<float>(iy);
    const int k = std::min(cols, static_cast<int>(kFeather.size()));
    qv::parallel_rows(static_cast<std::size_t>(rows), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const int yi = static_cast<int>(y);
            const float* r0 = src.ptr<float>(std::clamp(yi + iy, 0, rows - 1));
            const float* r1 = src.ptr<float>(std::clamp(yi + iy + 1, 0, rows - 1));
            const float* own = src.ptr<float>(yi);
            float* out = dst.ptr<float>(yi);
            for (int x = 0; x < cols; ++x) {
                const int x0 = std::clamp(x + ix, 0, cols - 1) * cn + c;
                const int x1 = std::clamp(x + ix + 1, 0, cols - 1) * cn + c;
                const float top = r0[x0] * (1.0f - fx) + r0[x1] * fx;
                const float bottom = r1[x0] * (1.0f - fx) + r1[x1] * fx;
                float v = top * (1.0f - fy) + bottom * fy;
                if (x < k || x >= cols - k) {
                    const float original = own[x * cn + c];
                    for (int i = 0; i < k; ++i) {
                        const float w = kFeather[i];
                        if (x == cols - 1 - i) v = v * (1.0f - w) + original * w;
                        if (x == i) v = v * (1.0f - w) + original * w;
                    }
                }
                out[x * cn + c] = v;
            }
        }
    });
}

// Blue and red of `image` aligned to its green and written into `target` (an image of the same
// size that already holds a copy of `image`); channels without a trustworthy estimate stay.
void alignChannelsInto(const cv::Mat& image, cv::Mat target, const std::string& where = "") {
    const int moving[2] = {0, 2};
    std::optional<cv::Point2f> shifts[2];
    qv::dispatch_apply(2, [&](std::size_t k) { shifts[k] = channelShift(image, moving[k], planeName(moving[k]) + where); });
    for (int k = 0; k < 2; ++k)
        if (shifts[k]) shiftChannel(image, moving[k], *shifts[k], target);
}

}  // namespace

std::optional<cv::Point2f> estimateChannelShift(const cv::Mat& image, int channel) {
    return channelShift(image, channel, channel == 0 ? "blue plane" : "red plane");
}

cv::Mat alignFrameByFrame(const cv::Mat& plane, const cv::Mat& templ) {
    if (plane.empty() || plane.type() != CV_32FC1 || templ.type() != CV_32FC1 ||
        plane.size() != templ.size())
        return plane.clone();
    try {
        const double factor = reductionFor(plane.size());
        const EstimatePair reduced{reduceTo(plane, factor), reduceTo(templ, factor)};
        const std::optional<cv::Point2f> shift = estimateShift(
            plane.size(), reduced, factor, [&](cv::Rect r) { return EstimatePair{plane(r), templ(r)}; }, "plane");
        cv::Mat out = plane.clone();
        if (shift) shiftChannel(plane, 0, *shift, out);
        return out;
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("chromatic aberration: plane left as it is (%s)", e.what());
        return plane.clone();
    }
}

cv::Mat alignChannels(const cv::Mat& image) {
    if (!isColourImage(image)) return image.clone();
    cv::Mat result = image.clone();
    try {
        alignChannelsInto(image, result);
    } catch (const std::exception& e) {
        QV_LOG_WARNING("chromatic aberration: image left as it is (%s)", e.what());
        return image.clone();
    }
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
        qv::dispatch_apply(2, [&](std::size_t k) {
            alignChannelsInto(image(strips[k]), result(strips[k]), k == 0 ? " of the left strip" : " of the right strip");
        });
        return result;
    } catch (const std::exception& e) {
        QV_LOG_WARNING("chromatic aberration: image left as it is (%s)", e.what());
        return image.clone();
    }
}

bool fixCAFrame(pfs::Frame* frame) {
    if (!frame || frame->getWidth() <= 0 || frame->getHeight() <= 0) return false;
    const RGBPlanes p = PfsGetRGB(frame);
    if (!p.r || !p.g || !p.b) return false;
    const cv::Size size(frame->getWidth(), frame->getHeight());
    const int strip = static_cast<int>(0.35 * size.width);
    if (strip < 1) return true;
    try {
        const cv::Mat green(size, CV_32F, p.g);
        const cv::Mat moving[2] = {cv::Mat(size, CV_32F, p.b), cv::Mat(size, CV_32F, p.r)};
        const cv::Rect strips[2] = {cv::Rect(0, 0, strip, size.height),
                                    cv::Rect(size.width - strip, 0, strip, size.height)};
        // Four estimates (two planes, two strips) side by side, then the moves one after another
        // through one reused copy of the strip.
        std::optional<cv::Point2f> shifts[4];
        qv::dispatch_apply(4, [&](std::size_t k) {
            const cv::Rect r = strips[k / 2];
            const cv::Mat plane = moving[k % 2](r), templ = green(r);
            const double factor = reductionFor(r.size());
            const std::string what = std::string(planeName(k % 2 == 0 ? 0 : 2)) +
                                     (k / 2 == 0 ? " of the left strip" : " of the right strip");
            try {
                shifts[k] = estimateShift(r.size(), EstimatePair{reduceTo(plane, factor), reduceTo(templ, factor)},
                                          factor, [&](cv::Rect w) { return EstimatePair{plane(w), templ(w)}; }, what);
            } catch (const cv::Exception& e) {
                QV_LOG_WARNING("chromatic aberration: the %s is left as it is (%s)", what.c_str(), e.what());
            }
        });
        cv::Mat original;
        for (int k = 0; k < 4; ++k) {
            if (!shifts[k]) continue;
            cv::Mat target = moving[k % 2](strips[k / 2]);
            target.copyTo(original);
            shiftChannel(original, 0, *shifts[k], target);
        }
        return true;
    } catch (const std::exception& e) {
        QV_LOG_WARNING("chromatic aberration: correction stopped (%s)", e.what());
        return false;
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
    if (plane.empty()) return {};
    try {
        cv::Mat dx, dy, ax, ay, grad;
        cv::Sobel(plane, dx, CV_32F, 1, 0, 3);
        cv::Sobel(plane, dy, CV_32F, 0, 1, 3);
        cv::convertScaleAbs(dx, ax);
        cv::convertScaleAbs(dy, ay);
        cv::addWeighted(ax, 0.5, ay, 0.5, 0, grad);
        return grad;
    } catch (const cv::Exception& e) {
        QV_LOG_WARNING("gradient: %s", e.what());
        return {};
    }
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
    // An empty matrix splits into no planes at all, though it counts one channel.
    if (image.empty() || channel < 0 || channel >= image.channels()) return;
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
    if (image.empty() || a < 0 || b < 0 || a >= image.channels() || b >= image.channels()) return {};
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
