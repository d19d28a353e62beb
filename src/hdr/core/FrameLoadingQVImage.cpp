// Bracket frames decode through QVImage so that a merge sees the pixels a single opened image
// would have.
#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/core/FrameLoading.h"
#include "image/QVImage.h"

pfs::Frame* loadBracketFrame(const std::string& path, QVHDRProgressRange* range, BracketFrameInfo* info,
                             std::string* error) {
    if (range) range->step();
    std::string why;
    QVImage::Ref image = QVImage::withPath(path, &why);
    if (!image || !image->data()) {
        if (error) *error = "Cannot read image file \"" + path + "\"" + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
    const uint64_t w = image->imageWidth(), h = image->imageHeight();
    if (range) range->step();
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
        if (error) *error = "Image file \"" + path + "\" has no usable size";
        return nullptr;
    }
    pfs::Frame* frame = PfsCreateFrame(static_cast<int>(w), static_cast<int>(h));
    if (!frame) {
        if (error) *error = "Not enough memory to load \"" + path + "\"";
        return nullptr;
    }
    const RGBPlanes p = PfsGetRGB(frame);
    const float* src = image->data();
    const std::size_t stride = static_cast<std::size_t>(image->bytesPerRow() / sizeof(float));
    const std::size_t width = static_cast<std::size_t>(w);
    qv::parallel_rows(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* row = src + y * (stride ? stride : width * 4);
            const std::size_t o = y * width;
            for (std::size_t x = 0; x < width; ++x) {
                p.r[o + x] = row[x * 4 + 1];
                p.g[o + x] = row[x * 4 + 2];
                p.b[o + x] = row[x * 4 + 3];
            }
        }
    });
    if (info) {
        info->type = image->isRawImage() ? std::string("raw") : image->type();
        info->bitsPerComponent = image->originalBitsPerComponent();
    }
    if (range) range->step();
    return frame;
}

pfs::Frame* openFrameFromFileWithQVImage(const std::string& path, QVHDRProgressRange* range) {
    std::string error;
    pfs::Frame* frame = loadBracketFrame(path, range, nullptr, &error);
    if (!frame) QV_LOG_ERROR("%s", error.c_str());
    return frame;
}

pfs::Frame* openFrameFromFile(const char* path, void*, QVHDRProgressRange* range) {
    return openFrameFromFileWithQVImage(path ? std::string(path) : std::string(), range);
}
