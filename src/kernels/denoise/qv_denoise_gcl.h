#pragma once
// OpenCL path of the block-matching DCT denoiser, on the shared context.
//
// can_use_GPU() decides once per process: the context must be valid and each of the seven
// kernels must build and allow its work-group size on the device. A tile whose device work
// fails in any way is redone on the CPU, so a call never leaves a bad tile behind.

#include <cstdint>
#include <memory>

#include <CL/cl.h>

class QVCLContext;
class QVCLKernel;

bool can_use_GPU();

extern "C" {
void denoise_gcl(float* src, const float* guide, float* dst, int width, int height, float strength);
void denoise_luma_gcl(const float* src, float* dst, int width, int height, float strength);
void denoise_gray_gcl(const float* src, const float* guide, float* dst, int width, int height,
                      float strength);
}

namespace qv::denoise {

// Device buffers are made once per call for the largest tile: 512 + 2 * 16 pixels a side,
// 104 patch positions per axis.
inline constexpr int kDeviceTile = 544;
inline constexpr int kDevicePositions = 104;
inline constexpr int kDeviceMargin = 16;

// Whether the denoiser's kernels build on this context and allow their work-group sizes.
bool denoiserKernelsUsable(QVCLContext& context);

}  // namespace qv::denoise

// The record of one call: the context, nine buffers and seven kernels. Call the steps only
// from a block running on the context's queue.
struct cl_rec_t {
    QVCLContext* context = nullptr;
    cl_mem xs = nullptr, ys = nullptr;
    cl_mem planeA = nullptr, planeB = nullptr;
    cl_mem matches = nullptr, stack = nullptr, perGroup = nullptr, coefficients = nullptr,
           accumulator = nullptr;
    std::shared_ptr<QVCLKernel> zero_mem, DCT8x8, denoise_stack, apply_stack, aggregate, IDCT8x8,
        _patches;

    // Creates the buffers and fetches the kernels; false (everything released) on failure.
    bool create(QVCLContext& context);
    void release();
    ~cl_rec_t() { release(); }

    // The stages of the per-plane step, each followed by a wait for the queue.
    void zeroAccumulator(int tileW, int tileH);
    void dct(int tileW, int tileH);
    void denoiseStack(int nX, int nY, int tileW, int tileH, float sigma);
    void idct(int nX, int nY);
    void applyStack(int nX, int nY, int tileW, int tileH);
    void aggregatePlane(int tileW, int tileH);
};

// Block matching on plane A into the match lists.
void _denoise_BM(cl_rec_t& rec, int nX, int nY, int tileW, int tileH, float tau);
// Filters plane A with the current matches and reads it back into tile (tileW x tileH).
void _denoise_gcl(cl_rec_t& rec, int nX, int nY, float* tile, int tileW, int tileH, float sigma);
