// Edge masks, gradient fields, focus mask, binarization and grey conversion.

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "kernels/EdgeLanes.h"
#include "kernels/HalideFramework.h"
#include "kernels/PixelMath.h"
#include "kernels/Scharr.h"
#include "kernels/VL_Effects.h"
#include "kernels/exposure.h"
#include "kernels/work_plane.h"

using namespace qv::kern;

namespace {

// Refuses a zero side and one above the largest int, so the casts of width and height to int that
// follow in the callers keep their values.
bool sizeOk(std::size_t width, std::size_t height) {
    return width > 0 && height > 0 && width <= 0x7fffffff && height <= 0x7fffffff;
}

// clamp01(sqrt(gx^2 + gy^2) * 10) of the Scharr responses (scharrAt, d = 1) along row y: the two
// end pixels take scharrAt itself, those between its operations lane by lane.
void scharrMagnitudes(const float* grey, int w, int h, int y, float f, float* out) {
    // Full per-pixel form for the two ends of the row, where a left or right neighbour is missing.
    // The 10x gain saturates early: gx = 0.03 and gy = 0.04 give a length of 0.05 and a mask value
    // of 0.5, and lengths from 0.1 up give 1.
    auto one = [&](int x) {
        float gx, gy;
        scharrAt(grey, w, h, x, y, 1, f, gx, gy);
        out[x] = clamp01(std::sqrt(gx * gx + gy * gy) * 10.0f);
    };
    const std::size_t W = static_cast<std::size_t>(w);
    // Rows beyond the plane are replaced by the nearest row, so rt equals rc on the first row and
    // rb equals rc on the last; with h = 1 all three are the same row.
    const float* rt = grey + static_cast<std::size_t>(y > 0 ? y - 1 : y) * W;
    const float* rc = grey + static_cast<std::size_t>(y) * W;
    const float* rb = grey + static_cast<std::size_t>(y + 1 < h ? y + 1 : y) * W;
    if (w > 0) one(0);
    scharrMagnitudeInside(rt, rc, rb, W, f, out);
    // With w = 1 the pixel is both ends at once and is already done by one(0).
    if (w > 1) one(w - 1);
}

// Scharr magnitude x 10 of a grey plane into mask values, then the exposure step, a row at a
// time: rowDone(y, values) once the row's w values are ready.
template <typename RowDone>
void edgeMaskFromGrey(const float* grey, int w, int h, float amount, RowDone&& rowDone) {
    // Amount 0 gives f = 0.25 and factor = 1; amount 1 gives f = 0.75 and factor = 2. The factor
    // grows with the fourth power, so amount 2 already makes it 17, and the sign of amount matters
    // to f only.
    const float f = 0.5f * amount + 0.25f;
    const float a2 = amount * amount;
    const float factor = a2 * a2 + 1.0f;
    const CExposure& curve = exposureCurveDarkness();
    forRows(h, [&](int y) {
        // Allocated inside the row's own call, so rows running at once share no buffer. The values
        // last only until rowDone returns; a caller that wants them later must copy them.
        std::unique_ptr<float[]> row(new float[static_cast<std::size_t>(w)]);  // filled below
        scharrMagnitudes(grey, w, h, y, f, row.get());
        exposureClampedRow(curve, row.get(), static_cast<std::size_t>(w), factor, 0.8f, 0.5f);
        // rowDone must not write into grey: rows above and below, perhaps still to be computed on
        // another thread, read this row as their neighbour.
        rowDone(y, row.get());
    });
}

}  // namespace

// Blurs the picture, takes the luminance of the blur and spreads the edge mask of that over R, G
// and B with alpha 1. The blur comes first so that fine noise does not show up as edges.
void VLFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, size_t width, size_t height,
                                float amount) {
    if (!src || !dst || !sizeOk(width, height)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = width * height;
    // These vectors throw std::bad_alloc when memory is short, whereas the WorkPlane forms below
    // log the failure and return.
    std::vector<float> blurred(n * 4), grey(n);
    VLFX_GaussianBlurARGBFFFF(blurred.data(), src, w, h, 5.0f);
    forRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            grey[i] = lumaARGB(blurred.data() + i * 4);
        }
    });
    // The rows can go straight to dst because the neighbours are read from grey, a separate plane.
    // Each row writes its own part of dst, so no lock is needed.
    edgeMaskFromGrey(grey.data(), w, h, amount, [&](int y, const float* mask) {
        float* out = dst + static_cast<std::size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            out[x * 4] = 1.0f;
            out[x * 4 + 1] = mask[x];
            out[x * 4 + 2] = mask[x];
            out[x * 4 + 3] = mask[x];
        }
    });
}

void VLFX_MakeEdgesMaskPlanarF(const float* src, float* dst, size_t width, size_t height,
                               float amount) {
    // The row form knows nothing of dst, so the null check has to be made here; its own checks
    // cover src and the size. Its result is dropped: on failure no row arrives and dst stays as it
    // was.
    if (!dst) return;
    VLFX_MakeEdgesMaskRowsPlanarF(src, width, height, amount, [&](size_t y, const float* mask) {
        std::memcpy(dst + y * width, mask, width * sizeof(float));
    });
}

// Works on a blurred copy, so src is left intact at the price of one extra plane. Every reason to
// return false is tested before the first row is handed out, so a caller never has to undo a
// partly delivered mask.
bool VLFX_MakeEdgesMaskRowsPlanarF(const float* src, size_t width, size_t height, float amount,
                                   const std::function<void(size_t y, const float* mask)>& row) {
    if (!src || !sizeOk(width, height)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    WorkPlane grey = allocWorkPlane(width * height);
    if (!grey) {
        QV_LOG_ERROR("VLFX_MakeEdgesMaskRowsPlanarF: out of memory");
        return false;
    }
    VLFX_GaussianBlurF(grey.get(), src, w, h, 5.0f);
    edgeMaskFromGrey(grey.get(), w, h, amount, [&](int y, const float* mask) { row(static_cast<size_t>(y), mask); });
    return true;
}

// Saves the grey plane of the form above by blurring over the input, so false can only mean a null
// plane or an unusable size. The callback must leave plane alone while rows are being made, since
// they are computed from it.
bool VLFX_MakeEdgesMaskRowsInPlaceF(float* plane, size_t width, size_t height, float amount,
                                    const std::function<void(size_t y, const float* mask)>& row) {
    if (!plane || !sizeOk(width, height)) return false;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    VLFX_GaussianBlurF(plane, plane, w, h, 5.0f);
    edgeMaskFromGrey(plane, w, h, amount, [&](int y, const float* mask) { row(static_cast<size_t>(y), mask); });
    return true;
}

// Each channel, alpha included, becomes up + down - left - right. A flat area gives 0; up = down =
// 0.5 with left = right = 0.2 gives 0.6, and the opposite pattern gives -0.6, as nothing is
// clamped. dst must not be src, because later pixels still need the unmodified neighbours.
void VLFX_EdgesARGBFFFF(float* dst, const float* src, int width, int height) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    forRows(height, [&](int y) {
        const float* up = src + static_cast<std::size_t>(y > 0 ? y - 1 : 0) * stride;
        const float* mid = src + static_cast<std::size_t>(y) * stride;
        const float* down = src + static_cast<std::size_t>(y + 1 < height ? y + 1 : y) * stride;
        float* out = dst + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // The border pixel stands in for its missing neighbour, so no read leaves the row.
            const int xl = x > 0 ? x - 1 : 0, xr = x + 1 < width ? x + 1 : x;
            for (int c = 0; c < 4; ++c) {
                // Float sums depend on their order; regrouping these terms can change the last
                // bits of the result.
                float s = up[x * 4 + c];
                s += -mid[xl * 4 + c];
                s += -mid[xr * 4 + c];
                s += down[x * 4 + c];
                out[x * 4 + c] = s;
            }
        }
    });
}

// Gets by with one scratch area by letting dst hold the grey plane for a while. The order of the
// four passes matters, as each overwrites what an earlier one no longer needs.
void VLFX_MakeEdgesMaskARGBtoF(const float* src, float* dst, size_t width, size_t height, float amount,
                               float* work) {
    if (!src || !dst || !sizeOk(width, height)) return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = width * height;
    // Declared at function level because work points into it until the last copy; inside the if
    // block it would be freed too soon.
    WorkPlane own;
    if (!work) {
        own = allocWorkPlane(n * 4);
        if (!own) {
            QV_LOG_ERROR("VLFX_MakeEdgesMaskARGBtoF: out of memory");
            return;
        }
        work = own.get();
    }
    // The blur, then its grey in dst; the mask goes into the work area (the blur is no longer
    // needed) and back into dst.
    VLFX_GaussianBlurARGBFFFF(work, src, w, h, 5.0f);
    forRows(h, [&](int y) {
        for (std::size_t i = static_cast<std::size_t>(y) * width; i < static_cast<std::size_t>(y + 1) * width; ++i)
            dst[i] = lumaARGB(work + i * 4);
    });
    // The mask cannot be written to dst directly, since dst is the grey plane whose neighbouring
    // rows are still being read. It takes the first width x height floats of work, a quarter of
    // that area.
    edgeMaskFromGrey(dst, w, h, amount, [&](int y, const float* mask) {
        std::memcpy(work + static_cast<std::size_t>(y) * width, mask, width * sizeof(float));
    });
    // A separate pass, started only when all mask rows are done and the grey in dst is no longer
    // read.
    forRows(h, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        std::memcpy(dst + row, work + row, width * sizeof(float));
    });
}

// Runs two pipelines in turn: the first turns src into grey, the second turns that grey into
// gradient magnitudes.
void VLFX_GradientMapARGBtoF(const float* src, float* dst, unsigned width, unsigned height,
                             int radius) {
    if (!src || !dst || width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    buffer_t argb, input, out;
    HalideBufferMake3D_Interleaved(&argb, const_cast<float*>(src), kHalideFloat32, w, h, 4);
    // input and out describe the same memory, dst: it carries the grey between the two pipelines
    // and then receives the final result, so no intermediate plane is allocated.
    HalideBufferMake2D_Planar(&input, dst, kHalideFloat32, w, h);
    HalideBufferMake2D_Planar(&out, dst, kHalideFloat32, w, h);
    // The || runs the second pipeline only if the first returned 0. A failure of either is just
    // logged, and after a failure of the second dst may hold grey values instead of gradients.
    if (HalideARGBtoGrayF::realizeIntoBuffer(
            HalideArgument::bufferArgument(&input, kHalideFloat32, "input"),
            {HalideArgument::bufferArgument(&argb, kHalideFloat32, "inputArgb")}) != 0 ||
        HalideGradientMap::realizeIntoBuffer(
            HalideArgument::bufferArgument(&out, kHalideFloat32, "dst"),
            {HalideArgument::bufferArgument(&input, kHalideFloat32, "input"),
             HalideArgument::intArgument(radius, "radius")}) != 0)
        QV_LOG_ERROR("VLFX_GradientMapARGBtoF: pipeline refused its buffers");
}

// Writes magnitude, gx and gy to channels 1 to 3 and leaves channel 0 of dst untouched. The
// differences span two pixels and are not halved; at a border they shrink to one pixel, and a
// picture one pixel wide has gx = 0.
void VLFX_GradientAGGxGyFromARGBF(const float* src, float* dst, int width, int height,
                                  float offset1, float offset2, float offset3) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    forRows(height, [&](int y) {
        const float* up = src + static_cast<std::size_t>(y > 0 ? y - 1 : 0) * stride;
        const float* mid = src + static_cast<std::size_t>(y) * stride;
        const float* down = src + static_cast<std::size_t>(y + 1 < height ? y + 1 : y) * stride;
        float* out = dst + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int xl = x > 0 ? x - 1 : 0, xr = x + 1 < width ? x + 1 : x;
            const float gx = lumaARGB(mid + xr * 4) - lumaARGB(mid + xl * 4);
            const float gy = lumaARGB(down + x * 4) - lumaARGB(up + x * 4);
            // The offsets are added last, so offset2 and offset3 do not affect the magnitude: gx =
            // 0.3 and gy = 0.4 give 0.5 + offset1.
            out[x * 4 + 1] = std::sqrt(gx * gx + gy * gy) + offset1;
            out[x * 4 + 2] = gx + offset2;
            out[x * 4 + 3] = gy + offset3;
        }
    });
}

// Averages the gx and gy held in channels 2 and 3, the layout VLFX_GradientAGGxGyFromARGBF writes,
// and takes the magnitude from the averaged vector, so opposing gradients cancel. Channel 1 of src
// is not read and channel 0 of dst is not written.
void VLFX_AverageGradientAGGxGy(const float* src, float* dst, int width, int height, float radius) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    // The fraction is dropped, so 1.9 gives r = 1. Negative and NaN radii fail the comparison and
    // give 0; the cap bounds the table and keeps the conversion to int in range.
    const int r = radius > 0.0f ? static_cast<int>(std::min(radius, 4096.0f)) : 0;
    const int span = 2 * r + 1;
    const float n = static_cast<float>(span) * static_cast<float>(span);
    // Weights fall with distance from the centre. For r = 1, n is 9: the centre gets 1, the sides
    // 1 - 1/3 = 0.667 and the corners 1 - sqrt(2/9) = 0.529.
    std::vector<float> weight(static_cast<std::size_t>(span) * span);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            weight[(dy + r) * span + dx + r] =
                1.0f - std::sqrt(static_cast<float>(dx * dx + dy * dy) / n);
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            float sx = 0.0f, sy = 0.0f;
            for (int dy = -r; dy <= r; ++dy) {
                const int yy = std::clamp(y + dy, 0, height - 1);
                const float* row = src + static_cast<std::size_t>(yy) * width * 4;
                // Points at the middle of the weight row, so dx from -r to r indexes it directly.
                const float* wr = weight.data() + (dy + r) * span + r;
                for (int dx = -r; dx <= r; ++dx) {
                    const int xx = std::clamp(x + dx, 0, width - 1);
                    sx += wr[dx] * row[xx * 4 + 2];
                    sy += wr[dx] * row[xx * 4 + 3];
                }
            }
            // The divisor is the number of weights, not their sum: with r = 1 the weights add up
            // to about 5.78, so a uniform gradient comes out at about 0.64 of its value.
            sx /= n;
            sy /= n;
            float* o = dst + (static_cast<std::size_t>(y) * width + x) * 4;
            o[1] = std::sqrt(sx * sx + sy * sy);
            o[2] = sx;
            o[3] = sy;
        }
    });
}

namespace {

// 3 x 3 convolution of a plane with edges extended; k in rows top to bottom.
void convolve3x3(float* dst, const float* src, int w, int h, const float k[9]) {
    // dst and src must be different planes, as each pixel reads the source rows above and below
    // it. The kernel is applied without flipping, which makes no difference for the symmetric ones
    // used here.
    forRows(h, [&](int y) {
        const float* rows[3] = {src + static_cast<std::size_t>(y > 0 ? y - 1 : 0) * w,
                                src + static_cast<std::size_t>(y) * w,
                                src + static_cast<std::size_t>(y + 1 < h ? y + 1 : y) * w};
        for (int x = 0; x < w; ++x) {
            const int xs[3] = {x > 0 ? x - 1 : 0, x, x + 1 < w ? x + 1 : x};
            float s = 0.0f;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) s += k[i * 3 + j] * rows[i][xs[j]];
            dst[static_cast<std::size_t>(y) * w + x] = s;
        }
    });
}

}  // namespace

void VLFX_FocusMask(float* dst, const float* src, int width, int height, float unused,
                    float threshold, float strength) {
    (void)unused;
    if (!dst || !src || width <= 0 || height <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // The two planes alternate as source and destination: grey in P, first filter in Q, second
    // filter back in P, blurred response in Q.
    std::vector<float> P(n), Q(n);
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            const float* s = src + i * 4;
            P[i] = (s[1] + s[2] + s[3]) * 0.333f;
        }
    });
    // The coefficients of each kernel add up to 0, so areas of constant grey give a response of 0,
    // also along the borders where pixels repeat.
    static const float k1[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    static const float k2[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    convolve3x3(Q.data(), P.data(), width, height, k1);
    convolve3x3(P.data(), Q.data(), width, height, k2);
    VLFX_GaussianBlurF(Q.data(), P.data(), width, height, 5.0f);
    forRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            // Marks places where the blurred response stays below the threshold. A NaN response
            // compares false and gets 0.
            const float mask = Q[i] < threshold ? 1.0f : 0.0f;
            const float* s = src + i * 4;
            float* d = dst + i * 4;
            d[0] = s[0];
            d[1] = s[1] * (1.0f - strength) * mask * strength;
            d[2] = s[2];
            d[3] = s[3];
        }
    });
}

void VLFX_Binarization(float* dst, const float* src, int width, int height, bool invert,
                       float threshold) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    // e is the value for samples below the threshold and 1 - e for the rest: without invert, dark
    // samples become 1 and bright ones 0. A sample equal to the threshold, or NaN, belongs to the
    // rest.
    const float e = invert ? 0.0f : 1.0f;
    forRows(height, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) dst[row + x] = src[row + x] < threshold ? e : 1.0f - e;
    }, 16);
}

// Reads channels 1 to 3 and skips channel 0, so the pixels are taken as alpha first. The weights
// are equal, unlike those of lumaARGB, and 1, 1, 1 gives 0.999 rather than 1.
void rgbaToGrayscale(float* dst, const float* src, size_t width, size_t height) {
    if (!dst || !src || !sizeOk(width, height)) return;
    forRows(static_cast<int>(height), [&](int y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            const float* s = src + i * 4;
            dst[i] = (s[1] + s[2] + s[3]) * 0.333f;
        }
    }, 16);
}
