// The denoiser's loops on every instruction set compiled in that this processor has, against the
// same sums taken one value at a time, in the order the denoiser states: from 0, index by index,
// each product rounded before it is added.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EveryTargetPlanes.h"
#include "kernels/denoise/DenoiseLanes.h"
#include "kernels/denoise/qv_denoise.h"
#include "kernels/denoise/qv_denoise_cpu.h"

namespace {
// Its own names: the file shares a unity unit with the other every-target tests.
namespace denoise_every_target {

using namespace qv::denoise;

// A smooth picture with noise, so that the threshold keeps some values and clears others, and
// with every 23rd value one of the awkward ones (NaN, infinities, denormals, signed zeros).
std::vector<float> fixturePlane(int w, int h, unsigned seed) {
    const std::vector<float> awkward = rowplanes::planeValues();
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.08f);
    std::vector<float> p(std::size_t(w) * h);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int x = int(i % w), y = int(i / w);
        p[i] = 0.5f + 0.3f * std::sin(x * 0.13f) * std::cos(y * 0.09f) + noise(rng);
        if (i % 23 == 7) p[i] = awkward[(i / 23) % 28];
    }
    return p;
}

// The same floats, or a NaN where the one-value sums give one (which NaN a sum of two gives is the
// processor's choice).
::testing::AssertionResult sameFloats(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!rowplanes::sameValue(got[i], want[i]))
            return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << " instead of " << want[i];
    return ::testing::AssertionSuccess();
}

std::string where(int64_t target) { return hwy::TargetName(target); }

// ---- the sums one value at a time ----

std::vector<float> distancesOneByOne(const float* area) {
    std::vector<float> dist(kSearch * kSearch);
    for (int r = 0; r < kSearch; ++r)
        for (int c = 0; c < kSearch; ++c) {
            float sum = 0.0f;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    const float e = area[(r + v) * kWindow + c + u] - area[(8 + v) * kWindow + 8 + u];
                    sum = sum + e * e;
                }
            dist[r * kSearch + c] = sum;
        }
    return dist;
}

// h[x * 8 + k] = sum over u of M[k][u] * line[x + u].
std::vector<float> rowsOneByOne(const float* line, int count) {
    std::vector<float> h(std::size_t(count) * 8);
    for (int x = 0; x < count; ++x)
        for (int k = 0; k < 8; ++k) {
            float sum = 0.0f;
            for (int u = 0; u < 8; ++u) sum = sum + kDCT8[k][u] * line[x + u];
            h[std::size_t(x) * 8 + k] = sum;
        }
    return h;
}

// One position's 64 coefficients from the horizontal pass.
void columnsOneByOne(const float* h, int tileW, float* out) {
    for (int k1 = 0; k1 < 8; ++k1)
        for (int k2 = 0; k2 < 8; ++k2) {
            float sum = 0.0f;
            for (int v = 0; v < 8; ++v) sum = sum + kDCT8[k1][v] * h[std::size_t(v) * tileW * 8 + k2];
            out[k1 * 8 + k2] = sum;
        }
}

void walshHadamard16(float* c) {
    for (int step = 1; step < 16; step <<= 1)
        for (int i = 0; i < 16; i += 2 * step)
            for (int j = i; j < i + step; ++j) {
                const float a = c[j], b = c[j + step];
                c[j] = a + b;
                c[j + step] = a - b;
            }
}

std::vector<float> stackOneByOne(const std::vector<const float*>& blocks, float t2) {
    std::vector<float> out(1024);
    for (int k = 0; k < 64; ++k) {
        float c[16];
        for (int s = 0; s < 16; ++s) c[s] = blocks[s][k];
        walshHadamard16(c);
        for (float& v : c)
            if (v * v <= t2) v = 0.0f;
        walshHadamard16(c);
        for (int s = 0; s < 16; ++s) out[s * 64 + k] = c[s] / 16.0f;
    }
    return out;
}

// Rows of the block first (rows[r][m] = sum over i of M[i][m] * blk[r][i]), then columns.
void inverseOneByOne(float* blk) {
    float rows[8][8];
    for (int r = 0; r < 8; ++r)
        for (int m = 0; m < 8; ++m) {
            float sum = 0.0f;
            for (int i = 0; i < 8; ++i) sum = sum + kDCT8[i][m] * blk[r * 8 + i];
            rows[r][m] = sum;
        }
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < 8; ++k) {
            float sum = 0.0f;
            for (int i = 0; i < 8; ++i) sum = sum + kDCT8[i][m] * rows[i][k];
            blk[m * 8 + k] = sum;
        }
}

// ---- the tests ----

TEST(DenoiseOnEveryTarget, BlockDistancesAreTheirSumsOneValueAtATime) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<float> area = fixturePlane(kWindow, kWindow, seed);
        const std::vector<float> want = distancesOneByOne(area.data());
        rowplanes::onEveryTarget([&](int64_t target) {
            std::vector<float> got(want.size(), -1.0f);
            blockDistances(area.data(), got.data());
            EXPECT_TRUE(sameFloats(got, want)) << where(target) << ", seed " << seed;
        });
    }
}

TEST(DenoiseOnEveryTarget, BothDctPassesAreTheirSumsOneValueAtATime) {
    for (int count : {1, 2, 3, 5, 8, 17, 61}) {
        const int tileW = count + 8, tileH = 9;
        const std::vector<float> plane = fixturePlane(tileW, tileH, unsigned(count));
        std::vector<float> rowsWant;
        for (int y = 0; y < tileH; ++y) {
            std::vector<float> line = rowsOneByOne(plane.data() + std::size_t(y) * tileW, count);
            line.resize(std::size_t(tileW) * 8, 0.0f);  // the horizontal pass's stride is tileW positions
            rowsWant.insert(rowsWant.end(), line.begin(), line.end());
        }
        std::vector<float> coefWant(std::size_t(count) * 64);
        for (int x = 0; x < count; ++x) columnsOneByOne(rowsWant.data() + std::size_t(x) * 8, tileW, &coefWant[x * 64]);

        rowplanes::onEveryTarget([&](int64_t target) {
            std::vector<float> rows(rowsWant.size(), 0.0f);
            for (int y = 0; y < tileH; ++y)
                dctRowsOfLine(plane.data() + std::size_t(y) * tileW, rows.data() + std::size_t(y) * tileW * 8, count);
            ASSERT_TRUE(sameFloats(rows, rowsWant)) << where(target) << ", " << count << " positions";
            // One float past the line's last position stays as it was.
            std::vector<float> coef(coefWant.size() + 1, -2.0f);
            dctColumnsOfLine(rowsWant.data(), tileW, coef.data(), count);
            EXPECT_EQ(coef.back(), -2.0f) << where(target);
            coef.pop_back();
            EXPECT_TRUE(sameFloats(coef, coefWant)) << where(target) << ", " << count << " positions";
        });
    }
}

// Groups with repeated and far-apart positions, at thresholds that clear nothing, some values and
// every finite value; from a coefficient array and from the horizontal pass alone.
TEST(DenoiseOnEveryTarget, GroupTransformAndThresholdAreTheirSumsOneValueAtATime) {
    const int tileW = 40, tileH = 30;
    const std::vector<float> plane = fixturePlane(tileW, tileH, 7);
    std::vector<float> rows(std::size_t(tileW) * tileH * 8, 0.0f);
    for (int y = 0; y < tileH; ++y) {
        const std::vector<float> line = rowsOneByOne(plane.data() + std::size_t(y) * tileW, tileW - 8);
        std::copy(line.begin(), line.end(), rows.begin() + std::size_t(y) * tileW * 8);
    }
    std::vector<float> coef(std::size_t(tileW) * tileH * 64, 0.0f);
    for (int y = 0; y + 8 < tileH; ++y)
        for (int x = 0; x + 8 < tileW; ++x)
            columnsOneByOne(&rows[(std::size_t(y) * tileW + x) * 8], tileW, &coef[(std::size_t(y) * tileW + x) * 64]);

    std::vector<std::vector<uint32_t>> lists;
    for (uint32_t g = 0; g < 6; ++g) {
        std::vector<uint32_t> list(16);
        for (uint32_t s = 0; s < 16; ++s) list[s] = ((g * 7 + s * 5) % 21) * tileW + (g * 3 + s * 11) % 31;
        lists.push_back(list);
    }
    lists.push_back(std::vector<uint32_t>(16, 5 * tileW + 9));
    for (const auto& list : lists)
        for (float t2 : {0.0f, 0.02f, 0.5f, INFINITY}) {
            std::vector<const float*> blocks;
            for (uint32_t pos : list) blocks.push_back(&coef[std::size_t(pos) * 64]);
            const std::vector<float> want = stackOneByOne(blocks, t2);
            rowplanes::onEveryTarget([&](int64_t target) {
                std::vector<float> got(1024, -1.0f), fromRows(1024, -1.0f);
                stackGroup(list.data(), coef.data(), t2, got.data());
                EXPECT_TRUE(sameFloats(got, want)) << where(target) << ", threshold " << t2;
                stackGroupFromRows(list.data(), rows.data(), tileW, t2, fromRows.data());
                EXPECT_TRUE(sameFloats(fromRows, want)) << where(target) << ", threshold " << t2 << ", from rows";
            });
        }
}

TEST(DenoiseOnEveryTarget, InverseDctAndAggregationAreTheirSumsOneValueAtATime) {
    const int tileW = 37, tileH = 29;
    const std::vector<float> values = fixturePlane(64, 33, 9);
    // 33 blocks: one more than a multiple of any vector's lanes.
    std::vector<float> want(values);
    for (int b = 0; b < 33; ++b) inverseOneByOne(&want[std::size_t(b) * 64]);

    // One group of 16 blocks, some on one position and some overlapping, into an accumulator that
    // already holds sums.
    std::vector<uint32_t> list(16);
    for (uint32_t s = 0; s < 16; ++s) list[s] = (s % 5) * 3 * tileW + (s % 4) * 7 + (s == 15 ? 21 : 0);
    std::vector<float> accBefore = fixturePlane(tileW * 2, tileH, 5);
    for (std::size_t i = 0; i < accBefore.size(); ++i)
        if (std::isnan(accBefore[i])) accBefore[i] = 0.25f;  // NaN in the slots is enough
    std::vector<float> accWant = accBefore;
    for (int s = 0; s < 16; ++s)
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                float* px = &accWant[2 * (std::size_t(list[s]) + std::size_t(v) * tileW + u)];
                px[0] = px[0] + values[s * 64 + v * 8 + u] * kKaiser[v][u];
                px[1] = px[1] + kKaiser[v][u];
            }

    rowplanes::onEveryTarget([&](int64_t target) {
        std::vector<float> got(values);
        idctBlocks(got.data(), 33);
        EXPECT_TRUE(sameFloats(got, want)) << where(target);
        std::vector<float> acc = accBefore;
        applyGroup(list.data(), values.data(), tileW, acc.data());
        EXPECT_TRUE(sameFloats(acc, accWant)) << where(target) << ", aggregation";
    });
}

// The whole denoiser, each variant over two tiles across, gives the same bytes on every target.
TEST(DenoiseOnEveryTarget, EveryVariantGivesTheSameBytesOnEveryTarget) {
    const int w = 530, h = 41;
    std::vector<float> argb(std::size_t(w) * h * 4);
    const std::vector<float> r = fixturePlane(w, h, 11), g = fixturePlane(w, h, 12), b = fixturePlane(w, h, 13);
    for (std::size_t i = 0; i < r.size(); ++i) {
        argb[i * 4] = 1.0f;
        argb[i * 4 + 1] = r[i];
        argb[i * 4 + 2] = g[i];
        argb[i * 4 + 3] = b[i];
    }
    std::vector<std::vector<float>> first;
    rowplanes::onEveryTarget([&](int64_t target) {
        std::vector<float> src = argb, colour(argb.size(), 0.0f), luma(argb.size(), 0.0f), gray(r.size(), 0.0f);
        denoise_cpu(src.data(), src.data(), colour.data(), w, h, 0.35f);
        denoise_luma_cpu(argb.data(), luma.data(), w, h, 0.2f);
        denoise_gray_cpu(r.data(), g.data(), gray.data(), w, h, 0.1f);
        const std::vector<std::vector<float>> outs = {colour, luma, gray};
        if (first.empty()) {
            first = outs;
            return;
        }
        for (std::size_t k = 0; k < outs.size(); ++k)
            EXPECT_TRUE(sameFloats(outs[k], first[k])) << where(target) << ", variant " << k;
    });
}

}  // namespace denoise_every_target
}  // namespace
