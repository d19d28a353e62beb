#pragma once
// Integral image in double: I(x, y) is the sum of src over columns 0..x and rows 0..y. Source
// and destination elements are both addressed as index * stride, so one channel of an
// interleaved image can be integrated (the destination then leaves the other slots alone).

#include <cstddef>

void integral_image(const float* src, double* dst, std::size_t width, std::size_t height,
                    int stride);

// Mean over the rectangle x0..x1 by y0..y1 (inclusive). x1 and y1 are clamped to the image; a
// rectangle starting at or before column or row 0 starts at 0. A rectangle of no pixel
// (x0 == x1 + 1 or y0 == y1 + 1) gives the raw integral value at (x1, y1); one lying wholly
// before the image (x1 < 0 or y1 < 0) gives 0.
double integral_image_get_area(const double* integral, std::size_t width, std::size_t height,
                               int stride, int x0, int y0, int x1, int y1);
// Mean over the square x - radius..x + radius by y - radius..y + radius.
double integral_image_get_area_with_radius(const double* integral, std::size_t width,
                                           std::size_t height, int stride, int x, int y,
                                           int radius);
