#pragma once
// Edge-aware local-contrast filter on one float plane (local Laplacian pyramids): the plane is
// remapped around K intensity levels, the Laplacian pyramids of the remapped copies are blended
// per pixel and level by the input's own Gaussian pyramid, and the blend is collapsed.

#include <cstdint>

// buffer_t: the image description of the precompiled-kernel interface (host points at the pixel
// at the minimum coordinates; dimension 0 is x, dimension 1 is y; strides in elements).
#include "kernels/HalideFramework.h"

// levels: number of intensity levels K (at least 2); alpha: strength of the detail remapping;
// beta: scale of the base tone around each level (1 keeps it). Input and output are float32
// planes; they may describe the same memory. A description with neither host pointer nor device
// handle makes the call a bounds query that fills it in. Returns 0 on success, -1 on failure
// (the error handler receives the message; nothing is written to the output).
int local_laplacian(int32_t levels, float alpha, float beta, buffer_t* input, buffer_t* output);

// args: pointers to levels (int32_t), alpha (float), beta (float), then the input and output
// buffer_t themselves.
int local_laplacian_jit_wrapper(void** args);

// Process-wide receiver of the filter's failure messages. The default logs the message as an
// error and returns; the filter then frees its buffers and returns -1. Passing null restores the
// default. Returns the previous handler.
typedef void (*local_laplacian_error_handler_t)(const char* message);
local_laplacian_error_handler_t local_laplacian_set_error_handler(local_laplacian_error_handler_t handler);
