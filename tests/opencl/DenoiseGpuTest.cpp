// The denoiser's OpenCL path against its CPU port, stage by stage, and its fallbacks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "RequireDevice.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "kernels/denoise/qv_denoise.h"
#include "kernels/denoise/qv_denoise_cpu.h"
#include "kernels/denoise/qv_denoise_gcl.h"
#include "kernels/opencl/QVCLContext.h"

using namespace qv::denoise;
namespace fs = std::filesystem;

namespace {


// The fixed seed makes the picture repeatable, so the CPU and device paths filter the same pixels.
// The noise can push a value outside 0 to 1, since the wave alone reaches 0.8.
std::vector<float> picture(int w, int h, unsigned seed, float noise = 0.08f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, noise);
    std::vector<float> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = 0.5f + 0.3f * std::sin(x * 0.13f + y * 0.05f) + n(rng);
    return p;
}

// Alpha comes first in each pixel. The three colour planes share the wave but use neighbouring
// seeds, so their noise differs and swapped channels would show up in a comparison.
std::vector<float> argb(int w, int h, unsigned seed) {
    const auto r = picture(w, h, seed), g = picture(w, h, seed + 1), b = picture(w, h, seed + 2);
    std::vector<float> out(r.size() * 4);
    for (size_t i = 0; i < r.size(); ++i) {
        out[i * 4] = 1.0f;
        out[i * 4 + 1] = r[i];
        out[i * 4 + 2] = g[i];
        out[i * 4 + 3] = b[i];
    }
    return out;
}

// The count is in elements, not bytes. A failed read is recorded with EXPECT, because ASSERT
// cannot be used in a function that returns a value, so the caller goes on with whatever the
// vector holds.
template <typename T>
std::vector<T> readBack(QVCLContext& ctx, cl_mem buffer, size_t count) {
    std::vector<T> host(count);
    EXPECT_TRUE(ctx.readBuffer(host.data(), count * sizeof(T), buffer));
    return host;
}

// The tolerance is absolute for values up to 1 and relative above that, scaled by the first
// argument. With 1e-6, a value of 0.5 may differ by 1e-6 and a value of 4 by 4e-6. A size mismatch
// ends only this function, not the calling test.
void expectNear(const std::vector<float>& a, const std::vector<float>& b, float tolerance, const char* stage) {
    ASSERT_EQ(a.size(), b.size()) << stage;
    size_t bad = 0;
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a[i] - b[i]);
        // Written as a negated comparison so that a NaN on either side counts as bad; a plain
        // greater-than test would let it pass.
        if (!(d <= tolerance * std::max(1.0f, std::fabs(a[i])))) ++bad;
        worst = std::max(worst, d);
    }
    EXPECT_EQ(bad, 0u) << stage << ": worst difference " << worst;
}

}  // namespace

// The question is asked twice because a repeated call has to give the same answer as the first.
TEST(DenoiseGpu, GateAcceptsTheDevice) {
    REQUIRE_DEVICE();
    EXPECT_TRUE(can_use_GPU());
    EXPECT_TRUE(can_use_GPU());
}

// Every stage of the device pipeline from the same inputs as the CPU step.
TEST(DenoiseGpu, StagesAgreeWithTheCpuPort) {
    REQUIRE_DEVICE();
    ASSERT_TRUE(can_use_GPU());
    const int tileW = 83, tileH = 61;  // neither a multiple of the group sizes
    const size_t pixels = size_t(tileW) * tileH;
    const float sigma = 35.36f;
    std::vector<float> plane = picture(tileW, tileH, 5), factor = picture(tileW, tileH, 6, 0.0f);
    std::vector<uint32_t> xs, ys;
    ind_initialize(xs, tileW, 8, 5);
    ind_initialize(ys, tileH, 8, 5);
    const int nX = int(xs.size()), nY = int(ys.size());
    // One group per pair of entries in xs and ys. Each group owns 16 match entries and 1024 stack
    // values, that is 16 patches of 64 values.
    const size_t groups = size_t(nX) * nY;

    // CPU reference, step by step.
    std::vector<uint32_t> matches(groups * 16);
    // The CPU step takes its limit from patchMatchThreshold and the device step from
    // pixelMatchThreshold. Both have to accept the same patches, because the match lists are later
    // compared for exact equality.
    _denoise_BM_CPU(xs.data(), ys.data(), nX, nY, plane.data(), tileW, tileH, patchMatchThreshold(sigma),
                    matches.data());
    // The zero fill matters: the device coefficients of patches that do not fit are set to zero
    // before the comparison, so these entries must be zero here too.
    std::vector<float> coef(pixels * 64, 0.0f);
    _dct_CPU(plane.data(), coef.data(), tileW, tileH);
    std::vector<float> stack(groups * 1024);
    _denoise_stack_CPU(xs.data(), ys.data(), nX, nY, matches.data(), stack.data(), coef.data(), factor.data(),
                       tileW, tileH, kLambda, sigma);
    // The inverse transform works in place, so it gets a copy. The untouched stack is still needed
    // as the reference for the group transform and as the input of the device's inverse DCT.
    std::vector<float> spatial = stack;
    _idct_CPU(spatial.data(), 16 * nX, nY);
    // Two floats per pixel, starting at zero because the 25 passes below all add into this one
    // buffer.
    std::vector<float> acc(pixels * 2, 0.0f);
    for (int oy = 0; oy < 5; ++oy)
        for (int ox = 0; ox < 5; ++ox)
            _apply_stack_CPU(ox, oy, nX, nY, matches.data(), spatial.data(), nullptr, tileW, tileH, acc.data());
    std::vector<float> filtered(pixels);
    _aggregate_CPU(acc.data(), filtered.data(), tileW, tileH);

    QVCLContext::sharedContext().runBlock([&](QVCLContext& ctx) {
        cl_rec_t rec;
        ASSERT_TRUE(rec.create(ctx));
        // The count is taken after create, so the check at the end covers only the uploads, stages
        // and reads. The stage calls return nothing that is tested here, so the counter is what
        // reveals a failed one.
        const uint64_t errors = ctx.errorCount();
        ASSERT_TRUE(ctx.writeBuffer(xs.data(), xs.size() * 4, rec.xs));
        ASSERT_TRUE(ctx.writeBuffer(ys.data(), ys.size() * 4, rec.ys));
        ASSERT_TRUE(ctx.writeBuffer(plane.data(), pixels * 4, rec.planeA));
        ASSERT_TRUE(ctx.writeBuffer(factor.data(), pixels * 4, rec.planeB));

        _denoise_BM(rec, nX, nY, tileW, tileH, pixelMatchThreshold(sigma));
        // Match entries are integers, so they are compared exactly, without a tolerance.
        EXPECT_EQ(readBack<uint32_t>(ctx, rec.matches, groups * 16), matches) << "block matching";

        rec.dct(tileW, tileH);
        std::vector<float> devCoef = readBack<float>(ctx, rec.coefficients, pixels * 64);
        // Only positions whose patch fits are defined.
        for (int y = 0; y < tileH; ++y)
            for (int x = 0; x < tileW; ++x)
                if (x >= tileW - 8 || y >= tileH - 8)
                    for (int k = 0; k < 64; ++k) devCoef[(size_t(y) * tileW + x) * 64 + k] = 0.0f;
        expectNear(devCoef, coef, 1e-6f, "DCT");

        // From here on every stage starts from the CPU's data, so differences do not carry over.
        ASSERT_TRUE(ctx.writeBuffer(coef.data(), coef.size() * 4, rec.coefficients));
        rec.denoiseStack(nX, nY, tileW, tileH, sigma);
        expectNear(readBack<float>(ctx, rec.stack, groups * 1024), stack, 1e-6f, "group transform");
        // Every group must hold exactly 1.0 after the group transform, hence no tolerance.
        EXPECT_EQ(readBack<float>(ctx, rec.perGroup, groups), std::vector<float>(groups, 1.0f));

        ASSERT_TRUE(ctx.writeBuffer(stack.data(), stack.size() * 4, rec.stack));
        rec.idct(nX, nY);
        expectNear(readBack<float>(ctx, rec.stack, groups * 1024), spatial, 1e-6f, "inverse DCT");

        ASSERT_TRUE(ctx.writeBuffer(spatial.data(), spatial.size() * 4, rec.stack));
        // Filling the accumulator with 9 first proves that zeroAccumulator really clears it; a
        // fresh buffer might hold zeros by chance.
        std::vector<float> junk(pixels * 2, 9.0f);
        ASSERT_TRUE(ctx.writeBuffer(junk.data(), junk.size() * 4, rec.accumulator));
        // Clearing has to come before applyStack, which adds to what the accumulator already
        // holds.
        rec.zeroAccumulator(tileW, tileH);
        EXPECT_EQ(readBack<float>(ctx, rec.accumulator, pixels * 2), std::vector<float>(pixels * 2, 0.0f));
        rec.applyStack(nX, nY, tileW, tileH);
        expectNear(readBack<float>(ctx, rec.accumulator, pixels * 2), acc, 1e-6f, "aggregation");

        ASSERT_TRUE(ctx.writeBuffer(acc.data(), acc.size() * 4, rec.accumulator));
        // The result lands in planeA, replacing the noisy input that block matching and the DCT
        // worked from, so this stage has to run last.
        rec.aggregatePlane(tileW, tileH);
        ctx.finish();
        std::vector<float> out = readBack<float>(ctx, rec.planeA, pixels);
        // Pixels outside every patch have no weight (0 / 0) on both paths.
        for (size_t i = 0; i < pixels; ++i)
            if (std::isnan(filtered[i])) {
                // A NaN can never be within a tolerance, so the device must show one at the same
                // pixel, and then both values become zero to let expectNear judge the rest.
                EXPECT_TRUE(std::isnan(out[i]));
                out[i] = filtered[i] = 0.0f;
            }
        expectNear(out, filtered, 1e-6f, "division");
        EXPECT_EQ(ctx.errorCount(), errors);
    });
}

TEST(DenoiseGpu, WholeImagesMatchTheCpuPort) {
    REQUIRE_DEVICE();
    ASSERT_TRUE(can_use_GPU());
    const int w = 530, h = 70;  // two tiles across, every group-class pass on a short tile
    const std::vector<float> src = picture(w, h, 40), guide = picture(w, h, 41, 0.02f);
    // The two outputs start from different values, so a pixel that neither path writes differs by
    // 1 and fails instead of comparing equal.
    std::vector<float> gpu(src.size(), -1.0f), cpu(src.size(), -2.0f);
    denoise_gray_gcl(src.data(), guide.data(), gpu.data(), w, h, 0.3536f);
    denoise_gray_cpu(src.data(), guide.data(), cpu.data(), w, h, 0.3536f);
    // The limit is twenty times that of the single stages, because here rounding differences carry
    // through the whole chain.
    expectNear(gpu, cpu, 2e-5f, "gray");

    // Padded width 42: four group columns, so the passes of the fifth column class are skipped.
    const int nw = 10, nh = 60;
    const std::vector<float> narrow = picture(nw, nh, 42);
    std::vector<float> narrowGpu(narrow.size(), -1.0f), narrowCpu(narrow.size(), -2.0f);
    denoise_gray_gcl(narrow.data(), narrow.data(), narrowGpu.data(), nw, nh, 0.2f);
    denoise_gray_cpu(narrow.data(), narrow.data(), narrowCpu.data(), nw, nh, 0.2f);
    expectNear(narrowGpu, narrowCpu, 2e-5f, "narrow");

    const std::vector<float> rgb = argb(w, h, 50);
    // Unlike above, both outputs start from the same value, so a channel that neither path writes
    // still compares equal.
    std::vector<float> lumaGpu(rgb.size(), -1.0f), lumaCpu(rgb.size(), -1.0f);
    denoise_luma_gcl(rgb.data(), lumaGpu.data(), w, h, 0.5f);
    denoise_luma_cpu(rgb.data(), lumaCpu.data(), w, h, 0.5f);
    expectNear(lumaGpu, lumaCpu, 2e-5f, "luma");
}

// The colour channels must come back as the input clamped to 0 to 1. A source value of 1.05, which
// the noise can produce, is expected as 1.0.
TEST(DenoiseGpu, StrengthZeroIsTheIdentity) {
    REQUIRE_DEVICE();
    const int w = 45, h = 33;
    std::vector<float> src = argb(w, h, 60), dst(src.size(), -1.0f);
    denoise_gcl(src.data(), src.data(), dst.data(), w, h, 0.0f);
    for (size_t i = 0; i < src.size() / 4; ++i) {
        // Alpha is not written: the destination keeps its own -1 and does not receive the source's
        // 1.0.
        EXPECT_EQ(dst[i * 4], -1.0f);
        for (int c = 1; c <= 3; ++c)
            ASSERT_NEAR(dst[i * 4 + c], std::clamp(src[i * 4 + c], 0.0f, 1.0f), 2e-6f) << i;
    }
}

// A device failure in the middle of a call redoes the tile on the CPU: the result is the
// CPU's, not a half-filtered tile.
TEST(DenoiseGpu, FailedDeviceWorkIsRedoneOnTheCpu) {
    REQUIRE_DEVICE();
    ASSERT_TRUE(can_use_GPU());
    const int w = 600, h = 40;
    const std::vector<float> src = picture(w, h, 70);
    std::vector<float> cpu(src.size());
    denoise_gray_cpu(src.data(), src.data(), cpu.data(), w, h, 0.3f);
    // The first argument of injectFailures is how many operations still succeed and the second how
    // many then fail. With 0 the very first device operation fails; with 25 the failure comes
    // after 25 have gone through.
    for (uint32_t skip : {0u, 3u, 9u, 14u, 25u, 60u}) {
        std::vector<float> gpu(src.size(), -7.0f);
        QVCLContext& ctx = QVCLContext::sharedContext();
        const uint64_t before = ctx.errorCount();
        ctx.runBlock([&](QVCLContext& c) { c.injectFailures(skip, 2); });
        denoise_gray_gcl(src.data(), src.data(), gpu.data(), w, h, 0.3f);
        // Clears any failures not yet used up, since the context is shared with the next round and
        // with other tests.
        ctx.runBlock([&](QVCLContext& c) { c.injectFailures(0, 0); });
        // Proves that the injected failure was really hit. If the call ended before reaching it,
        // the picture would match without the fallback having run.
        EXPECT_GT(ctx.errorCount(), before) << skip;
        expectNear(gpu, cpu, 2e-5f, "after a failure");
    }
}

// Kernels that cannot run with their work-group size, or do not build, turn the path off.
TEST(DenoiseGpu, GateRefusesSmallGroupsAndBrokenSources) {
    // Variant 0 is an unchanged copy and must be accepted, which shows that the refusals of
    // variants 1 and 2 come from the edits and not from the copying.
    REQUIRE_DEVICE();
    const fs::path shipped = qv::Paths::resource("opencl");
    const fs::path dir = fs::temp_directory_path() / ("qv-denoise-gate-" + std::to_string(::getpid()));
    for (int variant = 0; variant < 3; ++variant) {
        // The folder is emptied for each variant: the previous edit must not remain, and fs::copy
        // reports an error when the target file already exists.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(shipped)) fs::copy(entry.path(), dir / entry.path().filename());
        if (variant == 1) {
            // A device that allows only 128 items per group for `aggregate`.
            std::ifstream in(dir / "aggregate_cl_source");
            std::string text((std::istreambuf_iterator<char>(in)), {});
            const std::string marker = "__kernel void aggregate";
            // Only the first match is replaced, and the required group of 32 x 4 x 1 gives the 128
            // items. If the marker is absent, find returns npos and replace throws, so the test
            // fails rather than checking an unedited file.
            text.replace(text.find(marker), marker.size(),
                         "__kernel __attribute__((reqd_work_group_size(32, 4, 1))) void aggregate");
            std::ofstream(dir / "aggregate_cl_source") << text;
        } else if (variant == 2) {
            std::ofstream(dir / "dct_cl_source") << "this is not OpenCL C\n";
        }
        // A context of its own reads the edited folder, so kernels already built by the shared
        // context cannot hide the change.
        QVCLContext context(QVCLContext::Options{true, dir.string()});
        // The capture keeps build messages from the broken variants out of the test output.
        testing::internal::CaptureStdout();
        const bool usable = denoiserKernelsUsable(context);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(usable, variant == 0) << variant;
    }
    fs::remove_all(dir);
}

// Without a GPU and without the any-device setting the CPU path runs, and says nothing.
namespace {
// Runs in the child process of the death test and reports only through its exit code: 0 for
// success, 1 for failure.
[[noreturn]] void denoiseWithoutAnyDevice() {
    // Has to happen before the first question about the device, which may depend on this setting.
    unsetenv("QV_OPENCL_ANY_DEVICE");
    qv::setLogLevel(qv::LogLevel::Warning);
    testing::internal::CaptureStdout();
    const bool gpu = can_use_GPU();
    const int w = 40, h = 30;
    const std::vector<float> src = picture(w, h, 80);
    std::vector<float> dst(src.size(), -1.0f), cpu(src.size(), -2.0f);
    qv_denoise_gray(src.data(), src.data(), dst.data(), w, h, 0.3f);
    denoise_gray_cpu(src.data(), src.data(), cpu.data(), w, h, 0.3f);
    const std::string out = testing::internal::GetCapturedStdout();
    if (gpu) std::exit(0);  // a machine with a GPU takes the device path
    // Exact equality is fair here because both calls end up in the same CPU code. The different
    // start values of dst and cpu keep untouched buffers from passing.
    std::exit(out.empty() && dst == cpu ? 0 : 1);
}
}  // namespace

// The silence is checked in two halves: the child tests its own standard output, and the pattern
// here requires its standard error to be empty.
TEST(DenoiseGpuDeathTest, WithoutAnyDeviceTheCpuPathRunsSilently) {
    // In this style the child starts the test program afresh, so it does not inherit a context
    // that earlier tests created.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(denoiseWithoutAnyDevice(), testing::ExitedWithCode(0), "^$");
}
