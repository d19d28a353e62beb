#include "kernels/BoxMeanThriceRows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/Parallel.h"

namespace qv::kern {

namespace {
constexpr long long kStepRows = 128;
}  // namespace

BoxMeanThriceRows::BoxMeanThriceRows(int width, int height, int channels, int radius, int planes, Source source,
                                     std::size_t stepRows)
    : width_(width), height_(height), channels_(channels), radius_(std::max(radius, 0)), planes_(planes),
      source_(std::move(source)) {
    if (width_ <= 0 || height_ <= 0 || (channels_ != 1 && channels_ != 4) || (planes_ != 1 && planes_ != 2)) return;
    step_ = static_cast<int>(std::clamp<long long>(stepRows ? static_cast<long long>(stepRows) : kStepRows, 1, height_));
    for (auto& means : means_) {
        means = std::make_unique<BoxMeanPairStream>(width_, height_, channels_, radius_, false, planes_ == 1);
        if (!means->ready()) return;
    }
    // Each stage goes at most a step and a radius beyond the rows the next box mean has read, so
    // its ring holds a step of rows the next mean has yet to read, and a radius more while that
    // mean reads its first window.
    ringRows_ = std::min<long long>(height_, static_cast<long long>(step_) + radius_ + 1);
    rings_ = allocWorkPlane(static_cast<std::size_t>(3 * planes_ * ringRows_) * static_cast<std::size_t>(width_) *
                            static_cast<std::size_t>(channels_));
}

void BoxMeanThriceRows::release() {
    rings_.reset();
    for (auto& means : means_) means.reset();
}

float* BoxMeanThriceRows::slot(int stage, int plane, long long y) const {
    const std::size_t ring = static_cast<std::size_t>(planes_ * stage + plane);
    return rings_.get() + (ring * static_cast<std::size_t>(ringRows_) + static_cast<std::size_t>(y % ringRows_)) *
                              static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
}

bool BoxMeanThriceRows::makeSource(int to) {
    const int from = made_[0];
    if (to <= from) return true;
    parallel_rows(static_cast<std::size_t>(to - from), [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) {
            const long long y = from + static_cast<long long>(i);
            source_(static_cast<std::size_t>(y), slot(0, 0, y), planes_ == 2 ? slot(0, 1, y) : nullptr);
        }
    }, 8);
    made_[0] = to;
    return true;
}

bool BoxMeanThriceRows::rowsTo(int yTo, const Rows& rows) {
    yTo = std::min(yTo, height_);
    const std::size_t C = static_cast<std::size_t>(channels_);
    while (made_[3] < yTo) {
        if (!rings_) return false;
        // Each stage a step further at most; only as far as the stage before it reaches (a radius
        // short of its rows, unless those are all made), as the rows asked for need, and as its
        // ring holds beyond what the next stage has read.
        int target[4];
        for (int k = 0; k <= 3; ++k) {
            const long long need = std::min<long long>(height_, yTo + static_cast<long long>(3 - k) * radius_);
            long long t = std::min<long long>(static_cast<long long>(made_[k]) + step_, need);
            if (k > 0) t = std::min<long long>(t, target[k - 1] == height_ ? height_ : target[k - 1] - radius_);
            if (k < 3) t = std::min<long long>(t, static_cast<long long>(made_[k + 1]) + step_ + radius_);
            target[k] = static_cast<int>(std::max<long long>(made_[k], t));
        }
        if (!makeSource(target[0])) return false;
        for (int stage = 1; stage <= 2; ++stage) {
            if (!means_[stage - 1]->rowsTo(
                    target[stage], [&](int plane, long long y) -> const float* { return slot(stage - 1, plane, y); },
                    [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        std::memcpy(slot(stage, 0, y) + x * C, A, count * C * sizeof(float));
                        if (B) std::memcpy(slot(stage, 1, y) + x * C, B, count * C * sizeof(float));
                    }))
                return false;
            made_[stage] = target[stage];
        }
        if (!means_[2]->rowsTo(target[3], [&](int plane, long long y) -> const float* { return slot(2, plane, y); }, rows))
            return false;
        made_[3] = target[3];
    }
    return true;
}

}  // namespace qv::kern
