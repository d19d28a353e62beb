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

// Mean absolute difference of two pictures of one size, over every channel of every pixel, in
// levels of 255.
inline double meanAbsoluteDifference(const cv::Mat& a, const cv::Mat& b) {
    CV_Assert(a.size() == b.size() && a.type() == CV_8UC3 && b.type() == CV_8UC3);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3.0;
}

// How much darker `a` shows its darkest place than `b`: the most by which the mean grey (OpenCV's
// BGR to grey) of a `size` x `size` block of `a` lies below that of the same block of `b`, blocks
// on a grid from the top left corner (partial blocks at the right and bottom edges left out); 0
// when no block of `a` is darker.
inline double worstBlockDarker(const cv::Mat& a, const cv::Mat& b, int size = 32) {
    CV_Assert(a.size() == b.size() && a.type() == CV_8UC3 && b.type() == CV_8UC3);
    cv::Mat ga, gb;
    cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
    double worst = 0.0;
    for (int y = 0; y + size <= a.rows; y += size)
        for (int x = 0; x + size <= a.cols; x += size) {
            const cv::Rect block(x, y, size, size);
            worst = std::max(worst, cv::mean(gb(block))[0] - cv::mean(ga(block))[0]);
        }
    return worst;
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

// Levels of the motion estimate: a frame's grey level below kMotionBlack shows nothing but that
// the scene is dark there, one above kMotionClipped nothing but that it is bright.
inline constexpr int kMotionBlack = 12;
inline constexpr int kMotionClipped = 243;
// Marked pieces smaller than this many pixels are specks; unmarked areas enclosed by marked ones
// up to this share of the picture are part of what moved (see motionEstimate).
inline constexpr int kMotionSpeck = 64;
inline constexpr double kMotionEnclosedShare = 0.05;

// The rows and columns at each edge of an 8-bit BGR frame that an earlier alignment or the camera
// left without picture, widened by `margin`: 255 there. Such a border is a few lines near black
// throughout (mean below kMotionBlack), at most a twentieth of the frame, that end in a sharp step
// to the picture (the next line's mean at least twice kMotionBlack); a dark scene that reaches the
// edge has no such step.
inline cv::Mat blackBorder(const cv::Mat& bgr, int margin) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // How many lines from one edge inward are border; `line(k)` is the k-th line's mean.
    auto border = [](int size, const auto& line) {
        int k = 0;
        while (k < size / 20 && line(k) < kMotionBlack) ++k;
        return k > 0 && k < size && line(k) >= 2.0 * kMotionBlack ? k : 0;
    };
    const int W = grey.cols, H = grey.rows;
    const int left = border(W, [&](int k) { return cv::mean(grey.col(k))[0]; });
    const int right = border(W, [&](int k) { return cv::mean(grey.col(W - 1 - k))[0]; });
    const int top = border(H, [&](int k) { return cv::mean(grey.row(k))[0]; });
    const int bottom = border(H, [&](int k) { return cv::mean(grey.row(H - 1 - k))[0]; });
    cv::Mat out = cv::Mat::zeros(grey.size(), CV_8U);
    auto widen = [&](int n, int size) { return n > 0 ? std::min(size, n + margin) : 0; };
    out.colRange(0, widen(left, W)).setTo(255);
    out.colRange(W - widen(right, W), W).setTo(255);
    out.rowRange(0, widen(top, H)).setTo(255);
    out.rowRange(H - widen(bottom, H), H).setTo(255);
    return out;
}

// Where something moved, estimated from the frames alone (BGR, one size, any order), as a careful
// person would mark it: the union of where any two frames differ once their brightness is
// matched. For each pair, the darker frame's grey levels are mapped onto the brighter one's by
// matching their histograms (no response curve or exposure needed). Each frame's level stands for
// a range of the scene: a level near black for anything up to that, a level near clipping for
// anything above; the darker frame's level, mapped, also for its neighbours two levels either
// way, since a step of one level there may be several in the brighter frame. A pixel moved where
// the two ranges lie more than `threshold` levels of the brighter frame apart. That covers the
// pixels both frames expose well, a bright object that the brighter frame clips where the darker
// one shows the scene far below clipping, and the other way round a bright object that the
// darker frame does not show (near black there) where the brighter one shows more than a still
// scene that black could be (a pale head moving in front of a dark doorway). A pixel that neither
// frame of the pair shows in detail (black in one, clipped in the other, or black or clipped in
// both) tells nothing, and neither does a frame's black border (padding that an earlier alignment
// left). Frames are smoothed first so that noise and JPEG blocks do not count. Specks go, and the
// rest grows by `growBy` pixels to cover an object's fringe. 255 = moved.
inline cv::Mat motionEstimate(std::vector<cv::Mat> frames, int threshold = 24, int growBy = 12) {
    CV_Assert(!frames.empty());
    std::vector<cv::Mat> grey(frames.size()), border(frames.size());
    std::vector<double> means(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        cv::cvtColor(frames[i], grey[i], cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(grey[i], grey[i], cv::Size(5, 5), 1.5);
        means[i] = cv::mean(grey[i])[0];
        // The smoothing carries a border's black three pixels in.
        border[i] = blackBorder(frames[i], 3);
    }
    std::vector<std::size_t> order(frames.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return means[a] < means[b]; });
    cv::Mat moved = cv::Mat::zeros(frames[0].size(), CV_8U);
    for (std::size_t k = 0; k + 1 < order.size(); ++k)
        for (std::size_t l = k + 1; l < order.size(); ++l) {
            const cv::Mat& dark = grey[order[k]];
            const cv::Mat& bright = grey[order[l]];
            const cv::Mat noPicture = border[order[k]] | border[order[l]];
            // Histogram matching: level v of the dark frame goes to the bright frame's level at
            // the same rank.
            std::vector<double> hd(256, 0), hb(256, 0);
            for (int r = 0; r < dark.rows; ++r)
                for (int c = 0; c < dark.cols; ++c) ++hd[dark.at<uchar>(r, c)], ++hb[bright.at<uchar>(r, c)];
            std::vector<int> map(256);
            double cd = 0, cb = 0;
            int j = 0;
            for (int v = 0; v < 256; ++v) {
                cd += hd[v];
                while (j < 255 && cb + hb[j] < cd) cb += hb[j++];
                map[v] = j;
            }
            for (int r = 0; r < dark.rows; ++r)
                for (int c = 0; c < dark.cols; ++c) {
                    if (noPicture.at<uchar>(r, c)) continue;
                    const int d = dark.at<uchar>(r, c), b = bright.at<uchar>(r, c);
                    const bool darkShows = d >= kMotionBlack && d <= kMotionClipped;
                    const bool brightShows = b >= kMotionBlack && b <= kMotionClipped;
                    if (!darkShows && !brightShows) continue;
                    // The ranges of the bright frame's levels that each frame's pixel stands for.
                    const int darkLo = d < kMotionBlack ? 0 : map[std::max(0, d - 2)];
                    const int darkHi = d > kMotionClipped ? 255 : map[std::min(255, std::max(d, kMotionBlack) + 2)];
                    const int brightLo = b < kMotionBlack ? 0 : b, brightHi = b > kMotionClipped ? 255 : b;
                    if (brightLo - darkHi > threshold || darkLo - brightHi > threshold) moved.at<uchar>(r, c) = 255;
                }
        }
    cv::morphologyEx(moved, moved, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    // Pieces of a few dozen pixels are left where a thin groove, black in the darkest frame,
    // shows a little lighter in a much brighter one than black maps to; nothing that moves is
    // that small.
    cv::Mat labels, stats, centroids;
    const int parts = cv::connectedComponentsWithStats(moved, labels, stats, centroids, 8, CV_32S);
    for (int r = 0; r < moved.rows; ++r)
        for (int c = 0; c < moved.cols; ++c) {
            const int label = labels.at<int>(r, c);
            if (label > 0 && label < parts && stats.at<int>(label, cv::CC_STAT_AREA) < kMotionSpeck)
                moved.at<uchar>(r, c) = 0;
        }
    if (growBy > 0)
        cv::dilate(moved, moved,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * growBy + 1, 2 * growBy + 1)));
    // Where a moving object overlaps its own other position, the frames agree though it moved (the
    // middle of a pale head over the same head a little further on): an unmarked area that the
    // marked ones enclose, not reaching the picture's edge and at most 5 % of it, is part of what
    // moved. Ghost removal takes such an area from the object's frame on purpose.
    cv::Mat still = moved == 0;
    const double largest = kMotionEnclosedShare * double(still.total());
    for (int r = 0; r < still.rows; ++r)
        for (int c = 0; c < still.cols; ++c) {
            if (still.at<uchar>(r, c) != 255) continue;
            cv::Rect box;
            const int area = cv::floodFill(still, cv::Point(c, r), cv::Scalar(1), &box, 0, 0, 4);
            const bool edge = box.x == 0 || box.y == 0 || box.br().x == still.cols || box.br().y == still.rows;
            if (!edge && area <= largest) cv::floodFill(still, cv::Point(c, r), cv::Scalar(2), nullptr, 0, 0, 4);
        }
    moved.setTo(255, still == 2);
    return moved;
}

// Normalised cross-correlation of the luma of `a` and `b` (8-bit BGR, one size) over `box`: 1 for
// the same picture whatever its brightness and contrast, near 0 for unrelated ones. 0 when either
// is flat there.
inline double lumaCorrelation(const cv::Mat& a, const cv::Mat& b, const cv::Rect& box) {
    CV_Assert(a.size() == b.size());
    const cv::Rect r = box & cv::Rect(0, 0, a.cols, a.rows);
    if (r.empty()) return 0.0;
    const cv::Mat ya = luma(a(r)), yb = luma(b(r));
    const double ma = cv::mean(ya)[0], mb = cv::mean(yb)[0];
    double sab = 0, saa = 0, sbb = 0;
    for (int y = 0; y < ya.rows; ++y)
        for (int x = 0; x < ya.cols; ++x) {
            const double da = ya.at<float>(y, x) - ma, db = yb.at<float>(y, x) - mb;
            sab += da * db, saa += da * da, sbb += db * db;
        }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// How whole a box of `result` comes from one frame: the best lumaCorrelation of the box against
// the same box of each frame (each frame through the same tone mapping as the result). A moving
// object taken whole from one frame scores as that frame does with itself; a double, a half copy
// or another frame's silhouette lowers it against every frame.
// `bestFrame`, when given, gets the best frame's number (1 the first).
inline double boxFromOneFrame(const cv::Mat& result, const std::vector<cv::Mat>& frames, const cv::Rect& box,
                              int* bestFrame = nullptr) {
    double best = 0.0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const double v = lumaCorrelation(result, frames[k], box);
        if (v > best || k == 0) {
            best = v;
            if (bestFrame) *bestFrame = static_cast<int>(k) + 1;
        }
    }
    return best;
}

// Share (0..1) of the pixels of `box` in `bgr` whose CIE Lab (L*, a*, b*) `counts`.
template <class Counts>
double labShare(const cv::Mat& bgr, const cv::Rect& box, const Counts& counts) {
    const cv::Rect r = box & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (r.empty()) return 0.0;
    const cv::Mat l = lab(bgr(r));
    int n = 0;
    for (int y = 0; y < l.rows; ++y)
        for (int x = 0; x < l.cols; ++x) n += counts(l.at<cv::Vec3f>(y, x)) ? 1 : 0;
    return n / double(r.area());
}

// The share of `box` whose a* is above `minA` (a red patch), or whose chroma is above `minChroma`
// (a coloured blotch).
inline double redShare(const cv::Mat& bgr, const cv::Rect& box, double minA) {
    return labShare(bgr, box, [&](const cv::Vec3f& v) { return v[1] > minA; });
}
inline double chromaShare(const cv::Mat& bgr, const cv::Rect& box, double minChroma) {
    return labShare(bgr, box, [&](const cv::Vec3f& v) { return std::hypot(v[1], v[2]) > minChroma; });
}
// The share of `box` whose b* is below `maxB` (a blue patch).
inline double blueShare(const cv::Mat& bgr, const cv::Rect& box, double maxB) {
    return labShare(bgr, box, [&](const cv::Vec3f& v) { return v[2] < maxB; });
}

}  // namespace gallery
