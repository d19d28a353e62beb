#include "document/QVExportMemory.h"

#include "foundation/MemoryLimits.h"
#include "hdr/core/QVHDRProcessor.h"
#include "layers/QVLayerController.h"

namespace {

constexpr const char* kExporting = "export this picture";
constexpr const char* kItNeeds = "it needs";

// Bytes a pixel of one full-size working image (float ARGB).
constexpr std::uint64_t kImage = 16;

// The bitmap written for the picture: its components at the export depth.
std::uint64_t bitmapBytesPerPixel(const QVImage& picture) {
    const std::uint64_t depth = picture.exportDepth() == 8 || picture.exportDepth() == 16 ? picture.exportDepth() : 32;
    return 4 * depth / 8;
}

}  // namespace

std::uint64_t QVExportBytesNeeded(const QVLayerController& controller) {
    const QVImage::Ref source = controller.sourceImage();
    if (!source) return 0;
    const std::uint64_t pixels = source->imageWidth() * source->imageHeight();
    // While a layer renders: the picture it blends with (for the first layer a copy of the
    // tone-mapped source; above it the picture so far), the layer's own working copy of its input,
    // and what its effects take beside that copy, the tone mapping's being the largest.
    const std::uint64_t render = kImage + kImage + QVHDRProcessor::kToneMapWorkBytesPerPixel;
    // Then the rendered picture and the bitmap made of it (four components at most).
    const std::uint64_t bitmap = kImage + bitmapBytesPerPixel(*source);
    const std::uint64_t perPixel = std::max(render, bitmap);
    return pixels > UINT64_MAX / perPixel ? UINT64_MAX : pixels * perPixel;
}

std::string QVExportShortfall(std::uint64_t neededBytes) { return qv::memoryShortfall(neededBytes, kExporting, kItNeeds); }

std::string QVExportRanOut(std::uint64_t neededBytes) { return qv::memoryRanOut(neededBytes, kExporting, kItNeeds); }

qv::BitmapRef QVExportBitmap(const QVImage& picture, std::string* error) {
    bool outOfMemory = false;
    qv::BitmapRef bitmap = picture.newCGImageForExport(&outOfMemory);
    if (!bitmap && error)
        *error = outOfMemory ? QVExportRanOut(picture.imageWidth() * picture.imageHeight() * bitmapBytesPerPixel(picture))
                             : "The picture could not be converted for export";
    return bitmap;
}
