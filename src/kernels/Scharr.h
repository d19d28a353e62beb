#pragma once
// Scharr responses shared by the edge masks and the gradient map. Internal to the kernels.

#include <cstddef>

namespace qv::kern {

// Scharr gx and gy of plane p at (x, y) from samples d pixels away; every term is multiplied by
// f and each sum by 1/9. A sample beyond the image takes the centre pixel's row or column.
inline void scharrAt(const float* p, int width, int height, int x, int y, int d, float f,
                     float& gx, float& gy) {
    const int xl = x - d >= 0 ? x - d : x;
    const int xr = x + d < width ? x + d : x;
    const int yt = y - d >= 0 ? y - d : y;
    const int yb = y + d < height ? y + d : y;
    const std::size_t w = static_cast<std::size_t>(width);
    const float* rt = p + yt * w;
    const float* rc = p + y * w;
    const float* rb = p + yb * w;
    const float nw = rt[xl], n = rt[x], ne = rt[xr];
    const float wv = rc[xl], ev = rc[xr];
    const float sw = rb[xl], s = rb[x], se = rb[xr];
    const float ninth = 1.0f / 9.0f;
    gx = (3.0f * f * nw - 3.0f * f * ne + 10.0f * f * wv - 10.0f * f * ev + 3.0f * f * sw -
          3.0f * f * se) * ninth;
    gy = (3.0f * f * nw + 10.0f * f * n + 3.0f * f * ne - 3.0f * f * sw - 10.0f * f * s -
          3.0f * f * se) * ninth;
}

}  // namespace qv::kern
