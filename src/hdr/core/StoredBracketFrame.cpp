#include "hdr/core/StoredBracketFrame.h"

#include "image/Orientation.h"

bool StoredBracketFrame::read(const std::string& path, QVHDRProgressRange* range, BracketFrameInfo* info) {
    release();
    std::unique_ptr<qv::ImageSource> source = qv::ImageSource::createWithPath(path);
    if (!source || source->isRaw() || source->colorModel() != "RGB" ||
        (source->type() != "public.jpeg" && source->type() != "public.png"))
        return false;
    // An orientation to apply turns the picture: the decoder's own path handles it.
    const auto orientation = qv::orientationInProperties(source->properties());
    if (orientation && *orientation != qv::Orientation::Normal) return false;
    std::unique_ptr<qv::ImageRowReader> reader = source->openRows();
    if (!reader) return false;
    const qv::Bitmap& layout = reader->layout();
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
    if (!rows || !reader->read(0, layout.height, rows.get())) return false;
    // A failure above leaves the progress to the frame load that takes over.
    for (int k = 0; k < 3; ++k)
        if (range) range->step();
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
    converter_->convertRGB8(rows_.get() + y * width_ * 3, 3, argb + 1, 4, width_);
    for (std::size_t x = 0; x < width_; ++x) argb[x * 4] = 1.0f;
}

void StoredBracketFrame::release() {
    rows_.reset();
    width_ = height_ = 0;
    converter_.reset();
}
