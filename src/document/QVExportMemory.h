#pragma once
// What an export of the picture takes in memory and what it says when there is not enough: one
// sentence for the window's export, a host's hidden processing and the command line, refused up
// front from an estimate where that can be known, and said with what it needs and what there is
// when memory runs short part-way.

#include <cstdint>
#include <string>

#include "image/QVImage.h"

class QVLayerController;

// The bytes the full-size render of the controller's layers and the export image made of it hold
// at their peak, beyond the images the document holds anyway; 0 without a picture.
std::uint64_t QVExportBytesNeeded(const QVLayerController& controller);

// "There is not enough memory to export this picture: it needs about 2.1 GB and 1.6 GB is
// available" when `neededBytes` does not fit now; empty when it does.
std::string QVExportShortfall(std::uint64_t neededBytes);
// The same for an export that ran out of memory part-way (qv::memoryRanOut).
std::string QVExportRanOut(std::uint64_t neededBytes);

// The export image of a rendered picture in its export colour space and depth (and the source's
// alpha layout when the picture restores it); null with the reason in `error`, the sentence above
// when memory ran short.
qv::BitmapRef QVExportBitmap(const QVImage& picture, std::string* error);
