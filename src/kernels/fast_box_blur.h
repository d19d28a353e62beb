#pragma once
// Box mean of a float plane over the (2r+1)-square, edges repeating the nearest pixel; the
// divisor is always (2r+1)^2. Source first. The two forms give the same result; src and dst
// must be distinct planes of width x height floats.

#include <cstddef>

void fast_box_blur_gray(const float* src, float* dst, int width, int height, int radius);
void fast_box_blur_gray_mt(const float* src, float* dst, int width, int height, int radius);
