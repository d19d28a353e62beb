/*
 * Converts 8-bit working-space colours to the display's profile through a three-dimensional lookup
 * table. Little CMS transforms an identity table once, and pixels are then interpolated from it
 * instead of being transformed one by one. The display profile comes from an override, a cached
 * result, a provider or sRGB, in that order, and forDisplay builds and caches the table for it.
 * One mutex guards the override, the provider and both caches, and the setters drop whatever their
 * change makes stale.
 */
#include "ui/canvas/QVColorCube.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>


#include "foundation/Log.h"
#include "foundation/Parallel.h"

namespace qvcanvas {

// Rows run concurrently in ranges [y0, y1), so a body must write only to its own row. The call
// waits for all rows, which lets bodies capture the caller's locals by reference.
void isolatedRows(std::size_t rows, const std::function<void(std::size_t row)>& body) {
    // While the calling (main) thread waits for its rows it takes no other work of the shared
    // pool, such as a chunk of a render running on the image-processing queue: a loop's caller
    // only ever takes the loop's own pieces.
    qv::parallel_rows(rows, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) body(y);
    }, 4);
}

namespace {

// Not recursive: a function holding it must not call displayProfile or the setters below, which
// lock it themselves.
std::mutex& cubeMutex() {
    static std::mutex m;
    return m;
}
qv::ColorSpaceRef& overrideProfile() {
    static qv::ColorSpaceRef p;
    return p;
}
qv::ColorSpaceRef& cachedDisplayProfile() {
    static qv::ColorSpaceRef p;
    return p;
}
std::shared_ptr<const QVColorCube>& cachedCube() {
    static std::shared_ptr<const QVColorCube> c;
    return c;
}

}  // namespace

// Red varies fastest and blue slowest, so texel (r, g, b) starts at byte ((b * size + g) * size +
// r) * 4. The size must be at least 2, or size - 1 divides by zero. Division truncates: at size
// 32, level 16 gives 16 * 255 / 31 = 131.
std::vector<std::uint8_t> QVColorCube::identityTexels(int size) {
    std::vector<std::uint8_t> t(std::size_t(size) * size * size * 4);
    std::size_t k = 0;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                t[k++] = std::uint8_t(r * 255 / (size - 1));
                t[k++] = std::uint8_t(g * 255 / (size - 1));
                t[k++] = std::uint8_t(b * 255 / (size - 1));
                t[k++] = 255;
            }
    return t;
}

std::shared_ptr<const QVColorCube> QVColorCube::make(const qv::ColorProfile& from, const qv::ColorProfile& to,
                                                     int size) {
    auto cube = std::make_shared<QVColorCube>();
    cube->size_ = size;
    cube->texels_ = identityTexels(size);
    // Where a byte lands between two texels of an axis under linear filtering without a
    // half-texel correction: u = (b / 255) n - 0.5, clamped to the edge texels.
    cube->taps_.resize(256);
    for (int b = 0; b < 256; ++b) {
        const float u = float(b) / 255.0f * float(size) - 0.5f;
        const float fl = std::floor(u);
        // At size 32, byte 128 gives u = 15.56, so texels 15 and 16 with weight 0.56. Byte 0 gives
        // u = -0.5, and both indices clamp to 0, so the weight of 0.5 has no effect.
        cube->taps_[std::size_t(b)] = {std::clamp(int(fl), 0, size - 1), std::clamp(int(fl) + 1, 0, size - 1), u - fl};
    }
    cmsHPROFILE src = cmsOpenProfileFromMem(from.icc().data(), cmsUInt32Number(from.icc().size()));
    cmsHPROFILE dst = cmsOpenProfileFromMem(to.icc().data(), cmsUInt32Number(to.icc().size()));
    cmsHTRANSFORM xform = nullptr;
    if (src && dst) {
        cmsHPROFILE profiles[2] = {src, dst};
        cmsUInt32Number intents[2] = {INTENT_PERCEPTUAL, INTENT_PERCEPTUAL};
        cmsBool bpc[2] = {FALSE, FALSE};
        cmsFloat64Number adaptation[2] = {1, 1};
        // R, G, B with the fourth byte skipped: without cmsFLAGS_COPY_ALPHA the output's extra
        // byte is left as it is (255).
        xform = cmsCreateExtendedTransform(nullptr, 2, profiles, bpc, intents, adaptation, nullptr, 0, TYPE_RGBA_8,
                                           TYPE_RGBA_8, 0);
    }
    // The finished transform no longer needs the profiles, so they are closed on success and
    // failure alike.
    if (src) cmsCloseProfile(src);
    if (dst) cmsCloseProfile(dst);
    if (!xform) {
        QV_LOG_ERROR("preview: Little CMS cannot make the colour cube from \"%s\" to \"%s\"", from.description().c_str(),
                     to.description().c_str());
        return nullptr;
    }
    // In place, as `size` rows of size x size pixels; rows are independent.
    const std::size_t rowPixels = std::size_t(size) * size;
    std::uint8_t* data = cube->texels_.data();
    // Each row is one blue level, size * size pixels long, so tasks never write the same bytes. At
    // size 32 a row takes 4096 bytes.
    isolatedRows(std::size_t(size), [&](std::size_t row) {
        std::uint8_t* p = data + row * rowPixels * 4;
        cmsDoTransformLineStride(xform, p, p, cmsUInt32Number(rowPixels), 1, cmsUInt32Number(rowPixels * 4),
                                 cmsUInt32Number(rowPixels * 4), 0, 0);
    });
    cmsDeleteTransform(xform);
    return cube;
}

std::shared_ptr<const QVColorCube> QVColorCube::forDisplay() {
    // Must come before the lock, because displayProfile takes the same mutex.
    const qv::ColorSpaceRef display = displayProfile();
    std::lock_guard<std::mutex> lock(cubeMutex());
    if (!cachedCube()) {
        cachedCube() = make(*qv::workingColorSpace(), *display);
        // A display profile that Little CMS cannot use falls back to sRGB. If that fails too, null
        // is returned and the next call tries again.
        if (!cachedCube()) cachedCube() = make(*qv::workingColorSpace(), *qv::sRGBColorSpace());
    }
    return cachedCube();
}

// Interpolates along red four times, then green twice, then blue once, for each output channel.
// For grey 128 in an untransformed table of size 32, texels 15 and 16 hold 123 and 131, so 123 + 8
// * 0.563 = 127.5 and rounds to 128.
std::array<std::uint8_t, 3> QVColorCube::sample(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    const AxisTap& tr = taps_[r];
    const AxisTap& tg = taps_[g];
    const AxisTap& tb = taps_[b];
    std::array<std::uint8_t, 3> out{};
    for (int c = 0; c < 3; ++c) {
        auto at = [&](int ri, int gi, int bi) { return float(texel(ri, gi, bi)[c]); };
        const float c00 = at(tr.i0, tg.i0, tb.i0) + (at(tr.i1, tg.i0, tb.i0) - at(tr.i0, tg.i0, tb.i0)) * tr.f;
        const float c10 = at(tr.i0, tg.i1, tb.i0) + (at(tr.i1, tg.i1, tb.i0) - at(tr.i0, tg.i1, tb.i0)) * tr.f;
        const float c01 = at(tr.i0, tg.i0, tb.i1) + (at(tr.i1, tg.i0, tb.i1) - at(tr.i0, tg.i0, tb.i1)) * tr.f;
        const float c11 = at(tr.i0, tg.i1, tb.i1) + (at(tr.i1, tg.i1, tb.i1) - at(tr.i0, tg.i1, tb.i1)) * tr.f;
        const float c0 = c00 + (c10 - c00) * tg.f;
        const float c1 = c01 + (c11 - c01) * tg.f;
        const float v = c0 + (c1 - c0) * tb.f;
        out[std::size_t(c)] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
    return out;
}

// Both strides are in bytes and may include padding; the source's first byte is never read.
void QVColorCube::mapARGBToRGBA(const std::uint8_t* argb, std::uint8_t* rgba, std::size_t width, std::size_t height,
                                std::size_t srcStride, std::size_t dstStride) const {
    isolatedRows(height, [&](std::size_t y) {
        {
            const std::uint8_t* s = argb + y * srcStride;
            std::uint8_t* d = rgba + y * dstStride;
            for (std::size_t x = 0; x < width; ++x, s += 4, d += 4) {
                const auto c = sample(s[1], s[2], s[3]);
                d[0] = c[0];
                d[1] = c[1];
                d[2] = c[2];
                // The first channel of a merged picture holds data, not coverage; the shader
                // draws every pixel opaque and so does this path.
                d[3] = 255;
            }
        }
    });
}

namespace {
std::function<std::vector<std::uint8_t>()>& displayProfileProvider() {
    static std::function<std::vector<std::uint8_t>()> f;
    return f;
}
}  // namespace

void setDisplayProfileProvider(std::function<std::vector<std::uint8_t>()> provider) {
    std::lock_guard<std::mutex> lock(cubeMutex());
    displayProfileProvider() = std::move(provider);
    cachedDisplayProfile().reset();
    cachedCube().reset();
}

qv::ColorSpaceRef displayProfile() {
    std::function<std::vector<std::uint8_t>()> provider;
    {
        std::lock_guard<std::mutex> lock(cubeMutex());
        if (overrideProfile()) return overrideProfile();
        if (cachedDisplayProfile()) return cachedDisplayProfile();
        // Copied so that it runs outside the lock: a provider that calls back into these functions
        // would otherwise deadlock.
        provider = displayProfileProvider();
    }
    qv::ColorSpaceRef profile;
    if (provider) {
        std::vector<std::uint8_t> bytes = provider();
        if (!bytes.empty()) {
            profile = qv::ColorProfile::fromICC(std::move(bytes));
            // The table's transform reads and writes RGB pixels, so a profile of another model
            // cannot serve.
            if (profile && profile->model() != "RGB") {
                QV_LOG_WARNING("preview: the display profile is not an RGB profile; sRGB is used");
                profile.reset();
            } else if (!profile) {
                QV_LOG_WARNING("preview: the display profile cannot be read; sRGB is used");
            }
        }
    }
    if (!profile) profile = qv::sRGBColorSpace();
    std::lock_guard<std::mutex> lock(cubeMutex());
    // Two threads may both have asked the provider; the first result stored wins and both return
    // it. The sRGB fallback is cached as well, so a failing provider is not asked again until a
    // reset.
    if (!cachedDisplayProfile()) cachedDisplayProfile() = profile;
    return cachedDisplayProfile();
}

void setDisplayProfileOverride(qv::ColorSpaceRef profile) {
    std::lock_guard<std::mutex> lock(cubeMutex());
    overrideProfile() = std::move(profile);
    // The cached display profile stays, since it does not depend on the override and applies again
    // once a null override is set.
    cachedCube().reset();
}

// An override survives this and still takes precedence; without one, the next displayProfile call
// asks the provider again.
void screenProfileChanged() {
    std::lock_guard<std::mutex> lock(cubeMutex());
    cachedDisplayProfile().reset();
    cachedCube().reset();
}

// The buffer needs width * height * 4 bytes, packed without padding, while source rows advance by
// the image's own stride. If either pointer is null, the buffer is left untouched.
void fillTextureBuffer(const QVImage& image, std::uint8_t* buffer) {
    const std::size_t w = image.imageWidth(), h = image.imageHeight();
    const float* data = image.data();
    if (!data || !buffer) return;
    const std::size_t rowFloats = image.bytesPerRow() / sizeof(float);
    isolatedRows(h, [&](std::size_t y) { qv::kern::textureBytes(data + y * rowFloats, buffer + y * w * 4, w * 4); });
}

}  // namespace qvcanvas
