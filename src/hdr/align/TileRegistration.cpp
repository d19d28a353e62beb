#include "hdr/align/TileRegistration.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"

namespace {

// A tile with more than this share of clipped or black values shows too little of the scene.
constexpr double kMaxClippedShare = 0.3;
constexpr float kClipped = 0.98f, kBlack = 0.01f;
// Least relative contrast (standard deviation over mean) of a tile worth correlating.
constexpr double kMinContrast = 0.02;
// Least height of the correlation peak: below, the peak is the noise's.
constexpr double kMinResponse = 0.08;

// The tile divided by its mean; empty when it shows too little.
cv::Mat normalised(const cv::Mat& patch) {
    int outside = 0;
    for (int y = 0; y < patch.rows; ++y) {
        const float* row = patch.ptr<float>(y);
        for (int x = 0; x < patch.cols; ++x) outside += (row[x] >= kClipped || row[x] <= kBlack) ? 1 : 0;
    }
    if (outside > kMaxClippedShare * patch.total()) return {};
    cv::Scalar mean, deviation;
    cv::meanStdDev(patch, mean, deviation);
    if (!(mean[0] > 1e-4) || deviation[0] / mean[0] < kMinContrast) return {};
    cv::Mat out;
    patch.convertTo(out, CV_64F, 1.0 / mean[0]);
    return out;
}

// Zero mean and unit deviation under the window.
cv::Mat standardised(const cv::Mat& m, const cv::Mat& window) {
    const double weight = cv::sum(window)[0];
    const double mean = m.dot(window) / weight;
    cv::Mat centred;
    cv::subtract(m, cv::Scalar::all(mean), centred);
    cv::Mat squared;
    cv::multiply(centred, centred, squared);
    const double deviation = std::sqrt(squared.dot(window) / weight);
    if (deviation > 0) centred /= deviation;
    return centred;
}

// b's pixels at the tile's positions moved by a shift: sampled from the whole of b, so a moved
// tile has real pixels at its edges.
using Sampler = std::function<cv::Mat(cv::Point2d shift)>;

// The shift of the sampled b against the tile of a: phase correlation, then Gauss-Newton steps
// on the translation. The correlation peak's centroid leans towards whole pixels (by up to a
// quarter pixel); each step solves for the remaining offset from a's gradients, on tiles brought
// to zero mean and unit contrast under the window.
std::optional<TileShift> measure(const cv::Mat& pa, const Sampler& sample, cv::Point2d centre) {
    const cv::Mat na = normalised(pa);
    const cv::Mat pb = sample({0, 0});
    const cv::Mat nb = pb.empty() ? cv::Mat() : normalised(pb);
    if (na.empty() || nb.empty()) return std::nullopt;
    cv::Mat window;
    cv::createHanningWindow(window, na.size(), CV_64F);
    double response = 0;
    // The correlation multiplies its inputs by the window in place when their size needs no
    // padding: it gets copies.
    cv::Point2d shift = cv::phaseCorrelate(na.clone(), nb.clone(), window, &response);
    if (!(response >= kMinResponse) || !std::isfinite(shift.x) || !std::isfinite(shift.y)) return std::nullopt;

    const cv::Mat sa = standardised(na, window);
    cv::Mat gx, gy;
    cv::Sobel(sa, gx, CV_64F, 1, 0, 3, 1.0 / 8.0);
    cv::Sobel(sa, gy, CV_64F, 0, 1, 3, 1.0 / 8.0);
    cv::Mat wx, wy;
    cv::multiply(gx, window, wx);
    cv::multiply(gy, window, wy);
    const double xx = wx.dot(gx), xy = wx.dot(gy), yy = wy.dot(gy);
    const double det = xx * yy - xy * xy;
    if (!(det > 1e-9 * (xx + yy) * (xx + yy))) return TileShift{centre, shift, response};
    for (int step = 0; step < 5; ++step) {
        const cv::Mat back = sample(shift);
        if (back.empty()) return std::nullopt;
        cv::Mat b64;
        back.convertTo(b64, CV_64F);
        const cv::Mat r = standardised(b64, window) - sa;
        const double bx = wx.dot(r), by = wy.dot(r);
        // back(x) = a(x + e), about a(x) + e . grad a(x): e is the error of the shift.
        const cv::Point2d e((yy * bx - xy * by) / det, (xx * by - xy * bx) / det);
        shift -= e;
        if (!std::isfinite(shift.x) || !std::isfinite(shift.y)) return std::nullopt;
        if (std::hypot(e.x, e.y) < 1e-3) break;
    }
    return TileShift{centre, shift, response};
}

// b through `toB` (tile pixels to b's pixels) moved by a shift; empty when part of it falls
// outside b (the bicubic taps reach two pixels beyond a sample).
cv::Mat sampleTile(const cv::Mat& b, const cv::Matx33d& toB, cv::Size size, cv::Point2d shift) {
    const cv::Matx33d m = toB * cv::Matx33d(1, 0, shift.x, 0, 1, shift.y, 0, 0, 1);
    for (const cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(size.width - 1, 0), cv::Point2d(0, size.height - 1),
                                cv::Point2d(size.width - 1, size.height - 1)}) {
        const cv::Vec3d q = m * cv::Vec3d(c.x, c.y, 1.0);
        if (!(q[2] > 1e-9)) return {};
        const double x = q[0] / q[2], y = q[1] / q[2];
        if (!(x >= 2 && y >= 2 && x <= b.cols - 3 && y <= b.rows - 3)) return {};
    }
    cv::Mat out;
    cv::warpPerspective(b, out, cv::Mat(m), size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return out;
}

cv::Matx33d tileToB(const cv::Matx33d& bToA, cv::Rect r) {
    return bToA.inv(cv::DECOMP_LU) * cv::Matx33d(1, 0, r.x, 0, 1, r.y, 0, 0, 1);
}

}  // namespace

std::optional<TileShift> measureTile(const cv::Mat& a, const cv::Mat& b, cv::Rect r) {
    r &= cv::Rect(0, 0, std::min(a.cols, b.cols), std::min(a.rows, b.rows));
    if (r.width < 16 || r.height < 16) return std::nullopt;
    const cv::Matx33d toB = tileToB(cv::Matx33d::eye(), r);
    return measure(a(r), [&](cv::Point2d s) { return sampleTile(b, toB, r.size(), s); },
                   cv::Point2d(r.x + (r.width - 1) / 2.0, r.y + (r.height - 1) / 2.0));
}

std::vector<cv::Point> tileCentres(cv::Size size, int tile, int nx, int ny) {
    std::vector<cv::Point> centres;
    if (size.width < tile || size.height < tile || nx < 1 || ny < 1) return centres;
    // The outer tiles keep a few pixels from the edges, where a resampled tile needs its taps.
    auto spread = [&](int extent, int n, int i) {
        const double inset = std::min(std::max(4.0, extent / 64.0), (extent - tile) / 2.0);
        const double first = tile / 2.0 + inset, last = extent - tile / 2.0 - inset;
        return static_cast<int>(std::lround(n == 1 ? (first + last) / 2 : first + (last - first) * i / (n - 1)));
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) centres.emplace_back(spread(size.width, nx, i), spread(size.height, ny, j));
    return centres;
}

cv::Mat reducedLuma(const RGBPlanes& planes, cv::Size size, int factor) {
    factor = std::max(1, factor);
    const int w = std::max(1, size.width / factor), h = std::max(1, size.height / factor);
    cv::Mat out(h, w, CV_32F);
    const std::size_t stride = static_cast<std::size_t>(size.width);
    const float scale = 1.0f / static_cast<float>(factor * factor);
    qv::parallel_rows(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            float* o = out.ptr<float>(static_cast<int>(y));
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const std::size_t at = (y * factor + dy) * stride + static_cast<std::size_t>(x) * factor;
                    for (int dx = 0; dx < factor; ++dx)
                        sum += 0.299f * planes.r[at + dx] + 0.587f * planes.g[at + dx] + 0.114f * planes.b[at + dx];
                }
                o[x] = sum * scale;
            }
        }
    });
    return out;
}

cv::Mat lumaOfBGR(const cv::Mat& bgr) {
    cv::Mat luma(bgr.size(), CV_32F);
    qv::parallel_rows(static_cast<std::size_t>(bgr.rows), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const cv::Vec3f* in = bgr.ptr<cv::Vec3f>(static_cast<int>(y));
            float* out = luma.ptr<float>(static_cast<int>(y));
            for (int x = 0; x < bgr.cols; ++x) out[x] = 0.114f * in[x][0] + 0.587f * in[x][1] + 0.299f * in[x][2];
        }
    });
    return luma;
}

cv::Mat warpedTile(const cv::Mat& b, const cv::Matx33d& bToA, cv::Rect r) {
    return sampleTile(b, tileToB(bToA, r), r.size(), {0, 0});
}

std::vector<std::optional<TileShift>> gridShifts(const cv::Mat& a, const cv::Mat& b, const cv::Matx33d& bToA,
                                                 int tile, int nx, int ny) {
    const std::vector<cv::Point> centres = tileCentres(a.size(), tile, nx, ny);
    std::vector<std::optional<TileShift>> found(centres.size());
    qv::dispatch_apply(centres.size(), [&](std::size_t i) {
        const cv::Rect r(centres[i].x - tile / 2, centres[i].y - tile / 2, tile, tile);
        if ((r & cv::Rect(0, 0, a.cols, a.rows)) != r) return;
        const cv::Matx33d toB = tileToB(bToA, r);
        found[i] = measure(a(r), [&](cv::Point2d s) { return sampleTile(b, toB, r.size(), s); },
                           cv::Point2d(r.x + (tile - 1) / 2.0, r.y + (tile - 1) / 2.0));
    });
    return found;
}

std::vector<TileShift> tileShifts(const cv::Mat& a, const cv::Mat& b, const cv::Matx33d& bToA, int tile, int nx,
                                  int ny) {
    std::vector<TileShift> shifts;
    for (const auto& f : gridShifts(a, b, bToA, tile, nx, ny))
        if (f) shifts.push_back(*f);
    return shifts;
}
