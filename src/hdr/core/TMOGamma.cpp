/*
 * Applies power curves in place over parallel row ranges, per value for a channel, by luminance
 * for a frame.
 */
#include "hdr/core/TMOGamma.h"

#include <cmath>

#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"

void applyGamma(pfs::Channel* channel, float gamma, float multiplier) {
    float* d = channel->getRawData();
    const std::size_t w = static_cast<std::size_t>(channel->getCols());
    qv::parallel_rows(static_cast<std::size_t>(channel->getRows()), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) d[i] = d[i] > 0.0f ? std::pow(d[i], gamma) * multiplier : 0.0f;
    });
}

void applyGamma(pfs::Frame* frame, float gamma) {
    // Returning here also skips the blackening below, so pixels with negative luminance survive at
    // gamma 1.
    if (gamma == 1.0f) return;
    const RGBPlanes p = PfsGetRGB(frame);
    const std::size_t w = static_cast<std::size_t>(frame->getWidth());
    qv::parallel_rows(static_cast<std::size_t>(frame->getHeight()), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            const float L = 0.2126f * p.r[i] + 0.7152f * p.g[i] + 0.0722f * p.b[i];
            if (L > 0.0f) {
                // For L = 0.25 and gamma 0.5, k = 0.5 / 0.25 = 2, doubling all three channels.
                const float k = std::pow(L, gamma) / L;
                p.r[i] *= k;
                p.g[i] *= k;
                p.b[i] *= k;
            } else {
                // NaN luminance fails the test too, so one NaN channel blackens the whole pixel.
                p.r[i] = p.g[i] = p.b[i] = 0.0f;
            }
        }
    });
}
