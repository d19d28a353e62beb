// The bilateral grid's splat and read-back, written once for every vector width, on every target
// compiled in that this processor runs, byte for byte against the grid written out plainly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "../kernels/BilateralPlainGrid.h"
#include "foundation/Parallel.h"
#include "kernels/dt_bilateral.h"

namespace bilateral_every_target {

// A w x h plane whose rows mix what the lanes meet: smooth ramps (runs of pixels in the same few
// cells), noise over the whole value axis (corners gathered one by one), and values outside 0..1,
// not numbers, infinities, denormals and signed zeros, at every place of a vector.
std::vector<float> fixture(int w, int h) {
    const float special[] = {std::nanf(""), INFINITY, -INFINITY, FLT_MIN / 4.0f, -FLT_MIN / 4.0f, 0.0f, -0.0f,
                             1.0f,          1.0f - FLT_EPSILON / 2, 0.5f,       1.5f,            -0.25f, FLT_MIN};
    std::vector<float> p(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    unsigned seed = 12345u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            float v;
            if ((x / 24 + y) % 3 == 0)
                v = static_cast<float>((seed >> 8) & 0xffff) / 65535.0f;
            else
                v = 0.5f + 0.4f * std::sin(0.05f * static_cast<float>(x) + 0.3f * static_cast<float>(y));
            if ((x * 7 + y * 3) % 11 == 0) v = special[static_cast<std::size_t>(x + y) % std::size(special)];
            p[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = v;
        }
    return p;
}

std::string where(int64_t target, int w, int h, float ss, float sr) {
    return std::string(hwy::TargetName(target)) + ", " + std::to_string(w) + " x " + std::to_string(h) + ", sigma " +
           std::to_string(ss) + " / " + std::to_string(sr);
}

// Restores the processor's own choice of target however a check ends.
struct EveryTarget {
    ~EveryTarget() { hwy::SetSupportedTargetsForTest(0); }
    std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
};

// Widths that leave every tail short of a vector, and rows of several vectors; cells wider and
// narrower than a pixel; grids of at most sixteen value cells (splat through columns) and of more.
const int kWidths[] = {1, 2, 3, 5, 7, 13, 15, 16, 17, 31, 33, 47, 61, 261};
const float kSigmaS[] = {0.7f, 2.5f, 6.0f};
const float kSigmaR[] = {0.1f, 0.03f};

TEST(BilateralGridOnEveryTarget, BuiltAndReadBackGivesThePlainGridsBytes) {
    EveryTarget every;
    ASSERT_GE(every.targets.size(), 2u);
    for (int64_t target : every.targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (int w : kWidths)
            for (int h : {1, 9})
                for (float ss : kSigmaS)
                    for (float sr : kSigmaR) {
                        const auto src = fixture(w, h);
                        const auto want = plainGridSmoothing(src, w, h, ss, sr);
                        // In one step (dt_bilateral_gray builds the grid band by band), and through
                        // the separate splat and blur, read back in place.
                        std::vector<float> got(src.size());
                        dt_bilateral_gray(src.data(), got.data(), w, h, ss, sr);
                        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), got.size() * sizeof(float)))
                            << "built in one step on " << where(target, w, h, ss, sr);
                        dt_bilateral_t* b = dt_bilateral_init(w, h, ss, sr);
                        ASSERT_NE(b, nullptr);
                        dt_bilateral_splat(b, src.data());
                        dt_bilateral_blur(b);
                        std::vector<float> inPlace = src;
                        dt_bilateral_slice(b, inPlace.data(), inPlace.data(), -1.0f);
                        dt_bilateral_free(b);
                        ASSERT_EQ(0, std::memcmp(want.data(), inPlace.data(), got.size() * sizeof(float)))
                            << "splat, blur and read back in place on " << where(target, w, h, ss, sr);
                    }
    }
}

// The read-back with other details, added to an output, and row by row, against the plain
// one-pixel read-back of the same grid.
TEST(BilateralGridOnEveryTarget, ReadBackGivesThePlainReadBacksBytes) {
    EveryTarget every;
    ASSERT_GE(every.targets.size(), 2u);
    for (int w : kWidths)
        for (float ss : kSigmaS)
            for (float sr : kSigmaR) {
                const int h = 7;
                const auto src = fixture(w, h);
                dt_bilateral_t* b = dt_bilateral_build(w, h, ss, sr, src.data());
                ASSERT_NE(b, nullptr);
                for (float detail : {-1.0f, 2.5f})
                    for (bool toOutput : {false, true}) {
                        auto readBack = [&] {
                            std::vector<float> out(src.size(), 0.25f);
                            if (toOutput)
                                dt_bilateral_slice_to_output(b, src.data(), out.data(), detail);
                            else
                                dt_bilateral_slice(b, src.data(), out.data(), detail);
                            return out;
                        };
                        dt_bilateral_use_plain_slice_for_tests(true);
                        const auto want = readBack();
                        const dt_bilateral_rows plainRows(b, detail);
                        std::vector<float> wantRows = src;
                        for (int y = 0; y < h; ++y)
                            plainRows.slice(y, wantRows.data() + y * w, wantRows.data() + y * w, w);
                        dt_bilateral_use_plain_slice_for_tests(false);
                        for (int64_t target : every.targets) {
                            hwy::SetSupportedTargetsForTest(target);
                            const auto got = readBack();
                            ASSERT_EQ(0, std::memcmp(want.data(), got.data(), got.size() * sizeof(float)))
                                << "detail " << detail << (toOutput ? ", added to an output" : "") << " on "
                                << where(target, w, h, ss, sr);
                            const dt_bilateral_rows rows(b, detail);
                            std::vector<float> gotRows = src;
                            for (int y = 0; y < h; ++y) rows.slice(y, gotRows.data() + y * w, gotRows.data() + y * w, w);
                            ASSERT_EQ(0, std::memcmp(wantRows.data(), gotRows.data(), got.size() * sizeof(float)))
                                << "row by row, detail " << detail << " on " << where(target, w, h, ss, sr);
                        }
                        hwy::SetSupportedTargetsForTest(0);
                    }
                dt_bilateral_free(b);
            }
}

}  // namespace bilateral_every_target
