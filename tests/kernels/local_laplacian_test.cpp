// Local Laplacian filter: results, regions, in-place use, bounds queries and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/local_laplacian.h"

namespace {

// The result only points at memory the caller keeps, so the array must outlive it and must not be
// reallocated. Strides count elements, not bytes. A negative stride means tightly packed rows and
// becomes w. The empty braces leave min and the unused dimensions at zero, so the plane starts at
// (0, 0).
buffer_t planeBuffer(float* data, int w, int h, int stride = -1) {
    buffer_t b{};
    b.host = reinterpret_cast<uint8_t*>(data);
    b.extent[0] = w;
    b.extent[1] = h;
    b.stride[0] = 1;
    b.stride[1] = stride < 0 ? w : stride;
    b.elem_size = 4;
    return b;
}

// Values stay between 0.1 (0.5 - 0.3 - 0.1) and 0.95 (0.5 + 0.3 + 0.15), inside the unit range,
// with a step of 0.25 just right of the middle column.
std::vector<float> texture(int w, int h) {
    std::vector<float> p(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[static_cast<std::size_t>(y) * w + x] =
                0.5f + 0.3f * std::sin(0.37f * x) * std::cos(0.23f * y) + (x > w / 2 ? 0.15f : -0.1f);
    return p;
}

// Works on a copy because a buffer_t needs a writable pointer. The output starts at -7, a value
// outside 0..1, so a pixel that is not written shows up in the comparisons.
std::vector<float> filter(const std::vector<float>& in, int w, int h, int K, float alpha, float beta) {
    std::vector<float> src = in, out(in.size(), -7.0f);
    buffer_t bi = planeBuffer(src.data(), w, h), bo = planeBuffer(out.data(), w, h);
    EXPECT_EQ(local_laplacian(K, alpha, beta, &bi, &bo), 0);
    return out;
}

// The value a constant plane v turns into: the blend of the two processed levels around it.
float constantResult(float v, int K, float alpha, float beta) {
    // Position of v among the K levels. With K = 8, v = 0.5 gives s = 3.5, hence n = 3 and f =
    // 0.5.
    float s = static_cast<float>(K - 1) * v;
    int n = static_cast<int>(s);
    // Keeps n + 1 a valid level. For v = 1 and K = 8, s is 7, n drops to 6 and f becomes 1, so the
    // last level alone counts.
    if (n > K - 2) n = K - 2;
    float f = s - static_cast<float>(n);
    // The same position in 256ths of a level, cut to an integer: 0.5 with K = 8 gives 896, which
    // is t = 0.5 from level 3 and t = -0.5 from level 4.
    int idx = static_cast<int>(v * static_cast<float>(K - 1) * 256.0f);
    auto P = [&](int k) {
        float c = static_cast<float>(k) * (1.0f / static_cast<float>(K - 1));
        float t = static_cast<float>(idx - 256 * k) / 256.0f;
        // beta scales the distance from the level's centre c, and alpha adds a bump that has the
        // sign of t and fades with distance. With alpha = 0 and beta = 1 this is v for every k.
        return c + beta * (v - c) + t * alpha * std::exp(-(t * t) / 2.0f);
    };
    return (1.0f - f) * P(n) + f * P(n + 1);
}

// Global because the error handler is a plain function that receives only the text. It has to be
// cleared before each call whose messages are counted.
std::vector<std::string> g_messages;
void capture(const char* m) { g_messages.emplace_back(m); }

}  // namespace

TEST(LocalLaplacian, ConstantPlanes) {
    // The expected values are worked by hand for 8 levels. At 0.5 the two neighbouring levels lie
    // equally far away and their changes cancel, so the value stays. At 0.25, levels 1 and 2 give
    // about 0.3202 and 0.2190, blended 1 to 3 into 0.2443; that figure is rounded, hence the wider
    // tolerance.
    struct Case {
        float v;
        float expected;
        float tol;
    } cases[] = {{0.5f, 0.5f, 1e-6f}, {0.25f, 0.2443f, 5e-5f}};
    const int sizes[][2] = {{1, 1}, {3, 100}, {37, 29}};
    for (const Case& c : cases)
        for (auto& sz : sizes) {
            std::vector<float> in(static_cast<std::size_t>(sz[0]) * sz[1], c.v);
            auto out = filter(in, sz[0], sz[1], 8, 1.0f / 7.0f, 0.9f);
            for (float o : out) {
                ASSERT_NEAR(o, c.expected, c.tol) << sz[0] << "x" << sz[1];
                ASSERT_NEAR(o, constantResult(c.v, 8, 1.0f / 7.0f, 0.9f), 2e-6f);
            }
        }
}

TEST(LocalLaplacian, NoRemappingGivesTheInputBack) {
    const int w = 45, h = 31;
    auto in = texture(w, h);
    // alpha 0 and beta 1 make the remapping an identity at every level, so only rounding may
    // separate output from input.
    auto out = filter(in, w, h, 8, 0.0f, 1.0f);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], std::min(1.0f, std::max(0.0f, in[i])), 2e-5f) << i;
}

TEST(LocalLaplacian, BoostsLocalContrastAndClampsToTheUnitRange) {
    const int w = 64, h = 48;
    auto in = texture(w, h);
    // Index 100 is column 36 of row 1, outside the block measured below, so the two outliers are
    // not part of the sums.
    in[100] = 3.0f;  // beyond the table: the index clamps, the blend extrapolates
    in[101] = -2.0f;
    auto out = filter(in, w, h, 8, 1.0f / 7.0f, 0.9f);
    double din = 0, dout = 0;
    // The block covers columns 4 to 27 with their right neighbours and so stays clear of the
    // borders and of the step after column 32. Only the fine waves are compared.
    for (int y = 4; y < h - 4; ++y)
        for (int x = 4; x < w / 2 - 4; ++x) {
            din += std::fabs(in[y * w + x] - in[y * w + x + 1]);
            dout += std::fabs(out[y * w + x] - out[y * w + x + 1]);
        }
    // Near a level's centre the remapping has slope beta + alpha * (K - 1) = 0.9 + 1 = 1.9, so
    // small differences should grow although beta is below 1.
    EXPECT_GT(dout, din);
    for (float o : out) {
        EXPECT_GE(o, 0.0f);
        EXPECT_LE(o, 1.0f);
    }
}

TEST(LocalLaplacian, InPlaceEqualsSeparatePlanes) {
    const int w = 50, h = 21;
    auto in = texture(w, h);
    auto separate = filter(in, w, h, 8, 1.0f / 7.0f, 0.9f);
    std::vector<float> plane = in;
    buffer_t b = planeBuffer(plane.data(), w, h);
    // One descriptor serves as input and output. A pixel overwritten before its last read would
    // break the exact comparison with the separate planes.
    ASSERT_EQ(local_laplacian(8, 1.0f / 7.0f, 0.9f, &b, &b), 0);
    EXPECT_EQ(plane, separate);
}

// Any output window, also one narrower than 4 pixels, gets exactly the pixels of the whole
// plane's result at its coordinates.
TEST(LocalLaplacian, OutputWindowsMatchTheWholePlane) {
    const int w = 70, h = 40;
    auto in = texture(w, h);
    auto whole = filter(in, w, h, 6, 0.2f, 0.7f);
    // The windows include one at the right edge (67 + 3 = 70) and one at the bottom edge (30 + 10
    // = 40), besides narrow and inner ones.
    struct Window {
        int x, y, w, h;
    } windows[] = {{0, 0, 3, 40}, {13, 7, 1, 1}, {67, 0, 3, 2}, {20, 30, 33, 10}, {5, 5, 64, 3}};
    for (const Window& win : windows) {
        std::vector<float> src = in;
        std::vector<float> out(static_cast<std::size_t>(win.w) * win.h, -7.0f);
        buffer_t bi = planeBuffer(src.data(), w, h);
        buffer_t bo = planeBuffer(out.data(), win.w, win.h);
        // min places the first element of out at (x, y) of the plane. For the 1 by 1 window at
        // (13, 7), out[0] is compared with whole[7 * 70 + 13].
        bo.min[0] = win.x;
        bo.min[1] = win.y;
        ASSERT_EQ(local_laplacian(6, 0.2f, 0.7f, &bi, &bo), 0);
        for (int y = 0; y < win.h; ++y)
            for (int x = 0; x < win.w; ++x)
                ASSERT_EQ(out[y * win.w + x], whole[(win.y + y) * w + win.x + x]) << win.x << "," << win.y;
    }
}

TEST(LocalLaplacian, RowStridesAreHonoured) {
    const int w = 17, h = 9, stride = 23;
    auto in = texture(w, h);
    auto expect = filter(in, w, h, 8, 1.0f / 7.0f, 0.9f);
    // Each row has 6 spare elements holding 99. Reading with the width as stride would pull them
    // into the result.
    std::vector<float> padded(static_cast<std::size_t>(stride) * h, 99.0f), out(padded.size(), 99.0f);
    for (int y = 0; y < h; ++y) std::memcpy(&padded[y * stride], &in[y * w], w * sizeof(float));
    buffer_t bi = planeBuffer(padded.data(), w, h, stride), bo = planeBuffer(out.data(), w, h, stride);
    ASSERT_EQ(local_laplacian(8, 1.0f / 7.0f, 0.9f, &bi, &bo), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * stride + x], expect[y * w + x]);
        // Columns 17 to 22 of the output must keep their 99, so nothing may be written past the
        // row's width.
        for (int x = w; x < stride; ++x) EXPECT_EQ(out[y * stride + x], 99.0f);
    }
}

TEST(LocalLaplacian, BoundsQueryFillsTheDescriptions) {
    // host stays null in both descriptions, which turns the call into a query: it fills in the
    // layout and processes no pixels.
    buffer_t in{}, out{};
    in.extent[0] = out.extent[0] = 30;
    in.extent[1] = out.extent[1] = 20;
    out.min[0] = 2;
    out.min[2] = 5;
    out.extent[2] = 3;
    ASSERT_EQ(local_laplacian(8, 0.1f, 0.9f, &in, &out), 0);
    EXPECT_EQ(in.elem_size, 4);
    // The input keeps its own origin and size even though the output starts at column 2.
    EXPECT_EQ(in.min[0], 0);
    EXPECT_EQ(in.extent[0], 30);
    EXPECT_EQ(in.stride[0], 1);
    EXPECT_EQ(in.stride[1], 30);
    EXPECT_EQ(out.elem_size, 4);
    EXPECT_EQ(out.min[0], 2);
    EXPECT_EQ(out.stride[1], 30);
    // One step in the third dimension skips a whole plane of 30 * 20 elements. The min and extent
    // given for that dimension are kept.
    EXPECT_EQ(out.stride[2], 600);
    EXPECT_EQ(out.min[2], 5);
    EXPECT_EQ(out.extent[2], 3);
}

// Failures return -1 through the handler and never end the process or touch the output.
TEST(LocalLaplacian, FailuresReturnMinusOneWithTheirMessage) {
    auto previous = local_laplacian_set_error_handler(&capture);
    const int w = 8, h = 6;
    struct Case {
        const char* message;
        // Each function spoils one thing in an otherwise valid call, so a single check should
        // fire. For example, min[1] = -1 with 6 rows makes row 4 the last one, and reading row 5
        // fails.
        void (*breakIt)(buffer_t& in, buffer_t& out, int& levels);
        bool nullIn, nullOut;
    } cases[] = {
        {"buffer argument input_buffer is NULL", [](buffer_t&, buffer_t&, int&) {}, true, false},
        {"buffer argument local_laplacian is NULL", [](buffer_t&, buffer_t&, int&) {}, false, true},
        {"Input buffer input_buffer has type float32, but elem_size of the buffer_t passed in is 2 instead of 4",
         [](buffer_t& i, buffer_t&, int&) { i.elem_size = 2; }, false, false},
        {"Output buffer local_laplacian has type float32, but elem_size of the buffer_t passed in is 8 instead of 4",
         [](buffer_t&, buffer_t& o, int&) { o.elem_size = 8; }, false, false},
        {"Input buffer input_buffer is accessed at 0, which before the min (1) in dimension 0",
         [](buffer_t& i, buffer_t&, int&) { i.min[0] = 1; }, false, false},
        {"Input buffer input_buffer is accessed at 5, which is beyond the max (4) in dimension 1",
         [](buffer_t& i, buffer_t&, int&) { i.min[1] = -1; }, false, false},
        {"Static constraint violated: input_buffer.stride.0 == 1",
         [](buffer_t& i, buffer_t&, int&) { i.stride[0] = 2; }, false, false},
        {"Static constraint violated: local_laplacian.stride.0 == 1",
         [](buffer_t&, buffer_t& o, int&) { o.stride[0] = 0; }, false, false},
        {"Total allocation for buffer local_laplacian exceeds 2^31 - 1",
         [](buffer_t&, buffer_t& o, int&) { o.stride[1] = 1 << 28; }, false, false},
        {"Product of extents for buffer local_laplacian exceeds 2^31 - 1",
         [](buffer_t&, buffer_t& o, int&) {
             // 65536 * 32768 is exactly 2^31, one more than the limit. The row stride of 0 keeps
             // extent times stride small, so the allocation check does not fire in place of this
             // one.
             o.extent[0] = 1 << 16;
             o.extent[1] = 1 << 15;
             o.stride[1] = 0;
         },
         false, false},
        {"32-bit signed overflow computing size of allocation f0",
         [](buffer_t&, buffer_t&, int& k) { k = 5000000; }, false, false},
        {"levels is 1; the filter needs at least 2 intensity levels", [](buffer_t&, buffer_t&, int& k) { k = 1; },
         false, false},
    };
    for (const Case& c : cases) {
        // Planes and descriptions are built anew for each case, so the damage done by one does not
        // reach the next.
        std::vector<float> src(w * h, 0.5f), dst(w * h, -7.0f);
        buffer_t bi = planeBuffer(src.data(), w, h), bo = planeBuffer(dst.data(), w, h);
        int levels = 8;
        c.breakIt(bi, bo, levels);
        g_messages.clear();
        EXPECT_EQ(local_laplacian(levels, 0.1f, 0.9f, c.nullIn ? nullptr : &bi, c.nullOut ? nullptr : &bo), -1);
        // Must stop here on a mismatch, since the next line reads the first message.
        ASSERT_EQ(g_messages.size(), 1u) << c.message;
        EXPECT_EQ(g_messages[0], c.message);
        for (float v : dst) ASSERT_EQ(v, -7.0f);
    }
    // Gives the handler found at the start back to whatever runs next.
    local_laplacian_set_error_handler(previous);
}

TEST(LocalLaplacian, JitWrapperPassesItsArguments) {
    const int w = 12, h = 10;
    auto in = texture(w, h);
    auto expect = filter(in, w, h, 8, 1.0f / 7.0f, 0.9f);
    std::vector<float> out(in.size());
    buffer_t bi = planeBuffer(in.data(), w, h), bo = planeBuffer(out.data(), w, h);
    int32_t levels = 8;
    float alpha = 1.0f / 7.0f, beta = 0.9f;
    // Every slot holds the address of an argument, in the parameter order of local_laplacian. The
    // buffers are passed by their own address, with no further pointer in between.
    void* args[5] = {&levels, &alpha, &beta, &bi, &bo};
    ASSERT_EQ(local_laplacian_jit_wrapper(args), 0);
    EXPECT_EQ(out, expect);
}
