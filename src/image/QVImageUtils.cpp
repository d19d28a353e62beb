/*
 * Computes MD5 digests, rotates 8-bit bitmaps, creates ARGB drawing bitmaps and tests whether a
 * file is camera RAW. The rotation walks the canvas and maps each canvas pixel back into the
 * source, so no canvas pixel inside the picture is left unfilled. Quarter and half turns copy
 * pixels whole, while other angles blend the four nearest source pixels.
 */
#include "image/QVImageUtils.h"

#include <cmath>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/MD5.h"
#include "foundation/Parallel.h"

std::string QVDataMD5(const void* bytes, std::size_t length) {
    // The digest runs over the full 64-bit length.
    return qv::MD5::hexDigest(bytes, length);
}

std::string QVStringMD5(const std::string& text) { return qv::MD5::hexDigest(text.c_str(), std::strlen(text.c_str())); }

qv::BitmapRef QVImageRotated(const qv::BitmapRef& image, float degrees) {
    if (!image || image->bitsPerComponent != 8 || !image->bytes()) return nullptr;
    // fmod keeps the sign, so the angle ends up strictly between -360 and 360 and both signs of
    // each turn are tested below: 450 becomes 90, -450 becomes -90.
    const float a = float(std::fmod(double(degrees), 360.0));
    if (a == 0.0f) return image;
    const std::size_t w = image->width, h = image->height, comps = image->components();
    std::size_t cw, ch;
    const bool quarter = a == 90.0f || a == -90.0f || a == 270.0f || a == -270.0f;
    const bool half = a == 180.0f || a == -180.0f;
    if (quarter) {
        cw = h;
        ch = w;
    } else if (half) {
        cw = w;
        ch = h;
    } else {
        cw = ch = std::max(w, h) + 20;
    }
    auto out = qv::Bitmap::create(cw, ch, 8, comps, image->bitmapInfo, image->colorSpace);
    if (!out) return nullptr;
    const double rad = double(a) * M_PI / 180.0;
    // In floating point cos(90°) comes out as a tiny non-zero number. Rounding makes it exactly 0,
    // so a centre such as 3.5 stays clear of the pixel boundary that floor cuts at.
    const double cs = std::cos(rad), sn = std::sin(rad);
    // Exact quarter and half turns map pixel centres onto pixel centres.
    const double c = quarter || half ? std::round(cs) : cs, s = quarter || half ? std::round(sn) : sn;
    const std::uint8_t* src = image->bytes();
    // Each band writes only its own canvas rows and the source is only read, so the bands need no
    // lock.
    qv::parallel_rows(ch, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            std::uint8_t* d = out->bytes() + r * out->bytesPerRow;
            for (std::size_t x = 0; x < cw; ++x, d += comps) {
                // Canvas point in bottom-up coordinates relative to the centre, rotated back.
                double dx = double(x) + 0.5 - double(cw) / 2, dy = double(ch) / 2 - (double(r) + 0.5);
                // Worked case: a 4 x 2 image turned by 90 has a 2 x 4 canvas. Canvas pixel (0, 0)
                // has dx -0.5 and dy 1.5, giving sx 3.5 and sy 0.5, so the top right source pixel
                // (3, 0) lands at the top left.
                double sx = c * dx + s * dy + double(w) / 2;
                double sy = double(h) / 2 - (-s * dx + c * dy);  // top-down source coordinate
                if (quarter || half) {
                    long ix = long(std::floor(sx)), iy = long(std::floor(sy));
                    if (ix < 0 || iy < 0 || ix >= long(w) || iy >= long(h)) continue;
                    std::memcpy(d, src + std::size_t(iy) * image->bytesPerRow + std::size_t(ix) * comps, comps);
                    continue;
                }
                // Pixel centres lie at half coordinates, so 0.5 is taken off first. With sx 3.75,
                // fx is 3.25: column 3 weighs 0.75 and column 4 weighs 0.25.
                double fx = sx - 0.5, fy = sy - 0.5;
                long x0 = long(std::floor(fx)), y0 = long(std::floor(fy));
                double ax = fx - double(x0), ay = fy - double(y0);
                double acc[4] = {0, 0, 0, 0};
                for (int k = 0; k < 4; ++k) {
                    long px = x0 + (k & 1), py = y0 + (k >> 1);
                    double wgt = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                    // Neighbours outside the source add nothing and the other weights are not
                    // scaled up, so the picture's border fades towards 0.
                    if (wgt <= 0 || px < 0 || py < 0 || px >= long(w) || py >= long(h)) continue;
                    const std::uint8_t* p = src + std::size_t(py) * image->bytesPerRow + std::size_t(px) * comps;
                    for (std::size_t k2 = 0; k2 < comps; ++k2) acc[k2] += p[k2] * wgt;
                }
                for (std::size_t k2 = 0; k2 < comps; ++k2) d[k2] = std::uint8_t(std::lround(std::min(acc[k2], 255.0)));
            }
        }
    });
    return out;
}

qv::BitmapRef CreateARGBBitmapContextAlphaSkip(std::size_t width, std::size_t height, bool skip) {
    qv::ColorSpaceRef rgb = qv::sRGBColorSpace();
    if (!rgb) {
        QV_LOG_ERROR("Error allocating color space");
        return nullptr;
    }
    auto ctx = qv::Bitmap::create(width, height, 8, 4, skip ? qv::kAlphaNoneSkipFirst : qv::kAlphaPremultipliedFirst, rgb);
    if (!ctx) QV_LOG_ERROR("Context not created!");
    return ctx;
}

qv::BitmapRef CreateARGBBitmapContext(std::size_t width, std::size_t height) {
    return CreateARGBBitmapContextAlphaSkip(width, height, true);
}

bool QVImageUtils::isRawImage(const std::string& path) {
    auto source = qv::ImageSource::createWithPath(path);
    return source && qv::typeIsRaw(source->type());
}
