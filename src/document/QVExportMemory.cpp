#include "document/QVExportMemory.h"

#include "foundation/MemoryLimits.h"
#include "layers/QVLayerController.h"

namespace {

constexpr const char* kExporting = "export this picture";
constexpr const char* kItNeeds = "it needs";

// Bytes a pixel of one full-size working image (float ARGB).
constexpr std::uint64_t kImage = 16;
// What the effects of a layer's full-size render take beside its images, bytes a pixel, the work
// blocks the render keeps for the next one included: a new document's bottom layer renders more
// effects at full size than the tone mapping after a merge does (measured 20.6 at 24 MP).
constexpr std::uint64_t kLayerEffects = 22;

// The bitmap written for the picture: three components at the export depth, four when the
// source's alpha is restored.
std::uint64_t bitmapBytesPerPixel(const QVImage& picture) {
    const std::uint64_t depth = picture.exportDepth() == 8 || picture.exportDepth() == 16 ? picture.exportDepth() : 32;
    return (picture.restoreAlpha() ? 4 : 3) * depth / 8;
}

}  // namespace

std::uint64_t QVExportBytesNeeded(const QVLayerController& controller) {
    // The picture as cropped; its export depth is the merged image's.
    const QVImage::Ref source = controller.sourceImage(), image = controller.image();
    if (!source || !image) return 0;
    const std::uint64_t pixels = source->imageWidth() * source->imageHeight();
    // The picture a layer blends with (for the first layer a copy of the tone-mapped source; above
    // it the picture so far), the layer's own working copy of its input, what its effects take
    // beside that copy, and then the bitmap made of the rendered picture while all that is held.
    const std::uint64_t perPixel = kImage + kImage + kLayerEffects + bitmapBytesPerPixel(*image);
    return qv::pictureBytesNeeded(pixels, perPixel);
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
