/*
 * Copies one image's pixels to another of equal size in a single block of 16 bytes a pixel, so 100
 * x 50 pixels move 80000 bytes; a size mismatch is logged and copies nothing.
 */
#include "effects/QVSaturationFilter.h"

#include <cstring>

#include "foundation/Log.h"

void QVSaturationFilter::grayscaleImage(const QVImage::Ref& input, const QVImage::Ref& output) {
    if (!input || !output || input == output || !input->data() || !output->data()) return;
    if (input->imageWidth() != output->imageWidth() || input->imageHeight() != output->imageHeight()) {
        QV_LOG_ERROR("saturation filter: input and output differ in size");
        return;
    }
    std::memmove(output->data(), input->data(), static_cast<std::size_t>(input->imageWidth()) * input->imageHeight() * 16);
}
