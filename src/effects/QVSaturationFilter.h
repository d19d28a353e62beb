#pragma once
// The hook through which the layer controller passes bracket frames: copies the input's pixels
// into a separate output and leaves an image passed as both untouched. It changes no colour.

#include "image/QVImage.h"

class QVSaturationFilter {
public:
    // Nothing for null images, images without pixels or images of different sizes.
    static void grayscaleImage(const QVImage::Ref& input, const QVImage::Ref& output);
};
