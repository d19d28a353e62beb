// Bracket frames decode through QVImage so that a merge sees the pixels a single opened image
// would have.
#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/core/FrameLoading.h"
#include "image/QVImage.h"

pfs::Frame* loadBracketFrame(const std::string& path, QVHDRProgressRange* range, BracketFrameInfo* info,
                             std::string* error) {
    noteBracketDecode(path);
    int steps = 1;
    if (range) range->step();
    // The decoder hands over its converted rows band by band and they go straight into the
    // frame's planes: no full-size A, R, G, B copy of the picture exists beside the frame.
    pfs::Frame* frame = nullptr;
    std::string why, targetWhy;
    RGBPlanes p;
    std::size_t width = 0;
    QVImage::RowTarget target;
    target.begin = [&](std::uint64_t w, std::uint64_t h) {
        if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
            targetWhy = "no usable size";
            return false;
        }
        frame = PfsCreateFrame(static_cast<int>(w), static_cast<int>(h));
        if (!frame) {
            targetWhy = "not enough memory";
            return false;
        }
        if (range) range->step();
        ++steps;
        p = PfsGetRGB(frame);
        width = static_cast<std::size_t>(w);
        return true;
    };
    target.rows = [&](std::uint64_t y0, std::uint64_t y1, const float* argb) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* row = argb + (y - y0) * width * 4;
            const std::size_t o = y * width;
            for (std::size_t x = 0; x < width; ++x) {
                p.r[o + x] = row[x * 4 + 1];
                p.g[o + x] = row[x * 4 + 2];
                p.b[o + x] = row[x * 4 + 3];
            }
        }
    };
    QVImage::Ref image = QVImage::withPathRows(path, target, &why);
    // The decoder only knows that its rows were not taken; the frame knows why (unless the file
    // turned out to be damaged, which is the reason to give).
    if (!targetWhy.empty() && why == QVImage::kDecodingStopped) why = targetWhy;
    if (!image || !frame) {
        PfsFrameClean(frame);
        // The loading task still completes its share of the progress.
        for (; steps < 3; ++steps)
            if (range) range->step();
        if (error) *error = "Cannot read image file \"" + path + "\"" + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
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
