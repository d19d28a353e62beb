#pragma once
// Stand-alone OpenCL bilateral filter of a PlanarF image: compiles the kernel
// "bilateral_filter" from the source file at `path` and runs it on a device, context and queue
// of its own, released before returning. Device: the first GPU; without one, any device when
// the user default "QVOpenCLAnyDevice" or QV_OPENCL_ANY_DEVICE=1 allows it.
//
// Returns 0 with dst filled, or -1 after printing what failed (dst then unchanged). It never
// ends the process.

#include <cstddef>

int bilateral_filter_gray_cl(const float* src, float* dst, int width, int height, const char* path);

// One item per pixel, rounded up to a multiple of the kernel's work-group size.
size_t bilateral_filter_global_size(size_t pixels, size_t groupSize);
