#include "kernels/BoxMeanThriceRows.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/Parallel.h"

namespace qv::kern {

namespace {
constexpr long long kStepRows = 256;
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
    // A stage's ring holds the rows the next box mean has yet to read: after the first step a
    // step of them, in the first the step and the radii the later means reach below it.
    ringRows_ = std::min<long long>(height_, static_cast<long long>(step_) + 3LL * radius_);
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
        const int to = std::min(yTo, made_[3] + step_);
        // The rows each stage's next box mean reads: a radius further down a stage.
        const auto reach = [&](int radii) {
            return static_cast<int>(std::min<long long>(height_, to + static_cast<long long>(radii) * radius_));
        };
        if (!makeSource(reach(3))) return false;
        for (int stage = 1; stage <= 2; ++stage) {
            if (!means_[stage - 1]->rowsTo(
                    reach(3 - stage), [&](int plane, long long y) -> const float* { return slot(stage - 1, plane, y); },
                    [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        std::memcpy(slot(stage, 0, y) + x * C, A, count * C * sizeof(float));
                        if (B) std::memcpy(slot(stage, 1, y) + x * C, B, count * C * sizeof(float));
                    }))
                return false;
            made_[stage] = reach(3 - stage);
        }
        if (!means_[2]->rowsTo(to, [&](int plane, long long y) -> const float* { return slot(2, plane, y); }, rows))
            return false;
        made_[3] = to;
    }
    return true;
}

}  // namespace qv::kern
