/*
 * Blurs a single-channel float image with a box mean through the shared blur engine, reporting
 * failures only in the log.
 */
#include "kernels/fast_box_blur.h"

#include "foundation/Log.h"
#include "kernels/BlurEngine.h"

namespace {

// Both entry points come here and differ only in the name logged. An empty image returns first,
// silently, even with a negative radius.
void boxGray(const char* name, const float* src, float* dst, int width, int height, int radius) {
    if (width <= 0 || height <= 0) return;
    if (radius < 0) {
        QV_LOG_ERROR("%s: negative radius %d", name, radius);
        return;
    }
    if (!qv::kern::boxMean(dst, src, width, height, 1, radius))
        QV_LOG_ERROR("%s: out of memory", name);
}

}  // namespace

void fast_box_blur_gray(const float* src, float* dst, int width, int height, int radius) {
    boxGray("fast_box_blur_gray", src, dst, width, height, radius);
}

void fast_box_blur_gray_mt(const float* src, float* dst, int width, int height, int radius) {
    boxGray("fast_box_blur_gray_mt", src, dst, width, height, radius);
}
