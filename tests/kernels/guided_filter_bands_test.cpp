// The exact guided filters worked out in row bands give the bytes of the forms that take every
// box mean over the whole image, and so do the box means over part of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/BlurEngine.h"
#include "kernels/VL_Effects.h"
#include "kernels/guided_filter.h"

namespace {

// A smooth ramp with steps and noise, scaled row by row over a hundred stops: sums of such values
// are inexact even in double, so they show any change in the order the box means add them up.
// Over a few stops, a = v / (v + e) keeps from 0 and 1, so the filter's output shows what the
// box means give.
std::vector<float> picture(int w, int h, int stops = 101) {
    std::vector<float> p = kt::randomPlane(static_cast<std::size_t>(w) * h * 4, 7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                float& v = p[(static_cast<std::size_t>(y) * w + x) * 4 + c];
                v = 0.1f * v + 0.3f + 0.2f * std::sin(0.07f * x + 0.05f * y + c) + ((x / 9 + y / 13) % 2 ? 0.3f : 0.0f);
                v = std::ldexp(v, (y * 23 + x * 3 + c * 5) % stops - stops / 2);
            }
    return p;
}

// The filter as plainly as it reads, every box mean over the whole image from one plane into another.
std::vector<float> wholeImageFilter(const std::vector<float>& I, int w, int h, int r, float eps) {
    const float e = eps * eps;
    const std::size_t n = I.size();
    std::vector<float> II(n), mean(n), meanII(n), a(n), b(n), A(n), B(n), out(n);
    for (std::size_t i = 0; i < n; ++i) II[i] = I[i] * I[i];
    VLFX_FastBlurARGBFFFF(mean.data(), I.data(), w, h, r);
    VLFX_FastBlurARGBFFFF(meanII.data(), II.data(), w, h, r);
    for (std::size_t i = 0; i < n; ++i) {
        const float m = mean[i], v = meanII[i] - m * m;
        a[i] = v / (v + e);
        b[i] = m - a[i] * m;
    }
    VLFX_FastBlurARGBFFFF(A.data(), a.data(), w, h, r);
    VLFX_FastBlurARGBFFFF(B.data(), b.data(), w, h, r);
    for (std::size_t i = 0; i < n; ++i) out[i] = A[i] * I[i] + B[i];
    return out;
}

}  // namespace

// Heights that are no multiple of the box means' bands (two widths: one and two column stripes),
// radii from one to beyond half the picture, bands of one box-mean band up to the whole picture.
// The callback overwrites the source's pixels of each piece as it takes them, which the next band
// must not see.
TEST(GuidedFilterBands, EveryBandHeightGivesTheWholeImageBytes) {
    const struct {
        int w, h;
    } sizes[] = {{37, 203}, {1030, 150}};
    for (const auto& size : sizes) {
        const int w = size.w, h = size.h;
        const std::vector<float> I = picture(w, h);
        for (int r : {1, 3, 8, 40, 120}) {
            const std::vector<float> want = wholeImageFilter(I, w, h, r, 0.1f);
            for (std::size_t bandRows : {std::size_t{1}, std::size_t{70}, std::size_t{0}, std::size_t{100000}}) {
                std::vector<float> src = I, got(I.size(), -1.0f);
                std::vector<int> hits(static_cast<std::size_t>(w) * h, 0);
                std::mutex m;
                ASSERT_TRUE(guided_filter_argb_pieces(
                    src.data(), w, h, static_cast<float>(r), 0.1f, bandRows,
                    [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
                        const std::size_t o = (y * w + x) * 4;
                        std::memcpy(got.data() + o, f, count * 4 * sizeof(float));
                        std::fill(src.begin() + o, src.begin() + o + count * 4, 1e15f);
                        std::lock_guard lock(m);
                        for (std::size_t i = 0; i < count; ++i) ++hits[y * w + x + i];
                    }));
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                    << w << "x" << h << " r " << r << " band " << bandRows;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size()))
                    << w << "x" << h << " r " << r << " band " << bandRows;
            }
        }
    }
}

// One filter of another's result, the first's rows made as the second asks for them, gives the
// bytes of the two filters one after the other over whole images, for steps of one row, of a few,
// and the whole picture; the callback overwrites the source's pixels of each piece as it takes
// them, which neither filter may see.
TEST(GuidedFilterBands, OneFilterOfAnothersRowsGivesTheWholeImageBytes) {
    const struct {
        int w, h, r1, r2;
    } cases[] = {{37, 203, 1, 3}, {37, 203, 8, 3}, {1030, 150, 6, 14}, {64, 90, 30, 120}};
    for (const auto& c : cases) {
        const std::vector<float> I = picture(c.w, c.h);
        const std::vector<float> want = wholeImageFilter(wholeImageFilter(I, c.w, c.h, c.r1, 0.1f), c.w, c.h, c.r2, 0.2f);
        for (std::size_t bandRows : {std::size_t{1}, std::size_t{50}, std::size_t{0}}) {
            std::vector<float> src = I, got(I.size(), -1.0f);
            std::vector<int> hits(static_cast<std::size_t>(c.w) * c.h, 0);
            std::mutex m;
            ASSERT_TRUE(guided_filter_argb_twice_pieces(
                src.data(), c.w, c.h, static_cast<float>(c.r1), 0.1f, static_cast<float>(c.r2), 0.2f, bandRows,
                [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
                    const std::size_t o = (y * c.w + x) * 4;
                    std::memcpy(got.data() + o, f, count * 4 * sizeof(float));
                    std::fill(src.begin() + o, src.begin() + o + count * 4, 1e15f);
                    std::lock_guard lock(m);
                    for (std::size_t i = 0; i < count; ++i) ++hits[y * c.w + x + i];
                }));
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                << c.w << "x" << c.h << " r " << c.r1 << "/" << c.r2 << " band " << bandRows;
            EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size()))
                << c.w << "x" << c.h << " r " << c.r1 << "/" << c.r2 << " band " << bandRows;
        }
    }
}

// When the first filter's rows cannot be made part way (memory running out), the call fails and
// every piece it did hand out is a row of the whole-image result: none is made of rows never
// written.
TEST(GuidedFilterBands, OneFilterOfAnothersRowsStopsWhereTheFirstCannotGoOn) {
    struct FailAfter {
        explicit FailAfter(long long rows) { failTwiceFirstFilterAfterRowsForTests(rows); }
        ~FailAfter() { failTwiceFirstFilterAfterRowsForTests(-1); }
    };
    const int w = 37, h = 203, r1 = 8, r2 = 3;
    const std::vector<float> I = picture(w, h);
    const std::vector<float> want = wholeImageFilter(wholeImageFilter(I, w, h, r1, 0.1f), w, h, r2, 0.2f);
    std::vector<float> got(I.size(), -1.0f);
    std::mutex m;
    std::size_t handed = 0;
    bool ran = true;
    {
        const FailAfter fail(100);
        ran = guided_filter_argb_twice_pieces(I.data(), w, h, static_cast<float>(r1), 0.1f, static_cast<float>(r2), 0.2f, 10,
                                              [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
                                                  std::lock_guard lock(m);
                                                  std::memcpy(got.data() + (y * w + x) * 4, f, count * 4 * sizeof(float));
                                                  handed += count;
                                              });
    }
    EXPECT_FALSE(ran);
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != -1.0f) {
            ASSERT_EQ(got[i], want[i]) << "pixel " << i / 4 << " channel " << i % 4;
        }
}

// A small picture's first filter goes through a plane of its own: when it cannot be finished,
// the second never runs over it and the call fails.
TEST(GuidedFilterBands, ASmallPicturesSecondFilterNeverReadsAnUnfinishedFirst) {
    struct FailAfter {
        explicit FailAfter(long long rows) { failTwiceFirstFilterAfterRowsForTests(rows); }
        ~FailAfter() { failTwiceFirstFilterAfterRowsForTests(-1); }
    };
    const int w = 37, h = 203;
    const std::vector<float> I = picture(w, h);
    std::size_t handed = 0;
    bool ran = true;
    {
        const FailAfter fail(100);
        ran = guided_filter_argb_twice_pieces(I.data(), w, h, 8.0f, 0.1f, 3.0f, 0.2f, 0,
                                              [&](std::size_t, std::size_t, std::size_t count, const float*) {
                                                  handed += count;
                                              });
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(handed, 0u);
}

// Any range of rows, wherever it starts inside a band, gets the rows of the whole-image means and
// nothing else; the sources are asked only for the rows the range's windows and bands reach.
TEST(GuidedFilterBands, BoxMeansOverPartOfTheRowsAreTheWholeImageRows) {
    const int w = 37, h = 203;
    const std::vector<float> a = picture(w, h), b = kt::randomPlane(a.size(), 3);
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    for (int r : {2, 8, 40}) {
        std::vector<float> wantA(a.size()), wantB(a.size()), bb(b.size());
        for (std::size_t i = 0; i < b.size(); ++i) bb[i] = b[i] * b[i];
        ASSERT_TRUE(qv::kern::boxMean(wantA.data(), a.data(), w, h, 4, r));
        ASSERT_TRUE(qv::kern::boxMean(wantB.data(), bb.data(), w, h, 4, r));
        const int band = qv::kern::boxMeanPairBandRows(w, h, r);
        ASSERT_LT(band, h - 60) << r;  // more than one band, or the ranges show nothing
        const int ranges[][2] = {{0, h}, {5, band + 3}, {band, h}, {band + 1, band + 2}, {h - 1, h}};
        for (const auto& range : ranges) {
            std::vector<float> gotA(a.size(), -1.0f), gotB(a.size(), -1.0f);
            std::vector<int> hits(static_cast<std::size_t>(h), 0);
            long long lowest = h, highest = -1;
            std::mutex m;
            ASSERT_TRUE(qv::kern::boxMeanPairRows(
                [&](int k, long long y) {
                    std::lock_guard lock(m);
                    lowest = std::min(lowest, y);
                    highest = std::max(highest, y);
                    return (k == 0 ? a.data() : b.data()) + static_cast<std::size_t>(y) * stride;
                },
                true, w, h, 4, r, range[0], range[1],
                [&](int y, int x, std::size_t count, const float* A, const float* B) {
                    const std::size_t o = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
                    std::memcpy(gotA.data() + o, A, count * 4 * sizeof(float));
                    std::memcpy(gotB.data() + o, B, count * 4 * sizeof(float));
                    std::lock_guard lock(m);
                    hits[static_cast<std::size_t>(y)] += static_cast<int>(count);
                }));
            for (int y = 0; y < h; ++y) {
                const bool in = y >= range[0] && y < range[1];
                const std::size_t o = static_cast<std::size_t>(y) * stride;
                EXPECT_EQ(hits[static_cast<std::size_t>(y)], in ? w : 0) << r << " row " << y;
                if (!in) continue;
                EXPECT_EQ(std::memcmp(gotA.data() + o, wantA.data() + o, stride * sizeof(float)), 0) << r << " row " << y;
                EXPECT_EQ(std::memcmp(gotB.data() + o, wantB.data() + o, stride * sizeof(float)), 0) << r << " row " << y;
            }
            EXPECT_GE(lowest, std::max(0, range[0] / band * band - r)) << r;
            EXPECT_LE(highest, std::min(h - 1, range[1] - 1 + r)) << r;
        }
    }
}

// The one-channel filter in pieces gives guided_filter_gray's bytes for every band height, for
// widths that are no multiple of four (floats left over after the runs of four) and windows
// narrower and wider than the picture. The callback overwrites the source's pixels of each piece
// as it takes them.
TEST(GuidedFilterBands, GrayPiecesGiveTheWholePlaneBytes) {
    const struct {
        int w, h;
    } sizes[] = {{37, 203}, {1030, 150}, {9, 9}};
    for (const auto& size : sizes) {
        const int w = size.w, h = size.h;
        const std::vector<float> argb = picture(w, h);
        std::vector<float> I(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < I.size(); ++i) I[i] = argb[i * 4 + 1 + i % 3];
        for (int r : {1, 8, 40, 120}) {
            std::vector<float> want(I.size(), -2.0f);
            guided_filter_gray(I.data(), want.data(), w, h, static_cast<float>(r), 0.1f);
            for (std::size_t bandRows : {std::size_t{1}, std::size_t{70}, std::size_t{0}}) {
                std::vector<float> src = I, got(I.size(), -1.0f);
                std::vector<int> hits(I.size(), 0);
                std::mutex m;
                ASSERT_TRUE(guided_filter_gray_pieces(
                    src.data(), w, h, static_cast<float>(r), 0.1f, bandRows,
                    [&](std::size_t y, std::size_t x, std::size_t count, const float* f) {
                        const std::size_t o = y * w + x;
                        std::memcpy(got.data() + o, f, count * sizeof(float));
                        std::fill(src.begin() + o, src.begin() + o + count, 1e15f);
                        std::lock_guard lock(m);
                        for (std::size_t i = 0; i < count; ++i) ++hits[o + i];
                    }));
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                    << w << "x" << h << " r " << r << " band " << bandRows;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size()))
                    << w << "x" << h << " r " << r << " band " << bandRows;
            }
        }
    }
}

// A source made row by row gives the whole-image bytes for every band height too (so no ring row
// is made over while a band's windows still reach it): each row is made once, and the pieces
// carry the source's own pixels.
TEST(GuidedFilterBands, MadeRowsGiveTheWholeImageBytes) {
    const struct {
        int w, h;
    } sizes[] = {{37, 203}, {1030, 150}};
    for (const auto& size : sizes) {
        const int w = size.w, h = size.h;
        const std::size_t stride = static_cast<std::size_t>(w) * 4;
        const std::vector<float> I = picture(w, h);
        for (int r : {1, 8, 40, 120}) {
            const std::vector<float> want = wholeImageFilter(I, w, h, r, 0.1f);
            for (std::size_t bandRows : {std::size_t{1}, std::size_t{70}, std::size_t{0}}) {
                std::vector<float> got(I.size(), -1.0f), source(I.size(), -1.0f);
                std::vector<int> made(static_cast<std::size_t>(h), 0), hits(static_cast<std::size_t>(w) * h, 0);
                std::mutex m;
                ASSERT_TRUE(guided_filter_argb_made_pieces(
                    w, h, static_cast<float>(r), 0.1f, bandRows,
                    [&](std::size_t y, float* row) {
                        std::memcpy(row, I.data() + y * stride, stride * sizeof(float));
                        std::lock_guard lock(m);
                        ++made[y];
                    },
                    [&](std::size_t y, std::size_t x, std::size_t count, const float* s, const float* f) {
                        const std::size_t o = (y * w + x) * 4;
                        std::memcpy(got.data() + o, f, count * 4 * sizeof(float));
                        std::memcpy(source.data() + o, s, count * 4 * sizeof(float));
                        std::lock_guard lock(m);
                        for (std::size_t i = 0; i < count; ++i) ++hits[y * w + x + i];
                    }));
                const std::string label =
                    std::to_string(w) + "x" + std::to_string(h) + " r " + std::to_string(r) + " band " + std::to_string(bandRows);
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::memcmp(source.data(), I.data(), I.size() * sizeof(float)), 0) << label;
                EXPECT_EQ(std::count(made.begin(), made.end(), 1), static_cast<long>(h)) << label;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size())) << label;
            }
        }
    }
}

// A caller that runs the tiles itself, here one at a time in reverse order, gets the bytes of the
// call that runs them, each tile's pieces inside its own stripe, and every row of the range once.
TEST(GuidedFilterBands, BoxMeansWhoseTilesTheCallerRunsAreTheSameRows) {
    const int w = 1030, h = 150;
    const std::vector<float> a = picture(w, h), b = kt::randomPlane(a.size(), 9);
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    auto source = [&](int k, long long y) { return (k == 0 ? a.data() : b.data()) + static_cast<std::size_t>(y) * stride; };
    for (int r : {3, 40}) {
        const int from = 7, to = 131;
        std::vector<float> want(a.size() * 2, -1.0f), got(a.size() * 2, -1.0f);
        auto keep = [&](std::vector<float>& into, int y, int x, std::size_t count, const float* A, const float* B) {
            const std::size_t o = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            std::memcpy(into.data() + o, A, count * 4 * sizeof(float));
            std::memcpy(into.data() + a.size() + o, B, count * 4 * sizeof(float));
        };
        ASSERT_TRUE(qv::kern::boxMeanPairRows(source, true, w, h, 4, r, from, to,
                                              [&](int y, int x, std::size_t count, const float* A, const float* B) {
                                                  keep(want, y, x, count, A, B);
                                              }));
        int stripes = 0, stripeSize = 0, tiles = 0, current = -1, calls = 0;
        bool outside = false;
        std::vector<int> hits(static_cast<std::size_t>(w) * h, 0);
        ASSERT_TRUE(qv::kern::boxMeanPairRows(
            source, true, w, h, 4, r, from, to,
            [&](int y, int x, std::size_t count, const float* A, const float* B) {
                keep(got, y, x, count, A, B);
                const int s = current % stripes;
                outside = outside || x < s * stripeSize || x + static_cast<int>(count) > std::min(w, (s + 1) * stripeSize);
                for (std::size_t i = 0; i < count; ++i) ++hits[static_cast<std::size_t>(y) * w + x + i];
            },
            [&](int n, int size, int count, const std::function<void(int)>& run) {
                ++calls;
                stripes = n;
                stripeSize = size;
                tiles = count;
                for (current = count - 1; current >= 0; --current) run(current);
            }));
        EXPECT_EQ(calls, 1) << r;
        EXPECT_GT(stripes, 1) << r;
        EXPECT_EQ(tiles % stripes, 0) << r;
        EXPECT_FALSE(outside) << r;
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << r;
        long long inRange = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int n = hits[static_cast<std::size_t>(y) * w + x];
                EXPECT_EQ(n, y >= from && y < to ? 1 : 0) << r << " " << x << "," << y;
                inRange += n;
                if (n != (y >= from && y < to ? 1 : 0)) break;
            }
        EXPECT_EQ(inRange, static_cast<long long>(to - from) * w) << r;
    }
}

// The filters of R, G and B alone give those channels the bytes of the four-channel filters (their
// coefficients applied plainly to the piece's source), one filter and one of another's rows, whole
// and in steps, in the wide and the portable box passes; each piece's A is the source's. The
// callback overwrites the source's pixels of each piece as it takes them, which neither filter may
// see.
TEST(GuidedFilterBands, ThreeLanesGiveTheFourChannelBytesOfRGB) {
    struct PlainRows {
        explicit PlainRows(bool plain) { qv::kern::usePlainBoxRowsForTests(plain); }
        ~PlainRows() { qv::kern::usePlainBoxRowsForTests(false); }
    };
    // r2 == 0: one filter (radius r1).
    const struct {
        int w, h, r1, r2;
    } cases[] = {{1030, 150, 6, 0}, {37, 203, 40, 0}, {41, 60, 0, 0}, {1030, 150, 6, 14}, {37, 203, 8, 3}, {64, 90, 30, 120}};
    for (const auto& c : cases) {
        const std::vector<float> I = picture(c.w, c.h, 9);
        std::vector<float> want = wholeImageFilter(I, c.w, c.h, c.r1, 0.1f);
        if (c.r2) want = wholeImageFilter(want, c.w, c.h, c.r2, 0.2f);
        for (const bool plain : {false, true})
            for (std::size_t bandRows : {std::size_t{1}, std::size_t{50}, std::size_t{0}}) {
                const PlainRows plainRows(plain);
                std::vector<float> src = I, got(I.size(), -1.0f);
                std::vector<int> hits(static_cast<std::size_t>(c.w) * c.h, 0);
                std::mutex m;
                auto piece = [&](std::size_t y, std::size_t x, std::size_t count, const float* s, const float* A,
                                 const float* B) {
                    const std::size_t o = (y * c.w + x) * 4;
                    for (std::size_t i = 0; i < count; ++i) {
                        got[o + i * 4] = s[i * 4];
                        for (int ch = 1; ch < 4; ++ch)
                            got[o + i * 4 + ch] = A[i * 3 + ch - 1] * s[i * 4 + ch] + B[i * 3 + ch - 1];
                    }
                    std::fill(src.begin() + o, src.begin() + o + count * 4, 1e15f);
                    std::lock_guard lock(m);
                    for (std::size_t i = 0; i < count; ++i) ++hits[y * c.w + x + i];
                };
                ASSERT_TRUE(c.r2 ? guided_filter_rgb_twice_coefficient_pieces(src.data(), c.w, c.h,
                                                                              static_cast<float>(c.r1), 0.1f,
                                                                              static_cast<float>(c.r2), 0.2f, bandRows, piece)
                                 : guided_filter_rgb_coefficient_pieces(src.data(), c.w, c.h, static_cast<float>(c.r1),
                                                                        0.1f, bandRows, piece));
                for (std::size_t i = 0; i < I.size(); ++i)
                    ASSERT_EQ(std::memcmp(&got[i], i % 4 ? &want[i] : &I[i], sizeof(float)), 0)
                        << c.w << "x" << c.h << " r " << c.r1 << "/" << c.r2 << " band " << bandRows << " plain " << plain
                        << " pixel " << i / 4 << " channel " << i % 4;
                EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(hits.size()))
                    << c.w << "x" << c.h << " r " << c.r1 << "/" << c.r2 << " band " << bandRows;
            }
    }
}

// The coefficient pieces of the three-lane filters: A * source + B, formed plainly, is the whole
// image filter's R, G and B, and the source is the picture the last filter applies to (the
// source's, or the first filter's with the source's A), one filter and one of another's rows,
// whole and in steps. The callback overwrites the source's pixels of each piece as it takes them.
TEST(GuidedFilterBands, CoefficientPiecesApplyToTheFilteredBytes) {
    const struct {
        int w, h, r1, r2;
    } cases[] = {{1030, 150, 6, 0}, {37, 203, 40, 0}, {1030, 150, 6, 14}, {37, 203, 8, 3}};
    for (const auto& c : cases) {
        const std::vector<float> I = picture(c.w, c.h, 9);
        std::vector<float> applied = I, want = wholeImageFilter(I, c.w, c.h, c.r1, 0.1f);
        if (c.r2) {
            for (std::size_t i = 0; i < I.size(); i += 4) std::copy(want.begin() + i + 1, want.begin() + i + 4, applied.begin() + i + 1);
            want = wholeImageFilter(applied, c.w, c.h, c.r2, 0.2f);
        }
        for (std::size_t bandRows : {std::size_t{1}, std::size_t{50}, std::size_t{0}}) {
            std::vector<float> src = I, got(I.size(), -1.0f), source(I.size(), -1.0f);
            auto piece = [&](std::size_t y, std::size_t x, std::size_t count, const float* s, const float* A,
                             const float* B) {
                const std::size_t o = (y * c.w + x) * 4;
                std::memcpy(source.data() + o, s, count * 4 * sizeof(float));
                for (std::size_t i = 0; i < count; ++i)
                    for (int ch = 1; ch < 4; ++ch) got[o + i * 4 + ch] = A[i * 3 + ch - 1] * s[i * 4 + ch] + B[i * 3 + ch - 1];
                std::fill(src.begin() + o, src.begin() + o + count * 4, 1e15f);
            };
            ASSERT_TRUE(c.r2 ? guided_filter_rgb_twice_coefficient_pieces(src.data(), c.w, c.h, static_cast<float>(c.r1),
                                                                          0.1f, static_cast<float>(c.r2), 0.2f, bandRows,
                                                                          piece)
                             : guided_filter_rgb_coefficient_pieces(src.data(), c.w, c.h, static_cast<float>(c.r1), 0.1f,
                                                                    bandRows, piece));
            for (std::size_t i = 0; i < I.size(); ++i) {
                ASSERT_EQ(std::memcmp(&source[i], &applied[i], sizeof(float)), 0)
                    << c.w << "x" << c.h << " r " << c.r1 << "/" << c.r2 << " band " << bandRows << " source of pixel "
                    << i / 4 << " channel " << i % 4;
                if (i % 4) {
                    ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0)
                        << c.w << "x" << c.h << " r " << c.r1 << "/" << c.r2 << " band " << bandRows << " pixel " << i / 4
                        << " channel " << i % 4;
                }
            }
        }
    }
}
