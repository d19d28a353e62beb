#pragma once
// Misregistration as a photographer measures it, shared by the alignment tests and the alignment
// benchmark: hand-held motions laid on a photo, and the shifts left between two aligned frames
// tile by tile, by phase correlation of exposure-normalised luma.

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace registration {

// How a hand-held frame saw the scene: turned by `roll` degrees about the centre, scaled, shifted,
// and turned about the vertical and horizontal axes (`yaw`, `pitch`, degrees) with a focal length
// of 1.2 frame widths. Maps the frame's pixels to the reference frame's (both of `size`).
struct Motion {
    double roll = 0, scale = 1, dx = 0, dy = 0, yaw = 0, pitch = 0;
};

inline cv::Matx33d frameToReference(const Motion& m, cv::Size size) {
    const double cx = (size.width - 1) / 2.0, cy = (size.height - 1) / 2.0, f = 1.2 * size.width;
    const cv::Matx33d K(f, 0, cx, 0, f, cy, 0, 0, 1);
    const double y = m.yaw * CV_PI / 180, p = m.pitch * CV_PI / 180;
    const cv::Matx33d yaw(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    const cv::Matx33d pitch(1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p));
    const cv::Matx33d turn = K * yaw * pitch * K.inv();
    const double a = m.roll * CV_PI / 180;
    const cv::Matx33d similar(m.scale * std::cos(a), -m.scale * std::sin(a), 0, m.scale * std::sin(a),
                              m.scale * std::cos(a), 0, 0, 0, 1);
    const cv::Matx33d toCentre(1, 0, -cx, 0, 1, -cy, 0, 0, 1), back(1, 0, cx + m.dx, 0, 1, cy + m.dy, 0, 0, 1);
    cv::Matx33d h = back * similar * toCentre * turn;
    return h * (1.0 / h(2, 2));
}

// The tile divided by its mean, or empty when it shows too little of the scene (flat, mostly
// clipped or black, or reaching past a frame's edge onto the canvas's black).
inline cv::Mat exposureNormalised(const cv::Mat& tile) {
    const double clipped = cv::countNonZero(tile >= 0.98f) + cv::countNonZero(tile <= 0.01f);
    if (clipped > 0.3 * tile.total() || cv::countNonZero(tile <= 0.0f) > 0) return {};
    cv::Scalar mean, deviation;
    cv::meanStdDev(tile, mean, deviation);
    if (deviation[0] < 0.02 * mean[0]) return {};
    cv::Mat out;
    tile.convertTo(out, CV_64F, 1.0 / mean[0]);
    return out;
}

struct TileResidual {
    cv::Point2d centre;
    double length;
};

// b's tile at `r` moved by `shift`: b(r.tl + u + shift), cubic, from b's own pixels around it.
inline cv::Mat movedTile(const cv::Mat& b, cv::Rect r, cv::Point2d shift) {
    cv::Mat out;
    cv::warpAffine(b, out, cv::Matx23d(1, 0, r.x + shift.x, 0, 1, r.y + shift.y), r.size(),
                   cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return out;
}

// Each tile of a 10 x 7 grid over the whole frame (the outer tiles against its edges): phase
// correlation of the exposure-normalised tiles. Its peak's centroid leans towards whole pixels
// except near a zero shift, so the correlation is run again on b's tile moved back by what was
// found, until what is left is nothing; the sum is the tile's shift.
inline std::vector<TileResidual> residuals(const cv::Mat& a, const cv::Mat& b, int tile) {
    std::vector<TileResidual> out;
    const int nx = 10, ny = 7;
    cv::Mat window;
    cv::createHanningWindow(window, cv::Size(tile, tile), CV_64F);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int x = (a.cols - tile) * i / (nx - 1), y = (a.rows - tile) * j / (ny - 1);
            const cv::Rect r(x, y, tile, tile);
            const cv::Mat na = exposureNormalised(a(r));
            if (na.empty() || exposureNormalised(b(r)).empty()) continue;
            cv::Point2d shift(0, 0);
            bool measured = true;
            for (int round = 0; round < 4 && measured; ++round) {
                const cv::Mat nb = exposureNormalised(movedTile(b, r, shift));
                double response = 0;
                const cv::Point2d rest = nb.empty() ? cv::Point2d() : cv::phaseCorrelate(na.clone(), nb, window, &response);
                measured = !nb.empty() && response >= 0.1;
                shift += rest;
                if (std::hypot(rest.x, rest.y) < 0.005) break;
            }
            if (measured) out.push_back({{x + tile / 2.0, y + tile / 2.0}, std::hypot(shift.x, shift.y)});
        }
    return out;
}

}  // namespace registration
