/*
 * Lays a layer's picture over the composite below it and mixes the result back by opacity and
 * mask. process() settles the opacity, the base picture and the mask geometry, then hands them to
 * composite(), which blends a row into the output and pulls it towards the base by a factor for
 * each pixel. With a mask those factors come from MaskSampler, set up once a pass and only read by
 * the rows. The blend mode lives in an atomic outside the parameters, so it is stored, announced
 * and copied separately.
 */
#include "layergroups/QVFinalGroup/QVFinalEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "layergroups/QVFinalGroup/QVFinalLanes.h"
#include "layergroups/QVFinalGroup/VL_Blend.h"
#include "layercore/QVCropDescription.h"
#include "layercore/QVMask.h"
#include "layergroups/QVLayerGroupsSupport.h"

// The key "amount" is the one process() reads back; its 0 to 100 becomes an opacity of 0 to 1
// there.
std::vector<QVParameter::Ref> QVFinalEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Opacity"), 0, 100, 100, identifierForKey("amount"), true),
            QVCustomCellParameter::parameterWithCellClass("QVLayerPropertiesCellView", {}, "FinalEffectCustomParameter",
                                                          true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End)};
}

void QVFinalEffect::setBlendMode(std::uint32_t mode) {
    // Stored before the parent hears of it, so that whatever the notice sets off already reads the
    // new mode.
    blendMode_.store(mode);
    if (auto p = parent()) p->childDidChangeState(*this, nullptr);
}

// The mode is not among defaultParameters(), so it is carried over by hand. The cast is unchecked:
// copy has to be a QVFinalEffect.
void QVFinalEffect::copyExtraInto(QVEffect& copy) const {
    static_cast<QVFinalEffect&>(copy).blendMode_.store(blendMode_.load());
}

namespace {

inline std::int64_t clampIndex(std::int64_t v, std::int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// The per-pass set-up of a mask read: everything that does not change from pixel to pixel.
struct MaskSampler {
    // Held by reference: the geometry, and the plane it points to, must outlive the sampler.
    const QVFinalMaskGeometry& g;
    std::int64_t W, H, MW, MH;
    std::int64_t cx, cy, cw, ch, OW, OH;
    // rotated path
    float X0 = 0, Y0 = 0, sx = 0, sy = 0, sn = 0, cs = 1, ccx = 0, ccy = 0;

    MaskSampler(const QVFinalMaskGeometry& geometry, std::uint32_t width, std::uint32_t height)
        : g(geometry), W(width), H(height), MW(geometry.maskWidth), MH(geometry.maskHeight) {
        // Casting NaN or an infinity to an integer is undefined, so such values count as 0.
        auto trunc = [](double v) { return std::isfinite(v) ? static_cast<std::int64_t>(v) : 0; };
        cx = trunc(g.cropRect.x), cy = trunc(g.cropRect.y), cw = trunc(g.cropRect.width), ch = trunc(g.cropRect.height);
        // Both sizes are divisors further on, hence at least 1.
        OW = std::max<std::int64_t>(1, trunc(g.originalSize.width));
        OH = std::max<std::int64_t>(1, trunc(g.originalSize.height));
        // A crop larger than the original is reported and cut to the original's size, in height
        // likewise below.
        if (cw > OW) {
            std::printf("!!! cropWidth > originalWidth: %u > %u\n", static_cast<unsigned>(cw), static_cast<unsigned>(OW));
            cw = OW;
        }
        if (ch > OH) {
            std::printf("!!! cropHeight > originalHeight: %u > %u\n", static_cast<unsigned>(ch), static_cast<unsigned>(OH));
            ch = OH;
        }
        // The pass's crop is carried over as a fraction of the original onto the rotated crop
        // rectangle: cx = 100 of OW = 1000 in a rectangle 500 wide gives a = 50.
        if (g.rotated) {
            const qv::Rect& C = g.rotatedCrop;
            const double a = std::round(static_cast<double>(cx) / static_cast<double>(OW) * C.width);
            const double b = std::round(static_cast<double>(cy) / static_cast<double>(OH) * C.height);
            const double c = std::round(static_cast<double>(cw) / static_cast<double>(OW) * C.width);
            const double d = std::round(static_cast<double>(ch) / static_cast<double>(OH) * C.height);
            X0 = static_cast<float>(std::trunc(a + C.x));
            // Rectangles count y from the bottom and mask rows from the top, hence the flip: MH =
            // 1000, b = 0, d = 400 and C.y = 100 start at row 500.
            Y0 = static_cast<float>(std::trunc((static_cast<double>(MH) - b - d) - C.y));
            // Both describe a turn by -rotation; the cosine needs no sign change because it is
            // even.
            sn = static_cast<float>(std::sin(-g.rotation));
            cs = static_cast<float>(std::cos(g.rotation));
            ccx = static_cast<float>(C.x + C.width / 2);
            ccy = static_cast<float>((g.rotatedImageSize.height - C.y) - 0.5 * C.height);
            // A one-pixel-wide pass has no step.
            sx = W > 1 ? static_cast<float>((c - 1) / static_cast<double>(W - 1)) : 0.0f;
            // Steps run from first pixel centre to last: d = 400 over H = 200 gives 399 / 199, so
            // row 199 lands 399 below Y0.
            sy = H > 1 ? static_cast<float>((d - 1) / static_cast<double>(H - 1)) : 0.0f;
        }
    }

    // Both indices are clamped, so the right and lower neighbours sample() asks for stay on the
    // plane even when it is one pixel wide or high.
    std::uint8_t at(std::int64_t i, std::int64_t j) const {
        return g.plane[clampIndex(j, MH - 1) * MW + clampIndex(i, MW - 1)];
    }

    // Unturned, a pixel's mask column depends on its column alone and its mask row on its row
    // alone: the read is rowOf(y)[columnOf(x)], found once per column and per row instead of with
    // four divisions at every pixel.
    std::int64_t columnOf(std::int64_t x) const { return clampIndex(((cw * x) / W + cx) * MW / OW, MW - 1); }
    // Turns y to count from the bottom, goes through the crop to mask rows, then turns back. With
    // H = 100, a full crop of 1000 and MH = 500, y = 0 gives t = 495 and row 4. The products come
    // before the divisions to keep precision.
    const std::uint8_t* rowOf(std::int64_t y) const {
        const std::int64_t t = ((H - 1 - y) * ch / H + cy) * MH / OH;
        return g.plane + clampIndex(MH - 1 - t, MH - 1) * MW;
    }

    std::uint8_t sample(std::int64_t x, std::int64_t y) const {
        if (!g.rotated) return rowOf(y)[columnOf(x)];
        // The position is taken relative to the crop's centre, turned about it and moved back.
        const float u = static_cast<float>(x) * sx + X0 - ccx;
        const float v = static_cast<float>(y) * sy + Y0 - ccy;
        float px = u * cs - v * sn + ccx;
        float py = v * cs + u * sn + ccy;
        // Positions off the plane read its edge.
        px = std::clamp(std::isfinite(px) ? px : 0.0f, 0.0f, static_cast<float>(MW - 1));
        py = std::clamp(std::isfinite(py) ? py : 0.0f, 0.0f, static_cast<float>(MH - 1));
        // The cell's corner stops one short of the last column so that ix + 1 is a real one: with
        // MW = 100, px = 99 gives ix = 98 and fx = 255, which puts the horizontal weight on column
        // 99.
        const std::int64_t ix = std::min<std::int64_t>(static_cast<std::int64_t>(px), std::max<std::int64_t>(MW - 2, 0));
        const std::int64_t iy = std::min<std::int64_t>(static_cast<std::int64_t>(py), std::max<std::int64_t>(MH - 2, 0));
        const std::int64_t fx = std::min<std::int64_t>(static_cast<std::int64_t>((px - static_cast<float>(ix)) * 255.0f), 255);
        const std::int64_t fy = std::min<std::int64_t>(static_cast<std::int64_t>((py - static_cast<float>(iy)) * 255.0f), 255);
        // Bilinear weights in whole numbers, brought back by the shift of 8 below: fx = fy = 127
        // gives w11 = 63 and 64 for each of the others.
        const std::int64_t w11 = (fx * fy) >> 8, w10 = fx - w11, w01 = fy - w11;
        const std::int64_t w00 = ((255 - fx) * (255 - fy)) >> 8;
        const std::int64_t m =
            (at(ix, iy) * w00 + at(ix + 1, iy) * w10 + at(ix, iy + 1) * w01 + at(ix + 1, iy + 1) * w11) >> 8;
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(m, 0, 255));
    }
};

}  // namespace

// The blend goes into out first and the mix then reads base again, so base must still hold the
// picture below at that point. out may be top itself, which is how the effect runs in place.
void QVFinalEffect::composite(const float* base, const float* top, float* out, std::uint32_t width,
                              std::uint32_t height, std::uint32_t mode, float opacity, const QVFinalMaskGeometry* mask) {
    // An unknown mode becomes 0 here as well as in VL_BlendRow, because the A copy below tests for
    // 0.
    if (mode >= kVLBlendModeCount) mode = 0;
    const std::size_t W = width;
    // The sampler divides by width and height and clamps to the last mask pixel, so none of these
    // sizes may be 0.
    const bool masked = mask && mask->plane && mask->maskWidth > 0 && mask->maskHeight > 0 && width > 0 && height > 0;
    // One factor for each possible mask byte, opacity included: byte 128 at opacity 0.5 gives
    // about 0.251.
    std::array<float, 256> table{};
    if (masked)
        for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f * opacity;
    std::unique_ptr<MaskSampler> sampler = masked ? std::make_unique<MaskSampler>(*mask, width, height) : nullptr;
    std::vector<std::int64_t> columns;
    // Left empty for a rotated crop, which is how the row loop knows to call sample() for each
    // pixel.
    if (sampler && !mask->rotated) {
        columns.resize(W);
        for (std::size_t x = 0; x < W; ++x) columns[x] = sampler->columnOf(static_cast<std::int64_t>(x));
    }
    // Each pixel's factor, once for each channel, a run of pixels at a time; without a mask every
    // run has the same factors, made once here.
    constexpr std::size_t kRun = 256;
    // Filled only without a mask; with one it stays uninitialised and is never read.
    std::array<float, kRun * 4> unmasked;
    if (!sampler) unmasked.fill(opacity);
    // Each call writes only its own row of out and its own local factors; the sampler, table and
    // columns are shared and only read.
    qvlg::forEachRow(height, [&](std::size_t y) {
        const float* b = base + y * W * 4;
        const float* t = top + y * W * 4;
        float* o = out + y * W * 4;
        VL_BlendRow(mode, b, t, o, W);
        // The separable and YCbCr modes leave A alone: it stays the layer's own.
        if (mode != 0 && o != t)
            for (std::size_t x = 0; x < W; ++x) o[x * 4] = t[x * 4];
        // Then the mix of every channel, A included.
        float factors[kRun * 4];
        const std::uint8_t* maskRow = columns.empty() ? nullptr : sampler->rowOf(static_cast<std::int64_t>(y));
        for (std::size_t x0 = 0; x0 < W; x0 += kRun) {
            // The last run may be shorter: W = 600 gives runs of 256, 256 and 88.
            const std::size_t count = std::min(kRun, W - x0);
            if (!sampler) {
                qvlg::finalMixRow(b + x0 * 4, o + x0 * 4, unmasked.data(), count);
                continue;
            }
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t x = x0 + k;
                const float f = maskRow ? table[maskRow[columns[x]]]
                                        : table[sampler->sample(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y))];
                // finalMixRow works float by float without knowing channels, so the factor is
                // repeated for all four.
                factors[k * 4] = factors[k * 4 + 1] = factors[k * 4 + 2] = factors[k * 4 + 3] = f;
            }
            qvlg::finalMixRow(b + x0 * 4, o + x0 * 4, factors, count);
        }
    });
}

// On false, g may be partly filled and must not be used. On true, it holds a bare pointer to the
// mask's plane, which has to stay valid for the whole pass.
bool QVFinalEffect::maskGeometry(const QVPreprocessor& pre, bool preview, QVFinalMaskGeometry* g) {
    const std::shared_ptr<QVMask>& mask = pre.mask();
    if (!mask || !mask->enabled()) return false;
    g->plane = preview ? mask->data() : mask->nonGradientData();
    g->maskWidth = static_cast<std::int64_t>(mask->width());
    g->maskHeight = static_cast<std::int64_t>(mask->height());
    if (!g->plane || g->maskWidth <= 0 || g->maskHeight <= 0) return false;
    g->cropRect = pre.cropRect();
    g->originalSize = pre.originalSize();
    const std::shared_ptr<QVCropDescription>& crop = pre.cropDescription();
    // An identity crop counts as unrotated and takes the quicker read by column and row.
    g->rotated = crop && !crop->isIdentity();
    if (g->rotated) {
        g->rotatedCrop = crop->cropRect();
        g->rotation = crop->rotation();
        g->rotatedImageSize = crop->imageSize();
    }
    return true;
}

void QVFinalEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref& thumbnail,
                            QVPreprocessor& pre) {
    // A disabled parent group means full opacity, not none; the blend mode and mask still apply.
    const float opacity = isParentGroupEnabled() ? parameterValue("amount") * 0.01f : 1.0f;
    const QVImage::Ref& below = pre.blendImage();
    // composite() walks base and input with the same width and height, so a blend image of another
    // size is passed over.
    const bool haveBase = below && below->data() && below->imageWidth() == input->imageWidth() &&
                          below->imageHeight() == input->imageHeight();
    // With the picture as its own base and mode 0, blend and base are equal, so the mix leaves
    // just the limiting to [0, 1], whatever the opacity.
    const float* base = haveBase ? below->data() : input->data();
    QVFinalMaskGeometry geometry;
    const bool masked = maskGeometry(pre, thumbnail != nullptr, &geometry);
    composite(base, input->data(), output->data(), static_cast<std::uint32_t>(input->imageWidth()),
              static_cast<std::uint32_t>(input->imageHeight()), blendMode(), opacity, masked ? &geometry : nullptr);
}
