/*
 * Builds a stack of gray planes with a colour image's luma at the base and each further plane a
 * smoothed version of the one beneath. The two float entry points share one path: the raw-pointer
 * version lends its blocks to work planes, runs the plane version and takes them back. The byte
 * version has its own luma step and loop. Levels are made in rising order, because smoothLevel
 * reads the finished level below, and a failure ends the climb with the lower levels kept.
 */
#include "kernels/split_image_to_details.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/dt_bilateral.h"
#include "kernels/truncated_kernel_bf.h"
#include "kernels/work_plane.h"

namespace {

// On huge pages where the system allows it (first touching a large plane page by page costs
// more than filling it); still a malloc block the caller frees with free.
qv::kern::WorkPlane newPlane(std::size_t pixels) {
    qv::kern::WorkPlane p = qv::kern::allocWorkPlane(pixels);
    if (!p) QV_LOG_ERROR("split_color_image_to_gray_details: cannot allocate a plane of %zu pixels", pixels);
    return p;
}

// Fills level k from level k - 1; false when the level could not be made.
bool smoothLevel(const float* below, float* level, std::size_t width, std::size_t height, float sigma_s,
                 float sigma_r, int flag) {
    // The bilateral grid takes 32-bit extents, so larger sizes are refused before the casts below
    // could narrow them.
    if (flag) {
        constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
        if (width > kMax || height > kMax) {
            QV_LOG_ERROR("split_color_image_to_gray_details: %zu x %zu is too large for the bilateral grid", width,
                         height);
            return false;
        }
        dt_bilateral_gray(below, level, static_cast<int32_t>(width), static_cast<int32_t>(height), sigma_s,
                          sigma_r);
        return true;
    }
    return truncated_kernel_bf_gray(below, level, width, height, sigma_s, sigma_r);
}

}  // namespace

bool split_color_image_to_gray_detail_planes(const float* src, qv::kern::WorkPlane* levels, const float* sigma_s,
                                             const float* sigma_r, uint64_t n, uint64_t width, uint64_t height,
                                             int flag) {
    if (n == 0 || !levels || width == 0 || height == 0) return false;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // src is needed only when level 0 is missing; with level 0 present it may be null.
    if (!levels[0]) {
        if (!src) return false;
        qv::kern::WorkPlane l0 = newPlane(w * h);
        if (!l0) return false;
        float* o0 = l0.get();
        qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                const float* p = src + y * w * 4;
                float* o = o0 + y * w;
                for (std::size_t x = 0; x < w; ++x)
                    o[x] = 0.299f * p[4 * x + 1] + 0.587f * p[4 * x + 2] + 0.114f * p[4 * x + 3];
            }
        }, 1);
        // Stored only once it is filled, so an entry made here is either null or a complete level
        // that a later call can reuse.
        levels[0] = std::move(l0);
    }
    for (uint64_t k = 1; k < n; ++k) {
        if (levels[k]) continue;
        // The sigmas matter only when a level above 0 is missing. Entry 0 of each array is never
        // read, as level 0 is not smoothed.
        if (!sigma_s || !sigma_r) return false;
        qv::kern::WorkPlane l = newPlane(w * h);
        if (!l) return false;
        // On failure l drops its plane and levels[k] stays null. smoothLevel may have left a plain
        // copy of the level below in it.
        if (!smoothLevel(levels[k - 1].get(), l.get(), w, h, sigma_s[k], sigma_r[k], flag)) return false;
        levels[k] = std::move(l);
    }
    return true;
}

void split_color_image_to_gray_details_f(const float* src, float** levels, const float* sigma_s,
                                         const float* sigma_r, uint64_t n, uint64_t width, uint64_t height,
                                         int flag) {
    if (n == 0 || !levels || width == 0 || height == 0) return;
    // The caller frees every level with free, so the planes leave the pool here.
    std::vector<qv::kern::WorkPlane> planes(static_cast<std::size_t>(n));
    // The planes own the caller's blocks from here until the release below, which must run for
    // every entry, made or passed in. A block still held when the vector is destroyed would be
    // dropped under the caller.
    for (uint64_t k = 0; k < n; ++k) planes[k].reset(levels[k]);
    // The result is not passed on; a level that could not be made shows as a null entry.
    split_color_image_to_gray_detail_planes(src, planes.data(), sigma_s, sigma_r, n, width, height, flag);
    for (uint64_t k = 0; k < n; ++k) levels[k] = planes[k].release();
}

void split_color_image_to_gray_details(const uint8_t* src, float** levels, const float* sigma_s,
                                       const float* sigma_r, int n, int width, int height, int flag) {
    if (n <= 0 || !levels || width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    if (!levels[0]) {
        if (!src) return;
        float* l0 = newPlane(w * h).release();
        if (!l0) return;
        // The last stripe takes the remainder: 100 rows give stripes of 6, and stripe 15 covers
        // rows 90 to 99. Below 16 rows the stripe is 0 and the last task does the whole image.
        const std::size_t stripe = h / 16;
        qv::dispatch_apply(16, [&](std::size_t k) {
            const std::size_t y0 = k * stripe, y1 = k == 15 ? h : (k + 1) * stripe;
            for (std::size_t y = y0; y < y1; ++y) {
                const uint8_t* p = src + y * w * 4;
                float* o = l0 + y * w;
                // Bytes are scaled to 0..1, the range truncated_kernel_bf_gray clamps its output
                // to.
                for (std::size_t x = 0; x < w; ++x)
                    o[x] = (0.299f * p[4 * x + 1] + 0.587f * p[4 * x + 2] + 0.114f * p[4 * x + 3]) * (1.0f / 255.0f);
            }
        });
        levels[0] = l0;
    }
    for (int k = 1; k < n; ++k) {
        if (!sigma_s || !sigma_r) return;
        // A block that is already there is overwritten in place, so it must hold w * h floats.
        if (!levels[k]) {
            levels[k] = newPlane(w * h).release();
            if (!levels[k]) return;
        }
        if (!smoothLevel(levels[k - 1], levels[k], w, h, sigma_s[k], sigma_r[k], flag)) {
            // An unsmoothed copy must not pass for the level.
            std::free(levels[k]);
            // This applies to a block the caller passed in as well: it is gone, and the null keeps
            // it from being read or freed again.
            levels[k] = nullptr;
            return;
        }
    }
}
