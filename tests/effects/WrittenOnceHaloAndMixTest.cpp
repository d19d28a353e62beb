// Glow's and radiance's pixel loops, and the last mix of Smart Blur and Structure, are written once
// for all vector widths: on each instruction set they were compiled for that this processor has,
// every pixel of a row must give the bytes of the one-pixel form, in place and into another
// buffer, whatever the row's width. The second row each reads (the blurred halo, the filtered
// picture, the base) is the row's own pixels with their channels turned round, so that its odd
// values meet other odd values and ordinary ones; a halo of three floats a pixel is the colour
// lanes of that.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "EveryTargetRows.h"
#include "layergroups/QVGlowGroup/QVHalo.h"
#include "layergroups/QVGlowGroup/QVHaloLanes.h"
#include "layergroups/QVMixLanes.h"

namespace {
// Its own names: the file shares a unity unit with the other every-target tests.
namespace halo_every_target {

using everytarget::Kernel;

// The second row of n pixels of src: A, R, G, B taken from G, B, A, R (P = 4), or R, G, B taken
// from G, B, A (P = 3).
std::vector<float> turned(const float* src, std::size_t n, int P) {
    std::vector<float> t(n * P);
    for (std::size_t i = 0; i < n; ++i) {
        const float* s = src + i * 4;
        const float argb[4] = {s[2], s[3], s[0], s[1]};
        for (int c = 0; c < P; ++c) t[i * P + c] = argb[c + 4 - P];
    }
    return t;
}

// The one pixel's second pixel as ARGB (A 0 where the row holds three floats a pixel).
std::array<float, 4> turnedPixel(const float* s, int P) {
    return {P == 4 ? s[2] : 0.0f, s[3], s[0], s[1]};
}

// Three floats a pixel of coefficients for the n pixels of src: channel c of each from its pixel's
// channel (c + turn) % 4 (A, R, G, B being 0 to 3).
std::vector<float> coefficients(const float* src, std::size_t n, int turn) {
    std::vector<float> k(n * 3);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) k[i * 3 + c] = src[i * 4 + (c + turn) % 4];
    return k;
}

// R, G and B of the picture that coefficients(s, 1, 2) and (s, 1, 1) give for pixel I: A * I + B.
std::array<float, 4> applied(const float* s, const float* I) {
    std::array<float, 4> f = {0.0f};
    for (int c = 0; c < 3; ++c) f[1 + c] = s[(c + 2) % 4] * I[1 + c] + s[(c + 1) % 4];
    return f;
}

TEST(HaloAndMixEveryTarget, EveryLoopOnEveryTargetGivesTheBytesOfItsOnePixelForm) {
    std::vector<Kernel> kernels;
    for (float limit : {0.9f, 1.5f, -1.0f})
        kernels.push_back({"bright above " + std::to_string(limit),
                           [limit](const float* s, float* d, std::size_t n) { qvlg::brightRow(s, d, n, limit); },
                           [limit](const float* s, float* d) { qvlg::brightPixel(s, d, limit); }});
    for (int P : {4, 3})
        for (float amount : {0.0f, 0.35f, 1.0f})
            for (float warmth : {-0.5f, 0.7f}) {
                std::array<float, 3> f;
                qvlg::warmthFactors(warmth, f.data());
                const std::string name = "screen of " + std::to_string(P) + " floats, amount " +
                                         std::to_string(amount) + ", warmth " + std::to_string(warmth);
                kernels.push_back({name,
                                   [=](const float* s, float* d, std::size_t n) {
                                       const std::vector<float> b = turned(s, n, P);
                                       (P == 4 ? qvlg::screenRow : qvlg::screenRowOfColours)(s, b.data(), d, n, amount,
                                                                                             f.data());
                                   },
                                   [=](const float* s, float* d) {
                                       const std::array<float, 4> b = turnedPixel(s, P);
                                       qvlg::screenPixel(s, b.data(), d, amount, f.data());
                                   }});
            }
    // A white halo at saturation 0 stays white, which a gain of one half brings to the overlay's
    // turning point exactly.
    const std::array<float, 4> gains[] = {{0.8f, 1.7f, 0.9f, 2.5f}, {1.0f, 0.5f, 0.5f, 0.5f}};
    for (int P : {4, 3})
        for (float amount : {0.4f, 1.0f})
            for (float saturation : {0.0f, 1.3f, -0.5f})
                for (const std::array<float, 4>& gain : gains) {
                const std::string name = "overlay of " + std::to_string(P) + " floats, amount " +
                                         std::to_string(amount) + ", saturation " + std::to_string(saturation) +
                                         ", gain " + std::to_string(gain[1]);
                kernels.push_back({name,
                                   [=](const float* s, float* d, std::size_t n) {
                                       const std::vector<float> b = turned(s, n, P);
                                       (P == 4 ? qvlg::overlayRow : qvlg::overlayRowOfColours)(s, b.data(), d, n, amount,
                                                                                               gain.data(), saturation);
                                   },
                                   [=](const float* s, float* d) {
                                       const std::array<float, 4> b = turnedPixel(s, P);
                                       qvlg::overlayPixel(s, b.data(), d, amount, gain.data(), saturation);
                                   }});
            }
    for (float k : {0.0f, 0.7f, 1.3f})
        kernels.push_back({"smart blur's mix " + std::to_string(k),
                           [k](const float* s, float* d, std::size_t n) {
                               const std::vector<float> f = turned(s, n, 4);
                               qvlg::mixFilteredRow(s, f.data(), d, n, k);
                           },
                           [k](const float* s, float* d) {
                               const std::array<float, 4> f = turnedPixel(s, 4);
                               qvlg::mixFilteredPixel(s, f.data(), d, k);
                           }});
    for (float k : {0.5f, 2.2f, 7.0f})
        kernels.push_back({"structure's mix " + std::to_string(k),
                           [k](const float* s, float* d, std::size_t n) {
                               const std::vector<float> b = turned(s, n, 4);
                               qvlg::mixDetailRow(s, b.data(), d, n, k);
                           },
                           [k](const float* s, float* d) {
                               const std::array<float, 4> b = turnedPixel(s, 4);
                               qvlg::mixDetailPixel(s, b.data(), d, k);
                           }});
    // The same mixes of a picture given by three floats a pixel of coefficients A and B (their
    // pixel's channels turned round), formed from them as they are mixed: Smart Blur's of the
    // turned pixels, Structure's of the source itself.
    for (float k : {0.0f, 0.7f, 1.3f})
        kernels.push_back({"smart blur's mix of coefficients " + std::to_string(k),
                           [k](const float* s, float* d, std::size_t n) {
                               const std::vector<float> I = turned(s, n, 4), A = coefficients(s, n, 2),
                                                        B = coefficients(s, n, 1);
                               qvlg::mixFilteredCoefficientsRow(s, I.data(), A.data(), B.data(), d, n, k);
                           },
                           [k](const float* s, float* d) {
                               const std::array<float, 4> f = applied(s, turnedPixel(s, 4).data());
                               qvlg::mixFilteredPixel(s, f.data(), d, k);
                           }});
    for (float k : {0.5f, 2.2f, 7.0f})
        kernels.push_back({"structure's mix of coefficients " + std::to_string(k),
                           [k](const float* s, float* d, std::size_t n) {
                               const std::vector<float> A = coefficients(s, n, 2), B = coefficients(s, n, 1);
                               qvlg::mixDetailCoefficientsRow(s, A.data(), B.data(), d, n, k);
                           },
                           [k](const float* s, float* d) {
                               const std::array<float, 4> b = applied(s, s);
                               qvlg::mixDetailPixel(s, b.data(), d, k);
                           }});
    // Pixels whose turned colours are white: their halo at saturation 0 is white too.
    std::vector<std::array<float, 4>> pixels = everytarget::fixturePixels();
    pixels.push_back({1.0f, 1.0f, 0.1f, 1.0f});
    pixels.push_back({1.0f, 1.0f, 0.7f, 1.0f});
    everytarget::expectOnePixelBytesOnEveryTarget(kernels, pixels);
}

}  // namespace halo_every_target
}  // namespace
