#pragma once
// Stacks of gray detail levels: level 0 is the luma of a colour image, level k the level k - 1
// smoothed once more by an edge-preserving filter. Missing levels (null entries) are made
// with malloc and belong to the caller, who frees them with free.

#include <cstdint>

#include "kernels/work_plane.h"

// src: ARGBFFFF. flag non-zero smooths with dt_bilateral_gray, zero with truncated_kernel_bf_gray;
// sigma_s[k] and sigma_r[k] make level k from level k - 1. Present levels are reused unchanged.
void split_color_image_to_gray_details_f(const float* src, float** levels, const float* sigma_s,
                                         const float* sigma_r, uint64_t n, uint64_t width, uint64_t height,
                                         int flag);

// As split_color_image_to_gray_details_f, with the levels as work planes: those it makes go back
// to the work-block pool with their size when dropped, so a render pass can hand them to its next
// filter instead of the system clearing new pages for it. False when a missing level could not
// be made.
bool split_color_image_to_gray_detail_planes(const float* src, qv::kern::WorkPlane* levels, const float* sigma_s,
                                             const float* sigma_r, uint64_t n, uint64_t width, uint64_t height,
                                             int flag);

// src: four bytes a pixel, A, R, G, B. Level 0 is reused when present; levels 1.. are always
// recomputed.
void split_color_image_to_gray_details(const uint8_t* src, float** levels, const float* sigma_s,
                                       const float* sigma_r, int n, int width, int height, int flag);
