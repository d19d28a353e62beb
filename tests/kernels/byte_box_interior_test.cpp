#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/VL_Effects.h"
#include "kernels/byte_box_interior.h"

namespace {

// The inside of fast_blur's result (where its edge rule never comes in) over planes of noise,
// flat runs and hard edges, for radii from none to most of the plane, with one worker and many.
TEST(ByteBoxInterior, MatchesFastBlurInsideThePlane) {
    struct Case {
        int w, h, r;
    };
    const Case cases[] = {{9, 7, 0}, {40, 33, 1}, {64, 90, 5}, {300, 211, 37}, {130, 400, 60}, {5, 300, 2}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        std::vector<unsigned char> plane(std::size_t(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool edge = (x * 3 + y * 2) % 29 < 11;
                plane[std::size_t(y) * c.w + x] = (y / 9) % 3 == 0 ? (edge ? 255 : 0) : static_cast<unsigned char>(rng());
            }
        std::vector<unsigned char> expect(plane.size());
        fast_blur(plane.data(), expect.data(), c.w, c.h, c.w, c.w, 1, 1, c.r, c.r, nullptr);
        const int ow = c.w - 2 * c.r, oh = c.h - 2 * c.r;
        for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
            qv::ScopedThreadLimit limit(threads);
            // A wider stride than the width, and bytes beside each row that must stay as they were.
            const int stride = ow + 3;
            std::vector<unsigned char> out(std::size_t(stride) * oh, 77);
            ASSERT_TRUE(qv::kern::byteBoxInterior(plane.data(), c.w, out.data(), stride, ow, oh, c.r));
            for (int y = 0; y < oh; ++y) {
                for (int x = 0; x < ow; ++x)
                    ASSERT_EQ(expect[std::size_t(y + c.r) * c.w + x + c.r], out[std::size_t(y) * stride + x])
                        << c.w << " x " << c.h << " r " << c.r << " at " << x << ", " << y;
                for (int x = ow; x < stride; ++x) ASSERT_EQ(77, out[std::size_t(y) * stride + x]);
            }
        }
    }
}

// Named columns of each row get the bytes of the whole-row filter over a plane of noise, and the
// rest what the fill wrote: spans at either end, meeting or crossing, empty, reversed or beyond
// the row, changing from row to row (so the columns whose sums a band reads change too), with
// one worker and many.
TEST(ByteBoxInterior, SpansGiveTheWholeRowsBytesWhereNamed) {
    const int w = 157, h = 131, r = 6, ow = w - 2 * r, oh = h - 2 * r;
    std::mt19937 rng(11);
    std::vector<unsigned char> plane(std::size_t(w) * h);
    for (auto& v : plane) v = static_cast<unsigned char>(rng());
    std::vector<unsigned char> whole(std::size_t(ow) * oh);
    ASSERT_TRUE(qv::kern::byteBoxInterior(plane.data(), w, whole.data(), ow, ow, oh, r));
    const qv::kern::ByteRowSpans kinds[] = {{{0, 60}, {5, ow}},   {{0, 80}, {70, 140}}, {{20, 30}, {100, 145}},
                                            {{40, 40}, {0, 0}},   {{90, 10}, {-5, 3}},  {{-9, ow + 9}, {0, 0}},
                                            {{ow - 1, 1}, {0, 1}}, {{3, 4}, {ow - 2, ow}}};
    std::vector<qv::kern::ByteRowSpans> spans(oh);
    for (int y = 0; y < oh; ++y) spans[std::size_t(y)] = kinds[(y / 3 + y % 5) % 8];
    auto named = [&](int y, int x) {
        for (int k = 0; k < 2; ++k)
            if (x >= spans[std::size_t(y)].begin[k] && x < spans[std::size_t(y)].end[k]) return true;
        return false;
    };
    for (std::size_t threads : {std::size_t(1), std::size_t(4)}) {
        qv::ScopedThreadLimit limit(threads);
        std::vector<unsigned char> out(whole.size(), 0);
        ASSERT_TRUE(qv::kern::byteBoxInteriorSpans(plane.data(), w, out.data(), ow, ow, oh, r, spans.data(),
                                                   [&](std::size_t y, unsigned char* row) {
                                                       for (int x = 0; x < ow; ++x) row[x] = static_cast<unsigned char>(y + x);
                                                   }));
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                const unsigned char want = named(y, x) ? whole[std::size_t(y) * ow + x] : static_cast<unsigned char>(y + x);
                ASSERT_EQ(want, out[std::size_t(y) * ow + x]) << "at " << x << ", " << y << " threads " << threads;
            }
    }
}

// A flat window sums to exactly value * (2r+1)^2, whose quotient through a reciprocal can fall
// just short of the value at these radii.
TEST(ByteBoxInterior, FlatPlanesKeepTheirValue) {
    const std::pair<int, int> cases[] = {{1, 3}, {2, 13}, {3, 14}, {4, 34}, {255, 60}};
    for (const auto& [value, r] : cases) {
        const int side = 2 * r + 1 + 3;
        std::vector<unsigned char> plane(std::size_t(side) * side, static_cast<unsigned char>(value)), out(9, 0);
        ASSERT_TRUE(qv::kern::byteBoxInterior(plane.data(), side, out.data(), 3, 3, 3, r));
        for (unsigned char v : out) EXPECT_EQ(value, v) << "r " << r;
    }
}

TEST(ByteBoxInterior, RefusesANegativeRadius) {
    std::vector<unsigned char> plane(16, 9), out(16, 0);
    EXPECT_FALSE(qv::kern::byteBoxInterior(plane.data(), 4, out.data(), 4, 4, 4, -1));
    EXPECT_EQ(0, out[0]);
}

// Every output width from one to a few vector steps, against each window summed out and divided
// (the running sums change four windows to a step, with the rest one at a time).
TEST(ByteBoxInterior, EveryWidthGivesTheWindowMeansSummedOut) {
    std::mt19937 rng(3);
    for (int r : {0, 1, 4}) {
        const int side = 2 * r + 1;
        for (int ow = 1; ow <= 13; ++ow) {
            const int w = ow + 2 * r, h = side + 1;
            std::vector<unsigned char> plane(std::size_t(w) * h);
            for (auto& v : plane) v = static_cast<unsigned char>(rng());
            std::vector<unsigned char> out(std::size_t(ow) * 2, 0);
            ASSERT_TRUE(qv::kern::byteBoxInterior(plane.data(), w, out.data(), ow, ow, 2, r));
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < ow; ++x) {
                    int sum = 0;
                    for (int j = 0; j < side; ++j)
                        for (int i = 0; i < side; ++i) sum += plane[std::size_t(y + j) * w + x + i];
                    ASSERT_EQ(sum / (side * side), out[std::size_t(y) * ow + x]) << "r " << r << " width " << ow << " at " << x << ", " << y;
                }
        }
    }
}

// Windows of large radii sum past float's whole numbers, so a quotient guessed through a
// reciprocal can land on the next whole number up: one step short of a multiple of the window's
// size still rounds down. A flat plane with one byte one lower, against each window summed out.
TEST(ByteBoxInterior, SumsBeyondFloatsWholeNumbersStillRoundDown) {
    for (int r : {150, 300}) {
        const int side = 2 * r + 1, w = side + 20, h = side + 2;
        std::vector<unsigned char> plane(std::size_t(w) * h, 200);
        plane[std::size_t(h / 2) * w + w / 2] = 199;
        const int ow = w - 2 * r, oh = h - 2 * r;
        std::vector<unsigned char> out(std::size_t(ow) * oh, 0);
        ASSERT_TRUE(qv::kern::byteBoxInterior(plane.data(), w, out.data(), ow, ow, oh, r));
        int short1 = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                long long sum = 0;
                for (int j = 0; j < side; ++j)
                    for (int i = 0; i < side; ++i) sum += plane[std::size_t(y + j) * w + x + i];
                const long long mean = sum / (static_cast<long long>(side) * side);
                short1 += mean == 199;
                ASSERT_EQ(mean, out[std::size_t(y) * ow + x]) << "r " << r << " at " << x << ", " << y;
            }
        EXPECT_GT(short1, 0) << "r " << r;
    }
}

}  // namespace
