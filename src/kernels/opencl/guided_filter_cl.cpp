/*
 * Filters large images piece by piece: forEachTile cuts the image up, a lambda gathers one tile
 * plus its border into a packed host array, cl_rec_t runs the kernels on it, and the part inside
 * the border is copied to dst. Both public functions wrap this in `run`, called with the shared
 * context inside runBlock, or with null for the CPU. One cl_rec_t serves all tiles of a call, so
 * its buffers are reused. Success is judged per tile, and a failed tile is redone on the CPU.
 */
#include "kernels/opencl/guided_filter_cl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "foundation/Log.h"
#include "kernels/VL_Timer.h"
#include "kernels/guided_filter.h"
#include "kernels/opencl/QVCLContext.h"

namespace {

// The divisor in forEachTile must agree with this: the buffers are sized for it, and a larger tile
// would overrun them.
constexpr int kMaxTile = 1024;
constexpr int kPasses = 7;
const char* const kSource = "box_blur_cl_source";

uint32_t roundUp(int value, int multiple) { return uint32_t((value + multiple - 1) / multiple * multiple); }

// Reflected once without repeating the edge pixel, then clamped into the image.
int mirrorOnce(int c, int n) {
    // With n = 100, -3 becomes 3 and 102 becomes 198 - 102 = 96. The clamp matters for borders
    // wider than the image: with n = 4, -9 becomes 9, then -3, then 0.
    if (c < 0) c = -c;
    if (c >= n) c = 2 * n - 2 - c;
    return std::clamp(c, 0, n - 1);
}

struct TileRect {
    int x0, y0, x1, y1;
};

// The per-call record: buffers at the largest tile size and the kernels of the source.
struct cl_rec_t {
    QVCLContext* context = nullptr;
    cl_mem in = nullptr, tmp = nullptr, out = nullptr, A = nullptr, B = nullptr, C = nullptr;
    cl_mem argb = nullptr;  // tone mapping only
    std::shared_ptr<QVCLKernel> columns, rows, mul, minusMul, coefA, mulPlus, toGray, tmInner;

    bool create(QVCLContext& ctx, int border, bool toneMapping) {
        // Set before anything is created, so the destructor also cleans up after a create that
        // failed halfway.
        context = &ctx;
        // Bytes of one float plane at the largest bordered size: a border of 8 gives 1040 x 1040 x
        // 4 = 4326400.
        const size_t side = size_t(kMaxTile + 2 * border), plane = side * side * 4;
        for (cl_mem* b : {&in, &tmp, &out, &A, &B, &C}) *b = ctx.createBuffer(plane, CL_MEM_READ_WRITE);
        if (toneMapping) argb = ctx.createBuffer(plane * 4, CL_MEM_READ_WRITE);
        columns = ctx.cachedKernelFromSource(kSource, "BoxBlurColumnsGray");
        rows = ctx.cachedKernelFromSource(kSource, "BoxBlurRowsGray");
        mul = ctx.cachedKernelFromSource(kSource, "GF_mul");
        minusMul = ctx.cachedKernelFromSource(kSource, "GF_minus_mul");
        coefA = ctx.cachedKernelFromSource(kSource, "GF_a");
        mulPlus = ctx.cachedKernelFromSource(kSource, "GF_mul_plus");
        toGray = ctx.cachedKernelFromSource(kSource, "argb_to_gray");
        tmInner = ctx.cachedKernelFromSource(kSource, "TM_inner");
        return in && tmp && out && A && B && C && (!toneMapping || argb) && columns && rows && mul && minusMul &&
               coefA && mulPlus && toGray && tmInner;
    }
    ~cl_rec_t() {
        if (!context) return;
        for (cl_mem b : {in, tmp, out, A, B, C, argb}) context->deleteBuffer(b);
    }

    // Passes the group size, then the item range rounded up to whole groups: a 1040 x 1040 tile
    // runs 1056 x 1040 items. The true tile size reaches the kernels through their tw and th
    // arguments.
    void elementwise(QVCLKernel& k, int tw, int th) {
        context->enqueueKernel(&k, {32, 8}, {roundUp(tw, 32), roundUp(th, 8)});
    }

    // Blurs in two steps through tmp, with one item per column, then one per row. Each call
    // overwrites tmp, so it can't carry a value from one box to the next.
    void box(cl_mem src, cl_mem dst, int tw, int th, int r) {
        columns->resetArgumentIndex();
        columns->pushMemObject(src);
        columns->pushMemObject(tmp);
        columns->pushInt(tw);
        columns->pushInt(th);
        columns->pushInt(r);
        context->enqueueKernel(columns.get(), {256, 1}, {roundUp(tw, 256), 1});
        rows->resetArgumentIndex();
        rows->pushMemObject(tmp);
        rows->pushMemObject(dst);
        rows->pushInt(tw);
        rows->pushInt(th);
        rows->pushInt(r);
        context->enqueueKernel(rows.get(), {1, 256}, {1, roundUp(th, 256)});
    }

    // Self-guided filter: B takes the mean of src and C the mean of its squares; C then becomes
    // the variance and next the slope a, and B the offset b = mean - a * mean. The result is
    // mean(a) * src + mean(b). e is the already squared eps, and src must stay unchanged until the
    // last step reads it again.
    void guided(cl_mem src, cl_mem dst, int tw, int th, int r, float e) {
        box(src, B, tw, th, r);
        push(*mul, {src, src, A}, tw, th);
        elementwise(*mul, tw, th);
        box(A, C, tw, th, r);
        push(*minusMul, {C, B, B, C}, tw, th);
        elementwise(*minusMul, tw, th);
        coefA->resetArgumentIndex();
        coefA->pushMemObject(C);
        coefA->pushMemObject(C);
        coefA->pushFloat(e);
        coefA->pushInt(tw);
        coefA->pushInt(th);
        elementwise(*coefA, tw, th);
        push(*minusMul, {B, C, B, B}, tw, th);
        elementwise(*minusMul, tw, th);
        // a has to be blurred out of C before the next line reuses C for the blurred b.
        box(C, A, tw, th, r);
        box(B, C, tw, th, r);
        push(*mulPlus, {A, src, C, dst}, tw, th);
        elementwise(*mulPlus, tw, th);
    }

    static void push(QVCLKernel& k, std::initializer_list<cl_mem> buffers, int tw, int th) {
        // An earlier use leaves the index past its last argument. Work already enqueued keeps its
        // own argument values, so a kernel can be set up again at once.
        k.resetArgumentIndex();
        for (cl_mem b : buffers) k.pushMemObject(b);
        k.pushInt(tw);
        k.pushInt(th);
    }
};

// Host form of one tone-mapping pass step, for tiles done on the CPU.
void toneMapOnHost(float* tile, const float* base, float t, size_t pixels) {
    for (size_t k = 0; k < pixels; ++k) {
        const float b = base[k];
        // Skips zero, negative, denormal and NaN bases, whose power could be infinite, huge or
        // undefined.
        if (!(b > 1.17549435e-38f)) continue;
        // Lifts dark areas: for t = 0.35, a base of 0.25 gives the exponent -0.4875 and a factor
        // of about 1.97, while a base of 1 gives a factor of 1.
        const float f = std::pow(b, (1.0f - t) * b + t - 1.0f);
        tile[4 * k + 1] *= f;
        tile[4 * k + 2] *= f;
        tile[4 * k + 3] *= f;
    }
}

// Cuts the image into tiles and runs `device` (true when it succeeded) or, failing that,
// `host` on each bordered tile.
void forEachTile(uint32_t width, uint32_t height, int border,
                 const std::function<void(const TileRect&, int tw, int th)>& tileWork) {
    // A width of 2500 gives 3 tiles, with edges at 0, 833, 1666 and 2500. Neighbours compute their
    // common edge by the same formula, so tiles neither overlap nor leave gaps.
    const int nx = int(std::ceil(float(width) * (1.0f / 1024.0f)));
    const int ny = int(std::ceil(float(height) * (1.0f / 1024.0f)));
    for (int ty = 0; ty < ny; ++ty) {
        for (int tx = 0; tx < nx; ++tx) {
            TileRect r{int(uint64_t(tx) * width / nx), int(uint64_t(ty) * height / ny),
                       int(uint64_t(tx + 1) * width / nx), int(uint64_t(ty + 1) * height / ny)};
            const double start = getTimeMS();
            tileWork(r, r.x1 - r.x0 + 2 * border, r.y1 - r.y0 + 2 * border);
            QV_LOG_INFO("%s: %.3f ms", "tile processed", getTimeMS() - start);
        }
    }
}

}  // namespace

void guided_filter_gray_gcl(const float* src, float* dst, uint32_t width, uint32_t height, float radius, float eps) {
    if (!src || !dst || width == 0 || height == 0) return;
    QV_LOG_INFO("guided_filter_gray_gcl begin %ux%u", width, height);
    const double start = getTimeMS();
    // The border rounds the radius up and the device blur rounds it down: 2.5 gives 3 border
    // pixels and r = 2. A negative radius gives no border.
    const int border = std::max(0, int(std::ceil(radius)));
    const int r = int(radius);
    const float e = eps * eps;

    auto run = [&](QVCLContext* ctx) {
        cl_rec_t rec;
        const bool ready = ctx && rec.create(*ctx, border, false);
        std::vector<float> up, back;
        forEachTile(width, height, border, [&](const TileRect& t, int tw, int th) {
            const size_t pixels = size_t(tw) * th;
            if (up.size() < pixels) {
                up.resize(pixels, 0.0f);
                back.resize(pixels, 0.0f);
            }
            for (int v = 0; v < th; ++v) {
                // Only coordinates outside the image are mirrored; at an inner tile edge the
                // border holds the real neighbouring pixels.
                const int y = mirrorOnce(t.y0 - border + v, int(height));
                for (int u = 0; u < tw; ++u)
                    up[size_t(v) * tw + u] = src[size_t(y) * width + mirrorOnce(t.x0 - border + u, int(width))];
            }
            bool ok = false;
            if (ready) {
                // Results of the single kernel calls are not looked at; a count that moved by the
                // time finish returns marks the tile as failed.
                const uint64_t errors = ctx->errorCount();
                if (ctx->writeBuffer(up.data(), pixels * 4, rec.in)) {
                    rec.guided(rec.in, rec.out, tw, th, r, e);
                    ctx->readBuffer(back.data(), pixels * 4, rec.out);
                    ctx->finish();
                }
                ok = ctx->errorCount() == errors;
                if (!ok) QV_LOG_WARNING("guided_filter_gray_gcl: OpenCL failed on a tile, filtering it on the CPU");
            }
            if (!ok) guided_filter_gray(up.data(), back.data(), uint64_t(tw), uint64_t(th), radius, eps);
            // Borders are read from src while earlier tiles are already in dst, so with more than
            // one tile the two must not overlap.
            for (int v = 0; v < t.y1 - t.y0; ++v)
                std::copy_n(&back[size_t(v + border) * tw + border], t.x1 - t.x0, dst + size_t(t.y0 + v) * width + t.x0);
        });
    };
    // Stays false when runBlock returns without calling its block, and the tiles then go to the
    // CPU. This relies on the block having finished when runBlock returns.
    bool ran = false;
    QVCLContext::sharedContext().runBlock([&](QVCLContext& ctx) {
        ran = true;
        run(&ctx);
    });
    if (!ran) run(nullptr);
    QV_LOG_INFO("%s: %.3f ms", "guided_filter_gray_gcl end    ", getTimeMS() - start);
}

void tone_mapping_gcl(const float* src, float* dst, uint32_t width, uint32_t height, float tone, float smoothness,
                      float scale) {
    if (!src || !dst || width == 0 || height == 0) return;
    QV_LOG_INFO("guided_filter_gray_gcl begin %ux%u", width, height);
    const double start = getTimeMS();
    const float radius = scale * 6.5f * 2.0f * 0.09f * 128.0f;
    const int border = std::max(0, int(std::ceil(radius)));
    const int r = int(radius);
    const float eps = (smoothness * 1.5f + 1.0f) * 0.04f;
    const float e = eps * eps;
    // tone 0 gives t = 1, an exponent of 0 and so unchanged colours; tone 1 gives t = 0.35.
    const float t = 1.0f - 0.65f * tone;
    std::printf("bound %d\n", border);

    auto run = [&](QVCLContext* ctx) {
        cl_rec_t rec;
        const bool ready = ctx && rec.create(*ctx, border, true);
        std::vector<float> up, back, gray, base;
        forEachTile(width, height, border, [&](const TileRect& tr, int tw, int th) {
            std::printf("tile %ux%u\n", unsigned(tw), unsigned(th));
            const size_t pixels = size_t(tw) * th;
            if (up.size() < pixels * 4) {
                up.resize(pixels * 4, 0.0f);
                back.resize(pixels * 4, 0.0f);
            }
            for (int v = 0; v < th; ++v) {
                const int y = mirrorOnce(tr.y0 - border + v, int(height));
                for (int u = 0; u < tw; ++u) {
                    const float* s = src + (size_t(y) * width + mirrorOnce(tr.x0 - border + u, int(width))) * 4;
                    float* o = &up[(size_t(v) * tw + u) * 4];
                    // Alpha is not carried through: it is zeroed here and skipped when the tile is
                    // copied out.
                    o[0] = 0.0f;
                    o[1] = s[1];
                    o[2] = s[2];
                    o[3] = s[3];
                }
            }
            bool ok = false;
            if (ready) {
                const uint64_t errors = ctx->errorCount();
                if (ctx->writeBuffer(up.data(), pixels * 16, rec.argb)) {
                    // Each pass recomputes gray from the colours the previous pass left in argb,
                    // and tmInner updates those in place. So the result is read from argb, not
                    // from out.
                    for (int pass = 0; pass < kPasses; ++pass) {
                        cl_rec_t::push(*rec.toGray, {rec.argb, rec.in}, tw, th);
                        rec.elementwise(*rec.toGray, tw, th);
                        rec.guided(rec.in, rec.out, tw, th, r, e);
                        rec.tmInner->resetArgumentIndex();
                        rec.tmInner->pushMemObject(rec.argb);
                        rec.tmInner->pushMemObject(rec.out);
                        rec.tmInner->pushFloat(t);
                        rec.tmInner->pushInt(tw);
                        rec.tmInner->pushInt(th);
                        rec.elementwise(*rec.tmInner, tw, th);
                    }
                    ctx->readBuffer(back.data(), pixels * 16, rec.argb);
                    ctx->finish();
                }
                ok = ctx->errorCount() == errors;
                if (!ok) QV_LOG_WARNING("tone_mapping_gcl: OpenCL failed on a tile, tone-mapping it on the CPU");
            }
            if (!ok) {
                // Starts over from the gathered pixels, dropping whatever passes the device had
                // finished.
                std::copy_n(up.data(), pixels * 4, back.data());
                gray.resize(pixels);
                base.resize(pixels);
                for (int pass = 0; pass < kPasses; ++pass) {
                    for (size_t k = 0; k < pixels; ++k)
                        gray[k] = 0.299f * back[4 * k + 1] + 0.587f * back[4 * k + 2] + 0.114f * back[4 * k + 3];
                    guided_filter_gray(gray.data(), base.data(), uint64_t(tw), uint64_t(th), radius, eps);
                    toneMapOnHost(back.data(), base.data(), t, pixels);
                }
            }
            for (int v = 0; v < tr.y1 - tr.y0; ++v)
                for (int u = 0; u < tr.x1 - tr.x0; ++u) {
                    const float* b = &back[(size_t(v + border) * tw + u + border) * 4];
                    float* d = dst + (size_t(tr.y0 + v) * width + tr.x0 + u) * 4;
                    d[1] = b[1];
                    d[2] = b[2];
                    d[3] = b[3];
                }
        });
    };
    bool ran = false;
    QVCLContext::sharedContext().runBlock([&](QVCLContext& ctx) {
        ran = true;
        run(&ctx);
    });
    if (!ran) run(nullptr);
    std::fflush(stdout);
    QV_LOG_INFO("%s: %.3f ms", "tone_mapping_gcl end    ", getTimeMS() - start);
}
