// The contrast-domain operator's luminance solve, and its result on the shared brackets against
// pfstools' pfstmo_mantiuk06. A global tone curve matches pfstools only in its broad tones: the
// comparison therefore also measures how far pfstools' values are from being a function of ours,
// which only a result with the same local contrasts keeps small.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "TmoTestUtil.h"
#include "hdr/tmo/mantiuk06/contrast_domain.h"
#include "hdr/tmo/tmo.h"

using libpfstmo::Array2Df;
using tmotest::FramePtr;

namespace {

struct Lcg {
    unsigned state = 12345u;
    float next() {
        state = state * 1103515245u + 12345u;
        return float((state >> 8) & 0xffffu) / 65536.0f;
    }
};

double dot(const Array2Df& a, const Array2Df& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += double(a(i)) * b(i);
    return s;
}

// Conjugate gradients only work on a symmetric system: v.(A u) must equal u.(A v) for any planes
// and any positive weights, on even and odd level sizes alike.
TEST(Mantiuk06Solver, SystemMatrixIsSymmetric) {
    for (auto [w, h] : {std::pair{64, 48}, {45, 30}, {37, 23}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Lcg rnd;
        Array2Df u(w, h), v(w, h), Au(w, h), Av(w, h);
        for (std::size_t i = 0; i < u.size(); ++i) {
            u(i) = rnd.next();
            v(i) = rnd.next();
        }
        PyramidT C(h, w, 0), work(h, w, 0);
        ASSERT_GE(C.numLevels(), 3u);
        for (std::size_t k = 0; k < C.numLevels(); ++k)
            for (std::size_t i = 0; i < C.level(k).size(); ++i) C.level(k)(i) = {0.5f + rnd.next(), 0.5f + rnd.next()};
        multiplyA(work, C, u, Au);
        multiplyA(work, C, v, Av);
        const double scale = std::fabs(dot(u, Au));
        ASSERT_GT(scale, 0.0);
        EXPECT_NEAR(dot(v, Au), dot(u, Av), 1e-5 * scale);
    }
}

// Given the gradient pyramid of a known log luminance, the solve must find that luminance again
// (up to the offset gradients cannot see), from a flat start and within the operator's limits.
TEST(Mantiuk06Solver, RecoversALuminanceFromItsOwnGradients) {
    for (auto [w, h] : {std::pair{48, 32}, {45, 31}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Array2Df truth(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A smooth ramp, a bright disc (a two-decade step) and a fine ripple.
                const double r = std::hypot(x - 0.6 * w, y - 0.4 * h);
                truth(x, y) = float(0.02 * x - 0.01 * y + (r < 0.2 * w ? 2.0 : 0.0) + 0.05 * std::sin(1.3 * x));
            }
        PyramidT G(h, w, 0);
        ASSERT_TRUE(G.computeGradients(truth));
        Array2Df x(w, h);  // zero start
        libpfstmo::Progress progress;
        transformToLuminance(G, x, 200, 0.001f, progress);
        double offset = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) offset += double(x(i)) - truth(i);
        offset /= double(x.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(double(x(i)) - truth(i) - offset));
        EXPECT_LT(worst, 0.02);
        EXPECT_EQ(progress.value(), 200) << "the solve reports no convergence";
    }
}

// Equalisation replaces every gradient's magnitude by its rank among all magnitudes of all
// levels (i / total for the i-th smallest) times the factor, keeping its direction; a zero
// gradient stays zero. (pfstools' -e cannot serve as a reference here: its solve stops far from
// converging on the shared brackets.)
TEST(Mantiuk06Solver, EqualisationGivesEachGradientItsRank) {
    const int w = 9, h = 7;
    PyramidT P(h, w, 0);
    ASSERT_GE(P.numLevels(), 2u);
    Lcg rnd;
    std::vector<std::pair<double, std::size_t>> magnitudes;  // (magnitude, position in level order)
    std::vector<std::pair<float, float>> before;
    std::size_t position = 0;
    for (std::size_t k = 0; k < P.numLevels(); ++k)
        for (std::size_t i = 0; i < P.level(k).size(); ++i, ++position) {
            auto& g = P.level(k)(i);
            g.gx = (i % 5 == 0) ? 0.0f : rnd.next() - 0.5f;
            g.gy = (i % 5 == 0) ? 0.0f : 2.0f * rnd.next() - 1.0f;
            before.push_back({g.gx, g.gy});
            magnitudes.push_back({std::hypot(double(g.gx), double(g.gy)), position});
        }
    const std::size_t total = magnitudes.size();
    std::vector<double> rank(total);
    std::sort(magnitudes.begin(), magnitudes.end());
    for (std::size_t r = 0; r < total; ++r) rank[magnitudes[r].second] = double(r) / double(total);

    const float f = 0.3f;
    contrastEqualization(P, f);
    position = 0;
    for (std::size_t k = 0; k < P.numLevels(); ++k)
        for (std::size_t i = 0; i < P.level(k).size(); ++i, ++position) {
            const auto& g = P.level(k)(i);
            const auto [bx, by] = before[position];
            if (bx == 0.0f && by == 0.0f) {
                EXPECT_EQ(g.gx, 0.0f);
                EXPECT_EQ(g.gy, 0.0f);
                continue;
            }
            EXPECT_NEAR(std::hypot(double(g.gx), double(g.gy)), rank[position] * f, 1e-5) << k << " " << i;
            EXPECT_NEAR(double(g.gx) * by - double(g.gy) * bx, 0.0, 1e-6);  // same direction
            EXPECT_GE(double(g.gx) * bx + double(g.gy) * by, 0.0);
        }
}

// Mean |theirs - mean of theirs over the pixels ours ranks alongside| over R, G and B: pixels are
// ranked by our value in bins of 32, so a global curve away from the reference scores high.
double distanceFromAFunctionOfOurs(const pfs::Frame* ours, const pfs::Frame* theirs, int border) {
    const int w = ours->getWidth(), h = ours->getHeight();
    const ConstRGBPlanes a = PfsGetRGB(ours), b = PfsGetRGB(theirs);
    std::vector<std::pair<float, float>> pairs;
    for (int y = border; y < h - border; ++y)
        for (int x = border; x < w - border; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            pairs.push_back({a.r[i], b.r[i]});
            pairs.push_back({a.g[i], b.g[i]});
            pairs.push_back({a.b[i], b.b[i]});
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
    constexpr std::size_t kBin = 32;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i + kBin <= pairs.size(); i += kBin) {
        double mean = 0.0;
        for (std::size_t j = i; j < i + kBin; ++j) mean += pairs[j].second;
        mean /= double(kBin);
        for (std::size_t j = i; j < i + kBin; ++j, ++count) sum += std::fabs(pairs[j].second - mean);
    }
    return count ? sum / double(count) : 1.0;
}

class Mantiuk06AgainstPfstools : public ::testing::TestWithParam<const char*> {};

TEST_P(Mantiuk06AgainstPfstools, KeepsTheLocalContrastsOfTheReference) {
    for (const char* tool : {"pfsinpfm", "pfsoutpfm", "pfstmo_mantiuk06"})
        ASSERT_TRUE(hdrtest::haveTool(tool)) << tool << " is not installed (scripts/install-deps.sh)";
    FramePtr hdr = tmotest::mergeBrackets(GetParam(), 180, 120);
    ASSERT_TRUE(hdr) << "bracket set " << GetParam() << " missing";
    hdrtest::TempDir dir;
    const std::string in = dir.file("in.pfm"), out = dir.file("out.pfm");
    ASSERT_TRUE(tmotest::writePFM(in, hdr.get()));
    FramePtr input = tmotest::readPFM(in);
    ASSERT_TRUE(input);
    const std::string cmd = "pfsinpfm '" + in + "' | pfstmo_mantiuk06 --factor 0.1 --saturation 0.8 2>/dev/null" +
                            " | pfsoutpfm '" + out + "'";
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    FramePtr theirs = tmotest::readPFM(out);
    ASSERT_TRUE(theirs);
    // pfsoutpfm linearises the display values the program marked as sRGB: encode them again.
    const RGBPlanes t = PfsGetRGB(theirs.get());
    for (float* p : {t.r, t.g, t.b})
        for (std::size_t i = 0; i < PfsPixelCount(theirs.get()); ++i)
            p[i] = p[i] <= 0.0031308f ? 12.92f * p[i] : 1.055f * std::pow(p[i], 1.0f / 2.4f) - 0.055f;

    QVHDRTMOSettings s{};
    s.gamma = 1.0f;
    s.tmoOperator = TMO_MANTIUK06;
    s.mantiuk06 = {0.1f, 0.8f, 1.0f, false, 0};
    FramePtr ours = tmotest::copyFrame(input.get());
    ASSERT_EQ(tmo(ours.get(), s), ours.get());

    const tmotest::DifferenceStats d = tmotest::interiorDifference(ours.get(), theirs.get(), 4);
    const double functional = distanceFromAFunctionOfOurs(ours.get(), theirs.get(), 4);
    std::printf("%-9s mean %.4f p99 %.4f from-a-function %.4f\n", GetParam(), d.mean, d.p99, functional);
    ASSERT_GT(d.compared, 0u);
    // pfstools' own solve stops short of its tolerance on these scenes, hence the allowance. Each
    // bound alone rejects the other operators on every set: their results sit at a mean of 0.036
    // or more, a 99th percentile of 0.15 or more and 0.025 or more from a function of them.
    EXPECT_LE(d.mean, 0.03);
    EXPECT_LE(d.p99, 0.1);
    EXPECT_LE(functional, 0.021);
}

INSTANTIATE_TEST_SUITE_P(Brackets, Mantiuk06AgainstPfstools, ::testing::Values("Flowers", "OldHouse", "SeaRock"));

}  // namespace
