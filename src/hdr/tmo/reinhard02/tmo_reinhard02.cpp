/*
 * Compresses the luminance of a frame with the Reinhard photographic operator and recolours the
 * frame to match. The frame entry point converts RGB to XYZ in side buffers, has tmo_reinhard02
 * map the luminance, scales XYZ by the ratio of new to old and converts back in place. The mapping
 * first scales luminance so its log-average meets the key, then divides each pixel by a local
 * average taken from a pyramid of blurred levels, or applies one global curve. With a state
 * object, the average and maximum carry over from frame to frame.
 */
#include "hdr/tmo/reinhard02/tmo_reinhard02.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "foundation/Log.h"
#include "hdr/tmo/TmoCommon.h"

namespace {
// The weights are 0.05, 0.25, 0.4, 0.25, 0.05 and sum to 1, so flat areas away from the border
// keep their value from level to level.
const double kKernel[5] = {0.25 - 0.4 / 2.0, 0.25, 0.4, 0.25, 0.25 - 0.4 / 2.0};
constexpr double kThreshold = 0.05;

// Keeps a new statistic within 1 % (of the mean of old and new) of the previous frame's.
double limitChange(double value, double previous) {
    // A previous value of -1 means there is no earlier frame, so nothing is limited. Otherwise,
    // with previous 100 and value 200, step is 1.5 and the result 101.5.
    if (previous == -1.0) return value;
    const double step = (value + previous) * 0.5 * 0.01;
    if (value > previous + step) return previous + step;
    if (value < previous - step) return previous - step;
    return value;
}
}  // namespace

// Power series of the modified Bessel function I0: term holds (x/2)^k / k! and its square is
// added. The loop ends once a square adds no more than 1e-9 of the sum; x = 0 gives 1.
double bessel(double x) {
    const double half = x / 2.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 1000; ++k) {
        term *= half / k;
        const double t2 = term * term;
        sum += t2;
        if (t2 <= 1e-9 * sum) break;
    }
    return sum;
}

// Radial window of radius M, 0 outside it. With bbeta taken from compute_bessel the centre has the
// value 1.
double kaiserbessel(double x, double y, double M, double bbeta) {
    const double s = std::sqrt(x * x + y * y) / M;
    if (s > 1.0) return 0.0;
    return bessel(2.0 * M_PI * std::sqrt(1.0 - s * s)) / bbeta;
}

int div2(int a) { return (a + 1) / 2; }

double compute_bessel() { return bessel(2.0 * M_PI); }

void clamp_image(double* image, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels * 3; ++i) image[i] = std::min(image[i], 1.0);
}

double get_maxvalue(const double* image, std::size_t pixels) {
    double m = 0.0;
    for (std::size_t i = 0; i < pixels; ++i) m = std::max(m, image[3 * i]);
    return m;
}

// Zero and negative values are left out of the minimum, since the ratio divides by it.
void dynamic_range(const double* luminance, std::size_t count, std::FILE* out) {
    double lo = 1e20, hi = -1e20;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = luminance[i];
        if (v > 0.0 && v < lo) lo = v;
        if (v > hi) hi = v;
    }
    std::fprintf(out, "\tRange of values  = %9.8f - %9.8f\n", lo, hi);
    std::fprintf(out, "\tDynamic range    = %i:1\n", int(hi / lo));
}

// spacing is the range-th root of high / low: low 1, high 43 and range 8 give about 1.6, the same
// growth tmo_reinhard02 uses for its scale sizes.
void print_parameter_settings(const QVReinhard02Settings& s, int width, int height, const double* luminance,
                              std::FILE* out) {
    // The sizes of consecutive scales grow by one constant factor.
    const double spacing = std::exp((std::log(double(s.scale_high)) - std::log(double(s.scale_low))) / s.range);
    std::fprintf(out, "\tImage size       = %i %i\n", width, height);
    std::fprintf(out, "\tLowest scale     = %i pixels\t\t(-low <integer>)\n", s.scale_low);
    std::fprintf(out, "\tHighest scale    = %i pixels\t\t(-high <integer>)\n", s.scale_high);
    std::fprintf(out, "\tNumber of scales = %i\t\t\t(-num <integer>)\n", s.range);
    std::fprintf(out, "\tScale spacing    = %f\n", spacing);
    std::fprintf(out, "\tKey value        = %f\t\t(-key <float>)\n", double(s.key));
    std::fprintf(out, "\tWhite value      = %f\t\t(-white <float>)\n", 1e20);
    std::fprintf(out, "\tPhi              = %f\t\t(-phi <float>)\n", double(s.phi));
    std::fprintf(out, "\tThreshold        = %f\t\t(-threshold <float>)\n", kThreshold);
    dynamic_range(luminance, std::size_t(width) * std::size_t(height), out);
}

// The pyramid keeps the luminance pointer without copying, and V1 reads it for level 0, so the
// buffer must outlive the pyramid's use and stay unchanged.
bool Reinhard02Pyramid::build_pyramid(const double* luminance, int width, int height) {
    clean_pyramid();
    const int side = std::max(width, height);
    if (side < 2) return false;
    lum_ = luminance;
    ImageWidth = width;
    ImageHeight = height;
    // Makes level 0 the largest power of two below the longer side; the 0.5 keeps exact powers
    // from counting themselves. A side of 512 gives a = 8, so width 256 and 9 levels; 513 gives a
    // = 9, so width 512 and 10 levels. The last level is 1 x 1.
    const int a = int(std::floor(std::log(side - 0.5) / std::log(2.0)));
    PyramidHeight = a + 1;
    PyramidWidth0 = 1 << a;
    try {
        Pyramid.resize(std::size_t(PyramidHeight));
        for (int i = 0; i < PyramidHeight; ++i) {
            const int s = PyramidWidth0 >> i;
            Pyramid[i].assign(std::size_t(s) * s, 0.0);
        }
    } catch (const std::bad_alloc&) {
        clean_pyramid();
        QV_LOG_ERROR("Unable to allocate pyramid array.");
        return false;
    }
    // Levels must be built in order, because each reads the finished one before it; only the rows
    // within a level are split up.
    for (int i = 0; i < PyramidHeight; ++i) {
        const int s = PyramidWidth0 >> i;
        double* out = Pyramid[i].data();
        // Level i filters level i - 1 (the image for level 0) with the separable 5-tap kernel,
        // reading 0 outside the source: a horizontal pass over the five source rows of an
        // output row, then the vertical pass.
        const int srcW = i == 0 ? ImageWidth : PyramidWidth0 >> (i - 1);
        const int srcH = i == 0 ? ImageHeight : PyramidWidth0 >> (i - 1);
        const double* src = i == 0 ? lum_ : Pyramid[i - 1].data();
        qv::parallel_rows(std::size_t(s), [&](std::size_t y0, std::size_t y1) {
            std::vector<double> h(std::size_t(s) * 5);
            for (int y = int(y0); y < int(y1); ++y) {
                for (int l = 0; l < 5; ++l) {
                    double* hr = &h[std::size_t(l) * s];
                    // Output row y is centred on source row 2y. Row 0 reads -2 to 2, of which the
                    // first two count as 0, and the weights are not renormalised: a flat image of
                    // 1 gives 0.7 per axis there, 0.49 in the corner.
                    const int sy = 2 * y + l - 2;
                    if (sy < 0 || sy >= srcH) {
                        std::fill(hr, hr + s, 0.0);
                        continue;
                    }
                    const double* row = src + std::size_t(sy) * srcW;
                    for (int x = 0; x < s; ++x) {
                        double acc = 0.0;
                        for (int k = 0; k < 5; ++k) {
                            const int sx = 2 * x + k - 2;
                            if (sx >= 0 && sx < srcW) acc += kKernel[k] * row[sx];
                        }
                        hr[x] = acc;
                    }
                }
                double* o = out + std::size_t(y) * s;
                for (int x = 0; x < s; ++x) {
                    double q = 0.0;
                    for (int l = 0; l < 5; ++l) q += kKernel[l] * h[std::size_t(l) * s + x];
                    o[x] = q;
                }
            }
        }, 4);
    }
    return true;
}

void Reinhard02Pyramid::clean_pyramid() {
    Pyramid.clear();
    PyramidHeight = 0;
    PyramidWidth0 = 0;
}

// The source of level `level`: the image for level 0, level - 1 otherwise; 0 outside.
double Reinhard02Pyramid::pyramid_lookup(int x, int y, int level) const {
    if (level == 0) {
        if (x < 0 || y < 0 || x >= ImageWidth || y >= ImageHeight) return 0.0;
        return lum_[std::size_t(y) * ImageWidth + x];
    }
    const int s = PyramidWidth0 >> (level - 1);
    if (x < 0 || y < 0 || x >= s || y >= s) return 0.0;
    return Pyramid[level - 1][std::size_t(y) * s + x];
}

// Bilinear sample of a level at image position (x, y); level must lie between 0 and PyramidHeight.
// At level 1, x = 5 gives c = 2 and fx = (5 - 4) / 2 = 0.5, halfway between cells 2 and 3. In the
// last row or column the neighbour is the cell itself, so the weights still sum to 1.
double Reinhard02Pyramid::V1(int x, int y, int level) const {
    if (level == 0) return lum_[std::size_t(y) * ImageWidth + x];
    const int a = PyramidWidth0 >> (level - 1);
    const int scale = 1 << level;
    const int b = std::min(y >> level, a - 1);
    const int c = std::min(x >> level, a - 1);
    const int b1 = b + 1 < a ? b + 1 : b;
    const int c1 = c + 1 < a ? c + 1 : c;
    const double fy = double(y - b * scale) / scale;
    const double fx = double(x - c * scale) / scale;
    const double* q = Pyramid[level - 1].data();
    auto at = [&](int cc, int bb) { return q[std::size_t(bb) * a + cc]; };
    return (1 - fx) * (1 - fy) * at(c, b) + fx * (1 - fy) * at(c1, b) + (1 - fx) * fy * at(c, b1) + fx * fy * at(c1, b1);
}

bool tmo_reinhard02(unsigned int width, unsigned int height, const float* Y, float* L, bool use_scales, float key,
                    float phi, int range, int low, int high, bool temporal_coherent, Reinhard02TemporalState* state) {
    if (width == 0 || height == 0 || !Y || !L) {
        QV_LOG_ERROR("tmo_reinhard02: empty image");
        return false;
    }
    if (use_scales && (range < 1 || low <= 0 || high <= 0)) {
        QV_LOG_ERROR("tmo_reinhard02: invalid scales (range %d, low %d, high %d)", range, low, high);
        return false;
    }
    const std::size_t w = width, h = height, n = w * h;
    std::unique_ptr<double[]> lum(new (std::nothrow) double[n]);
    if (!lum) {
        QV_LOG_ERROR("tmo_reinhard02: out of memory");
        return false;
    }
    const double sigma_0 = std::log(double(low)), sigma_1 = std::log(double(high));
    const double logSum = tmo_detail::sumRows(h, [&](std::size_t y) {
        double s = 0.0;
        for (std::size_t i = y * w; i < (y + 1) * w; ++i) {
            lum[i] = Y[i];
            // The offset keeps the logarithm finite for black pixels and the average above 0, so
            // an all-black image doesn't make the later division by avg fail.
            s += std::log(double(Y[i]) + 0.00001);
        }
        return s;
    });
    double avg = std::exp(logSum / double(n));
    const bool temporal = temporal_coherent && state;
    if (temporal) {
        avg = limitChange(avg, state->avg_luminance);
        state->avg_luminance = avg;
    }
    // Moves the log-average onto the key: with key 0.18 and average 2 the factor is 0.09, and a
    // pixel of 4 becomes 0.36.
    const double factor = double(key) / avg;
    // One slot per row lets the row callbacks record maxima without sharing a variable; they are
    // merged afterwards.
    std::vector<double> rowMax(h, 0.0);
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            double m = 0.0;
            for (std::size_t i = y * w; i < (y + 1) * w; ++i) {
                lum[i] *= factor;
                m = lum[i] > m ? lum[i] : m;
            }
            rowMax[y] = m;
        }
    }, 4);
    double Lmax = 0.0;
    for (double m : rowMax) Lmax = m > Lmax ? m : Lmax;
    if (temporal) {
        Lmax = limitChange(Lmax, state->max_luminance);
        state->max_luminance = Lmax;
    }

    Reinhard02Pyramid pyramid;
    // A single pixel has no coarser scale: it is its own local average (scale 0).
    if (use_scales && std::max(w, h) < 2) range = 1;
    // This has to follow the scaling above, as the pyramid filters the scaled values. With range
    // below 2 only scale 0 is used, which needs no pyramid.
    if (use_scales && range >= 2 && !pyramid.build_pyramid(lum.get(), int(w), int(h))) {
        QV_LOG_ERROR("tmo_reinhard02: cannot build the scale pyramid");
        return false;
    }
    const double sharp = std::pow(2.0, double(phi)) * double(key);
    // The centre-surround threshold term of every scale, computed once.
    std::vector<double> scaleTerm(std::size_t(std::max(range, 1)) + 1);
    // The term shrinks with the square of the scale size, so the contrast test gets stricter at
    // coarser scales. With key 0.18, phi 8, low 1, high 43 and range 8 it is 46.08 at e = 0 and
    // about 18 at e = 1.
    for (std::size_t e = 0; e < scaleTerm.size(); ++e) {
        const double size = std::exp(sigma_0 + (sigma_1 - sigma_0) * double(e) / double(range));
        scaleTerm[e] = sharp / (size * size);
    }
    // A black image has no white point: the global curve's white term is dropped.
    const double invMax2 = Lmax > 0.0 ? 1.0 / (Lmax * Lmax) : 0.0;
    qv::parallel_rows(h, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                const double v = lum[i];
                double out;
                if (use_scales) {
                    int e;
                    if (range < 2) {
                        e = range - 1;
                    } else {
                        double near = v;  // V1 at scale 0 is the pixel itself
                        for (e = 0;; ++e) {
                            if (e >= pyramid.height()) break;
                            const double far = pyramid.V1(int(x), int(y), e + 1);
                            // Compares the averages at scales e and e + 1 and stops at e when they
                            // differ too much, so the local average doesn't reach across a strong
                            // edge. With near 1 and term 0.2, far 0.9 gives 0.083 and stops; far
                            // 0.95 gives 0.042 and goes on. If no scale stops it, e ends at range
                            // - 1.
                            const double activity = std::fabs((near - far) / (near + scaleTerm[std::size_t(e)]));
                            near = far;
                            if (activity > kThreshold) break;
                            if (e + 1 >= range - 1) {
                                e = range - 1;
                                break;
                            }
                        }
                    }
                    out = v / (1.0 + (e == 0 ? v : pyramid.V1(int(x), int(y), e)));
                } else {
                    // The curve reaches 1 exactly at v = Lmax: for Lmax 4, v = 4 gives 4 * 1.25 /
                    // 5 = 1 and v = 1 gives 0.53125. With invMax2 at 0 it is v / (1 + v).
                    out = v * (1.0 + v * invMax2) / (1.0 + v);
                }
                L[i] = float(out);
            }
    }, 2);
    return true;
}

// Returns the same frame, changed in place, or null on failure; x, y and z hold R, G and B on
// entry and again on return.
pfs::Frame* tmo_reinhard02_implement(pfs::Frame* frame, QVHDRTMOSettings settings, Reinhard02TemporalState* state) {
    pfs::Channel *X, *Y, *Z;
    if (!tmo_detail::frameChannels(frame, X, Y, Z, "tmo_reinhard02")) return nullptr;
    const unsigned w = unsigned(Y->getCols()), h = unsigned(Y->getRows());
    const std::size_t n = std::size_t(w) * h;
    std::unique_ptr<float[]> L(new (std::nothrow) float[n]);
    if (!L) {
        QV_LOG_ERROR("tmo_reinhard02: out of memory");
        return nullptr;
    }
    float* x = X->getRawData();
    float* y = Y->getRawData();
    float* z = Z->getRawData();
    std::unique_ptr<float[]> lum(new (std::nothrow) float[n]);
    if (!lum) {
        QV_LOG_ERROR("tmo_reinhard02: out of memory");
        return nullptr;
    }
    // The luminance is computed aside so a failing call leaves the frame as it was.
    std::unique_ptr<float[]> tx(new (std::nothrow) float[n]), tz(new (std::nothrow) float[n]);
    if (!tx || !tz) {
        QV_LOG_ERROR("tmo_reinhard02: out of memory");
        return nullptr;
    }
    tmo_detail::rgbToXyz(x, y, z, tx.get(), lum.get(), tz.get(), n);
    const QVReinhard02Settings& s = settings.reinhard02;
    if (!tmo_reinhard02(w, h, lum.get(), L.get(), s.use_scales, s.key, s.phi, s.range, s.scale_low, s.scale_high,
                        s.temporal_coherent, state))
        return nullptr;
    tmo_detail::forEachPixel(w, h, [&](std::size_t i) {
        // One factor for all three components keeps the colour's proportions: luminance 2 mapped
        // to 0.5 scales each by 0.25. Zero luminance gives black instead of a division by zero.
        const float f = lum[i] != 0.0f ? L[i] / lum[i] : 0.0f;
        tx[i] *= f;
        lum[i] *= f;
        tz[i] *= f;
    });
    tmo_detail::xyzToRgb(tx.get(), lum.get(), tz.get(), x, y, z, n);
    return frame;
}
