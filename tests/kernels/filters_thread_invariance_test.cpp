// The edge-preserving filters, denoisers and the local Laplacian give the same bytes with one
// worker thread and with many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Parallel.h"
#include "kernels/dt_bilateral.h"
#include "kernels/fdenoise_common.h"
#include "kernels/guided_filter.h"
#include "kernels/local_laplacian.h"
#include "kernels/smooth_groups.h"
#include "kernels/split_image_to_details.h"
#include "kernels/truncated_kernel_bf.h"

namespace {

// Odd sizes so stripes, chunks and grid slabs do not divide evenly.
constexpr int kFilterW = 301, kFilterH = 203;

// Builds a smooth wave plus noise from the seed alone, in a single sequential loop, so two calls
// with the same arguments return the same bytes whatever the thread limit is. Channels are
// interleaved: with 4 channels, x = 2, y = 1, c = 3 lands at (1 * 301 + 2) * 4 + 3 = 1215.
std::vector<float> image(int channels, unsigned seed) {
    std::vector<float> p(static_cast<std::size_t>(kFilterW) * kFilterH * channels);
    unsigned s = seed;
    for (int y = 0; y < kFilterH; ++y)
        for (int x = 0; x < kFilterW; ++x)
            for (int c = 0; c < channels; ++c) {
                // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined; the
                // state carries on across channels, pixels and rows.
                s = s * 1664525u + 1013904223u;
                // The top 24 bits divided by 2^24 give [0, 1), so the noise stays within about 0.1
                // of zero and samples stay roughly between 0.05 and 0.85.
                const float n = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 0.2f;
                p[(static_cast<std::size_t>(y) * kFilterW + x) * channels + c] =
                    0.45f + 0.3f * std::sin(0.04f * x + 0.5f * c) * std::cos(0.03f * y) + n;
            }
    return p;
}

using Run = std::function<std::vector<float>()>;

template <typename F>
Run planeRun(F f) {
    // The filter is captured by value because the returned closure outlives this call. The input
    // is made anew inside it, so nothing one run does to its buffers can reach the next.
    return [f] {
        auto in = image(1, 7);
        std::vector<float> out(in.size());
        f(in.data(), out.data());
        return out;
    };
}

template <typename F>
Run argb(F f) {
    return [f] {
        auto in = image(4, 9);
        std::vector<float> out(in.size(), -1.0f);
        f(in.data(), out.data());
        return out;
    };
}

// Joins the three detail planes end to end, 3 * 301 * 203 = 183309 floats, so that one comparison
// covers every level.
std::vector<float> details(int flag) {
    auto in = image(4, 5);
    const float ss[3] = {0, 6.0f, 12.0f}, sr[3] = {0, 0.1f, 0.2f};
    float* levels[3] = {nullptr, nullptr, nullptr};
    // The callee has to set all three pointers, the first level with its zero sigmas included,
    // since each is read as a full plane below.
    split_color_image_to_gray_details_f(in.data(), levels, ss, sr, 3, kFilterW, kFilterH, flag);
    std::vector<float> all;
    for (float* l : levels) {
        all.insert(all.end(), l, l + static_cast<std::size_t>(kFilterW) * kFilterH);
        // The planes belong to the caller and are released with free, once their values are
        // copied.
        std::free(l);
    }
    return all;
}

struct FilterCase {
    const char* name;
    Run run;
};

}  // namespace

TEST(FilterThreadInvariance, OneThreadAndManyGiveTheSameBytes) {
    const FilterCase cases[] = {
        {"guided_filter_gray",
         planeRun([](const float* s, float* d) { guided_filter_gray(s, d, kFilterW, kFilterH, 7.0f, 0.1f); })},
        {"guided_filter_argb",
         argb([](const float* s, float* d) { guided_filter_argb(s, d, kFilterW, kFilterH, 7.0f, 0.1f); })},
        {"guided_filter_gray_fast",
         planeRun([](const float* s, float* d) { guided_filter_gray_fast(s, d, kFilterW, kFilterH, 20.0f, 0.1156f); })},
        {"guided_filter_argb_fast",
         argb([](const float* s, float* d) { guided_filter_argb_fast(s, d, kFilterW, kFilterH, 20.0f, 0.1f); })},
        {"guided_filter_gray_guided", planeRun([](const float* s, float* d) {
             std::vector<float> guide(s, s + static_cast<std::size_t>(kFilterW) * kFilterH);
             // Squaring makes the guide differ from the filtered plane, so the two-image form does
             // not get the same picture twice.
             for (float& g : guide) g = g * g;
             guided_filter_gray_guided(s, guide.data(), d, kFilterW, kFilterH, 5.0f, 0.1f);
         })},
        {"upsample_bilinear", [] {
             auto in = image(4, 3);
             // The target is 605 x 407, not a whole multiple of the source in either direction.
             float* out = upsample_bilinear(in.data(), kFilterW, kFilterH, 2 * kFilterW + 3, 2 * kFilterH + 1);
             std::vector<float> v(out, out + static_cast<std::size_t>(2 * kFilterW + 3) * (2 * kFilterH + 1) * 4);
             std::free(out);
             return v;
         }},
        {"dt_bilateral_gray",
         planeRun([](const float* s, float* d) { dt_bilateral_gray(s, d, kFilterW, kFilterH, 8.0f, 0.1f); })},
        {"truncated_kernel_bf_gray",
         planeRun([](const float* s, float* d) { truncated_kernel_bf_gray(s, d, kFilterW, kFilterH, 6.0f, 0.1f); })},
        {"split_color_image_to_gray_details_f (grid)", [] { return details(1); }},
        {"split_color_image_to_gray_details_f (truncated)", [] { return details(0); }},
        {"smoothGroup", argb([](const float* s, float* d) { smoothGroup(s, d, kFilterW, kFilterH, 200, 50, 0.02f); })},
        {"estimate_image_contrast_argb", [] {
             auto in = image(4, 13);
             // The single number is wrapped in a vector so the shared byte comparison applies to
             // it too.
             return std::vector<float>{estimate_image_contrast_argb(in.data(), kFilterW, kFilterH)};
         }},
        {"local_laplacian", planeRun([](const float* s, float* d) {
             // Zero-initialised, so the fields not set below are zero in both descriptors; strides
             // count elements, not bytes.
             buffer_t in{}, out{};
             in.host = reinterpret_cast<uint8_t*>(const_cast<float*>(s));
             out.host = reinterpret_cast<uint8_t*>(d);
             in.extent[0] = out.extent[0] = kFilterW;
             in.extent[1] = out.extent[1] = kFilterH;
             in.stride[0] = out.stride[0] = 1;
             in.stride[1] = out.stride[1] = kFilterW;
             in.elem_size = out.elem_size = 4;
             local_laplacian(8, 1.0f / 7.0f, 0.9f, &in, &out);
         })},
        {"fpbd_denoise_color_only", argb([](const float* s, float* d) {
             fpbd_denoise_color_only(s, s, d, kFilterW, kFilterH, 0.75f, 0.5f, 0, 0, 0, 1.0f, 0.3f);
         })},
        {"fpbd_denoise_gray", planeRun([](const float* s, float* d) {
             // Only 120 * 90 = 10800 of the plane's 61103 floats are covered; the rest of the
             // output keeps its initial zeros in both runs.
             fpbd_denoise_gray(s, nullptr, d, 120, 90, 0.75f, 0.0f, 0.3f);
         })},
    };
    for (const FilterCase& c : cases) {
        std::vector<float> one;
        {
            // The limit lasts only to the end of this block. Were it still alive for the second
            // run, both runs would use one thread and the comparison would show nothing.
            qv::ScopedThreadLimit limit(1);
            one = c.run();
        }
        const std::vector<float> many = c.run();
        // Stops the test on a mismatch, because the comparison below reads one.size() floats from
        // both vectors.
        ASSERT_EQ(one.size(), many.size()) << c.name;
        // Compares bits with no tolerance: 0.0 and -0.0 count as different, while NaNs with equal
        // bits match. A failure here still lets the remaining cases run.
        EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float))) << c.name;
    }
}
