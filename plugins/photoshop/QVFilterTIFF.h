#pragma once
// The exchange files: the handed-over picture as an uncompressed RGB TIFF (the first three
// planes; a fourth, the transparency, stays with the plug-in) with its resolution and profile,
// and the application's answer read back. libtiff's messages go to the caller, never to the
// host's own handlers.

#include <optional>
#include <string>

#include "QVFilterImage.h"

namespace QVFilterTIFF {

// Writes to `fd` (which is closed). False with the reason.
bool write(int fd, const QVFilterImage& image, std::string* error);

// The picture in the file, which must be `width` by `height`: 8 or 16-bit RGB, RGBA or grey,
// unsigned integer samples, in strips. None, with the reason, for anything else.
std::optional<QVFilterResult> read(const std::string& path, std::size_t width, std::size_t height, std::string* error);

}  // namespace QVFilterTIFF
