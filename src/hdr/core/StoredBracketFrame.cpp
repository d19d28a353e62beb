/*
 * Reads a file's 8-bit rows into one tightly packed block and converts them to working-space
 * floats on request. read() must succeed before any conversion, because the block, the size and
 * the converter are set together there and cleared together by release(). The convert methods and
 * toFrame() only read this state, and all go through the same converter, so a pixel's value does
 * not depend on which of them asked for it.
 */
#include "hdr/core/StoredBracketFrame.h"

#include <vector>

#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "image/Orientation.h"

bool StoredBracketFrame::takes(const qv::ImageSource& source) {
    if (source.isRaw() || source.colorModel() != "RGB" || (source.type() != "public.jpeg" && source.type() != "public.png"))
        return false;
    const qv::PropValue* depth = qv::propFind(source.properties(), qv::prop::kDepth);
    // A file that states no numeric depth passes here; read() checks the real bit depth again in
    // the reader's layout.
    if (depth && depth->isNumber() && qv::propInteger(*depth) != 8) return false;
    // An orientation to apply turns the picture: the decoder's own path handles it.
    const auto orientation = qv::orientationInProperties(source.properties());
    return !orientation || *orientation == qv::Orientation::Normal;
}

bool StoredBracketFrame::read(const std::string& path, QVHDRProgressRange* range, BracketFrameInfo* info) {
    // Dropping the old picture first means a failed read leaves the object empty, not holding the
    // previous file.
    release();
    std::unique_ptr<qv::ImageSource> source = qv::ImageSource::createWithPath(path);
    if (!source || !takes(*source)) return false;
    std::unique_ptr<qv::ImageRowReader> reader = source->openRows();
    if (!reader) return false;
    const qv::Bitmap& layout = reader->layout();
    // Rows without padding let the other methods find row y at y * width * 3, and the INT32_MAX
    // limits keep the casts to int in toFrame() in range.
    if (layout.bitsPerComponent != 8 || layout.components() != 3 || layout.alphaInfo() != qv::kAlphaNone ||
        layout.bytesPerRow != layout.width * 3 || layout.width == 0 || layout.height == 0 ||
        layout.width > INT32_MAX || layout.height > INT32_MAX)
        return false;
    // The conversion a decode makes: the embedded profile (sRGB when untagged) into the working
    // space.
    const qv::ColorSpaceRef from = layout.colorSpace ? layout.colorSpace : qv::sRGBColorSpace();
    const qv::ColorSpaceRef to = qv::workingColorSpace();
    if (!from || !to) return false;
    auto converter = qv::colorConverter(*from, *to);
    if (!converter || converter->sourceIsGray()) return false;
    std::unique_ptr<std::uint8_t, qv::FreeDeleter> rows(
        static_cast<std::uint8_t*>(qv::allocPixelsUnmapped(layout.width * layout.height * 3)));
    if (!rows) return false;
    noteBracketDecode(path);
    if (!reader->read(0, layout.height, rows.get())) return false;
    // A failure above leaves the progress to the frame load that takes over.
    for (int k = 0; k < 3; ++k)
        if (range) range->step();
    // Members are set only now that nothing can fail any more, so isHeld() is true only for a
    // completely read picture.
    rows_ = std::move(rows);
    width_ = layout.width;
    height_ = layout.height;
    converter_ = std::move(converter);
    if (info) {
        info->type = source->type();
        info->bitsPerComponent = 8;
    }
    return true;
}

void StoredBracketFrame::convertRow(std::size_t y, float* argb) const {
    // Writing from argb + 1 in steps of 4 floats leaves slot 0 of each pixel free for the alpha
    // set below.
    converter_->convertRGB8(rows_.get() + y * width_ * 3, 3, argb + 1, 4, width_);
    for (std::size_t x = 0; x < width_; ++x) argb[x * 4] = 1.0f;
}

void StoredBracketFrame::convertRowEvery(std::size_t y, std::size_t step, float* rgb) const {
    if (step == 0) return;
    // The count is rounded up so that the first pixel always counts: width 10 with step 4 gives
    // (10 + 3) / 4 = 3 pixels, at x = 0, 4 and 8.
    converter_->convertRGB8(rows_.get() + y * width_ * 3, 3 * step, rgb, 3, (width_ + step - 1) / step);
}

void StoredBracketFrame::convertEvery(std::size_t stride, float* rgb) const {
    const std::size_t n = width_ * height_;
    if (stride == 0 || n == 0) return;
    // The stride runs on across row ends: at width 5 and stride 4, the third sample is pixel 8,
    // which is x = 3 of row 1.
    converter_->convertRGB8(rows_.get(), 3 * stride, rgb, 3, (n + stride - 1) / stride);
}

pfs::Frame* StoredBracketFrame::toFrame() const {
    if (!isHeld()) return nullptr;
    pfs::Frame* frame = PfsCreateFrame(static_cast<int>(width_), static_cast<int>(height_));
    if (!frame) return nullptr;
    const RGBPlanes p = PfsGetRGB(frame);
    qv::parallel_rows(height_, [&](std::size_t y0, std::size_t y1) {
        // Each band has its own row buffer, so bands running in parallel share only the stored
        // rows, which they read, and the planes, where they write separate rows.
        std::vector<float> rgb(width_ * 3);
        for (std::size_t y = y0; y < y1; ++y) {
            converter_->convertRGB8(rows_.get() + y * width_ * 3, 3, rgb.data(), 3, width_);
            const std::size_t o = y * width_;
            for (std::size_t x = 0; x < width_; ++x) {
                p.r[o + x] = rgb[x * 3];
                p.g[o + x] = rgb[x * 3 + 1];
                p.b[o + x] = rgb[x * 3 + 2];
            }
        }
    });
    return frame;
}

void StoredBracketFrame::release() {
    rows_.reset();
    width_ = height_ = 0;
    converter_.reset();
}
