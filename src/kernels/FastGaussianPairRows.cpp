#include "kernels/FastGaussianPairRows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/Parallel.h"
#include "kernels/BlurEngine.h"

namespace qv::kern {

FastGaussianPairRows::FastGaussianPairRows(int width, int height, int radius, Source source, std::size_t stepRows)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      // The box radius of VLFX_FastGaussianBlurPlanarF; a negative one leaves the planes as they
      // are, as that blur does in place.
      radius_(std::max(static_cast<int>(static_cast<float>(radius) * 0.39f), 0)),
      source_(std::move(source)) {
    if (width_ == 0 || height_ == 0) return;
    // Steps of whole bands of the box means: a step's means restart their running sums where the
    // engine's do, so no row is summed twice but the few a band's windows reach beyond it. Without
    // a radius every row is its own mean, and any band will do. Unless asked, a small picture
    // goes in one step (its rings are small anyway, and each box mean then shares out all its
    // tiles at once) and a larger one a band at a time.
    const long long band = radius_ > 0 ? boxMeanPairBandRows(width_, height_, radius_) : std::min(height_, 256);
    constexpr long long kWholeFloats = 16LL << 20;
    // A larger picture (or one asked to go in steps) goes in short steps whose box means go on
    // from step to step, nothing summed twice: each stage's ring then holds a step and the radii
    // the later means reach below it.
    if (radius_ > 0 && (stepRows || 6LL * width_ * height_ > kWholeFloats)) {
        thrice_ = std::make_unique<BoxMeanThriceRows>(width_, height_, 1, radius_, 2, source_, stepRows);
        return;
    }
    const long long rows = stepRows                                      ? static_cast<long long>(stepRows)
                           : 6LL * width_ * height_ <= kWholeFloats ? height_
                                                                        : band;
    step_ = static_cast<int>(std::min<long long>(height_, (rows + band - 1) / band * band));
    // A stage's ring holds the rows its next box mean reads in one step: from its step's band's
    // first row less a radius, up to a step and the radii the later means reach below it.
    ringRows_ = std::min<long long>(height_, static_cast<long long>(step_) + 4LL * radius_ + 1);
    rings_ = allocWorkPlane(static_cast<std::size_t>(6 * ringRows_) * static_cast<std::size_t>(width_));
}

float* FastGaussianPairRows::slot(int stage, int plane, long long y) const {
    const std::size_t ring = static_cast<std::size_t>(2 * stage + plane);
    return rings_.get() + (ring * static_cast<std::size_t>(ringRows_) + static_cast<std::size_t>(y % ringRows_)) *
                              static_cast<std::size_t>(width_);
}

bool FastGaussianPairRows::makeTo(int stage, long long upTo) {
    const int to = static_cast<int>(std::min<long long>(upTo, height_));
    const int from = made_[stage];
    if (to <= from) return true;
    if (stage == 0) {
        parallel_rows(static_cast<std::size_t>(to - from), [&](std::size_t a, std::size_t b) {
            for (std::size_t i = a; i < b; ++i) {
                const long long y = from + static_cast<long long>(i);
                source_(static_cast<std::size_t>(y), slot(0, 0, y), slot(0, 1, y));
            }
        }, 8);
        made_[0] = to;
        return true;
    }
    // The box mean of rows [from, to) reads the stage before from the first row of from's band
    // less a radius to to - 1 plus a radius.
    if (!makeTo(stage - 1, static_cast<long long>(to) + radius_)) return false;
    const bool ok = boxMeanPairRows(
        [&](int plane, long long y) -> const float* { return slot(stage - 1, plane, y); }, false, width_, height_, 1,
        radius_, from, to, [&](int y, int x, std::size_t count, const float* A, const float* B) {
            std::memcpy(slot(stage, 0, y) + x, A, count * sizeof(float));
            std::memcpy(slot(stage, 1, y) + x, B, count * sizeof(float));
        });
    if (ok) made_[stage] = to;
    return ok;
}

bool FastGaussianPairRows::rowsTo(int yTo, const Rows& rows) {
    yTo = std::min(yTo, height_);
    if (thrice_) return thrice_->rowsTo(yTo, rows);
    while (made_[3] < yTo) {
        if (!rings_) return false;
        const int from = made_[3];
        const int to = static_cast<int>(std::min<long long>(yTo, (from / step_ + 1LL) * step_));
        if (!makeTo(2, static_cast<long long>(to) + radius_)) return false;
        if (!boxMeanPairRows([&](int plane, long long y) -> const float* { return slot(2, plane, y); }, false, width_,
                             height_, 1, radius_, from, to, rows))
            return false;
        made_[3] = to;
    }
    return true;
}

}  // namespace qv::kern
