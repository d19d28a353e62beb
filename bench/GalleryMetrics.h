#pragma once
// The measures of the merge gallery, on 8-bit BGR pictures as OpenCV reads them. Kept apart from
// the program so that they can be checked on hand-made pictures.
//
// None of them asks the merge engine anything: where something moved is estimated here, from the
// bracket frames alone, so that a fault of the engine's own motion mask cannot hide itself.

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace gallery {

// Pixels differ when any channel differs by more than this many levels of 255.
constexpr int kChangedLevels = 10;

// Share (0..1) of the pixels of `mask` (all pixels when empty) where `a` and `b` differ by more
// than `levels` in some channel. Same size and type required.
inline double changedShare(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat(),
                           int levels = kChangedLevels) {
    CV_Assert(a.size() == b.size() && a.type() == CV_8UC3 && b.type() == CV_8UC3);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    std::vector<cv::Mat> ch;
    cv::split(diff, ch);
    cv::Mat worst = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    cv::Mat changed = worst > levels;
    if (!mask.empty()) changed &= mask;
    const double total = mask.empty() ? double(a.total()) : double(cv::countNonZero(mask));
    return total > 0 ? cv::countNonZero(changed) / total : 0.0;
}

// Luma (Rec. 709 weights on the stored values) as float, 0..255.
inline cv::Mat luma(const cv::Mat& bgr) {
    cv::Mat f;
    bgr.convertTo(f, CV_32FC3);
    cv::Mat y;
    cv::transform(f, y, cv::Matx13f(0.0722f, 0.7152f, 0.2126f));
    return y;
}

// Fine detail: the root mean square of the luma minus its 3x3 box mean, over `mask` (a border of
// one pixel left out). Noise, JPEG blocks and texture all count; a blurred picture has less.
inline double highFrequencyRms(const cv::Mat& bgr, const cv::Mat& mask) {
    const cv::Mat y = luma(bgr);
    cv::Mat mean;
    cv::blur(y, mean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat hp = y - mean;
    cv::Mat inner = cv::Mat::zeros(y.size(), CV_8U);
    if (y.rows > 2 && y.cols > 2) inner(cv::Rect(1, 1, y.cols - 2, y.rows - 2)).setTo(255);
    if (!mask.empty()) inner &= mask;
    const double n = cv::countNonZero(inner);
    if (n == 0) return 0.0;
    cv::Mat sq = hp.mul(hp);
    return std::sqrt(cv::sum(sq.setTo(0, inner == 0))[0] / n);
}

// How much the luma jumps across the 8x8 grid of the source JPEGs against everywhere else: the
// mean absolute step between neighbours that sit on either side of a grid line, over the mean
// step between all other neighbours, both directions together, inside `mask`. About 1 without
// block structure; clearly above 1 when the blocks of a JPEG show. `originX`/`originY` place the
// picture's first pixel in the frames' grid (a cropped result starts inside it).
inline double gridEdgeRatio(const cv::Mat& bgr, const cv::Mat& mask, int originX = 0, int originY = 0) {
    const cv::Mat y = luma(bgr);
    double onSum = 0, offSum = 0;
    long onN = 0, offN = 0;
    auto use = [&](int r, int c) { return mask.empty() || mask.at<uchar>(r, c) != 0; };
    for (int r = 0; r < y.rows; ++r)
        for (int c = 0; c < y.cols; ++c) {
            if (!use(r, c)) continue;
            if (c > 0 && use(r, c - 1)) {
                const double s = std::fabs(y.at<float>(r, c) - y.at<float>(r, c - 1));
                if ((c + originX) % 8 == 0) onSum += s, ++onN;
                else offSum += s, ++offN;
            }
            if (r > 0 && use(r - 1, c)) {
                const double s = std::fabs(y.at<float>(r, c) - y.at<float>(r - 1, c));
                if ((r + originY) % 8 == 0) onSum += s, ++onN;
                else offSum += s, ++offN;
            }
        }
    if (onN == 0 || offN == 0 || offSum == 0) return 0.0;
    return (onSum / onN) / (offSum / offN);
}

// CIE Lab (L* 0..100, a*, b*) of an 8-bit sRGB picture.
inline cv::Mat lab(const cv::Mat& bgr) {
    cv::Mat f, out;
    bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(f, out, cv::COLOR_BGR2Lab);
    return out;
}

// Warm pixels: a* above `minA` (reds, oranges, skin, sunset sky) and not too dark for the hue to
// mean anything (L* above `minL`).
inline cv::Mat warmMask(const cv::Mat& bgr, float minA = 12.0f, float minL = 10.0f) {
    const cv::Mat l = lab(bgr);
    cv::Mat mask(bgr.size(), CV_8U);
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < l.cols; ++c) {
            const cv::Vec3f v = l.at<cv::Vec3f>(r, c);
            mask.at<uchar>(r, c) = (v[1] > minA && v[0] > minL) ? 255 : 0;
        }
    return mask;
}

// Pixels of `warm` where `result` is green (a* below 0).
inline cv::Mat turnedGreen(const cv::Mat& result, const cv::Mat& warm) {
    const cv::Mat l = lab(result);
    cv::Mat green(result.size(), CV_8U);
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < l.cols; ++c) green.at<uchar>(r, c) = l.at<cv::Vec3f>(r, c)[1] < 0.0f ? 255 : 0;
    return green & warm;
}

// Share (0..1) of the warm pixels that `result` shows green.
inline double greenShare(const cv::Mat& result, const cv::Mat& warm) {
    const double n = cv::countNonZero(warm);
    return n > 0 ? cv::countNonZero(turnedGreen(result, warm)) / n : 0.0;
}

// Colours that no frame shows. A pixel of `result` counts when its CIE Lab chroma is above
// `minChroma` while every frame that exposes it well (no channel below 3 % or above 75 % of full
// scale) is nearly grey there (chroma below `greyChroma`) or shows a hue more than `maxHueTurn`
// degrees away; a pixel that no frame exposes well does not count. Frames and result (8-bit sRGB
// BGR, one size, frames in any order) are blurred 5 x 5 first, so that noise and single-pixel
// edges do not count; each frame's colour is taken at the result's luminance (its linear R, G, B
// scaled to it), so a darker frame's chroma is not read as greyer than it is. 255 = new colour.
struct LabPixel {
    double L, a, b;
};
// Lab (D65) of linear sRGB values, which may lie above 1.
inline LabPixel labOfLinear(double r, double g, double b) {
    const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    return {116.0 * f(Y) - 16.0, 500.0 * (f(X) - f(Y)), 200.0 * (f(Y) - f(Z))};
}
inline double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

inline cv::Mat newColourMap(const std::vector<cv::Mat>& frames, const cv::Mat& result, double minChroma = 15.0,
                            double greyChroma = 6.0, double maxHueTurn = 60.0) {
    CV_Assert(!frames.empty() && result.type() == CV_8UC3);
    auto smoothed = [](const cv::Mat& bgr) {
        CV_Assert(bgr.type() == CV_8UC3);
        cv::Mat f, out;
        bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
        cv::blur(f, out, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        return out;
    };
    const cv::Mat res = smoothed(result);
    std::vector<cv::Mat> fr;
    for (const cv::Mat& f : frames) {
        CV_Assert(f.size() == result.size());
        fr.push_back(smoothed(f));
    }
    constexpr double kPi = 3.14159265358979323846;
    auto hueTurn = [&](const LabPixel& p, const LabPixel& q) {
        double d = std::fabs(std::atan2(p.b, p.a) - std::atan2(q.b, q.a)) * 180.0 / kPi;
        return d > 180.0 ? 360.0 - d : d;
    };
    cv::Mat out = cv::Mat::zeros(result.size(), CV_8U);
    for (int r = 0; r < res.rows; ++r)
        for (int c = 0; c < res.cols; ++c) {
            const cv::Vec3f v = res.at<cv::Vec3f>(r, c);
            const double R = srgbToLinear(v[2]), G = srgbToLinear(v[1]), B = srgbToLinear(v[0]);
            const LabPixel p = labOfLinear(R, G, B);
            if (std::hypot(p.a, p.b) <= minChroma) continue;
            const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
            bool seen = false, shown = false;
            for (const cv::Mat& f : fr) {
                const cv::Vec3f u = f.at<cv::Vec3f>(r, c);
                const float lo = std::min({u[0], u[1], u[2]}), hi = std::max({u[0], u[1], u[2]});
                if (lo < 0.03f || hi > 0.75f) continue;
                seen = true;
                const double fr_ = srgbToLinear(u[2]), fg = srgbToLinear(u[1]), fb = srgbToLinear(u[0]);
                const double fy = 0.2126729 * fr_ + 0.7151522 * fg + 0.0721750 * fb;
                const double k = fy > 0.0 ? Y / fy : 0.0;
                const LabPixel q = labOfLinear(fr_ * k, fg * k, fb * k);
                if (std::hypot(q.a, q.b) >= greyChroma && hueTurn(p, q) <= maxHueTurn) {
                    shown = true;
                    break;
                }
            }
            if (seen && !shown) out.at<uchar>(r, c) = 255;
        }
    return out;
}

// Share (0..1) of the pixels of `result` that newColourMap marks.
inline double newColourShare(const std::vector<cv::Mat>& frames, const cv::Mat& result) {
    const cv::Mat m = newColourMap(frames, result);
    return m.empty() ? 0.0 : cv::countNonZero(m) / double(m.total());
}

// Where something moved, estimated from the frames alone (BGR, one size, any order). For each
// pair of frames next in brightness, the darker one's grey levels are mapped onto the brighter
// one's by matching their histograms (no response curve or exposure needed); a still pixel that
// is well exposed in both then lands within a few levels of its partner, a moved one does not,
// and a pixel the brighter frame clips where the darker one maps well below clipping moved too.
// Both are smoothed first so that noise and JPEG blocks do not count. Specks go, and the rest
// grows by `growBy` pixels to cover an object's fringe. 255 = moved.
inline cv::Mat motionEstimate(std::vector<cv::Mat> frames, int threshold = 24, int growBy = 12) {
    CV_Assert(!frames.empty());
    std::vector<cv::Mat> grey(frames.size());
    std::vector<double> means(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        cv::cvtColor(frames[i], grey[i], cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(grey[i], grey[i], cv::Size(5, 5), 1.5);
        means[i] = cv::mean(grey[i])[0];
    }
    std::vector<std::size_t> order(frames.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return means[a] < means[b]; });
    cv::Mat moved = cv::Mat::zeros(frames[0].size(), CV_8U);
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        const cv::Mat& dark = grey[order[k]];
        const cv::Mat& bright = grey[order[k + 1]];
        // Histogram matching: level v of the dark frame goes to the bright frame's level at the
        // same rank.
        std::vector<double> hd(256, 0), hb(256, 0);
        for (int r = 0; r < dark.rows; ++r)
            for (int c = 0; c < dark.cols; ++c) ++hd[dark.at<uchar>(r, c)], ++hb[bright.at<uchar>(r, c)];
        std::vector<uchar> map(256);
        double cd = 0, cb = 0;
        int j = 0;
        for (int v = 0; v < 256; ++v) {
            cd += hd[v];
            while (j < 255 && cb + hb[j] < cd) cb += hb[j++];
            map[v] = static_cast<uchar>(j);
        }
        for (int r = 0; r < dark.rows; ++r)
            for (int c = 0; c < dark.cols; ++c) {
                const int d = dark.at<uchar>(r, c), b = bright.at<uchar>(r, c);
                const bool wellExposed = d >= 12 && d <= 243 && b >= 12 && b <= 243;
                if (wellExposed && std::abs(int(map[d]) - b) > threshold) moved.at<uchar>(r, c) = 255;
                // The brighter frame clipped where the darker one sees something it would show
                // well below clipping: a bright object came there (a pale head that only the
                // brighter frame clips). Comparing well-exposed pixels alone misses all of it.
                if (b >= 250 && d >= 12 && int(map[d]) + threshold < 243) moved.at<uchar>(r, c) = 255;
            }
    }
    cv::morphologyEx(moved, moved, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    if (growBy > 0)
        cv::dilate(moved, moved,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * growBy + 1, 2 * growBy + 1)));
    return moved;
}

}  // namespace gallery
