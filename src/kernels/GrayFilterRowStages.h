#pragma once
// guided_filter_gray_pieces whose rows go on, a run of rows at a time, to a stage of their own as
// soon as the filter has handed out all of the run. A stage that rides on the filter's pieces
// runs on its few tiles and leaves most workers waiting for the slowest; run over all rows
// afterwards, it waits for the whole filter. As tasks of their own, the runs' stages are taken up by the workers the
// filter leaves idle while it goes on.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Parallel.h"

#include "kernels/guided_filter.h"

namespace qv::kern {

// Rows of a picture `height` rows tall handed on a run of `rowsPerRun` at a time: once parked(y,
// count) has counted every pixel of a run's rows (`width` a row), stageOfRows(y0, y1) runs as a
// task of its own; wait() returns once every stage so started is done. A task per row costs an
// allocation that the workers' pools of a small picture (a 2 MP region) take as fresh pages, and
// each row's stage is then too short to be worth its task.
template <typename StageOfRows>
class RowRunStages {
public:
    RowRunStages(std::uint64_t width, std::uint64_t height, std::size_t rowsPerRun, StageOfRows& stageOfRows)
        : width_(static_cast<std::size_t>(width)), height_(static_cast<std::size_t>(height)),
          per_(rowsPerRun ? rowsPerRun : 1), parked_((height_ + per_ - 1) / per_), stageOfRows_(stageOfRows) {}
    // Call after the `count` pixels of row y are where the stage reads them.
    void parked(std::size_t y, std::size_t count) {
        const std::size_t k = y / per_;
        const std::size_t y0 = k * per_, y1 = std::min(y0 + per_, height_);
        // The last piece's thread sees every other piece's parked values (each added its count
        // after parking them) before it hands the run on.
        if (parked_[k].fetch_add(count, std::memory_order_acq_rel) + count == (y1 - y0) * width_)
            stages_.run([this, y0, y1] { stageOfRows_(y0, y1); });
    }
    void wait() { stages_.wait(); }

private:
    std::size_t width_, height_, per_;
    std::vector<std::atomic<std::uint64_t>> parked_;
    StageOfRows& stageOfRows_;
    qv::TaskGroup stages_;
};

// Filters the plane I (width x height) as guided_filter_gray_pieces does, handing each piece to
// park(y, x, count, filtered), then calls stageOfRows(y0, y1) once every piece of rows [y0, y1)
// (a run of `rowsPerRun`, see RowRunStages) has been parked (from any thread, runs in no set
// order). Returns once every stage is done; false when the filter could not go on, and runs it
// never finished are then never staged.
template <typename Park, typename StageOfRows>
bool grayFilterThenRowRunStages(const float* I, std::uint64_t width, std::uint64_t height, float radius, float eps,
                                std::size_t rowsPerRun, Park&& park, StageOfRows&& stageOfRows) {
    RowRunStages<StageOfRows> stages(width, height, rowsPerRun, stageOfRows);
    const bool ran = guided_filter_gray_pieces(
        I, width, height, radius, eps, 0, [&](std::size_t y, std::size_t x, std::size_t count, const float* filtered) {
            park(y, x, count, filtered);
            stages.parked(y, count);
        });
    stages.wait();
    return ran;
}

}  // namespace qv::kern
