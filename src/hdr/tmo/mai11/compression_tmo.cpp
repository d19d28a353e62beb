/*
 * Builds one global tone curve from the histogram of log10 luminance and sends all three colour
 * planes through it. The frame entry point first converts the frame so that luminance sits in the
 * Y plane and RGB in the other two and a scratch plane. The tone mapper then counts the luminance,
 * turns bin probabilities into curve slopes, sums the slopes into a lookup table and interpolates
 * each channel value in it. The histogram must be complete before an output plane is written,
 * because outputs may overwrite inputs.
 */
#include "hdr/tmo/mai11/compression_tmo.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/Log.h"
#include "hdr/tmo/TmoCommon.h"

namespace {
// The floor of -5 keeps zero and negative values out of the logarithm; NaN fails the comparison
// and stays NaN.
inline float safeLog10(float v) { return v < 0.00001f ? -5.0f : std::log10(v); }
}  // namespace

void ImgHistogram::compute(const float* values, std::size_t count) {
    for (int i = 0; i < binCount; ++i) counts[i] = 0;
    long long total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A log value of 0.25 gives (0.25 + 6) / 0.1 = 62.5 and so counts in bin 62.
        const float b = (values[i] - minLog) / binWidth;
        if (!(b >= 0.0f) || b >= float(binCount)) continue;  // NaN included
        const int bin = int(b);
        ++counts[bin];
        ++total;
    }
    for (int i = 0; i < binCount; ++i) probabilities[i] = total > 0 ? double(counts[i]) / double(total) : 0.0;
}

UniformArrayLUT::UniformArrayLUT(double start, unsigned size, double step, double* values)
    : start(start), size(size), step(step), values(values), ownData(values == nullptr) {
    // The parameter hides the member of the same name, hence this->. Only a table allocated here
    // is freed by the destructor; a caller's table stays the caller's.
    if (ownData) this->values = new double[size]();
}

UniformArrayLUT::~UniformArrayLUT() {
    if (ownData) delete[] values;
}

double UniformArrayLUT::interp(double x) const {
    const double t = (x - start) / step;
    // Written as a negation so that NaN also takes the first entry instead of reaching the integer
    // casts below.
    if (!(t >= 0.0)) return values[0];
    const double hiF = std::ceil(t);
    if (hiF >= double(size)) return values[size - 1];
    const unsigned hi = unsigned(hiF), lo = unsigned(t);
    if (lo == hi) return values[lo];
    return values[lo] + (t - lo) * (values[hi] - values[lo]);
}

bool CompressionTMO::tonemap(const float* R_in, const float* G_in, const float* B_in, int width, int height,
                             float* R_out, float* G_out, float* B_out, const float* L_in,
                             const std::function<void(int)>& progress) {
    if (width <= 0 || height <= 0 || !R_in || !G_in || !B_in || !R_out || !G_out || !B_out || !L_in) {
        QV_LOG_ERROR("CompressionTMO: empty image");
        return false;
    }
    const std::size_t w = std::size_t(width), h = std::size_t(height), n = w * h;
    std::vector<float> logL(n);
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) { logL[i] = safeLog10(L_in[i]); });
    ImgHistogram H;
    H.compute(logL.data(), n);

    std::vector<double> slope(std::size_t(H.binCount));
    double S = 0.0;
    for (int i = 0; i < H.binCount; ++i) S += std::cbrt(H.probabilities[i]);
    // The cube root softens the histogram's influence: bins holding 8/9 and 1/9 of the pixels get
    // curve rises of 2/3 and 1/3.
    for (int i = 0; i < H.binCount; ++i) slope[i] = S > 0.0 ? std::cbrt(H.probabilities[i]) / (S * H.binWidth) : 0.0;
    if (progress) progress(50);

    UniformArrayLUT lut(H.minLog, unsigned(H.binCount), (double(H.maxLog) - H.minLog) / H.binCount);
    lut.values[0] = 0.0;
    // Bin 0 can be skipped because the -5 floor puts the darkest pixels in bin 10, so the rises
    // still add up to 1.
    for (int i = 1; i < H.binCount; ++i) lut.values[i] = lut.values[i - 1] + slope[i] * H.binWidth;
    // Every luminance above the histogram's range: no curve can be built, and all of them are
    // brighter than anything the curve maps, so they become white.
    if (!(S > 0.0))
        for (int i = 0; i < H.binCount; ++i) lut.values[i] = 1.0;

    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        R_out[i] = float(lut.interp(safeLog10(R_in[i])));
        G_out[i] = float(lut.interp(safeLog10(G_in[i])));
        B_out[i] = float(lut.interp(safeLog10(B_in[i])));
    });
    return true;
}

pfs::Frame* tmo_mai11_implement(pfs::Frame* frame, QVHDRTMOSettings) {
    pfs::Channel *X, *Y, *Z;
    if (!tmo_detail::frameChannels(frame, X, Y, Z, "tmo_mai11")) return nullptr;
    const int w = Y->getCols(), h = Y->getRows();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::unique_ptr<float[]> G(new (std::nothrow) float[n]);
    if (!G) {
        QV_LOG_ERROR("tmo_mai11: out of memory");
        return nullptr;
    }
    float* x = X->getRawData();
    float* y = Y->getRawData();
    float* z = Z->getRawData();
    tmo_detail::rgbToXyz(x, y, z, x, y, z, n);
    // Green goes to the scratch plane because y must keep the luminance that tonemap reads as
    // L_in.
    tmo_detail::xyzToRgb(x, y, z, x, G.get(), z, n);
    CompressionTMO tmo;
    tmo.tonemap(x, G.get(), z, w, h, x, G.get(), z, y);
    std::copy(G.get(), G.get() + n, y);
    return frame;
}
