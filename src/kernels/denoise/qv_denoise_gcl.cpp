// Host side of the denoiser's OpenCL path: tiles are prepared exactly as on the CPU, uploaded,
// filtered by the seven kernels and read back.

#include "kernels/denoise/qv_denoise_gcl.h"

#include <mutex>
#include <vector>

#include "foundation/Log.h"
#include "kernels/denoise/qv_denoise_cpu.h"
#include "kernels/opencl/QVCLContext.h"
#include "kernels/progressBar.h"

using namespace qv::denoise;

namespace {

// Rounds up to the next multiple, since the enqueue calls pass a global size that must be
// divisible by the work-group size: 8 * 530 = 4240 with multiple 64 gives 4303 / 64 = 67, so 4288.
// The kernels still get the true tile size as arguments.
uint32_t roundUp(int value, int multiple) {
    return uint32_t((value + multiple - 1) / multiple * multiple);
}

// groupSize is the product of the local sizes used at the kernel's enqueue call, such as 32 * 8 =
// 256 for zero_mem. Changing a local size there means changing it here too, or the gate checks the
// wrong limit.
struct KernelNeed {
    const char* source;
    const char* name;
    size_t groupSize;
};

// In the order the gate checks them.
const KernelNeed kKernels[] = {
    {"zero_mem_cl_source", "zero_mem", 256},
    {"_patches_cl_source", "_patches", 64},
    {"dct_cl_source", "DCT8x8", 64},
    {"denoise_stack_cl_source", "denoise_stack", 64},
    {"apply_stack_cl_source", "apply_stack", 64},
    {"aggregate_cl_source", "aggregate", 256},
    {"idct_cl_source", "IDCT8x8", 64},
};

// Maps an index to the record's member for that kernel. The order must match kKernels entry by
// entry, because cl_rec_t::create stores kernel k of the table in slot k; a new kernel also has to
// raise the literal 7 in create and release.
std::shared_ptr<QVCLKernel>* kernelSlot(cl_rec_t& rec, int index) {
    std::shared_ptr<QVCLKernel>* slots[] = {&rec.zero_mem,    &rec._patches,  &rec.DCT8x8, &rec.denoise_stack,
                                            &rec.apply_stack, &rec.aggregate, &rec.IDCT8x8};
    return slots[index];
}

// One call on the device. Every tile whose device work logged an error is redone on the CPU.
void denoiseOnDevice(QVCLContext& context, const Images& im, float strength) {
    const Tiling tiling = tilingFor(im.width, im.height);
    if (tiling.tilesX <= 0 || tiling.tilesY <= 0) return;
    const float sigma = strength * 100.0f;
    const float tau = pixelMatchThreshold(sigma);

    cl_rec_t rec;
    // Without buffers or kernels the loop below still walks the same tiles, with the same margin,
    // but each goes to denoiseTileCPU.
    const bool ready = rec.create(context);
    if (!ready) QV_LOG_WARNING("denoise: OpenCL buffers unavailable, filtering on the CPU");

    std::vector<uint32_t> xs, ys;
    std::vector<float> planeB, planeA, tileBuffer;
    for (int t = 0; t < tiling.tilesY; ++t) {
        for (int s = 0; s < tiling.tilesX; ++s) {
            const Tile tile = tileAt(tiling, s, t, im.width, im.height, kDeviceMargin);
            if (!ready) {
                denoiseTileCPU(im, tile, sigma, true);
                on_progress_step(progressPerTile(im.width, im.height, tiling));
                continue;
            }
            // Taken afresh for each tile, so an error on one tile sends only that tile to the CPU
            // and the next one tries the device again.
            const uint64_t errorsBefore = context.errorCount();
            const int tileW = tile.tileW(), tileH = tile.tileH();
            const size_t pixels = size_t(tileW) * tileH;
            ind_initialize(xs, tileW, kPatchSide, kStep);
            ind_initialize(ys, tileH, kPatchSide, kStep);
            const int nX = int(xs.size()), nY = int(ys.size());
            // The buffers have a fixed size, so a tile that exceeds them must be turned away
            // before the first upload. The counts are also compared with ind_size, as nX and nY
            // set both the kernels' ranges and the layout of the match lists.
            if (nX != int(ind_size(tileW, kPatchSide, kStep)) || nY != int(ind_size(tileH, kPatchSide, kStep)) ||
                nX > kDevicePositions || nY > kDevicePositions || tileW > kDeviceTile || tileH > kDeviceTile) {
                QV_LOG_ERROR("denoise: tile %dx%d beyond the device buffers", tileW, tileH);
                denoiseTileCPU(im, tile, sigma, true);
                on_progress_step(progressPerTile(im.width, im.height, tiling));
                continue;
            }
            planeA.resize(pixels);
            planeB.resize(pixels);
            tileBuffer.resize(pixels);
            bool ok = context.writeBuffer(xs.data(), xs.size() * 4, rec.xs) &&
                      context.writeBuffer(ys.data(), ys.size() * 4, rec.ys);
            // The factor plane stays in plane B for the whole tile. Plane A first holds the
            // matching plane and is then reused for the data to filter, so matching has to finish
            // before a channel is uploaded over it.
            fillFactorPlane(im, tile, true, planeB.data());
            fillMatchingPlane(im, tile, planeA.data());
            ok = ok && context.writeBuffer(planeB.data(), pixels * 4, rec.planeB) &&
                 context.writeBuffer(planeA.data(), pixels * 4, rec.planeA);
            if (ok) _denoise_BM(rec, nX, nY, tileW, tileH, tau);

            auto filterAndWrite = [&](int channel) {
                // After an error the remaining channels of the tile are skipped, since the CPU
                // will redo all of them anyway.
                if (context.errorCount() != errorsBefore) return;
                _denoise_gcl(rec, nX, nY, tileBuffer.data(), tileW, tileH, sigma);
                // A plane is written out only when everything up to its read-back went well.
                if (context.errorCount() == errorsBefore) writeTileOutput(im, tile, channel, tileBuffer.data());
            };
            switch (im.policy) {
                case Policy::ARGB:
                    // Matching ran once on the guide's luma, and the three colour channels share
                    // its match lists. Each channel needs its own upload because the previous pass
                    // left its filtered result in plane A.
                    for (int c = 1; c <= 3; ++c) {
                        fillChannelPlane(im, tile, c, planeA.data());
                        if (context.errorCount() == errorsBefore)
                            context.writeBuffer(planeA.data(), pixels * 4, rec.planeA);
                        filterAndWrite(c);
                    }
                    break;
                // No upload here: plane A still holds the luma of src from the matching step,
                // which is the very plane to filter.
                case Policy::Luma:
                    filterAndWrite(0);
                    break;
                // Patches were matched on guide but src is what gets filtered, so src replaces
                // guide in plane A.
                case Policy::Gray:
                    fillChannelPlane(im, tile, 0, planeA.data());
                    if (context.errorCount() == errorsBefore) context.writeBuffer(planeA.data(), pixels * 4, rec.planeA);
                    filterAndWrite(0);
                    break;
            }
            // The CPU redoes every plane of the tile, so channels the device had already written
            // are overwritten and one tile never mixes the two paths.
            if (context.errorCount() != errorsBefore) {
                QV_LOG_WARNING("denoise: OpenCL failed on tile (%d, %d), filtering it on the CPU", s, t);
                denoiseTileCPU(im, tile, sigma, true);
            }
            on_progress_step(progressPerTile(im.width, im.height, tiling));
        }
    }
}

// The block captures ran and im by reference, so this relies on runBlock coming back only after
// the block has finished.
void runOnSharedContext(const Images& im, float strength) {
    bool ran = false;
    QVCLContext::sharedContext().runBlock([&](QVCLContext& context) {
        ran = true;
        denoiseOnDevice(context, im, strength);
    });
    // The context never loses validity, so this is only a safeguard against a caller that
    // skipped the gate.
    if (!ran) {
        const Tiling tiling = tilingFor(im.width, im.height);
        for (int t = 0; t < tiling.tilesY; ++t)
            for (int s = 0; s < tiling.tilesX; ++s)
                denoiseTileCPU(im, tileAt(tiling, s, t, im.width, im.height, kDeviceMargin), strength * 100.0f, true);
    }
}

// Shared guard of the three C entry points, which return without touching dst when it fails. The
// luma entry has no guide and passes src twice.
bool validArguments(const void* src, const void* guide, const void* dst, int width, int height) {
    return src && guide && dst && width > 0 && height > 0;
}

}  // namespace

namespace qv::denoise {

// Fetches the kernels by the same cached call as cl_rec_t::create. The return inside the block
// leaves only the block, at the first kernel that fails, so the verdict travels out through
// usable.
bool denoiserKernelsUsable(QVCLContext& context) {
    if (!context.isVallidContext()) return false;
    bool usable = true;
    context.runBlock([&](QVCLContext& ctx) {
        for (const KernelNeed& need : kKernels) {
            auto kernel = ctx.cachedKernelFromSource(need.source, need.name);
            if (!kernel || ctx.workGroupSizeForKernel(kernel.get()) < need.groupSize) {
                usable = false;
                return;
            }
        }
    });
    return usable;
}

}  // namespace qv::denoise

// The first caller runs the check and concurrent callers wait for it in call_once. The answer then
// holds for the life of the process, and a device error in a later call does not change it.
bool can_use_GPU() {
    static std::once_flag once;
    static bool unusable = true;
    std::call_once(once, [] { unusable = !denoiserKernelsUsable(QVCLContext::sharedContext()); });
    return !unusable;
}

// ---- the record ---------------------------------------------------------------------------

bool cl_rec_t::create(QVCLContext& ctx) {
    // Set before anything is allocated, because release frees buffers only through this pointer.
    context = &ctx;
    // Sizes are for the largest tile: 104 * 104 = 10816 groups make a stack of about 42 MiB, and
    // 544 * 544 pixels with 64 floats each make about 72 MiB of coefficients. Smaller tiles use
    // the front of each buffer, packed by their own width.
    const size_t positions = kDevicePositions, groups = positions * positions;
    const size_t pixels = size_t(kDeviceTile) * kDeviceTile;
    xs = ctx.createBuffer(positions * 4, CL_MEM_READ_ONLY);
    ys = ctx.createBuffer(positions * 4, CL_MEM_READ_ONLY);
    planeA = ctx.createBuffer(pixels * 4, CL_MEM_READ_WRITE);
    planeB = ctx.createBuffer(pixels * 4, CL_MEM_READ_WRITE);
    matches = ctx.createBuffer(groups * 16 * 4, CL_MEM_READ_WRITE);
    stack = ctx.createBuffer(groups * 1024 * 4, CL_MEM_READ_WRITE);
    perGroup = ctx.createBuffer(groups * 4, CL_MEM_READ_WRITE);
    coefficients = ctx.createBuffer(pixels * 64 * 4, CL_MEM_READ_WRITE);
    accumulator = ctx.createBuffer(pixels * 2 * 4, CL_MEM_READ_WRITE);
    bool ok = xs && ys && planeA && planeB && matches && stack && perGroup && coefficients && accumulator;
    for (int k = 0; k < 7 && ok; ++k) {
        *kernelSlot(*this, k) = ctx.cachedKernelFromSource(kKernels[k].source, kKernels[k].name);
        ok = *kernelSlot(*this, k) != nullptr;
    }
    if (!ok) release();
    return ok;
}

// Can be called repeatedly: each handle is nulled once freed, and the destructor calls this again
// after a failed create. A record whose create never ran has no context and skips the buffers.
void cl_rec_t::release() {
    if (context) {
        for (cl_mem* b : {&xs, &ys, &planeA, &planeB, &matches, &stack, &perGroup, &coefficients, &accumulator}) {
            context->deleteBuffer(*b);
            *b = nullptr;
        }
    }
    for (int k = 0; k < 7; ++k) kernelSlot(*this, k)->reset();
}

// Clears the sums left by the previous plane, to which applyStack would otherwise add. The
// accumulator has two floats per pixel, hence the width 2 * tileW. The rounded range still fits
// the buffer at the largest tile, as 1088 is a multiple of 32 and 544 of 8.
void cl_rec_t::zeroAccumulator(int tileW, int tileH) {
    QVCLKernel& k = *zero_mem;
    k.resetArgumentIndex();
    k.pushInt(2 * tileW);
    k.pushInt(tileH);
    k.pushMemObject(accumulator);
    context->enqueueKernel(&k, {32, 8}, {roundUp(2 * tileW, 32), roundUp(tileH, 8)});
    context->finish();
}

// Transforms whatever plane A holds, so the channel must be uploaded first. The range has eight
// work items per tile position along x, and a group of 64 spans eight positions.
void cl_rec_t::dct(int tileW, int tileH) {
    QVCLKernel& k = *DCT8x8;
    k.resetArgumentIndex();
    k.pushMemObject(planeA);
    k.pushMemObject(coefficients);
    k.pushInt(tileW);
    k.pushInt(tileH);
    context->enqueueKernel(&k, {64, 1}, {roundUp(8 * tileW, 64), uint32_t(tileH)});
    context->finish();
}

// Runs one 8 x 8 work-group per reference patch, nX by nY of them. It gathers the matched patches'
// coefficients into the stack and fills perGroup, which applyStack reads later.
void cl_rec_t::denoiseStack(int nX, int nY, int tileW, int tileH, float sigma) {
    QVCLKernel& k = *denoise_stack;
    k.resetArgumentIndex();
    k.pushMemObject(xs);
    k.pushMemObject(ys);
    k.pushInt(nX);
    k.pushInt(nY);
    k.pushMemObject(matches);
    k.pushMemObject(stack);
    k.pushMemObject(perGroup);
    k.pushMemObject(coefficients);
    k.pushMemObject(planeB);
    k.pushInt(tileW);
    k.pushInt(tileH);
    k.pushFloat(kLambda);
    k.pushFloat(sigma);
    context->enqueueKernel(&k, {8, 8}, {uint32_t(8 * nX), uint32_t(8 * nY)});
    context->finish();
}

// Works in place, with the stack as both input and output. Each group has 16 blocks, so a row
// holds 16 * nX blocks and 128 * nX work items, always a multiple of 64 without rounding.
void cl_rec_t::idct(int nX, int nY) {
    QVCLKernel& k = *IDCT8x8;
    k.resetArgumentIndex();
    k.pushMemObject(stack);
    k.pushMemObject(stack);
    k.pushInt(16 * nX);
    k.pushInt(nY);
    context->enqueueKernel(&k, {64, 1}, {uint32_t(128 * nX), uint32_t(nY)});
    context->finish();
}

// Adds the filtered patches to the accumulator in up to 25 passes, each taking every fifth group
// per axis. Such groups lie 5 * 5 = 25 pixels apart, while a group's patches reach from 8 pixels
// before its reference to 14 after, 23 in all, so groups of one pass never write to the same
// pixel. A larger search area or a smaller step would break this.
void cl_rec_t::applyStack(int nX, int nY, int tileW, int tileH) {
    QVCLKernel& k = *apply_stack;
    k.resetArgumentIndex();
    k.pushInt(0);
    k.pushInt(0);
    k.pushInt(nX);
    k.pushInt(nY);
    k.pushMemObject(matches);
    k.pushMemObject(stack);
    k.pushMemObject(perGroup);
    k.pushInt(tileW);
    k.pushInt(tileH);
    k.pushMemObject(accumulator);
    for (int oy = 0; oy < 5; ++oy) {
        for (int ox = 0; ox < 5; ++ox) {
            // Counts the groups ox, ox + 5, ... below nX, rounding up: nX = 104 gives 21 for ox =
            // 3 (3 ... 103) and 20 for ox = 4 (4 ... 99). Small tiles may have none for an offset,
            // and that pass is skipped rather than queued with an empty range.
            const int cx = ox < nX ? (nX - ox + 4) / 5 : 0;
            const int cy = oy < nY ? (nY - oy + 4) / 5 : 0;
            if (cx == 0 || cy == 0) continue;
            // Only the first two arguments change between passes; OpenCL keeps the others as set
            // before the loop.
            k.resetArgumentIndex();
            k.pushInt(ox);
            k.pushInt(oy);
            context->enqueueKernel(&k, {8, 8}, {uint32_t(8 * cx), uint32_t(8 * cy)});
        }
    }
    context->finish();
}

// Turns the accumulator into the finished plane and writes it over the input in plane A. It does
// not wait for the queue itself; _denoise_gcl does so after the read-back.
void cl_rec_t::aggregatePlane(int tileW, int tileH) {
    QVCLKernel& k = *aggregate;
    k.resetArgumentIndex();
    k.pushInt(tileW);
    k.pushInt(tileH);
    k.pushMemObject(accumulator);
    k.pushMemObject(planeA);
    context->enqueueKernel(&k, {32, 8}, {roundUp(tileW, 32), roundUp(tileH, 8)});
}

void _denoise_BM(cl_rec_t& rec, int nX, int nY, int tileW, int tileH, float tau) {
    QVCLKernel& k = *rec._patches;
    k.resetArgumentIndex();
    k.pushMemObject(rec.xs);
    k.pushMemObject(rec.ys);
    k.pushInt(nX);
    k.pushInt(nY);
    k.pushMemObject(rec.planeA);
    k.pushInt(tileW);
    k.pushInt(tileH);
    // tau is a per-pixel threshold, and a patch has 64 pixels.
    k.pushFloat(64.0f * tau);
    k.pushMemObject(rec.matches);
    rec.context->enqueueKernel(&k, {8, 8}, {uint32_t(8 * nX), uint32_t(8 * nY)});
    rec.context->finish();
}

// The order is fixed, as each stage consumes what the one before left in the buffers. It needs the
// position lists, plane B and the matches already in place, and leaves them for the next channel.
// The tile comes back with its margins; writeTileOutput picks the interior.
void _denoise_gcl(cl_rec_t& rec, int nX, int nY, float* tile, int tileW, int tileH, float sigma) {
    rec.zeroAccumulator(tileW, tileH);
    rec.dct(tileW, tileH);
    rec.denoiseStack(nX, nY, tileW, tileH, sigma);
    rec.idct(nX, nY);
    rec.applyStack(nX, nY, tileW, tileH);
    rec.aggregatePlane(tileW, tileH);
    rec.context->readBuffer(tile, size_t(tileW) * tileH * 4, rec.planeA);
    // The caller looks at tile and at the error count right after this returns, so all queued work
    // has to be done by then.
    rec.context->finish();
}

extern "C" {

void denoise_gcl(float* src, const float* guide, float* dst, int width, int height, float strength) {
    if (!validArguments(src, guide, dst, width, height)) return;
    runOnSharedContext(Images{Policy::ARGB, src, guide, dst, width, height}, strength);
}

void denoise_luma_gcl(const float* src, float* dst, int width, int height, float strength) {
    if (!validArguments(src, src, dst, width, height)) return;
    runOnSharedContext(Images{Policy::Luma, src, src, dst, width, height}, strength);
}

void denoise_gray_gcl(const float* src, const float* guide, float* dst, int width, int height,
                      float strength) {
    if (!validArguments(src, guide, dst, width, height)) return;
    runOnSharedContext(Images{Policy::Gray, src, guide, dst, width, height}, strength);
}

}  // extern "C"
