// Conversion of the float buffer into bitmaps for display and export, cut-outs, the rotated
// crop and the sRGB-to-working-space conversion of bracket frames.

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "image/QVImage.h"
#include "image/QVImageSwap.h"
#include "kernels/PixelMath.h"
#include "kernels/work_plane.h"

namespace {

using qv::kern::clamp01;

// Writes one row of `width` pixels whose R, G, B are `src[0..2]` (pixel stride `step` floats)
// at depth 8, 16 or 32, with an opaque alpha first or last when `comps` is 4. Integer depths
// clamp to 0..1 before truncating, so out-of-range values cannot wrap.
void writeRow(const float* src, std::size_t step, std::uint8_t* dst, std::size_t width, int depth, int comps,
              bool alphaFirst) {
    const int first = (comps == 4 && alphaFirst) ? 1 : 0;
    const int alphaAt = comps == 4 ? (alphaFirst ? 0 : 3) : -1;
    switch (depth) {
        case 8:
            for (std::size_t x = 0; x < width; ++x, src += step, dst += comps) {
                for (int c = 0; c < 3; ++c) dst[first + c] = std::uint8_t(clamp01(src[c]) * 255.0f);
                if (alphaAt >= 0) dst[alphaAt] = 255;
            }
            break;
        case 16: {
            auto* d = reinterpret_cast<std::uint16_t*>(dst);
            for (std::size_t x = 0; x < width; ++x, src += step, d += comps) {
                for (int c = 0; c < 3; ++c) d[first + c] = std::uint16_t(clamp01(src[c]) * 65535.0f);
                if (alphaAt >= 0) d[alphaAt] = 65535;
            }
            break;
        }
        default: {
            auto* d = reinterpret_cast<float*>(dst);
            for (std::size_t x = 0; x < width; ++x, src += step, d += comps) {
                for (int c = 0; c < 3; ++c) d[first + c] = src[c];
                if (alphaAt >= 0) d[alphaAt] = 1.0f;
            }
            break;
        }
    }
}

std::uint32_t depthFlags(int depth) {
    return depth == 16 ? qv::kByteOrder16Little : (depth == 32 ? qv::kByteOrder32Little | qv::kBitmapFloatComponents : 0);
}

// Rows of `buffer` (ARGBFFFF) written into `bmp`, R, G, B first converted by `conv` when given.
void fillBitmap(qv::Bitmap& bmp, const float* buffer, std::size_t width, std::size_t height, int depth, int comps,
                bool alphaFirst, const qv::ColorConverter* conv) {
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        std::vector<float> tmp;
        if (conv) tmp.resize(width * 3);
        for (std::size_t y = y0; y < y1; ++y) {
            const float* s = buffer + y * width * 4;
            std::uint8_t* d = bmp.bytes() + y * bmp.bytesPerRow;
            if (conv) {
                conv->convertRGB(s + 1, 4, tmp.data(), 3, width);
                writeRow(tmp.data(), 3, d, width, depth, comps, alphaFirst);
            } else {
                writeRow(s + 1, 4, d, width, depth, comps, alphaFirst);
            }
        }
    });
}

// A bitmap of `buffer` (ARGBFFFF) with R, G, B first converted by `conv` when given; null with
// *outOfMemory set when its pixels or a row's scratch could not be had.
qv::BitmapRef makeBitmap(const float* buffer, std::size_t width, std::size_t height, int depth,
                         std::uint32_t alphaInfo, qv::ColorSpaceRef cs, const qv::ColorConverter* conv,
                         bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    if (!buffer || width == 0 || height == 0) return nullptr;
    if (depth != 8 && depth != 16 && depth != 32) return nullptr;
    // The bitmap's own bound on a side.
    if (width > (std::size_t(1) << 28) || height > (std::size_t(1) << 28)) return nullptr;
    const int comps = alphaInfo == qv::kAlphaNone ? 3 : 4;
    const bool alphaFirst = qv::alphaIsFirst(alphaInfo);
    qv::BitmapRef bmp;
    try {
        bmp = qv::Bitmap::create(width, height, std::size_t(depth), std::size_t(comps), alphaInfo | depthFlags(depth),
                                 std::move(cs), /*zeroed=*/false);
        // The sizes were checked above: only the pixels' allocation can fail.
        if (!bmp) {
            if (outOfMemory) *outOfMemory = true;
            return nullptr;
        }
        fillBitmap(*bmp, buffer, width, height, depth, comps, alphaFirst, conv);
    } catch (const std::exception& e) {
        if (outOfMemory) *outOfMemory = qv::isOutOfResources(e);
        return nullptr;
    }
    return bmp;
}

}  // namespace

qv::BitmapRef CreateCGImageFromDataF(const float* buffer, std::size_t width, std::size_t height, int depth,
                                     qv::ColorSpaceRef colorSpace, bool* outOfMemory) {
    return makeBitmap(buffer, width, height, depth, qv::kAlphaNone, std::move(colorSpace), nullptr, outOfMemory);
}

qv::BitmapRef CreateCGImageFromDataFAlpha(const float* buffer, std::size_t width, std::size_t height, int depth,
                                          std::uint32_t alphaInfo, qv::ColorSpaceRef colorSpace, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    if (alphaInfo == qv::kAlphaNone)
        return CreateCGImageFromDataF(buffer, width, height, depth, std::move(colorSpace), outOfMemory);
    if (alphaInfo > qv::kAlphaNoneSkipFirst) return nullptr;
    return makeBitmap(buffer, width, height, depth, alphaInfo, std::move(colorSpace), nullptr, outOfMemory);
}

qv::BitmapRef QVImage::CGImage() {
    locked_.store(true);
    qv::BitmapRef b = CreateCGImageFromDataF(data_, imageWidth_, imageHeight_, 8, colorSpace_);
    locked_.store(false);
    return b;
}

qv::BitmapRef QVImage::debugQuickLookObject() { return CGImage(); }

qv::BitmapRef QVImage::newCGImageForExport(bool* outOfMemory) const {
    if (outOfMemory) *outOfMemory = false;
    if (colorSpaceType_ != qv::kColorSpaceWorking)
        return newCGImageForExportWithColorspace(colorSpaceType_, outOfMemory);
    if (restoreAlpha_)
        return CreateCGImageFromDataFAlpha(data_, imageWidth_, imageHeight_, int(originalBitsPerComponent_),
                                           originalAlphaInfo_, colorSpace_, outOfMemory);
    return CreateCGImageFromDataF(data_, imageWidth_, imageHeight_, int(exportDepth_), colorSpace_, outOfMemory);
}

qv::BitmapRef QVImage::newCGImageForExportWithColorspace(int type, bool* outOfMemory) const {
    if (outOfMemory) *outOfMemory = false;
    if (type == qv::kColorSpaceWorking) {
        if (colorSpaceType_ == qv::kColorSpaceWorking) return newCGImageForExport(outOfMemory);
        type = colorSpaceType_;
    }
    qv::ColorSpaceRef target;
    std::shared_ptr<const qv::ColorConverter> conv;
    try {
        target = qv::colorSpaceForType(type);
        if (target && colorSpace_) conv = qv::colorConverter(*qv::workingColorSpace(), *target);
    } catch (const std::exception& e) {
        if (outOfMemory) *outOfMemory = qv::isOutOfResources(e);
        QV_LOG_ERROR("no conversion into export colour space %d: %s", type, e.what());
        return nullptr;
    }
    if (!target || !colorSpace_) {
        QV_LOG_ERROR("export colour space %d is not available", type);
        return nullptr;
    }
    if (!conv) {
        QV_LOG_ERROR("no conversion into export colour space %d", type);
        return nullptr;
    }
    const std::uint32_t alpha = restoreAlpha_ ? originalAlphaInfo_ : qv::kAlphaNone;
    return makeBitmap(data_, imageWidth_, imageHeight_, int(exportDepth_), alpha > qv::kAlphaNoneSkipFirst ? 0 : alpha,
                      target, conv.get(), outOfMemory);
}

namespace {
// Geometry from a document or a caller's arithmetic: beyond this, or not a number, it would
// overflow the pixel indexes derived from it.
bool usableCoordinate(double v) { return std::isfinite(v) && std::fabs(v) < double(1L << 30); }

// Pixels of a cut-out, every one of which the cut writes. With `block`, a large buffer comes
// from the render passes' work blocks (kernels/work_plane.h): a cut made on every region change
// then takes pages a render gave back, already touched, and *block receives the size token to give
// it back with; without, an ordinary malloc block. Unmapped either way: the parallel writers map
// their own rows instead of one thread mapping the whole buffer first.
float* cutPixels(std::size_t bytes, std::size_t* block) {
    if (!block || bytes < (std::size_t{4} << 20)) {
        if (block) *block = 0;
        return static_cast<float*>(qv::allocPixelsUnmapped(bytes));
    }
    return static_cast<float*>(qv::kern::allocWorkBlock(bytes, block));
}

// The cut-out of newDataFromRect; with `block`, its buffer as cutPixels gives it.
float* cutData(const QVImage& image, qv::Rect rect, qv::Size size, qv::Size* newSize, bool highQuality,
               std::size_t* block);

}  // namespace

float* QVImage::newDataFromRect(qv::Rect rect, qv::Size size, qv::Size* newSize, bool highQuality) const {
    return cutData(*this, rect, size, newSize, highQuality, nullptr);
}

namespace {

float* cutData(const QVImage& image, qv::Rect rect, qv::Size size, qv::Size* newSize, bool highQuality,
               std::size_t* block) {
    const float* const data_ = image.data();
    if (!data_) return nullptr;
    for (double v : {rect.x, rect.y, rect.width, rect.height, size.width, size.height})
        if (!usableCoordinate(v)) return nullptr;
    const double W = size.width, H = size.height;
    const std::uint64_t imageWidth_ = image.imageWidth(), imageHeight_ = image.imageHeight();
    const double width = double(imageWidth_), height = double(imageHeight_);
    double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    if (w == W && h == H && W == width && H == height) {
        const std::size_t rowBytes = std::size_t(imageWidth_) * 16;
        float* copy = cutPixels(rowBytes * imageHeight_, block);
        if (!copy) return nullptr;
        qv::parallel_copy_rows(copy, data_, rowBytes, static_cast<std::size_t>(imageHeight_));
        if (newSize) *newSize = {W, H};
        return copy;
    }
    // Clip to the image on every side (a negative origin would read before the buffer).
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > width) w -= x + w - width;
    if (y + h > height) h -= y + h - height;
    if (!(w > 0) || !(h > 0) || !(W > 0) || !(H > 0)) return nullptr;
    const double s = std::min({W / w, H / h, 1.0});
    const int x0 = int(std::floor(x * s)), y0 = int(std::floor(y * s));
    const int outW = int(std::min(double(int(std::ceil(x * s + w * s)) - x0), W));
    const int outH = int(std::min(double(int(std::ceil(y * s + h * s)) - y0), H));
    if (outW <= 0 || outH <= 0) return nullptr;
    const std::size_t ow = std::size_t(outW), oh = std::size_t(outH);
    std::size_t outBlock = 0;
    auto* out = cutPixels(ow * oh * 16, block ? &outBlock : nullptr);
    if (!out) return nullptr;
    auto freeOut = [&] { qv::kern::releaseWorkBlock(out, outBlock); };
    const std::size_t iw = imageWidth_, ih = imageHeight_;
    if (highQuality && s < 1.0) {
        // Area average of the source footprint of each output pixel (bottom-up coordinates:
        // source point = output point / s + origin); edges extend. A footprint's source columns
        // and their weights depend on the output column alone, its rows on the output row alone:
        // found once for each instead of for every pixel (the cut of a 24 MP picture for the
        // canvas spent most of its time there), and summed in the same order as before.
        const double inv = 1.0 / s;
        struct Tap {
            std::size_t at;  // floats from the start of the image, or of its row
            double weight;
        };
        std::vector<std::size_t> columnStart;
        std::vector<Tap> columnTaps;
        try {
            columnStart.resize(ow + 1);
            columnTaps.reserve(ow * (std::size_t(inv) + 2));
        } catch (const std::bad_alloc&) {
            freeOut();
            return nullptr;
        }
        for (std::size_t c = 0; c < ow; ++c) {
            columnStart[c] = columnTaps.size();
            const double sx0 = double(c) * inv + x, sx1 = double(c + 1) * inv + x;
            for (long bx = long(std::floor(sx0)); double(bx) < sx1; ++bx) {
                double wx = std::min(sx1, double(bx + 1)) - std::max(sx0, double(bx));
                if (wx <= 0) continue;
                columnTaps.push_back({std::size_t(std::clamp(bx, 0L, long(iw) - 1)) * 4, wx});
            }
        }
        columnStart[ow] = columnTaps.size();
        qv::parallel_rows(oh, [&](std::size_t r0, std::size_t r1) {
            // A footprint spans at most inv + 2 rows.
            std::vector<Tap> rowTaps;
            rowTaps.reserve(std::size_t(inv) + 2);
            for (std::size_t r = r0; r < r1; ++r) {
                const double ob = double(oh - 1 - r);  // output row from the bottom
                const double sy0 = ob * inv + y, sy1 = (ob + 1) * inv + y;
                rowTaps.clear();
                for (long by = long(std::floor(sy0)); double(by) < sy1; ++by) {
                    double wy = std::min(sy1, double(by + 1)) - std::max(sy0, double(by));
                    if (wy <= 0) continue;
                    long rowTop = long(ih) - 1 - std::clamp(by, 0L, long(ih) - 1);
                    rowTaps.push_back({std::size_t(rowTop) * iw * 4, wy});
                }
                for (std::size_t c = 0; c < ow; ++c) {
                    double acc[4] = {0, 0, 0, 0}, total = 0;
                    const Tap* first = columnTaps.data() + columnStart[c];
                    const Tap* last = columnTaps.data() + columnStart[c + 1];
                    for (const Tap& row : rowTaps) {
                        const float* line = data_ + row.at;
                        for (const Tap* t = first; t != last; ++t) {
                            const float* p = line + t->at;
                            double wgt = t->weight * row.weight;
                            for (int k = 0; k < 4; ++k) acc[k] += p[k] * wgt;
                            total += wgt;
                        }
                    }
                    float* d = out + (r * ow + c) * 4;
                    for (int k = 0; k < 4; ++k) d[k] = clamp01(total > 0 ? float(acc[k] / total) : 0.0f);
                }
            }
        });
    } else {
        // Block copy; rows counted from the bottom edge. Parts outside the source stay black.
        // In bands, each worker writing (and so mapping) its own fresh rows: a whole-buffer clear
        // from one thread cost more than the copy, and this cut is made on every region change.
        qv::parallel_rows(oh, [&](std::size_t k0, std::size_t k1) {
            for (std::size_t k = k0; k < k1; ++k) {
                float* row = out + k * ow * 4;
                const long srcRow = long(ih) - long(y0) - long(oh) + long(k);
                if (srcRow < 0 || srcRow >= long(ih) || std::size_t(x0) >= iw) {
                    std::memset(row, 0, ow * 16);
                    continue;
                }
                const std::size_t n = std::min(ow, iw - std::size_t(x0));
                std::memcpy(row, data_ + (std::size_t(srcRow) * iw + std::size_t(x0)) * 4, n * 16);
                if (n < ow) std::memset(row + n * 4, 0, (ow - n) * 16);
            }
        }, 64);
    }
    if (newSize) *newSize = {double(ow), double(oh)};
    if (block) *block = outBlock;
    return out;
}

}  // namespace

qv::BitmapRef QVImage::CGImageFromRect(qv::Rect rect, qv::Size size, bool highQuality) const {
    qv::Size got;
    float* buf = newDataFromRect(rect, size, &got, highQuality);
    if (!buf) return nullptr;
    qv::BitmapRef b = CreateCGImageFromDataF(buf, std::size_t(got.width), std::size_t(got.height),
                                             int(originalBitsPerComponent_), colorSpace_);
    std::free(buf);
    return b;
}

qv::BitmapRef QVImage::CGImageConstrainedToSize(qv::Size size) const {
    return CGImageFromRect({0, 0, double(imageWidth_), double(imageHeight_)}, size, false);
}

QVImage::Ref QVImage::QVImageFromRect(qv::Rect rect, qv::Size size, bool highQuality) const {
    qv::Size got;
    std::size_t block = 0;
    float* buf = cutData(*this, rect, size, &got, highQuality, &block);
    if (!buf) return nullptr;
    Ref img = cutWithBuffer(buf, std::uint64_t(got.width), std::uint64_t(got.height));
    img->dataBlock_ = block;
    return img;
}

QVImage::Ref QVImage::wholeCutToWrite() const {
    if (!data_) return nullptr;
    auto* buf = static_cast<float*>(qv::allocPixelsUnmapped(std::size_t(imageWidth_) * imageHeight_ * 16));
    if (!buf) return nullptr;
    return cutWithBuffer(buf, imageWidth_, imageHeight_);
}

QVImage::Ref QVImage::cutWithBuffer(float* buf, std::uint64_t width, std::uint64_t height) const {
    Ref img(new QVImage());
    img->data_ = buf;
    img->imageWidth_ = width;
    img->imageHeight_ = height;
    img->bitsPerPixel_ = bitsPerPixel_;
    img->bitsPerComponent_ = bitsPerComponent_;
    img->bytesPerRow_ = bitsPerPixel_ * img->imageWidth_ / 8;
    img->camData_ = camData_;
    img->exifData_ = exifData_;
    img->type_ = type_;
    img->imageProperties_ = imageProperties_;
    img->originalBitsPerComponent_ = originalBitsPerComponent_;
    img->exportDepth_ = exportDepth_;
    img->originalAlphaInfo_ = originalAlphaInfo_;
    img->restoreAlpha_ = restoreAlpha_;
    img->colorSpaceType_ = colorSpaceType_;
    img->maxHDR_ = maxHDR_;
    // The cut-out's pixels are not those of the source's swap file, so it does not share it.
    img->colorSpace_ = colorSpace_;
    img->originalColorSpace_ = originalColorSpace_;
    img->mode_ = 1;
    return img;
}

QVImage::Ref QVImage::QVImageConstrainedToSize(qv::Size size) const {
    return QVImageFromRect({0, 0, double(imageWidth_), double(imageHeight_)}, size, true);
}

QVImage::Ref QVImage::cropByRect(qv::Rect rect, double rotation) const {
    if (!data_ || !std::isfinite(rotation)) return nullptr;
    for (double v : {rect.x, rect.y, rect.width, rect.height})
        if (!usableCoordinate(v)) return nullptr;
    const long w = long(rect.width), h = long(rect.height);
    if (w <= 0 || h <= 0 || w > (1L << 28) || h > (1L << 28)) return nullptr;
    auto* out = static_cast<float*>(qv::allocPixels(std::size_t(w) * std::size_t(h) * 16));
    if (!out) return nullptr;
    const double c = std::cos(rotation), s = std::sin(rotation);
    const double cx = double(w) / 2, cy = double(h) / 2;
    const long iw = long(imageWidth_), ih = long(imageHeight_);
    qv::parallel_rows(std::size_t(h), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            for (long col = 0; col < w; ++col) {
                // Output pixel centre in bottom-up coordinates, back through the rotation about
                // the rectangle's centre to a source point.
                double dx = double(col) + 0.5 - cx, dy = double(h) - (double(r) + 0.5) - cy;
                double px = c * dx - s * dy + cx + rect.x;
                double py = s * dx + c * dy + cy + rect.y;
                // Bilinear sample of all four components; samples outside the source count as
                // opaque black. A is sampled too: in a merged image it is each pixel's own
                // highlight limit, which the tone map reads, so a crop that set it to 1 gave a
                // picture tone-mapped far brighter than the same pixels uncropped.
                double fx = px - 0.5, fy = double(ih) - py - 0.5;
                long x0 = long(std::floor(fx)), y0 = long(std::floor(fy));
                double ax = fx - double(x0), ay = fy - double(y0);
                float argb[4] = {0, 0, 0, 0};
                for (int k = 0; k < 4; ++k) {
                    long sx = x0 + (k & 1), sy = y0 + (k >> 1);
                    double wgt = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                    if (wgt <= 0) continue;
                    if (sx < 0 || sy < 0 || sx >= iw || sy >= ih) {
                        argb[0] += float(wgt);
                        continue;
                    }
                    const float* p = data_ + (std::size_t(sy) * std::size_t(iw) + std::size_t(sx)) * 4;
                    for (int ch = 0; ch < 4; ++ch) argb[ch] += float(p[ch] * wgt);
                }
                float* d = out + (r * std::size_t(w) + std::size_t(col)) * 4;
                for (int ch = 0; ch < 4; ++ch) d[ch] = argb[ch];
            }
        }
    });
    Ref img = copyNoData();
    if (!img) {
        std::free(out);
        return nullptr;
    }
    // The crop has other pixels than the source's swap file holds.
    if (!img->swapPath_.empty()) {
        qv::unregisterSwapPath(img->swapPath_);
        img->swapPath_.clear();
    }
    img->imageWidth_ = std::uint64_t(w);
    img->imageHeight_ = std::uint64_t(h);
    img->bytesPerRow_ = std::uint64_t(w) * 16;
    img->data_ = out;
    return img;
}

bool QVImage::adjustColorSpace() {
    if (!data_ || !colorSpace_) return false;
    if (!qv::convertARGBBuffer(data_, data_, imageWidth_, imageHeight_, *qv::sRGBColorSpace(), *colorSpace_)) {
        QV_LOG_ERROR("sRGB to working space conversion failed");
        return false;
    }
    return true;
}
