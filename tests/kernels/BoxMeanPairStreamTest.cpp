// The box means of two planes made a run of rows at a time, each run going on where the last
// stopped, give the bytes of the means over the whole image and read every source row once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/BlurEngine.h"

namespace {

// Values spread over many stops row by row and column by column: double sums of them are
// inexact, so any change in the order the means add them up shows in the bytes.
std::vector<float> spreadPlane(std::size_t n, int rowFloats, unsigned seed) {
    std::vector<float> p = kt::randomPlane(n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        const int y = static_cast<int>(i / static_cast<std::size_t>(rowFloats));
        const int x = static_cast<int>(i % static_cast<std::size_t>(rowFloats));
        p[i] = std::ldexp(0.2f + p[i], (y * 23 + x * 3) % 61 - 30);
    }
    return p;
}

}  // namespace

// Sizes of one and of several column stripes and bands, one and four channels, windows narrower
// than a band and taller than the picture; runs of one row, of a few rows, of odd lengths that
// cross the bands' first rows anywhere, and the whole picture at once.
TEST(BoxMeanPairStream, RunsOfAnyLengthGiveTheWholeImageMeansReadingEachRowOnce) {
    // `single`: plane a alone (B must not come).
    const struct {
        int w, h, C, r;
        bool single;
    } cases[] = {{37, 203, 4, 2, false},  {37, 203, 4, 8, false}, {1030, 150, 1, 5, false}, {300, 260, 4, 40, false},
                 {19, 23, 1, 30, false},  {41, 90, 4, 0, false},  {300, 260, 4, 40, true},  {1030, 150, 1, 5, true},
                 {41, 90, 4, 0, true}};
    for (const auto& c : cases) {
        const int w = c.w, h = c.h, C = c.C, r = c.r;
        const bool single = c.single;
        const std::size_t stride = static_cast<std::size_t>(w) * C, n = stride * h;
        const std::vector<float> a = spreadPlane(n, static_cast<int>(stride), 5), b = spreadPlane(n, static_cast<int>(stride), 9);
        std::vector<float> bb(n), wantA(n), wantB(n);
        for (std::size_t i = 0; i < n; ++i) bb[i] = b[i] * b[i];
        ASSERT_TRUE(qv::kern::boxMean(wantA.data(), a.data(), w, h, C, r));
        ASSERT_TRUE(qv::kern::boxMean(wantB.data(), bb.data(), w, h, C, r));
        for (int run : {1, 7, 33, 100000}) {
            qv::kern::BoxMeanPairStream stream(w, h, C, r, true, single);
            ASSERT_TRUE(stream.ready());
            std::vector<float> gotA(n, -1.0f), gotB(n, -1.0f);
            std::vector<int> hits(static_cast<std::size_t>(h), 0), reads(2 * static_cast<std::size_t>(h), 0);
            std::mutex m;
            bool outside = false;
            for (int from = 0; from < h; from += run) {
                const int to = std::min(h, from + run);
                // The rows this run may read: from its first row plus the radius (the first run
                // from the top) to its last row plus the radius.
                const long long lo = from == 0 ? 0 : std::min(h - 1, from + r), hi = std::min(h - 1, to - 1 + r);
                ASSERT_TRUE(stream.rowsTo(
                    to,
                    [&](int k, long long y) {
                        std::lock_guard lock(m);
                        ++reads[static_cast<std::size_t>(k) * h + static_cast<std::size_t>(y)];
                        if (y < lo || y > hi) outside = true;
                        return (k == 0 ? a.data() : b.data()) + static_cast<std::size_t>(y) * stride;
                    },
                    [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        const std::size_t o = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * C;
                        std::memcpy(gotA.data() + o, A, count * C * sizeof(float));
                        if (single) {
                            EXPECT_EQ(B, nullptr);
                            std::memcpy(gotB.data() + o, wantB.data() + o, count * C * sizeof(float));
                        } else {
                            std::memcpy(gotB.data() + o, B, count * C * sizeof(float));
                        }
                        std::lock_guard lock(m);
                        hits[static_cast<std::size_t>(y)] += static_cast<int>(count);
                    }));
                EXPECT_EQ(stream.made(), to);
            }
            EXPECT_FALSE(outside) << w << "x" << h << " r " << r << " run " << run;
            for (int y = 0; y < h; ++y) {
                const std::size_t o = static_cast<std::size_t>(y) * stride;
                EXPECT_EQ(hits[static_cast<std::size_t>(y)], w) << w << "x" << h << " r " << r << " run " << run << " row " << y;
                EXPECT_EQ(std::memcmp(gotA.data() + o, wantA.data() + o, stride * sizeof(float)), 0)
                    << w << "x" << h << " r " << r << " run " << run << " row " << y;
                EXPECT_EQ(std::memcmp(gotB.data() + o, wantB.data() + o, stride * sizeof(float)), 0)
                    << w << "x" << h << " r " << r << " run " << run << " row " << y;
            }
            // Each stripe reads a source row once: every row as often as the first (plane b never
            // when there is none).
            if (r > 0) {
                for (int i = 0; i < 2 * h; ++i)
                    EXPECT_EQ(reads[static_cast<std::size_t>(i)], single && i >= h ? 0 : reads[0]) << w << "x" << h << " r " << r << " run " << run << " row " << i;
            }
        }
    }
}

// Three lanes (the last three floats of four-float pixels, or three-float pixels) get the bytes
// those lanes get with four channels, in runs and in one call over part of the rows, in the
// processor's wide forms and the portable ones: stripes inside the row and at its edges, a
// window wider than the picture, no radius.
TEST(BoxMeanPairStream, ThreeLanesAreThoseOfTheFourChannelMeans) {
    struct PlainRows {
        explicit PlainRows(bool plain) { qv::kern::usePlainBoxRowsForTests(plain); }
        ~PlainRows() { qv::kern::usePlainBoxRowsForTests(false); }
    };
    const struct {
        int w, h, r;
    } cases[] = {{1030, 150, 5}, {1030, 150, 40}, {37, 203, 8}, {19, 23, 30}, {41, 90, 0}};
    for (const auto& c : cases) {
        const int w = c.w, h = c.h, r = c.r;
        const std::size_t n = static_cast<std::size_t>(w) * h * 4, n3 = static_cast<std::size_t>(w) * h * 3;
        const std::vector<float> a = spreadPlane(n, w * 4, 5), b = spreadPlane(n, w * 4, 9);
        std::vector<float> bb(n), wantA(n), wantB(n), a3(n3), b3(n3);
        for (std::size_t i = 0; i < n; ++i) bb[i] = b[i] * b[i];
        ASSERT_TRUE(qv::kern::boxMean(wantA.data(), a.data(), w, h, 4, r));
        ASSERT_TRUE(qv::kern::boxMean(wantB.data(), bb.data(), w, h, 4, r));
        for (std::size_t p = 0; p < n3 / 3; ++p)
            for (int k = 0; k < 3; ++k) {
                a3[p * 3 + k] = a[p * 4 + 1 + k];
                b3[p * 3 + k] = b[p * 4 + 1 + k];
            }
        for (const bool plain : {false, true})
            for (const int sourceChannels : {4, 3})
                for (const int run : {7, 0}) {  // 0: boxMeanPairRows over rows 3 .. h
                    const PlainRows plainRows(plain);
                    const std::size_t srcStride = static_cast<std::size_t>(w) * sourceChannels;
                    const float* pa = sourceChannels == 4 ? a.data() : a3.data();
                    const float* pb = sourceChannels == 4 ? b.data() : b3.data();
                    auto source = [&](int k, long long y) { return (k == 0 ? pa : pb) + static_cast<std::size_t>(y) * srcStride; };
                    std::vector<float> gotA(n3, -1.0f), gotB(n3, -1.0f);
                    auto rows = [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        const std::size_t o = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 3;
                        std::memcpy(gotA.data() + o, A, count * 3 * sizeof(float));
                        std::memcpy(gotB.data() + o, B, count * 3 * sizeof(float));
                    };
                    const int first = run ? 0 : 3;
                    if (run) {
                        qv::kern::BoxMeanPairStream stream(w, h, 3, r, true, false, sourceChannels);
                        ASSERT_TRUE(stream.ready());
                        for (int to = run; stream.made() < h; to += run) ASSERT_TRUE(stream.rowsTo(to, source, rows));
                    } else {
                        ASSERT_TRUE(qv::kern::boxMeanPairRows(source, true, w, h, 3, r, first, h, rows, {}, sourceChannels));
                    }
                    for (std::size_t p = static_cast<std::size_t>(first) * w; p < n3 / 3; ++p)
                        for (int k = 0; k < 3; ++k) {
                            ASSERT_EQ(std::memcmp(&gotA[p * 3 + k], &wantA[p * 4 + 1 + k], sizeof(float)), 0)
                                << w << "x" << h << " r " << r << " plain " << plain << " source " << sourceChannels
                                << " run " << run << " pixel " << p << " lane " << k;
                            ASSERT_EQ(std::memcmp(&gotB[p * 3 + k], &wantB[p * 4 + 1 + k], sizeof(float)), 0)
                                << w << "x" << h << " r " << r << " plain " << plain << " source " << sourceChannels
                                << " run " << run << " pixel " << p << " lane " << k;
                        }
                }
    }
}

// The vertical pass taken several rows at a time gives the bytes of one row at a time (the plain
// form), whatever the run lengths (runs of one row, runs that end a few rows into a step, rows
// left at a band's end), in one, three and four channels, with windows of a few rows and taller
// than the picture, the second plane squared, not squared or not there. A few huge values among values near one make
// the running sums drop low bits that show once the huge ones leave the window (small windows leave
// many free of them), so any change in the order of the additions shows.
TEST(BoxMeanPairStream, RowsTakenTogetherGiveThePlainRowsBytes) {
    struct PlainRows {
        explicit PlainRows(bool plain) { qv::kern::usePlainBoxRowsForTests(plain); }
        ~PlainRows() { qv::kern::usePlainBoxRowsForTests(false); }
    };
    // srcC: floats a source pixel holds (three lanes read from four-float pixels).
    const struct {
        int w, h, C, srcC, r;
    } cases[] = {{37, 203, 4, 4, 2}, {300, 61, 4, 4, 2}, {300, 61, 3, 3, 2}, {300, 61, 3, 4, 2},
                 {1030, 150, 1, 1, 5}, {700, 61, 3, 4, 30}, {19, 23, 1, 1, 30}};
    for (const auto& c : cases) {
        const std::size_t srcStride = static_cast<std::size_t>(c.w) * c.srcC, stride = static_cast<std::size_t>(c.w) * c.C;
        const std::size_t n = stride * c.h;
        std::vector<float> a = kt::randomPlane(srcStride * c.h, 3, 0.5f, 1.0f), b = kt::randomPlane(srcStride * c.h, 4, 0.5f, 1.0f);
        for (std::size_t i = 0; i < a.size(); i += 97) {
            a[i] = std::ldexp(a[i], 50 + static_cast<int>(i % 6));
            b[i] = std::ldexp(b[i], 25 + static_cast<int>(i % 3));
        }
        auto source = [&](int k, long long y) { return (k == 0 ? a : b).data() + static_cast<std::size_t>(y) * srcStride; };
        for (const int planes : {0, 1, 2}) {  // two with b squared, two, a alone
            const bool squareB = planes == 0, single = planes == 2;
            for (const int run : {1, 6, 7, 100000}) {
                auto means = [&](bool plain) {
                    const PlainRows plainRows(plain);
                    std::vector<float> got(2 * n, -1.0f);
                    qv::kern::BoxMeanPairStream stream(c.w, c.h, c.C, c.r, squareB, single, c.srcC);
                    EXPECT_TRUE(stream.ready());
                    auto rows = [&](int y, int x, std::size_t count, const float* A, const float* B) {
                        const std::size_t o = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * c.C;
                        std::memcpy(got.data() + o, A, count * c.C * sizeof(float));
                        if (B) std::memcpy(got.data() + n + o, B, count * c.C * sizeof(float));
                    };
                    for (int to = run; stream.made() < c.h; to += run) EXPECT_TRUE(stream.rowsTo(to, source, rows));
                    return got;
                };
                EXPECT_TRUE(kt::sameBytes(means(false), means(true)))
                    << c.w << "x" << c.h << " C" << c.C << " source " << c.srcC << " r " << c.r << " run " << run
                    << " planes " << planes;
            }
        }
    }
}
