/*
 * Maps scene luminance to display values through a model of cone and rod responses. The implement
 * function converts the frame to XYZ, sets the adaptation state and passes separate RGB buffers
 * with the luminance plane to tmo_pattanaik00. That function computes each pixel's response, fits
 * it to the display's response range, inverts the display response and restores colour. Adaptation
 * is either one state for the whole image, held in VisualAdaptationModel, or worked out per pixel
 * from its neighbourhood.
 */
#include "hdr/tmo/pattanaik00/tmo_pattanaik00.h"

#include <cmath>
#include <algorithm>
#include <memory>
#include <new>

#include "foundation/Log.h"
#include "hdr/tmo/TmoCommon.h"

namespace {
constexpr float n = 0.73f;
constexpr float LOG5 = 1.609438f;
// These three belong together: an adaptation of 25 has its white at 5 * 25 = 125 and its black at
// 25 / 6.4 = 3.90625, and sigma_response_cone(25) is about 646.1. The white to black ratio of 32
// returns in satDen.
constexpr double kDisplayWhite = 125.0;
constexpr double kDisplaySigma = 646.105712890625;
constexpr double kDisplayBlack = 3.90625;

// The unbleached share in steady state: 1 in darkness and one half at 2e6 for cones or 0.04 for
// rods.
inline float coneBleachOf(float A) { return float(2e6 / (double(A) + 2e6)); }
inline float rodBleachOf(float A) { return float(0.04 / (double(A) + 0.04)); }
}  // namespace

void VisualAdaptationModel::setAdaptation(float cone, float rod) {
    coneAdaptation = cone;
    rodAdaptation = rod;
    coneBleach = coneBleachOf(cone);
    rodBleach = rodBleachOf(rod);
}

void VisualAdaptationModel::setAdaptation(const pfs::Array2D* Y) {
    const float a = 5.0f * calculateLogAvgLuminance(Y);
    setAdaptation(a, a);
}

// Adaptation closes an exponential share of the gap, about 63% after 0.08 for cones, and cannot
// overshoot for a positive dt. Bleaching takes one linear step in dt, so dt has to stay small.
// That step rests where coneBleachOf and rodBleachOf put it: (1 - B) / 110 = T * B / 2.2e8 gives B
// = 2e6 / (T + 2e6).
void VisualAdaptationModel::calculateAdaptation(float coneTarget, float rodTarget, float dt) {
    const float Ac = coneAdaptation, Ar = rodAdaptation, Bc = coneBleach, Br = rodBleach;
    coneAdaptation = Ac + (1.0f - std::exp(-dt / 0.08f)) * (coneTarget - Ac);
    rodAdaptation = Ar + (1.0f - std::exp(-dt / 0.15f)) * (rodTarget - Ar);
    coneBleach = Bc + coneTarget * dt * Bc / (-2.2e8f) + (1.0f - Bc) * dt / 110.0f;
    rodBleach = Br + rodTarget * dt * Br * (-0.0625f) + (1.0f - Br) * dt / 400.0f;
}

void VisualAdaptationModel::calculateAdaptation(const pfs::Array2D* Y, float dt) {
    const float t = calculateLogAvgLuminance(Y);
    calculateAdaptation(t, t, dt);
}

// Geometric mean. The offset of 0.0001 keeps the logarithm finite for black pixels and is taken
// off again at the end; an empty plane gives 0.
float calculateLogAvgLuminance(const pfs::Array2D* Y) {
    const std::size_t w = std::size_t(Y->getCols()), h = std::size_t(Y->getRows());
    if (w == 0 || h == 0) return 0.0f;
    pfs::Array2D* a = const_cast<pfs::Array2D*>(Y);
    const float* d = tmo_detail::rawData(a);
    const double s = tmo_detail::sumRows(h, [&](std::size_t y) {
        double acc = 0.0;
        for (std::size_t x = 0; x < w; ++x)
            acc += std::log(double(d ? d[y * w + x] : (*a)(int(y * w + x))) + 0.0001);
        return acc;
    });
    return float(std::exp(s / double(w * h)) - 0.0001);
}

// A must be above zero, since numerator and divisor both vanish at 0. The same holds for the rod
// version below.
float sigma_response_cone(float A) {
    const float k = std::pow(1.0f / (5.0f * A + 1.0f), 4.0f);
    return 12.9223f * A / (0.171f * (1.0f - k) * (1.0f - k) * std::cbrt(A) + k * A);
}

float sigma_response_rod(float A) {
    const float j = 1.0f / (5e4f * A + 1.0f);
    const float j2 = j * j;
    return 2.5874f * A / (0.2615f * std::pow(1.0f - j2, 4.0f) * std::pow(A, 1.0f / 6.0f) + 19000.0f * j2 * A);
}

float model_response(float I, float sigma) {
    const float In = std::pow(I, n);
    return In / (In + std::pow(sigma, n));
}

// Averages a disc of radius 4 around the pixel, leaving out neighbours of very different luminance
// so that adaptation does not bleed across edges. The difference e is in base-5 logs: a factor of
// 5 weighs exp(-1), about 0.37, and a factor of 25 exp(-64), practically nothing. A zero neighbour
// gets weight 0, but the centre itself must be positive, which the caller checks.
void calculateLocalAdaptation(const pfstmo::Array2DBase<float>& Y, int x, int y, float& cone, float& rod) {
    const int w = Y.getCols(), h = Y.getRows();
    const float* d = Y.getRawData();
    const float L0 = d[std::size_t(y) * w + x];
    const float l0 = std::log(L0) / LOG5;
    float sumW = 0.0f, sum = 0.0f;
    for (int dx = -4; dx <= 4; ++dx) {
        const int xx = x + dx;
        if (xx < 0 || xx >= w) continue;
        for (int dy = -4; dy <= 4; ++dy) {
            if (dx * dx + dy * dy > 16) continue;
            const int yy = y + dy;
            if (yy < 0 || yy >= h) continue;
            const float Ln = d[std::size_t(yy) * w + xx];
            const float e = std::fabs(std::log(Ln) / LOG5 - l0);
            const float e2 = e * e;
            const float wgt = std::exp(-(e2 * e2 * e2));
            sumW += wgt;
            sum += wgt * Ln;
        }
    }
    const float a = sumW > 0.0f ? sum / sumW : L0;
    cone = rod = a;
}

void pattanaik00_multiplyChannels(pfs::Array2D* X, pfs::Array2D* Y, pfs::Array2D* Z, float m) {
    for (pfs::Array2D* arr : {X, Y, Z}) {
        if (float* d = tmo_detail::rawData(arr)) {
            tmo_detail::forEachPixel(std::size_t(arr->getCols()), std::size_t(arr->getRows()),
                                     [&](std::size_t i) { d[i] *= m; });
        } else {
            const int cnt = arr->getCols() * arr->getRows();
            for (int i = 0; i < cnt; ++i) (*arr)(i) *= m;
        }
    }
}

bool tmo_pattanaik00(unsigned int width, unsigned int height, float* R, float* G, float* B, const float* Y,
                     const VisualAdaptationModel* model, bool local) {
    if (width == 0 || height == 0 || !R || !G || !B || !Y || !model) {
        QV_LOG_ERROR("tmo_pattanaik00: empty image");
        return false;
    }
    const pfstmo::Array2DBase<float> Yv(int(width), int(height), const_cast<float*>(Y));
    const double dn = n;
    const float r_w = float(std::pow(kDisplayWhite, dn) / (std::pow(kDisplayWhite, dn) + std::pow(kDisplaySigma, dn)));
    const float r_b = float(std::pow(kDisplayBlack, dn) / (std::pow(kDisplaySigma, dn) + std::pow(kDisplayBlack, dn)));
    const float drange = r_w - r_b;

    const float Ac = model->coneAdaptation, Ar = model->rodAdaptation;
    const float sigC = sigma_response_cone(Ac), sigR = sigma_response_rod(Ar);
    auto resp = [](float I, float sigma) {
        const float In = std::pow(I, n);
        return In / (In + std::pow(sigma, n));
    };
    // Responses to the scene's reference white and black, the same 32 to 1 apart as the display's.
    // They come from the model in local mode too; only the sigmas and bleaching vary per pixel.
    const float Rw = model->coneBleach * resp(5.0f * Ac, sigC) + model->rodBleach * resp(5.0f * Ar, sigR);
    const float Rb = model->coneBleach * resp(Ac / 6.4f, sigC) + model->rodBleach * resp(Ar / 6.4f, sigR);
    const float ratio = drange / (Rw - Rb);
    float offset = 0.0f, scale = 1.0f, target = 0.0f;
    // A scene range wider than the display's is scaled as well as shifted, a narrower one only
    // shifted. The display responses are about 0.232 and 0.023, so Rw = 0.5 and Rb = 0.1 give a
    // ratio near 0.52, and anchoring Rw at r_w brings Rb to r_b as well. A range already inside
    // the display's stays as it is.
    if (ratio < 1.0f) {
        scale = ratio;
        if (Rw > r_w) {
            offset = Rw;
            target = r_w;
        } else if (r_b > Rb) {
            offset = Rb;
            target = r_b;
        } else {
            scale = 1.0f;
        }
    } else if (ratio > 1.0f) {
        if (Rw > r_w) {
            offset = Rw;
            target = r_w;
        } else if (r_b > Rb) {
            offset = Rb;
            target = r_b;
        }
    }
    const float satDen = drange / std::log10(32.0f);
    const float gCone = model->coneBleach, gRod = model->rodBleach;

    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t i = y * width + x;
                const float L = Y[i];
                // No luminance: the colour ratios are 0 / 0; such a pixel is black.
                if (!(L > 0.0f)) {
                    R[i] = G[i] = B[i] = 0.0f;
                    continue;
                }
                float sc = sigC, sr = sigR, bc = gCone, br = gRod;
                if (local) {
                    float lc, lr;
                    calculateLocalAdaptation(Yv, int(x), int(y), lc, lr);
                    bc = coneBleachOf(lc);
                    br = rodBleachOf(lr);
                    sc = sigma_response_cone(lc);
                    sr = sigma_response_rod(lr);
                }
                const float Ln = std::pow(L, n);
                const float scn = std::pow(sc, n), srn = std::pow(sr, n);
                const float Rc = bc * Ln / (Ln + scn);
                const float Rr = br * Ln / (Ln + srn);
                const float Rt = Rc + Rr;
                float wc = Rc, wr = Rr;
                if (Rt > 0.0f) {
                    wc = Rc / Rt;
                    wr = Rr / Rt;
                }
                const float rr = R[i] / L, gg = G[i] / L, bb = B[i] / L;
                const float d = Ln + scn;
                // The numerator is the derivative of the cone response with respect to ln L. It
                // becomes the exponent on the colour ratios, so colour fades where the response
                // flattens.
                const float s = (n * bc * scn * Ln / (d * d)) / satDen;
                float Rp = (Rt - offset) * scale + target;
                // The negated test also catches NaN. Staying just below 1 keeps 1 - Rp from
                // becoming zero in the next step, and the lower bound keeps a negative base out of
                // the power.
                if (!(Rp < 1.0f))
                    Rp = 0.99999988f;
                else if (Rp < 0.0f)
                    Rp = 0.0f;
                // Solves the display response for intensity and divides by display white, so Rp =
                // r_w comes out as 1.
                const float Ld = float(std::pow(double(Rp / (1.0f - Rp)), 1.0 / dn) * kDisplaySigma / kDisplayWhite);
                auto out = [&](float c) {
                    // Only the cone share carries colour; the rod share adds the same grey to each
                    // channel. A neutral pixel has c = 1 and gets Ld, as wc and wr add up to 1.
                    double v = double(Ld) * wc * std::pow(double(c), double(s)) + double(Ld) * wr;
                    if (!(v < 1.0)) return 1.0f;
                    return v < 0.0 ? 0.0f : float(v);
                };
                R[i] = out(rr);
                G[i] = out(gg);
                B[i] = out(bb);
            }
        }
    }, 2);
    return true;
}

pfs::Frame* tmo_pattanaik00_implement(pfs::Frame* frame, QVHDRTMOSettings settings) {
    pfs::Channel *X, *Y, *Z;
    if (!tmo_detail::frameChannels(frame, X, Y, Z, "tmo_pattanaik00")) return nullptr;
    const unsigned w = unsigned(Y->getCols()), h = unsigned(Y->getRows());
    const std::size_t cnt = std::size_t(w) * h;
    // Allocated before the channels are converted, so running out of memory leaves the pixels
    // unchanged.
    std::unique_ptr<float[]> R(new (std::nothrow) float[cnt]), G(new (std::nothrow) float[cnt]),
        B(new (std::nothrow) float[cnt]);
    if (!R || !G || !B) {
        QV_LOG_ERROR("tmo_pattanaik00: out of memory");
        return nullptr;
    }
    const QVPattanaik00Settings& s = settings.pattanaik00;
    VisualAdaptationModel model;
    float* x = X->getRawData();
    float* y = Y->getRawData();
    float* z = Z->getRawData();
    tmo_detail::rgbToXyz(x, y, z, x, y, z, cnt);
    // Scaling comes before the adaptation is measured, so the log average already includes the
    // multiplier.
    if (s.multiplier != 1.0f) pattanaik00_multiplyChannels(X, Y, Z, s.multiplier);
    if (!s.localAdaptation) {
        if (s.coneAdaptation == -1.0f)
            model.setAdaptation(Y);
        else
            model.setAdaptation(s.coneAdaptation, s.rodAdaptation == -1.0f ? s.coneAdaptation : s.rodAdaptation);
    }
    // RGB goes to separate buffers because y must keep the luminance until the operator has
    // finished: local adaptation reads neighbours that other tasks may already have mapped.
    tmo_detail::xyzToRgb(x, y, z, R.get(), G.get(), B.get(), cnt);
    tmo_pattanaik00(w, h, R.get(), G.get(), B.get(), y, &model, s.localAdaptation);
    std::copy(R.get(), R.get() + cnt, x);
    std::copy(G.get(), G.get() + cnt, y);
    std::copy(B.get(), B.get() + cnt, z);
    return frame;
}
