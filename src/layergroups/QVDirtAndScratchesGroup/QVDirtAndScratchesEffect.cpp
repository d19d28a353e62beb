/*
 * Blends a texture into R, G and B of a picture by a signed amount, A being taken from the input.
 * The texture travels inside the first parameter, a custom cell, and texture() digs it out for the
 * change tests, the work estimate and the rendering. process() picks the path: no usable texture
 * copies the input, a texture with a tile scale goes to processTiled(), and the others are
 * stretched or centre-cropped over the full-size photo. Both paths place texels through the
 * preprocessor's crop rectangle, sample bilinearly and mix through textureBlend().
 */
#include "layergroups/QVDirtAndScratchesGroup/QVDirtAndScratchesEffect.h"

#include <atomic>
#include <cmath>

#include "layergroups/QVAdjustmentSupport.h"
#include "presets/QVTexturesManager.h"
#include "services/QVProgress.h"

using namespace qvlg;

namespace {

// The tile averaged over k x k texels (wrapping round), so a reduced preview shows the grain as
// the full-size picture scaled down would, not a sparse sample of it at full strength.
std::vector<float> boxFilteredTile(const float* tile, std::int64_t tw, std::int64_t th, int k) {
    // Two passes, along the rows and then down the columns, cost 2k reads a value instead of k x
    // k.
    std::vector<float> across(std::size_t(tw * th * 4)), out(across.size());
    // For k = 3 the window runs from -1 to 1, for k = 4 from -2 to 1.
    const std::int64_t lo = -(k / 2);
    const float norm = 1.0f / float(k);
    for (std::int64_t y = 0; y < th; ++y)
        for (std::int64_t x = 0; x < tw; ++x)
            for (int c = 0; c < 4; ++c) {
                float acc = 0;
                // The remainder of a negative number is negative in C++, so tw is added before the
                // second one: -1 in a row of 100 becomes 99.
                for (int i = 0; i < k; ++i) acc += tile[(y * tw + ((x + lo + i) % tw + tw) % tw) * 4 + c];
                across[std::size_t((y * tw + x) * 4 + c)] = acc * norm;
            }
    for (std::int64_t y = 0; y < th; ++y)
        for (std::int64_t x = 0; x < tw; ++x)
            for (int c = 0; c < 4; ++c) {
                float acc = 0;
                for (int i = 0; i < k; ++i) acc += across[std::size_t(((((y + lo + i) % th + th) % th) * tw + x) * 4 + c)];
                out[std::size_t((y * tw + x) * 4 + c)] = acc * norm;
            }
    return out;
}

}  // namespace

std::vector<QVParameter::Ref> QVDirtAndScratchesEffect::defaultParameters() {
    QVValueList values;
    if (auto manager = QVTexturesManager::defaultManager())
        if (auto empty = manager->defaultTexture()) values.push_back(qv::ArchiveValue::object(empty));
    // The cell must stay first in the list, since texture() looks only at the front parameter.
    auto cell = QVCustomCellParameter::parameterWithCellClass("QVDirtAndScratchesCell", values);
    cell->setHidden(true);
    return {cell, QVParameter::parameterWithNameHidden(QVLocalizedString("Amount"), -100, 100, 0, identifierForKey("Amount"),
                                                       true, false)};
}

// Null when the cell is missing, holds no value or holds something other than a QVTexture, so
// callers test the result.
QVTexture::Ref QVDirtAndScratchesEffect::texture() const {
    const auto& params = parameters();
    auto cell = params.empty() ? nullptr : std::dynamic_pointer_cast<QVCustomCellParameter>(params.front());
    if (!cell) return nullptr;
    const QVValueList values = cell->values();
    return values.empty() ? nullptr : std::dynamic_pointer_cast<QVTexture>(values.front().objectValue());
}

void QVDirtAndScratchesEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    if (dynamic_cast<const QVCustomCellParameter*>(&parameter)) {
        *notifyParent = true;
        return;
    }
    // The amount has nothing to act on without a texture, so the parent hears of it only when one
    // is set.
    const QVTexture::Ref t = texture();
    *notifyParent = t && !t->isEmpty();
}

// A chosen texture counts as a change even while the amount is still at its default.
bool QVDirtAndScratchesEffect::hasChangedValues() const {
    const QVTexture::Ref t = texture();
    if (t && !t->isEmpty()) return true;
    const QVParameter::Ref amount = parameterForKey("Amount");
    return amount && amount->value() != amount->defaultValue();
}

std::int64_t QVDirtAndScratchesEffect::estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) {
    const QVTexture::Ref t = texture();
    const qv::Size ts = t ? t->textureSize() : qv::Size{};
    // The texture's area is added to the picture's, and a null image adds nothing.
    const double pixels = ts.width * ts.height + (image ? static_cast<double>(image->imageWidth() * image->imageHeight()) : 0.0);
    return static_cast<std::int64_t>(pixels);
}

void QVDirtAndScratchesEffect::setTextureScaleMode(std::uint64_t mode) {
    if (const QVTexture::Ref t = texture()) t->setScaleMode(mode);
    // No single parameter stands for the scale mode, so the parent is told with a null one.
    if (auto p = parent()) p->childDidChangeState(*this, nullptr);
}

// b is the picture's value and s the texel's; modes without a case of their own multiply.
float QVDirtAndScratchesEffect::textureBlend(std::uint32_t mode, float b, float s) {
    switch (mode) {
        case 0: return s;
        case 1:
            // Soft light: both halves give b at s = 0.5, so they join without a step. With b = 0.5
            // and s = 0.25 the result is 0.125 + 0.25 = 0.375.
            if (s < 0.5f) return b * b * (1.0f - 2.0f * s) + 2.0f * b * s;
            // Negative b is raised to 0 because its square root would be NaN.
            return static_cast<float>(2.0f * b * (1.0f - s) + (2.0f * s - 1.0f) * std::sqrt(static_cast<double>(std::max(b, 0.0f))));
        case 3: return b < 0.5f ? 2.0f * b * s : 1.0f - 2.0f * (1.0f - b) * (1.0f - s);
        case 5: return b + s - b * s;
        default: return b * s;
    }
}

void QVDirtAndScratchesEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                       QVPreprocessor& pre) {
    const float amount = parameterValue("Amount");
    // The slider's -100 .. 100 becomes -1 .. 1. A negative a moves away from the blend: s = 0.5
    // with a blend of 0.4 gives 0.6 at a = -1.
    const float a = amount == 0.0f ? 0.0f : (amount + 100.0f) * 0.01f - 1.0f;
    const QVTexture::Ref t = texture();
    const QVImage::Ref tex = (t && !t->isEmpty()) ? t->image() : nullptr;
    const std::int64_t tw = tex ? static_cast<std::int64_t>(tex->imageWidth()) : 0;
    const std::int64_t th = tex ? static_cast<std::int64_t>(tex->imageHeight()) : 0;
    // A texture under 2 x 2 pixels has no texel pairs to interpolate between.
    if (!tex || !tex->data() || tw < 2 || th < 2) {
        copyPixels(*input, *output);
        return;
    }
    const std::uint32_t mode = t->blendMode();
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    if (const std::optional<double> tileScale = t->tileScale()) {
        processTiled(*tex, *tileScale, mode, a, input, output, pre);
        return;
    }
    float xs = 1, xo = 0, ys = 1, yo = 0;
    // Mode 0 keeps the texture's proportions and uses its middle part. A 400 x 200 picture with a
    // 100 x 100 texture gets ys = 0.5 and yo = 0.25, the central half of the rows; other modes
    // stretch the whole texture.
    if (t->scaleMode() == 0) {
        const float twf = static_cast<float>(tw), thf = static_cast<float>(th);
        const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
        if (Wf / Hf > twf / thf) {
            ys = Hf * (twf / Wf) / thf;
            yo = (1.0f - ys) * 0.5f;
        } else {
            xs = Wf * (thf / Hf) / twf;
            xo = (1.0f - xs) * 0.5f;
        }
    }
    const qv::Size original = pre.originalSize();
    const qv::Rect crop = pre.cropRect();
    // The division by tw - 1 cancels the later multiplication, so unscaled, pixel 500 of a photo
    // 1000 wide falls on texel 50 of 100.
    const double fx = static_cast<double>(tw) / original.width / static_cast<double>(tw - 1);
    const double fy = static_cast<double>(th) / original.height / static_cast<double>(th - 1);
    const float bx = static_cast<float>(crop.x * fx), kx = static_cast<float>(crop.width / static_cast<double>(W) * fx);
    const float by = static_cast<float>(crop.y * fy), ky = static_cast<float>(crop.height / static_cast<double>(H) * fy);
    const float* T = tex->data();
    const float* in = input->data();
    float* out = output->data();
    std::atomic<std::uint64_t> reported{0};
    forEachRow(H, [&](std::size_t y) {
        std::uint64_t seen = reported.load();
        // Rows run in parallel, so only one that raises the highest row reached reports progress.
        // A failed exchange reloads seen, which ends the loop once another row is further on.
        while (y > seen && !reported.compare_exchange_weak(seen, y)) {
        }
        if (y > seen) QVProgressUpdate(static_cast<std::int64_t>(W));
        // The crop rectangle counts y from the bottom while rows are stored from the top, hence
        // the two reversals.
        const float v = (1.0f - (static_cast<float>(H - 1 - y) * ky + by)) * ys + yo;
        float ty = static_cast<float>(th - 1) * v;
        if (!std::isfinite(ty)) ty = 0.0f;
        // Stopping at th - 2 keeps the row below inside the texture; ty = th - 1 then gives fv =
        // 1, which is the last row itself.
        const std::int64_t iy = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min(ty, static_cast<float>(th - 2))), 0, th - 2);
        const float fv = ty - static_cast<float>(iy);
        for (std::size_t x = 0; x < W; ++x) {
            const float u = (static_cast<float>(x) * kx + bx) * xs + xo;
            float tx = static_cast<float>(tw - 1) * u;
            if (!std::isfinite(tx)) tx = 0.0f;
            const std::int64_t ix = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min(tx, static_cast<float>(tw - 2))), 0, tw - 2);
            const float fu = tx - static_cast<float>(ix);
            const float* t00 = T + (iy * tw + ix) * 4;
            const float* t01 = t00 + tw * 4;
            const float* s = in + (y * W + x) * 4;
            float* d = out + (y * W + x) * 4;
            d[0] = clamp01(s[0]);
            for (int c = 1; c < 4; ++c) {
                const float texel = (1 - fu) * (1 - fv) * t00[c] + fu * (1 - fv) * t00[c + 4] + (1 - fu) * fv * t01[c] + fu * fv * t01[c + 4];
                d[c] = clamp01(s[c] + a * (textureBlend(mode, s[c], texel) - s[c]));
            }
        }
    });
}

void QVDirtAndScratchesEffect::processTiled(const QVImage& tex, double tileScale, std::uint32_t mode, float a,
                                            const QVImage::Ref& input, const QVImage::Ref& output,
                                            QVPreprocessor& pre) {
    // A seamless tile repeats at `tileScale` photo pixels a texel, in the full-size photo's own
    // pixels, so the grain is the same size on any photo and in any part of it (the render region
    // and its reduction come from the preprocessor's crop rectangle, y from the bottom).
    const std::int64_t tw = static_cast<std::int64_t>(tex.imageWidth()), th = static_cast<std::int64_t>(tex.imageHeight());
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const qv::Size original = pre.originalSize();
    const qv::Rect crop = pre.cropRect();
    const double sx = crop.width / static_cast<double>(W), sy = crop.height / static_cast<double>(H);
    // Taken from the more strongly reduced axis: 4 photo pixels an output pixel at a tile scale of
    // 2 make 2 texels a pixel.
    const double texelsPerPixel = std::max(sx, sy) / tileScale;
    std::vector<float> filtered;
    const float* T = tex.data();
    if (texelsPerPixel >= 1.5) {
        // The window is at least 2 texels here and never wider than the tile's shorter side.
        filtered = boxFilteredTile(T, tw, th, static_cast<int>(std::min<double>(std::lround(texelsPerPixel), double(std::min(tw, th)))));
        // T now points into filtered, which must outlive the row loop.
        T = filtered.data();
    }
    const float* in = input->data();
    float* out = output->data();
    // Brings a position into the tile: -0.25 in 100 texels becomes 99.75. Values that are not
    // finite become 0, as they could not be converted to an index.
    auto wrap = [](double v, std::int64_t n) {
        double m = std::fmod(v, static_cast<double>(n));
        if (m < 0) m += static_cast<double>(n);
        return std::isfinite(m) ? m : 0.0;
    };
    std::atomic<std::uint64_t> reported{0};
    forEachRow(H, [&](std::size_t y) {
        std::uint64_t seen = reported.load();
        while (y > seen && !reported.compare_exchange_weak(seen, y)) {
        }
        if (y > seen) QVProgressUpdate(static_cast<std::int64_t>(W));
        const double fromBottom = crop.y + (static_cast<double>(H - 1 - y) + 0.5) * sy;
        // Measured from the photo's top; the half texel taken off puts whole numbers on texel
        // centres.
        const double ty = wrap((original.height - fromBottom) / tileScale - 0.5, th);
        // Adding n to a tiny negative remainder can round to n itself, so the index is held at th
        // - 1. The following row wraps to 0, which joins the tile's edges without a seam.
        const std::int64_t iy = std::min<std::int64_t>(static_cast<std::int64_t>(ty), th - 1), iy1 = (iy + 1) % th;
        const float fv = static_cast<float>(ty - static_cast<double>(iy));
        for (std::size_t x = 0; x < W; ++x) {
            const double tx = wrap((crop.x + (static_cast<double>(x) + 0.5) * sx) / tileScale - 0.5, tw);
            const std::int64_t ix = std::min<std::int64_t>(static_cast<std::int64_t>(tx), tw - 1), ix1 = (ix + 1) % tw;
            const float fu = static_cast<float>(tx - static_cast<double>(ix));
            const float* t00 = T + (iy * tw + ix) * 4;
            const float* t10 = T + (iy * tw + ix1) * 4;
            const float* t01 = T + (iy1 * tw + ix) * 4;
            const float* t11 = T + (iy1 * tw + ix1) * 4;
            const float* s = in + (y * W + x) * 4;
            float* d = out + (y * W + x) * 4;
            d[0] = clamp01(s[0]);
            for (int c = 1; c < 4; ++c) {
                const float texel = (1 - fu) * (1 - fv) * t00[c] + fu * (1 - fv) * t10[c] + (1 - fu) * fv * t01[c] + fu * fv * t11[c];
                // Each pixel reads only its own input pixel, so the order in which rows finish
                // does not matter.
                d[c] = clamp01(s[c] + a * (textureBlend(mode, s[c], texel) - s[c]));
            }
        }
    });
}
