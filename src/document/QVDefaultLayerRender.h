#pragma once
// A new layer's default adjustments (Tone Mapping, Tone, Structure) rendered once over a merged
// image, in place, ending in the display range. Used where no layer stack exists yet: the
// command line and a host's hidden processing.

#include <string>

#include "image/QVImage.h"

bool QVRenderDefaultLayer(const QVImage::Ref& image, std::string* error = nullptr);
