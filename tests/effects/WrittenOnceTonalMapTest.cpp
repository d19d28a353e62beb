// The tonal map's stages are written once for all vector widths: on each instruction set they were
// compiled for that this processor has, every pixel of a row, and every value of the planes that
// guide and carry the stages, must hold the bytes of the one-pixel forms, whatever the row's width,
// in place or into another picture (whose A stays), with the source's saturation kept aside or
// worked out again. The planes' values straddle the lift's threshold, with not-a-numbers,
// infinities, denormals and signed zeros.

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "EveryTargetRows.h"
#include "kernels/TonalMapLanes.h"

namespace {
// Its own names: the file shares a unity unit with the other every-target tests.
namespace tonal_every_target {

// Restores the processor's own choice of target however the test ends.
struct EveryTarget {
    ~EveryTarget() { hwy::SetSupportedTargetsForTest(0); }
};

// Filtered luma and saturations: around the smallest normal float (where the lift starts), the
// ends of 0..1, beyond them, and values that are no numbers.
std::vector<float> planeValues() {
    const float tiny = FLT_MIN;
    std::vector<float> v = {0.0f,         -0.0f,        tiny,          std::nextafter(tiny, 1.0f), tiny / 2.0f,
                            1.0f,         0.5f,         1e-30f,        2.0f,                       -0.25f,
                            std::nanf(""), INFINITY,    -INFINITY,     1.0f - FLT_EPSILON / 2.0f,  0.999f};
    for (int k = 0; k < 41; ++k) v.push_back(std::fmod(0.173f * static_cast<float>(k) + 0.01f, 1.0f));
    return v;
}

enum class Stage { Guide, First, Last };

const char* nameOf(Stage s) { return s == Stage::Guide ? "guide" : s == Stage::First ? "first stage" : "last stage"; }

TEST(TonalMapEveryTarget, EveryStageOnEveryTargetGivesTheBytesOfItsOnePixelForm) {
    EveryTarget restore;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // This machine's processors run at least one vector target besides the portable one.
    ASSERT_GE(targets.size(), 2u);
    const std::vector<std::array<float, 4>> pixels = everytarget::fixturePixels();
    const std::vector<float> planes = planeValues();
    const std::size_t N = pixels.size(), M = planes.size();
    // The lift exponents of highlights or shadows at 0.5, -1 (doubled), 1 and 0.
    const float exponents[] = {1.0f - 0.65f * 0.5f, 1.0f - 0.65f * -2.0f, 1.0f - 0.65f, 1.0f};
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (Stage stage : {Stage::Guide, Stage::First, Stage::Last})
            for (float e : exponents)
                for (bool inPlace : {false, true})
                    for (bool kept : {false, true})
                        for (std::size_t width : {1u, 3u, 5u, 7u, 13u, 15u, 17u, 31u, 33u, 61u})
                            for (std::size_t start = 0; start < N; start += width) {
                                // In place the last stage's source is gone: the saturation is always kept then.
                                if (stage == Stage::Last && inPlace && !kept) continue;
                                SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", " + nameOf(stage) + ", e " +
                                             std::to_string(e) + (inPlace ? ", in place" : ", apart") +
                                             (kept ? ", saturation kept" : "") + ", width " + std::to_string(width) +
                                             ", from " + std::to_string(start));
                                std::vector<float> src(width * 4), other(width * 4), P(width), Sat(width);
                                for (std::size_t i = 0; i < width; ++i) {
                                    std::memcpy(&src[i * 4], pixels[(start + i) % N].data(), 16);
                                    // Another picture's pixels, whose A the stages must leave.
                                    std::memcpy(&other[i * 4], pixels[(start + 7 * i + 3) % N].data(), 16);
                                    other[i * 4] = 0.25f + static_cast<float>(i);
                                    P[i] = planes[(start + i) % M];
                                    Sat[i] = planes[(start + 3 * i + 5) % M];
                                }
                                std::vector<float> wantDst = inPlace ? src : other, gotDst = wantDst;
                                std::vector<float> wantP = P, gotP = P, wantSat = Sat, gotSat = Sat;
                                float* gotSatP = kept ? gotSat.data() : nullptr;
                                // In place the stages read their source from the picture they write.
                                const float* wantSrc = inPlace ? wantDst.data() : src.data();
                                const float* gotSrc = inPlace ? gotDst.data() : src.data();
                                switch (stage) {
                                    case Stage::Guide:
                                        for (std::size_t i = 0; i < width; ++i)
                                            qv::kern::tonalGuidePixel(&wantSrc[i * 4], &wantP[i]);
                                        qv::kern::tonalGuideRow(gotSrc, gotP.data(), width);
                                        break;
                                    case Stage::First:
                                        for (std::size_t i = 0; i < width; ++i)
                                            qv::kern::tonalFirstStagePixel(&wantSrc[i * 4], &wantDst[i * 4], &wantP[i],
                                                                           kept ? &wantSat[i] : nullptr, e);
                                        qv::kern::tonalFirstStageRow(gotSrc, gotDst.data(), gotP.data(), gotSatP, width, e);
                                        break;
                                    case Stage::Last:
                                        for (std::size_t i = 0; i < width; ++i)
                                            qv::kern::tonalLastStagePixel(&wantSrc[i * 4], &wantDst[i * 4], wantP[i],
                                                                          kept ? &wantSat[i] : nullptr, e);
                                        qv::kern::tonalLastStageRow(gotSrc, gotDst.data(), gotP.data(), gotSatP, width, e);
                                        break;
                                }
                                ASSERT_EQ(everytarget::firstDifference(gotDst.data(), wantDst.data(), width * 4), "") << "pixels";
                                ASSERT_EQ(everytarget::firstDifference(gotP.data(), wantP.data(), width), "") << "luma plane";
                                ASSERT_EQ(everytarget::firstDifference(gotSat.data(), wantSat.data(), width), "") << "saturations";
                            }
    }
}

}  // namespace tonal_every_target
}  // namespace
