#pragma once
// guided_filter_gray_pieces whose rows each go on to a stage of their own as soon as the filter
// has handed out all of a row. A stage that rides on the filter's pieces runs on its few tiles
// and leaves most workers waiting for the slowest; run over all rows afterwards, it waits for
// the whole filter. As tasks of their own, the rows' stages are taken up by the workers the
// filter leaves idle while it goes on.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/task_group.h>

#include "kernels/guided_filter.h"

namespace qv::kern {

// Filters the plane I (width x height) as guided_filter_gray_pieces does, handing each piece to
// park(y, x, count, filtered), then calls stageOfRow(y) once every piece of row y has been parked
// (from any thread, rows in no set order). Returns once every stage is done; false when the
// filter could not go on, and rows it never finished are then never staged.
template <typename Park, typename StageOfRow>
bool grayFilterThenRowStages(const float* I, std::uint64_t width, std::uint64_t height, float radius, float eps,
                             Park&& park, StageOfRow&& stageOfRow) {
    std::vector<std::atomic<std::uint64_t>> parked(static_cast<std::size_t>(height));
    tbb::task_group stages;
    const bool ran = guided_filter_gray_pieces(
        I, width, height, radius, eps, 0, [&](std::size_t y, std::size_t x, std::size_t count, const float* filtered) {
            park(y, x, count, filtered);
            // The last piece's thread sees every other piece's parked values (each added its count
            // after parking them) before it hands the row on.
            if (parked[y].fetch_add(count, std::memory_order_acq_rel) + count == width)
                stages.run([&stageOfRow, y] { stageOfRow(y); });
        });
    stages.wait();
    return ran;
}

// grayFilterThenRowStages with the rows staged a run of `rowsPerRun` at a time: stageOfRows(y0, y1)
// once every piece of rows [y0, y1) has been parked. A task per row costs an allocation that the
// workers' pools of a small picture (a 2 MP region) take as fresh pages, and each row's stage is
// then too short to be worth its task.
template <typename Park, typename StageOfRows>
bool grayFilterThenRowRunStages(const float* I, std::uint64_t width, std::uint64_t height, float radius, float eps,
                                std::size_t rowsPerRun, Park&& park, StageOfRows&& stageOfRows) {
    const std::size_t per = rowsPerRun ? rowsPerRun : 1;
    const std::size_t runs = (static_cast<std::size_t>(height) + per - 1) / per;
    std::vector<std::atomic<std::uint64_t>> parked(runs);
    tbb::task_group stages;
    const bool ran = guided_filter_gray_pieces(
        I, width, height, radius, eps, 0, [&](std::size_t y, std::size_t x, std::size_t count, const float* filtered) {
            park(y, x, count, filtered);
            const std::size_t k = y / per;
            const std::size_t y0 = k * per, y1 = std::min<std::size_t>(y0 + per, static_cast<std::size_t>(height));
            // As above: the last piece's thread sees every other piece of the run parked.
            if (parked[k].fetch_add(count, std::memory_order_acq_rel) + count == (y1 - y0) * width)
                stages.run([&stageOfRows, y0, y1] { stageOfRows(y0, y1); });
        });
    stages.wait();
    return ran;
}

}  // namespace qv::kern
