// Tiled OpenCL guided filter and tone mapping, and the stand-alone OpenCL bilateral filter.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "RequireDevice.h"
#include "foundation/Paths.h"
#include "kernels/guided_filter.h"
#include "kernels/opencl/QVCLContext.h"
#include "kernels/opencl/bilateral_filter_cl.h"
#include "kernels/opencl/guided_filter_cl.h"

namespace fs = std::filesystem;

namespace {


// A smooth wave with noise and a jump of 0.2 right of the middle, which gives the filter an edge
// to handle. For a width of 60 the raised part starts at column 31.
std::vector<float> plane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.05f);
    std::vector<float> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = 0.5f + 0.3f * std::sin(x * 0.07f) * std::cos(y * 0.05f) + (x > w / 2 ? 0.2f : 0.0f) + n(rng);
    return p;
}

// Runs f with every OpenCL operation of the shared context failing, so each tile takes the
// CPU path.
template <typename F>
void withDeviceFailing(F f) {
    QVCLContext& ctx = QVCLContext::sharedContext();
    // The injected count is far above what one call can use, so no device operation succeeds while
    // f runs. The block only sets the counter; f opens its own blocks afterwards.
    ctx.runBlock([](QVCLContext& c) { c.injectFailures(0, 1u << 30); });
    f();
    // Without this reset, later tests on the shared context would keep failing on the device.
    ctx.runBlock([](QVCLContext& c) { c.injectFailures(0, 0); });
}

// Reflects an index without repeating the edge pixel: for n = 5, -1 becomes 1 and 5 becomes 3. One
// reflection is not enough when the border is wider than the image, and the clamp settles the
// rest: for n = 4, -12 becomes 12, then -6, then 0.
int mirrorOnce(int c, int n) {
    if (c < 0) c = -c;
    if (c >= n) c = 2 * n - 2 - c;
    return std::clamp(c, 0, n - 1);
}

// Plain statement of the self-guided filter on one bordered tile: box means over the
// (2r+1)-square with indices clamped to the tile, in double.
std::vector<float> referenceTile(const std::vector<float>& src, int w, int h, float radius, float eps) {
    // The border is the radius rounded up, while the box uses the radius rounded down. A radius of
    // 2.5 gives a border of 3 and a box 5 wide, so a 9 x 31 image becomes a 15 x 37 tile.
    const int b = int(std::ceil(radius)), r = int(radius), tw = w + 2 * b, th = h + 2 * b;
    std::vector<double> I(size_t(tw) * th);
    for (int v = 0; v < th; ++v)
        for (int u = 0; u < tw; ++u) I[size_t(v) * tw + u] = src[size_t(mirrorOnce(v - b, h)) * w + mirrorOnce(u - b, w)];
    auto box = [&](const std::vector<double>& p) {
        std::vector<double> out(p.size());
        for (int v = 0; v < th; ++v)
            for (int u = 0; u < tw; ++u) {
                double s = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i)
                        s += p[size_t(std::clamp(v + j, 0, th - 1)) * tw + std::clamp(u + i, 0, tw - 1)];
                // The divisor is constant even at the rim, because clamped indices repeat the edge
                // sample instead of dropping it and the sum always has (2r+1)² terms.
                out[size_t(v) * tw + u] = s / ((2 * r + 1) * (2 * r + 1));
            }
        return out;
    };
    std::vector<double> II(I.size());
    for (size_t k = 0; k < I.size(); ++k) II[k] = I[k] * I[k];
    const std::vector<double> mI = box(I), mII = box(II);
    std::vector<double> a(I.size()), bb(I.size());
    for (size_t k = 0; k < I.size(); ++k) {
        // The variance is the mean of the squares minus the square of the mean, over the same box.
        const double var = mII[k] - mI[k] * mI[k];
        // eps is squared to be comparable with a variance. With var 0.01 and eps 0.1 the gain is
        // 0.01 / 0.02 = 0.5; in a flat area it goes to 0 and the output becomes the local mean.
        // Converting eps to double first keeps the product from being rounded to float.
        a[k] = var / (var + double(eps) * eps);
        bb[k] = mI[k] - a[k] * mI[k];
    }
    // The coefficients are averaged too, over the bordered tile. Output pixels near the image edge
    // therefore use coefficients from the border, whose own boxes were clamped, so the clamping
    // rule affects the result.
    const std::vector<double> A = box(a), B = box(bb);
    std::vector<float> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Skips the border: output pixel (0, 0) sits at (b, b) in the tile.
            const size_t k = size_t(y + b) * tw + x + b;
            out[size_t(y) * w + x] = float(A[k] * I[k] + B[k]);
        }
    return out;
}

float worstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

}  // namespace

TEST(GuidedFilterCl, DeviceTilesMatchTheCpuTiles) {
    REQUIRE_DEVICE();
    // 1025 wide: two tiles of 512 and 513 columns.
    struct Case {
        int w, h;
        float radius, eps;
    } cases[] = {{1025, 40, 4.5f, 0.1f}, {300, 200, 8.0f, 0.05f}, {7, 5, 20.0f, 0.2f}};
    for (const Case& c : cases) {
        const std::vector<float> src = plane(c.w, c.h, 3);
        std::vector<float> gpu(src.size(), -1.0f), cpu(src.size(), -2.0f);
        guided_filter_gray_gcl(src.data(), gpu.data(), c.w, c.h, c.radius, c.eps);
        // The same entry point serves as its own reference: with the device failing, every tile is
        // computed by the CPU path. The outputs start from different values, so a tile written by
        // neither would show a difference of 1.
        withDeviceFailing([&] { guided_filter_gray_gcl(src.data(), cpu.data(), c.w, c.h, c.radius, c.eps); });
        EXPECT_LT(worstDifference(gpu, cpu), 2e-4f) << c.w << "x" << c.h;
    }
}

TEST(GuidedFilterCl, OneTileIsTheGuidedFilterOfTheMirroredTile) {
    REQUIRE_DEVICE();
    struct Case {
        int w, h;
        float radius, eps;
    } cases[] = {{60, 45, 5.0f, 0.1f}, {9, 31, 2.5f, 0.05f}, {5, 4, 12.0f, 0.2f}};  // border wider than the image
    for (const Case& c : cases) {
        // The images are small because the reference models a single bordered tile and knows
        // nothing of seams between tiles.
        const std::vector<float> src = plane(c.w, c.h, 4);
        std::vector<float> gpu(src.size());
        guided_filter_gray_gcl(src.data(), gpu.data(), c.w, c.h, c.radius, c.eps);
        EXPECT_LT(worstDifference(gpu, referenceTile(src, c.w, c.h, c.radius, c.eps)), 2e-4f) << c.w << "x" << c.h;
    }
}

// With radius 0 the box is one pixel, so its variance is 0, the gain is 0 and the offset is the
// pixel itself. A non-zero eps keeps the gain from being 0 / 0.
TEST(GuidedFilterCl, RadiusZeroReturnsTheInput) {
    REQUIRE_DEVICE();
    const int w = 50, h = 30;
    const std::vector<float> src = plane(w, h, 5);
    std::vector<float> dst(src.size());
    guided_filter_gray_gcl(src.data(), dst.data(), w, h, 0.0f, 0.1f);
    EXPECT_LT(worstDifference(dst, src), 1e-6f);
}

TEST(GuidedFilterCl, ToneMappingWritesColourAndKeepsAlpha) {
    REQUIRE_DEVICE();
    const int w = 64, h = 48;
    const std::vector<float> r = plane(w, h, 6), g = plane(w, h, 7), b = plane(w, h, 8);
    std::vector<float> src(size_t(w) * h * 4);
    for (size_t i = 0; i < r.size(); ++i) {
        // Differs from the -3 that fills the destination, so copying alpha across would be
        // noticed.
        src[i * 4] = 0.5f;
        src[i * 4 + 1] = r[i];
        src[i * 4 + 2] = g[i];
        src[i * 4 + 3] = b[i];
    }
    std::vector<float> gpu(src.size(), -3.0f), cpu(src.size(), -3.0f);
    testing::internal::CaptureStdout();
    // The printed sizes depend on the radius argument 0.05: the border comes to 8 pixels on each
    // side, so 64 x 48 grows to 80 x 64.
    tone_mapping_gcl(src.data(), gpu.data(), w, h, 0.5f, 0.3f, 0.05f);
    withDeviceFailing([&] { tone_mapping_gcl(src.data(), cpu.data(), w, h, 0.5f, 0.3f, 0.05f); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("bound 8\n"), std::string::npos) << out;  // ceil(0.05 * 149.76)
    EXPECT_NE(out.find("tile 80x64\n"), std::string::npos) << out;
    for (size_t i = 0; i < r.size(); ++i) {
        // The alpha that is kept is the destination's own, not the source's.
        EXPECT_EQ(gpu[i * 4], -3.0f);
        for (int c = 1; c <= 3; ++c) {
            ASSERT_NEAR(gpu[i * 4 + c], cpu[i * 4 + c], 1e-3f * std::max(1.0f, std::fabs(cpu[i * 4 + c]))) << i;
            // Each colour value must have changed, otherwise two paths that both merely copied the
            // input would agree and pass.
            ASSERT_NE(gpu[i * 4 + c], src[i * 4 + c]);
        }
    }
}

// 1000000 / 256 is 3906.25, so 3907 groups are needed, which is 1000192 items. A size that is
// already a multiple, such as 512, stays as it is. This is plain arithmetic and needs no device.
TEST(BilateralFilterCl, GlobalSizeRoundsUpToTheGroupSize) {
    EXPECT_EQ(bilateral_filter_global_size(1000 * 1000, 256), 1000192u);
    EXPECT_EQ(bilateral_filter_global_size(512, 256), 512u);
}

// Runs without a device as well: the status is -1 and the destination stays untouched either way.
// The message is expected only with a valid context.
TEST(BilateralFilterCl, MissingSourceSaysSoAndLeavesDestination) {
    std::vector<float> src(16, 0.5f), dst(16, -1.0f);
    testing::internal::CaptureStdout();
    const int status = bilateral_filter_gray_cl(src.data(), dst.data(), 4, 4, "/nonexistent/bilateral.cl");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(dst, std::vector<float>(16, -1.0f));
    if (QVCLContext::sharedContext().isVallidContext()) {
        EXPECT_NE(out.find("Failed to open OpenCL source file: '/nonexistent/bilateral.cl'"), std::string::npos) << out;
    }
}

TEST(BilateralFilterCl, BrokenSourceFailsWithoutEndingTheProcess) {
    REQUIRE_DEVICE();
    const fs::path path = fs::temp_directory_path() / ("qv-bilateral-" + std::to_string(::getpid()) + ".cl");
    // The undeclared name makes the build itself fail. The second source further down builds, but
    // has no function called bilateral_filter, so it fails one step later with another message.
    std::ofstream(path) << "__kernel void bilateral_filter(__global float* a) { a[0] = nope; }\n";
    std::vector<float> src(16, 0.5f), dst(16, -1.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(bilateral_filter_gray_cl(src.data(), dst.data(), 4, 4, path.c_str()), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Failed to build program executable!"), std::string::npos) << out;
    EXPECT_EQ(dst, std::vector<float>(16, -1.0f));
    // A source without the kernel fails at kernel creation, again returning.
    std::ofstream(path) << "__kernel void other(__global float* a) { a[0] = 1.0f; }\n";
    // The path is the same but its content is new, so the call has to read and build the file
    // again to reach the second message.
    testing::internal::CaptureStdout();
    EXPECT_EQ(bilateral_filter_gray_cl(src.data(), dst.data(), 4, 4, path.c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Failed to create compute kernel!"), std::string::npos);
    fs::remove(path);
}

TEST(BilateralFilterCl, ShippedKernelSmoothsAndKeepsFlatAreas) {
    REQUIRE_DEVICE();
    const std::string path = qv::Paths::resource("opencl/bilateral_filter.cl").string();
    const int w = 37, h = 23;  // not a multiple of any group size
    std::vector<float> flat(size_t(w) * h, 0.25f), out(flat.size(), -1.0f);
    testing::internal::CaptureStdout();
    ASSERT_EQ(bilateral_filter_gray_cl(flat.data(), out.data(), w, h, path.c_str()), 0);
    // A weighted mean of equal values is that value whatever the weights, so any deviation, also
    // at the image edge, points to wrong normalising or a wrong read.
    for (float v : out) ASSERT_NEAR(v, 0.25f, 1e-6f);

    std::mt19937 rng(9);
    std::normal_distribution<float> n(0.0f, 0.03f);
    std::vector<float> noisy(flat.size());
    for (float& v : noisy) v = 0.5f + n(rng);
    // out still holds the flat result of 0.25. If this call wrote nothing, its squared distance
    // from 0.5 would be 0.0625 per pixel against about 0.0009 for the noise, and the last check
    // would fail.
    ASSERT_EQ(bilateral_filter_gray_cl(noisy.data(), out.data(), w, h, path.c_str()), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("OpenCL images support: "), std::string::npos);
    double before = 0, after = 0;
    for (size_t i = 0; i < noisy.size(); ++i) {
        before += (noisy[i] - 0.5) * (noisy[i] - 0.5);
        after += (out[i] - 0.5) * (out[i] - 0.5);
    }
    // The squared error has to fall below 30 percent, which means the remaining deviation is under
    // about 0.55 of the original.
    EXPECT_LT(after, before * 0.3);
}
