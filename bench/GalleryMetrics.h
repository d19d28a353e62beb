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

// Where something moved, estimated from the frames alone (BGR, one size, any order). For each
// pair of frames next in brightness, the darker one's grey levels are mapped onto the brighter
// one's by matching their histograms (no response curve or exposure needed); a still pixel that
// is well exposed in both then lands within a few levels of its partner, a moved one does not.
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
            }
    }
    cv::morphologyEx(moved, moved, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    if (growBy > 0)
        cv::dilate(moved, moved,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * growBy + 1, 2 * growBy + 1)));
    return moved;
}

}  // namespace gallery
