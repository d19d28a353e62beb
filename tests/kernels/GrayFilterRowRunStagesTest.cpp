// The gray guided filter's pieces staged a run of rows at a time: every run is staged once, whole
// (the last one short), and only after every piece of its rows was parked, so its rows hold the
// bytes of the filter into a plane of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/GrayFilterRowStages.h"
#include "kernels/guided_filter.h"

TEST(GrayFilterRowRunStages, RunsStagedOnceWithEveryPieceParked) {
    const struct {
        int w, h;
        std::size_t per;
    } cases[] = {{37, 45, 8}, {37, 5, 8}, {37, 16, 0}, {1100, 20, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " per " << c.per);
        const std::size_t w = static_cast<std::size_t>(c.w), h = static_cast<std::size_t>(c.h);
        const std::vector<float> I = kt::randomPlane(w * h, 41);
        std::vector<float> want(I.size());
        guided_filter_gray(I.data(), want.data(), w, h, 4.0f, 0.1f);
        std::vector<float> parked(I.size(), -1.0f), staged(I.size(), -2.0f);
        std::vector<int> stagedRows(h, 0);
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        std::mutex m;
        ASSERT_TRUE(qv::kern::grayFilterThenRowRunStages(
            I.data(), w, h, 4.0f, 0.1f, c.per,
            [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
                std::memcpy(parked.data() + y * w + x, f, count * sizeof(float));
            },
            [&](std::size_t y0, std::size_t y1) {
                std::memcpy(staged.data() + y0 * w, parked.data() + y0 * w, (y1 - y0) * w * sizeof(float));
                std::lock_guard lock(m);
                runs.emplace_back(y0, y1);
                for (std::size_t y = y0; y < y1; ++y) ++stagedRows[y];
            }));
        EXPECT_EQ(std::memcmp(staged.data(), want.data(), want.size() * sizeof(float)), 0);
        EXPECT_EQ(std::count(stagedRows.begin(), stagedRows.end(), 1), static_cast<long>(h));
        const std::size_t per = std::max<std::size_t>(c.per, 1);
        for (const auto& [y0, y1] : runs) {
            EXPECT_EQ(y0 % per, 0u) << y0;
            EXPECT_EQ(y1, std::min(y0 + per, h)) << y0;
        }
    }
}
