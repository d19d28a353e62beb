#include "kernels/BoxMeanThriceRows.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "foundation/Parallel.h"

namespace qv::kern {

namespace {
// Rows a step at most: each step is a parallel loop whose workers wait for its last stripe.
constexpr long long kStepRows = 128;
}  // namespace

BoxMeanThriceRows::BoxMeanThriceRows(int width, int height, int channels, int radius, int planes, Source source,
                                     std::size_t stepRows)
    : width_(width), height_(height), channels_(channels), radius_(std::max(radius, 0)), planes_(planes),
      source_(std::move(source)) {
    start(stepRows);
}

BoxMeanThriceRows::BoxMeanThriceRows(int width, int height, int channels, int radius, int planes, Held held,
                                     std::size_t stepRows)
    : width_(width), height_(height), channels_(channels), radius_(std::max(radius, 0)), planes_(planes),
      held_(std::move(held)) {
    start(stepRows);
}

void BoxMeanThriceRows::start(std::size_t stepRows) {
    if (width_ <= 0 || height_ <= 0 || (channels_ != 1 && channels_ != 3 && channels_ != 4) || (planes_ != 1 && planes_ != 2))
        return;
    sourceChannels_ = channels_ == 3 ? 4 : channels_;
    // Unless asked, the longest step whose rings (two steps, or a step and a radius) hold no more
    // rows than a step of kStepRows and a radius would.
    const long long ours = std::min<long long>(kStepRows, (kStepRows + 1 + radius_) / 2);
    step_ = static_cast<int>(std::clamp<long long>(stepRows ? static_cast<long long>(stepRows) : ours, 1, height_));
    // The first box mean takes three lanes out of the four-float pixels it reads.
    for (int k = 0; k < 3; ++k) {
        means_[k] = std::make_unique<BoxMeanPairStream>(width_, height_, channels_, radius_, false, planes_ == 1,
                                                        k == 0 ? sourceChannels_ : channels_);
        if (!means_[k]->ready()) return;
    }
    // Planes in memory are made whole from the start.
    if (held_) made_[0] = height_;
    // The stages run side by side, each on the rows the stage before made in earlier steps: while
    // a stage writes a step of rows into its ring, the next box mean still reads the step below
    // them (from a radius beyond the rows it has handed out). Its first run reads from the top,
    // and may start only once the stage before holds a radius of rows: a ring of a radius and a
    // step lets that stage go on meanwhile.
    ringRows_ = std::min<long long>(height_, std::max<long long>(2LL * step_, static_cast<long long>(radius_) + step_));
    const std::size_t pixelFloats = static_cast<std::size_t>((held_ ? 0 : sourceChannels_) + 2 * channels_);
    rings_ = allocWorkPlane(pixelFloats * static_cast<std::size_t>(planes_ * ringRows_) * static_cast<std::size_t>(width_));
}

void BoxMeanThriceRows::release() {
    rings_.reset();
    for (auto& means : means_) means.reset();
}

float* BoxMeanThriceRows::slot(int stage, int plane, long long y) const {
    // Stage 0's rings (none for planes in memory), then those of stages 1 and 2.
    const std::size_t rowFloats = static_cast<std::size_t>(width_) * static_cast<std::size_t>(floatsOf(stage));
    const std::size_t firstRows =
        static_cast<std::size_t>(stage == 0 || held_ ? 0 : planes_) * static_cast<std::size_t>(ringRows_) *
        static_cast<std::size_t>(width_) * static_cast<std::size_t>(sourceChannels_);
    const std::size_t ring = static_cast<std::size_t>(planes_ * (stage == 0 ? 0 : stage - 1) + plane);
    return rings_.get() + firstRows +
           (ring * static_cast<std::size_t>(ringRows_) + static_cast<std::size_t>(y % ringRows_)) * rowFloats;
}

void BoxMeanThriceRows::makeSource(int from, int to) {
    parallel_rows(static_cast<std::size_t>(to - from), [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) {
            const long long y = from + static_cast<long long>(i);
            source_(static_cast<std::size_t>(y), slot(0, 0, y), planes_ == 2 ? slot(0, 1, y) : nullptr);
        }
    }, 8);
}

long long BoxMeanThriceRows::firstRead(int made) const {
    // A box mean's run from row `made` reads its rows from a radius below, or from the top.
    return made == 0 ? 0 : std::min<long long>(static_cast<long long>(made) + radius_, height_ - 1);
}

bool BoxMeanThriceRows::rowsTo(int yTo, const Rows& rows) {
    yTo = std::min(yTo, height_);
    while (made_[3] < yTo) {
        if (!rings_) return false;
        // Every stage goes on in the same step, on what the stage before it had made when the step
        // began: a step further at most, a radius short of those rows (unless they are all made),
        // and only as far as its ring holds from the first row the next box mean reads. The first
        // three run ahead of the rows asked for (as far as the rings hold), so the next call finds
        // its rows' sources made and again keeps every stage busy; the last hands out only the
        // rows asked for.
        const int* m = made_;
        int target[4];
        for (int k = 0; k <= 3; ++k) {
            long long t = std::min<long long>(static_cast<long long>(m[k]) + step_, k == 3 ? yTo : height_);
            if (k > 0) t = std::min<long long>(t, m[k - 1] == height_ ? height_ : m[k - 1] - radius_);
            if (k < 3 && ringRows_ < height_) t = std::min<long long>(t, firstRead(m[k + 1]) + ringRows_);
            target[k] = static_cast<int>(std::max<long long>(m[k], t));
        }
        int stages[4], count = 0;
        for (int k = 0; k <= 3; ++k)
            if (target[k] > m[k]) stages[count++] = k;
        // Some stage can always go on while rows are asked for; if none could, asking again would
        // never end.
        if (count == 0) return false;
        std::atomic<bool> failed{false};
        dispatch_apply(static_cast<std::size_t>(count), [&](std::size_t i) {
            const int k = stages[i];
            if (k == 0) {
                makeSource(m[0], target[0]);
                return;
            }
            const auto in = [&](int plane, long long y) { return input(k - 1, plane, y); };
            // The first two box means write their rows straight into the next stage's ring.
            const bool ok = k == 3 ? means_[2]->rowsTo(target[3], in, rows)
                                   : means_[k - 1]->rowsTo(target[k], in, [](int, int, std::size_t, const float*, const float*) {},
                                                           BoxTileRunner(),
                                                           [&](int plane, long long y) { return slot(k, plane, y); });
            if (!ok) failed = true;
        });
        if (failed) return false;
        std::copy(target, target + 4, made_);
    }
    return true;
}

}  // namespace qv::kern
