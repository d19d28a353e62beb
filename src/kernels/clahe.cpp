/*
 * Equalises a grey image in place, region by region, with the gain limited by clipping each
 * region's histogram. The 8-bit and 16-bit entry points share one template: it checks the
 * arguments, builds a clipped histogram per region, turns each into a grey mapping in the same
 * storage, then blends the mappings of neighbouring regions at each pixel it rewrites. The mapping
 * pass must finish before the blending pass starts, since blending overwrites the pixels the
 * histograms are counted from. The remaining functions offer the 8-bit steps singly, on buffers
 * the caller owns.
 */
#include "kernels/clahe.h"

#include <algorithm>
#include <new>
#include <vector>

#include "foundation/Parallel.h"

namespace {

// Redistributes the counts above the limit over all bins (published algorithm).
void clipHistogram(uint64_t* hist, unsigned bins, uint64_t limit) {
    long long excess = 0;
    for (unsigned i = 0; i < bins; ++i)
        if (hist[i] > limit) excess += static_cast<long long>(hist[i] - limit);
    const long long increment = excess / bins;
    // A bin above this level has no room for the full increment, so it is only topped up to the
    // limit. With 4 bins {18, 9, 3, 2} and limit 10, excess is 8, increment 2 and upper 8; the
    // bins become {10, 10, 5, 4} and 3 counts are left over.
    const long long upper = static_cast<long long>(limit) - increment;
    for (unsigned i = 0; i < bins; ++i) {
        const long long h = static_cast<long long>(hist[i]);
        if (hist[i] > limit) {
            hist[i] = limit;
        } else if (h > upper) {
            excess -= static_cast<long long>(limit) - h;
            hist[i] = limit;
        } else {
            excess -= increment;
            hist[i] += static_cast<uint64_t>(increment);
        }
    }
    if (excess < 0) excess = 0;
    long long previous;
    // Deals the leftover out one count at a time, spaced over the bins. In the example above the 3
    // counts give {10, 10, 7, 5}. A pass that places nothing means every bin is full; the loop
    // then ends and the rest is dropped, or it would never stop.
    do {
        previous = excess;
        for (unsigned start = 0; start < bins && excess > 0; ++start) {
            unsigned long long step = bins / static_cast<unsigned long long>(excess);
            if (step < 1) step = 1;
            for (unsigned long long b = start; b < bins && excess > 0; b += step)
                if (hist[b] < limit) {
                    ++hist[b];
                    --excess;
                }
        }
    } while (excess > 0 && excess < previous);
}

// Replaces each count by the grey its bin maps to, from the running total. With min 0, max 255 and
// 64 pixels, a running total of 32 gives 127.5, stored as 127. The cap at max catches float
// rounding. Counts dropped by clipping leave the last grey below max, because the scale uses the
// pixel count and not the histogram's total.
void mapHistogram(uint64_t* hist, unsigned min, unsigned max, unsigned bins, uint64_t pixels) {
    const float scale = static_cast<float>(max - min) / static_cast<float>(pixels);
    uint64_t sum = 0;
    for (unsigned i = 0; i < bins; ++i) {
        sum += hist[i];
        const uint64_t v = static_cast<uint64_t>(static_cast<float>(sum) * scale + static_cast<float>(min));
        hist[i] = std::min<uint64_t>(max, v);
    }
}

// Shared driver. Pixel values are clamped to [min, max] before they index the look-up table.
template <typename Pixel, bool kEightBit>
int equalise(Pixel* image, unsigned xRes, unsigned yRes, unsigned min, unsigned max,
             unsigned nrX, unsigned nrY, unsigned bins, float clipLimit) {
    const unsigned maxRegions = kEightBit ? 640 : 16;
    const unsigned maxValue = kEightBit ? 255 : 4095;
    if (nrX > maxRegions) return -1;
    if (nrY > maxRegions) return -2;
    // Zero regions is tested first, which keeps the remainder from dividing by zero.
    if (nrX == 0 || xRes % nrX) return nrX == 0 ? -7 : -3;
    if (nrY == 0 || yRes % nrY) return nrY == 0 ? -7 : -4;
    if (max > maxValue) return -5;
    if (min >= max) return -6;
    if (nrX < 2 || nrY < 2) return -7;
    if (bins == 0) bins = 128;
    // Grey-to-bin divisor, kept in the pixel's width.
    const unsigned divisor = static_cast<Pixel>((max - min) / bins + 1);
    if (divisor == 0) return -9;
    // The 8-bit form accepts a small band around 1 as "nothing to do", the 16-bit form exactly 1.
    // It comes after the checks, so bad arguments are still reported.
    if (kEightBit ? (clipLimit >= 0.99f && clipLimit <= 1.01f) : clipLimit == 1.0f) return 0;

    const unsigned xSize = xRes / nrX, ySize = yRes / nrY;
    const uint64_t pixels = static_cast<uint64_t>(xSize) * ySize;
    // One block of `bins` entries per region, row by row: counts at first, then the grey mapping
    // in the same place.
    std::vector<uint64_t> maps;
    try {
        maps.assign(static_cast<std::size_t>(nrX) * nrY * bins, 0);
    } catch (const std::bad_alloc&) {
        return -8;
    }
    // The clip limit is a multiple of the average count per bin: a 64 x 64 region with 128 bins
    // and clip limit 2 gives 2 * 4096 / 128 = 64.
    uint64_t limit;
    if (kEightBit || clipLimit > 0.0f) {
        // At least one count; a negative or NaN limit must not reach the unsigned conversion,
        // which is undefined for values it cannot hold.
        const float counts = clipLimit * static_cast<float>(xSize * ySize) / static_cast<float>(bins);
        limit = !(counts >= 1.0f) ? 1 : counts >= 1.8e19f ? UINT64_MAX : static_cast<uint64_t>(counts);
    } else {
        // A 16-bit call without a positive clip limit lands here; regions of up to 16384 pixels
        // are then not clipped at all.
        limit = 1ULL << 14;
    }
    std::vector<unsigned> lut(maxValue + 1);
    // The divisor is greater than (max - min) / bins, so an index stays below bins. For 0..255 and
    // 100 bins it is 3, the highest index is 85 and the bins above it stay empty.
    for (unsigned v = 0; v <= maxValue; ++v) lut[v] = (std::clamp(v, min, max) - min) / divisor;
    // A 16-bit pixel can exceed 4095, the table's last index, so it is clamped before the lookup
    // and not just inside the table.
    auto binOf = [&](Pixel p) { return lut[std::clamp<unsigned>(p, min, max)]; };

    // Region mappings, one task per region; each writes only its own histogram.
    qv::dispatch_apply(static_cast<std::size_t>(nrX) * nrY, [&](std::size_t region) {
        const unsigned ry = static_cast<unsigned>(region / nrX), rx = static_cast<unsigned>(region % nrX);
        uint64_t* hist = maps.data() + region * bins;
        const Pixel* start = image + static_cast<std::size_t>(ry) * ySize * xRes + rx * xSize;
        for (unsigned y = 0; y < ySize; ++y)
            for (unsigned x = 0; x < xSize; ++x) ++hist[binOf(start[static_cast<std::size_t>(y) * xRes + x])];
        clipHistogram(hist, bins, limit);
        mapHistogram(hist, min, max, bins, pixels);
    });

    // Sub-images: half a region at the borders, whole regions between; one task per row of them.
    qv::dispatch_apply(nrY + 1, [&](std::size_t sy) {
        // yU and yB are the region rows above and below the strip, y0 its first image row. With 4
        // region rows of 16 pixels, strip 0 is rows 0..7, strip 1 rows 8..23 and strip 4 rows
        // 56..63. Strips share no rows, so the tasks can write without locks.
        unsigned subY, yU, yB, y0;
        if (sy == 0) {
            subY = ySize >> 1; yU = 0; yB = 0; y0 = 0;
        } else if (sy == nrY) {
            subY = ySize >> 1; yU = nrY - 1; yB = yU; y0 = (ySize >> 1) + (nrY - 1) * ySize;
        } else {
            subY = ySize; yU = static_cast<unsigned>(sy) - 1; yB = yU + 1;
            y0 = (ySize >> 1) + (static_cast<unsigned>(sy) - 1) * ySize;
        }
        unsigned x0 = 0;
        for (unsigned sx = 0; sx <= nrX; ++sx) {
            unsigned subX, xL, xR;
            // At a border both sides name the same region, so the blend in that direction leaves
            // its mapping unchanged.
            if (sx == 0) {
                subX = xSize >> 1; xL = 0; xR = 0;
            } else if (sx == nrX) {
                subX = xSize >> 1; xL = nrX - 1; xR = xL;
            } else {
                subX = xSize; xL = sx - 1; xR = xL + 1;
            }
            const uint64_t* UL = maps.data() + (static_cast<std::size_t>(yU) * nrX + xL) * bins;
            const uint64_t* UR = maps.data() + (static_cast<std::size_t>(yU) * nrX + xR) * bins;
            const uint64_t* LL = maps.data() + (static_cast<std::size_t>(yB) * nrX + xL) * bins;
            const uint64_t* LR = maps.data() + (static_cast<std::size_t>(yB) * nrX + xR) * bins;
            const uint64_t num = static_cast<uint64_t>(subX) * subY;
            // Half of a one-pixel region is 0, which would leave nothing to draw and a division by
            // zero.
            if (num > 0) {
                const float inv = 1.0f / static_cast<float>(num);
                const bool pow2 = (num & (num - 1)) == 0;
                unsigned shift = 0;
                while ((1ULL << shift) < num) ++shift;
                for (unsigned y = 0; y < subY; ++y) {
                    Pixel* p = image + static_cast<std::size_t>(y0 + y) * xRes + x0;
                    for (unsigned x = 0; x < subX; ++x) {
                        const unsigned b = binOf(p[x]);
                        // Bilinear weights that add up to num. In a 16 x 16 sub-image at x = 4, y
                        // = 0, mappings 100 and 200 give 16 * (12 * 100 + 4 * 200) = 32000, and
                        // 32000 / 256 = 125. The bin is taken before the pixel is overwritten.
                        const uint64_t v = static_cast<uint64_t>(subY - y) * ((subX - x) * UL[b] + x * UR[b]) +
                                           static_cast<uint64_t>(y) * ((subX - x) * LL[b] + x * LR[b]);
                        // 8-bit results come from a float product, 16-bit ones from integer
                        // division, by shift where num is a power of two; swapping one for the
                        // other can change rounding.
                        if (kEightBit)
                            p[x] = static_cast<Pixel>(static_cast<uint64_t>(static_cast<float>(v) * inv));
                        else
                            p[x] = static_cast<Pixel>(pow2 ? (v >> shift) : (v / num));
                    }
                }
            }
            x0 += subX;
        }
    });
    return 0;
}

}  // namespace

int VLFX_HistEq(uint8_t* image, unsigned xRes, unsigned yRes, uint8_t min, uint8_t max,
                unsigned regionsX, unsigned regionsY, unsigned bins, float clipLimit) {
    // A null image shares the status code of failed allocation.
    if (!image) return -8;
    return equalise<uint8_t, true>(image, xRes, yRes, min, max, regionsX, regionsY, bins, clipLimit);
}

int CLAHE(uint16_t* image, unsigned xRes, unsigned yRes, uint16_t min, uint16_t max,
          unsigned regionsX, unsigned regionsY, unsigned bins, float clipLimit) {
    if (!image) return -8;
    return equalise<uint16_t, false>(image, xRes, yRes, min, max, regionsX, regionsY, bins, clipLimit);
}

// Adds to what the histogram already holds, so the caller zeroes it first. It needs an entry for
// every bin that lut can name; xRes is the step between rows.
void VLFX_MakeHistogram(const uint8_t* regionStart, unsigned xRes, unsigned regionWidth,
                        unsigned regionHeight, uint64_t* histogram, const uint8_t* lut) {
    for (unsigned y = 0; y < regionHeight; ++y)
        for (unsigned x = 0; x < regionWidth; ++x)
            ++histogram[lut[regionStart[static_cast<std::size_t>(y) * xRes + x]]];
}

void VLFX_ClipHistogram(uint64_t* histogram, unsigned bins, uint64_t clipLimit) {
    if (!histogram || bins == 0) return;
    clipHistogram(histogram, bins, clipLimit);
}

void VLFX_MapHistogram(uint64_t* histogram, uint8_t min, uint8_t max, unsigned bins,
                       uint64_t pixelCount) {
    // A pixel count of 0 would make the scale a division by zero.
    if (!histogram || pixelCount == 0) return;
    mapHistogram(histogram, min, max, bins, pixelCount);
}

// Uses the same default of 128 bins and the same divisor as the full run, so its bins match. min
// must not exceed max, as std::clamp requires.
void VLFX_MakeLut(uint8_t* lut, uint8_t min, uint8_t max, unsigned bins) {
    if (!lut) return;
    if (bins == 0) bins = 128;
    const uint8_t divisor = static_cast<uint8_t>((max - min) / bins + 1);
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned c = std::clamp<unsigned>(v, min, max);
        // One bin over 0..255 wraps the divisor to 0; every grey then goes to bin 0 instead of
        // failing.
        lut[v] = divisor ? static_cast<uint8_t>((c - min) / divisor) : 0;
    }
}

// Blends one sub-image as the 8-bit run does. The maps must be finished greys indexed by the bins
// of this lut; at image borders the same map can be passed for both sides.
void VLFX_Interpolate(uint8_t* subImage, unsigned xRes, const uint64_t* mapUL,
                      const uint64_t* mapUR, const uint64_t* mapLL, const uint64_t* mapLR,
                      unsigned subWidth, unsigned subHeight, const uint8_t* lut) {
    const uint64_t num = static_cast<uint64_t>(subWidth) * subHeight;
    if (num == 0) return;
    const float inv = 1.0f / static_cast<float>(num);
    for (unsigned y = 0; y < subHeight; ++y) {
        uint8_t* p = subImage + static_cast<std::size_t>(y) * xRes;
        for (unsigned x = 0; x < subWidth; ++x) {
            const unsigned b = lut[p[x]];
            const uint64_t v = static_cast<uint64_t>(subHeight - y) * ((subWidth - x) * mapUL[b] + x * mapUR[b]) +
                               static_cast<uint64_t>(y) * ((subWidth - x) * mapLL[b] + x * mapLR[b]);
            p[x] = static_cast<uint8_t>(static_cast<uint64_t>(static_cast<float>(v) * inv));
        }
    }
}
