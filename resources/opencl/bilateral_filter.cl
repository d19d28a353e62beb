// Bilateral filter of a float plane: one work-item per pixel (index y * width + x), a
// (2R+1)-square window with edges clamped, Gaussian weights in space (sigma 3 pixels) and in
// value (sigma 0.1). Items at or beyond width * height do nothing.
#pragma OPENCL FP_CONTRACT OFF

#define RADIUS 5
#define SIGMA_SPACE 3.0f
#define SIGMA_RANGE 0.1f

__kernel void bilateral_filter(__global const float* input, __global float* output, int width, int height)
{
    const int id = get_global_id(0);
    if (id >= width * height) return;
    const int x = id % width, y = id / width;
    const float center = input[id];
    const float ks = -0.5f / (SIGMA_SPACE * SIGMA_SPACE);
    const float kr = -0.5f / (SIGMA_RANGE * SIGMA_RANGE);
    float sum = 0.0f, weights = 0.0f;
    for (int dy = -RADIUS; dy <= RADIUS; ++dy) {
        const int yy = clamp(y + dy, 0, height - 1);
        for (int dx = -RADIUS; dx <= RADIUS; ++dx) {
            const int xx = clamp(x + dx, 0, width - 1);
            const float v = input[yy * width + xx];
            const float d = v - center;
            const float w = exp(ks * (float)(dx * dx + dy * dy) + kr * d * d);
            sum += w * v;
            weights += w;
        }
    }
    output[id] = sum / weights;
}
