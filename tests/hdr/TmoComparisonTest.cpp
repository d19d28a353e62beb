// Our classic operators against pfstools' programs on the merged bracket sets (small frames so
// the comparison stays fast). Each case states its tolerance: the mean absolute difference and
// the 99th percentile of the absolute difference over the interior of the frame (an 8-pixel
// border is left out), on the display values both produce.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TmoTestUtil.h"
#include "hdr/tmo/tmo.h"

using tmotest::FramePtr;

namespace {

struct ToolCase {
    const char* name;
    const char* tool;      // program and its arguments
    QVHDRTMOSettings settings;
    double meanTolerance;  // mean |ours - theirs|
    double p99Tolerance;   // 99th percentile of |ours - theirs|
    // The program marks its result as sRGB-encoded display values, which pfsoutpfm writes back
    // linearised: theirs is encoded again before the comparison.
    bool theirsLinearised = false;
};

QVHDRTMOSettings record(int op, const std::function<void(QVHDRTMOSettings&)>& fill) {
    QVHDRTMOSettings s{};
    s.gamma = 1.0f;
    s.tmoOperator = op;
    fill(s);
    return s;
}

std::vector<ToolCase> cases() {
    return {
        {"Drago03", "pfstmo_drago03 --bias 0.85",
         record(TMO_DRAGO03, [](QVHDRTMOSettings& s) { s.drago03.bias = 0.85f; }), 1e-4, 1e-3},
        {"Reinhard05", "pfstmo_reinhard05 --brightness 0 --chromatic 0 --light 1",
         record(TMO_REINHARD05, [](QVHDRTMOSettings& s) { s.reinhard05 = {0.0f, 0.0f, 1.0f}; }), 1e-4, 1e-3, true},
        {"Reinhard05Mixed", "pfstmo_reinhard05 --brightness -1 --chromatic 0.5 --light 0.5",
         record(TMO_REINHARD05, [](QVHDRTMOSettings& s) { s.reinhard05 = {-1.0f, 0.5f, 0.5f}; }), 1e-4, 1e-3, true},
        {"Reinhard02", "pfstmo_reinhard02 --key 0.18 --phi 1",
         record(TMO_REINHARD02, [](QVHDRTMOSettings& s) { s.reinhard02 = {0.18f, 1.0f, 8, 1, 43, false, false}; }),
         1e-4, 1e-3},
        {"Reinhard02Scales", "pfstmo_reinhard02 --scales --key 0.18 --phi 1 --range 8 --lower 1 --upper 43",
         record(TMO_REINHARD02, [](QVHDRTMOSettings& s) { s.reinhard02 = {0.18f, 1.0f, 8, 1, 43, true, false}; }),
         1e-3, 1e-2},
        {"Pattanaik00", "pfstmo_pattanaik00",
         record(TMO_PATTANAIK00,
                [](QVHDRTMOSettings& s) { s.pattanaik00 = {false, false, 1.0f, -1.0f, -1.0f, 0.0f}; }),
         1e-4, 1e-3},
        {"Pattanaik00Local", "pfstmo_pattanaik00 --local",
         record(TMO_PATTANAIK00,
                [](QVHDRTMOSettings& s) { s.pattanaik00 = {false, true, 1.0f, -1.0f, -1.0f, 0.0f}; }),
         1e-4, 1e-3},
        {"Mai11", "pfstmo_mai11", record(TMO_MAI11, [](QVHDRTMOSettings&) {}), 1e-4, 1e-3},
        {"Mantiuk06", "pfstmo_mantiuk06 --factor 0.1 --saturation 0.8",
         record(TMO_MANTIUK06,
                [](QVHDRTMOSettings& s) { s.mantiuk06 = {0.1f, 0.8f, 1.0f, false, 0}; }),
         // pfstools' solve stops short of its tolerance on these scenes (ours converges).
         0.045, 0.12, true},
    };
}

class TmoAgainstPfstools : public ::testing::TestWithParam<const char*> {};

TEST_P(TmoAgainstPfstools, AgreesWithinToleranceOnEveryOperator) {
    for (const char* tool : {"pfsinpfm", "pfsoutpfm", "pfstmo_drago03", "pfstmo_reinhard05", "pfstmo_reinhard02",
                             "pfstmo_pattanaik00", "pfstmo_mai11", "pfstmo_mantiuk06"})
        if (!hdrtest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    FramePtr hdr = tmotest::mergeBrackets(GetParam(), 360, 240);
    if (!hdr) GTEST_SKIP() << "bracket set " << GetParam() << " missing";
    hdrtest::TempDir dir;
    const std::string in = dir.file("in.pfm");
    ASSERT_TRUE(tmotest::writePFM(in, hdr.get()));
    // What pfstools reads back from the file is the input both sides work on.
    FramePtr input = tmotest::readPFM(in);
    ASSERT_TRUE(input);
    for (const ToolCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string(c.name) + ".pfm");
        const std::string cmd = "pfsinpfm '" + in + "' | " + c.tool + " 2>/dev/null | pfsoutpfm '" + out + "'";
        ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
        FramePtr theirs = tmotest::readPFM(out);
        ASSERT_TRUE(theirs);
        if (c.theirsLinearised) {
            const RGBPlanes t = PfsGetRGB(theirs.get());
            for (float* p : {t.r, t.g, t.b})
                for (std::size_t i = 0; i < PfsPixelCount(theirs.get()); ++i)
                    p[i] = p[i] <= 0.0031308f ? 12.92f * p[i] : 1.055f * std::pow(p[i], 1.0f / 2.4f) - 0.055f;
        }
        FramePtr ours = tmotest::copyFrame(input.get());
        ASSERT_EQ(tmo(ours.get(), c.settings), ours.get());
        const tmotest::DifferenceStats s = tmotest::interiorDifference(ours.get(), theirs.get(), 8);
        ASSERT_GT(s.compared, 0u);
        std::printf("%-10s %-18s mean %.3g p99 %.3g\n", GetParam(), c.name, s.mean, s.p99);
        EXPECT_LE(s.mean, c.meanTolerance);
        EXPECT_LE(s.p99, c.p99Tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Brackets, TmoAgainstPfstools, ::testing::Values("Flowers", "OldHouse", "SeaRock"));

}  // namespace
