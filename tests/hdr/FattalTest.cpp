// Gradient-domain operator and its Poisson solvers: agreement with pfstools' program on the
// merged bracket sets, the colour step of the wrapper, defined results for degenerate input,
// and each solver against a known solution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TmoTestUtil.h"
#include "foundation/Parallel.h"
#include "hdr/antighost/PoissonSolvers.h"
#include "hdr/tmo/fattal02/pde.h"
#include "hdr/tmo/fattal02/tmo_fattal02.h"
#include "hdr/tmo/tmo.h"

using tmotest::FramePtr;

namespace {

QVHDRTMOSettings fattal(float beta, float gamma, float saturation, int detail, bool fft) {
    QVHDRTMOSettings s = QVFattal02DefaultTMOSettings();
    s.fattal02.param2 = beta;
    s.fattal02.param3 = gamma;
    s.fattal02.saturation = saturation;
    s.fattal02.param6 = detail;
    s.fattal02.flag9 = fft;
    return s;
}

struct FattalToolCase {
    const char* name;
    const char* args;
    QVHDRTMOSettings settings;
    double meanTolerance;  // mean |ours - theirs|
    double p99Tolerance;   // 99th percentile of |ours - theirs|
};

class FattalAgainstPfstools : public ::testing::TestWithParam<const char*> {};

// Tolerances per case (results have their white point at 1), over the frame without an 8-pixel
// border. With the transform solver both sides solve the same system exactly; the remaining
// difference is rounding in the pyramid statistics. The multigrid solver stops after a fixed
// number of smoothing steps in both programs, so there the results agree in their broad tones.
TEST_P(FattalAgainstPfstools, AgreesWithinTolerance) {
    for (const char* tool : {"pfsinpfm", "pfsoutpfm", "pfstmo_fattal02"})
        if (!hdrtest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    FramePtr hdr = tmotest::mergeBrackets(GetParam(), 360, 240);
    if (!hdr) GTEST_SKIP() << "bracket set " << GetParam() << " missing";
    hdrtest::TempDir dir;
    const std::string in = dir.file("in.pfm");
    ASSERT_TRUE(tmotest::writePFM(in, hdr.get()));
    FramePtr input = tmotest::readPFM(in);
    ASSERT_TRUE(input);
    const FattalToolCase cases[] = {
        {"defaults", "", QVFattal02DefaultTMOSettings(), 0.01, 0.03},
        {"strong", "--beta 0.85 --gamma 0.7 --saturation 0.6 --detail-level 1", fattal(0.85f, 0.7f, 0.6f, 1, true),
         0.025, 0.08},
        {"multigrid", "--multigrid", fattal(0.9f, -1.0f, 0.8f, -1, false), 0.08, 0.2},
    };
    for (const FattalToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string(c.name) + ".pfm");
        const std::string cmd =
            "pfsinpfm '" + in + "' | pfstmo_fattal02 " + c.args + " 2>/dev/null | pfsoutpfm '" + out + "' 2>/dev/null";
        ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
        FramePtr theirs = tmotest::readPFM(out);
        ASSERT_TRUE(theirs);
        FramePtr ours = tmotest::copyFrame(input.get());
        ASSERT_EQ(tmo(ours.get(), c.settings), ours.get());
        const tmotest::DifferenceStats s = tmotest::interiorDifference(ours.get(), theirs.get(), 8);
        // Every value is compared: a non-finite result on either side fails here.
        const std::size_t border = 8;
        EXPECT_EQ(s.compared, 3 * (std::size_t(ours->getWidth()) - 2 * border) * (std::size_t(ours->getHeight()) - 2 * border));
        std::printf("%-10s fattal %-10s mean %.3g p99 %.3g\n", GetParam(), c.name, s.mean, s.p99);
        EXPECT_LE(s.mean, c.meanTolerance);
        EXPECT_LE(s.p99, c.p99Tolerance);
    }
}

// A smooth field U on a w x h grid and its Laplacian with reflecting borders (U(-1) = U(1)).
struct KnownPoisson {
    int w, h;
    std::vector<float> U, F;
    KnownPoisson(int width, int height) : w(width), h(height), U(std::size_t(w) * h), F(std::size_t(w) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                U[std::size_t(y) * w + x] = float(std::cos(M_PI * 2 * x / (w - 1)) * std::cos(M_PI * y / (h - 1)) +
                                                  0.5 * std::cos(M_PI * 3 * y / (h - 1)));
        auto u = [&](int x, int y) {
            x = x < 0 ? -x : (x >= w ? 2 * (w - 1) - x : x);
            y = y < 0 ? -y : (y >= h ? 2 * (h - 1) - y : y);
            return U[std::size_t(y) * w + x];
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                F[std::size_t(y) * w + x] = u(x - 1, y) + u(x + 1, y) + u(x, y - 1) + u(x, y + 1) - 4 * u(x, y);
    }
    // Largest |solution - U| after both are shifted to a zero mean.
    double error(const float* solution) const {
        double ms = 0, mu = 0;
        for (std::size_t i = 0; i < U.size(); ++i) ms += solution[i], mu += U[i];
        ms /= U.size(), mu /= U.size();
        double e = 0;
        for (std::size_t i = 0; i < U.size(); ++i) e = std::max(e, std::fabs((solution[i] - ms) - (U[i] - mu)));
        return e;
    }
};

TEST(PoissonSolvers, SolveAKnownLaplacian) {
    struct Case {
        const char* name;
        int w, h;
        // Largest error; the field spans [-1.5, 1.5]. The multigrid solver runs a fixed number
        // of smoothing steps and stays visibly off on the lowest modes.
        double tolerance;
    };
    const Case cases[] = {{"fft", 65, 48, 1e-3}, {"fft", 5, 2, 1e-4}, {"dct", 65, 48, 1e-3}, {"dct", 7, 3, 1e-4},
                          {"multigrid", 64, 48, 0.35}, {"sor", 33, 17, 2e-2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        KnownPoisson k(c.w, c.h);
        std::vector<float> sol(k.U.size(), 0.0f), F = k.F;
        const std::string name = c.name;
        if (name == "fft") {
            pfs::Array2DImpl f(c.w, c.h), u(c.w, c.h);
            std::copy(F.begin(), F.end(), f.getRawData());
            ASSERT_TRUE(solve_pde_fft(&f, &u, false));
            std::copy(u.getRawData(), u.getRawData() + sol.size(), sol.begin());
            EXPECT_LE(*std::max_element(sol.begin(), sol.end()), 0.0f);
        } else if (name == "dct") {
            pfs::Array2DImpl f(c.w, c.h), u(c.w, c.h);
            std::copy(F.begin(), F.end(), f.getRawData());
            ASSERT_TRUE(solve_pde_dct(&f, &u));
            std::copy(u.getRawData(), u.getRawData() + sol.size(), sol.begin());
            EXPECT_LT(residual_pde(&u, &f), 1e-3f);
        } else if (name == "multigrid") {
            pfstmo::Array2D f(c.w, c.h, F.data()), u(c.w, c.h, sol.data());
            ASSERT_TRUE(solve_pde_multigrid(&f, &u));
        } else {
            pfstmo::Array2D f(c.w, c.h, F.data()), u(c.w, c.h, sol.data());
            ASSERT_TRUE(solve_pde_sor(&f, &u, 2000));
        }
        EXPECT_LE(k.error(sol.data()), c.tolerance);
    }
}

TEST(Fattal02, ColourStepKeepsRatiosWithSaturationOne) {
    // Grey pixels take the compressed luminance in every channel whatever the saturation;
    // saturation 1 keeps the colour ratios, saturation 0 gives grey.
    const int w = 48, h = 32;
    auto scene = [](int x, int y, int c) {
        const float l = 0.01f * std::pow(1.2f, float(x)) * (1.0f + 0.05f * y);
        return x < 8 ? l : l * (c == 0 ? 1.5f : c == 1 ? 1.0f : 0.5f);
    };
    for (float sat : {1.0f, 0.0f}) {
        FramePtr f(hdrtest::makeFrame(w, h, scene));
        QVHDRTMOSettings s = QVFattal02DefaultTMOSettings();
        s.fattal02.saturation = sat;
        ASSERT_EQ(tmo_fattal02_implement(f.get(), s), f.get());
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f.get()));
        for (int y = 0; y < h; ++y) {
            const std::size_t grey = std::size_t(y) * w + 3, colour = std::size_t(y) * w + 30;
            EXPECT_FLOAT_EQ(p.r[grey], p.g[grey]);
            EXPECT_FLOAT_EQ(p.b[grey], p.g[grey]);
            if (sat == 1.0f) {
                EXPECT_NEAR(p.r[colour] / p.b[colour], 3.0f, 1e-4f);
                EXPECT_NEAR(p.r[colour] / p.g[colour], 1.5f, 1e-4f);
            } else {
                EXPECT_FLOAT_EQ(p.r[colour], p.b[colour]);
            }
        }
    }
}

TEST(Fattal02, DegenerateInputHasDefinedResults) {
    // Flat and black frames: no gradients, no range to stretch; the result is defined (0 or
    // the floored luminance times the colour ratio) and finite.
    for (float v : {0.0f, 0.3f}) {
        FramePtr f(hdrtest::constantFrame(40, 30, v));
        ASSERT_EQ(tmo(f.get(), QVFattal02DefaultTMOSettings()), f.get());
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f.get()));
        for (std::size_t i = 0; i < PfsPixelCount(f.get()); ++i) ASSERT_TRUE(std::isfinite(p.r[i]) && p.r[i] >= 0);
    }
    // A single row and a single pixel.
    for (auto [w, h] : {std::pair{17, 1}, std::pair{1, 1}}) {
        FramePtr f(hdrtest::makeFrame(w, h, [](int x, int, int) { return 0.1f + x; }));
        for (bool fft : {true, false}) {
            QVHDRTMOSettings s = QVFattal02DefaultTMOSettings();
            s.fattal02.flag9 = fft;
            EXPECT_EQ(tmo_fattal02_implement(f.get(), s), f.get());
        }
    }
    // Percentiles that leave no range, a null frame and a frame without channels are refused.
    FramePtr f(hdrtest::constantFrame(8, 8, 0.5f));
    QVHDRTMOSettings bad = QVFattal02DefaultTMOSettings();
    bad.fattal02.param7 = 60.0f;
    bad.fattal02.param8 = 60.0f;
    EXPECT_EQ(tmo_fattal02_implement(f.get(), bad), nullptr);
    EXPECT_FLOAT_EQ(PfsGetRGB(f.get()).r[0], 0.5f);
    EXPECT_EQ(tmo_fattal02_implement(nullptr, QVFattal02DefaultTMOSettings()), nullptr);
    pfs::DOMIO io;
    pfs::Frame* empty = io.createFrame(4, 4);
    EXPECT_EQ(tmo_fattal02_implement(empty, QVFattal02DefaultTMOSettings()), nullptr);
    io.freeFrame(empty);
}

TEST(Fattal02, PerLevelAttenuationAsFirstPublished) {
    // flag10 off: each pyramid level's factor stands alone; still a finite result stretched
    // between its percentiles, and different from the accumulated attenuation.
    auto scene = [](int x, int y, int c) { return 0.001f + std::pow((x + y) / 140.0f, 4.0f) * (1.0f + 0.1f * c); };
    FramePtr a(hdrtest::makeFrame(80, 60, scene)), b(hdrtest::makeFrame(80, 60, scene));
    QVHDRTMOSettings s = QVFattal02DefaultTMOSettings();
    ASSERT_TRUE(tmo_fattal02_implement(a.get(), s));
    s.fattal02.flag10 = false;
    ASSERT_TRUE(tmo_fattal02_implement(b.get(), s));
    const std::size_t n = PfsPixelCount(a.get());
    const float* g = PfsGetRGB(b.get()).g;
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(g[i]) && g[i] >= 0.0f);
    EXPECT_NE(0, std::memcmp(PfsGetRGB(a.get()).g, g, n * sizeof(float)));
}

TEST(Fattal02, SameBitsWithOneThreadAndMany) {
    FramePtr hdr(hdrtest::makeFrame(150, 100, [](int x, int y, int c) {
        return 0.001f + std::pow(float(x + 2 * y) / 300.0f, 3.0f) * (1.0f + 0.2f * c) + ((x / 10 + y / 10) % 2) * 0.05f;
    }));
    for (bool fft : {true, false}) {
        QVHDRTMOSettings s = QVFattal02DefaultTMOSettings();
        s.fattal02.flag9 = fft;
        FramePtr many = tmotest::copyFrame(hdr.get()), one = tmotest::copyFrame(hdr.get());
        ASSERT_TRUE(tmo_fattal02_implement(many.get(), s));
        {
            qv::ScopedThreadLimit limit(1);
            ASSERT_TRUE(tmo_fattal02_implement(one.get(), s));
        }
        const std::size_t n = PfsPixelCount(hdr.get());
        EXPECT_EQ(0, std::memcmp(PfsGetRGB(many.get()).g, PfsGetRGB(one.get()).g, n * sizeof(float)));
    }
}

INSTANTIATE_TEST_SUITE_P(Brackets, FattalAgainstPfstools, ::testing::Values("Flowers", "OldHouse", "SeaRock"));

}  // namespace
