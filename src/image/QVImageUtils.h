#pragma once
// Small image helpers shared by several subsystems: MD5 digests of data and strings as
// lower-case hexadecimal, rotation of a bitmap by an angle in degrees, 8-bit ARGB bitmap
// drawing destinations, and the RAW test on a file path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageIO.h"

// 32 lower-case hexadecimal characters; the whole length counts, also beyond 4 GiB.
std::string QVDataMD5(const void* bytes, std::size_t length);
inline std::string QVDataMD5(const std::vector<std::uint8_t>& data) { return QVDataMD5(data.data(), data.size()); }
// The digest of the string's UTF-8 bytes up to its first NUL.
std::string QVStringMD5(const std::string& text);

// The bitmap rotated counter-clockwise by `degrees` about its centre. Multiples of 90 degrees
// rotate exactly onto a canvas of (h, w) or (w, h); other angles draw onto a square canvas of
// side max(w, h) + 20 with transparent corners. An angle that is a multiple of 360 returns the
// bitmap itself. 8-bit bitmaps only; nullptr otherwise.
qv::BitmapRef QVImageRotated(const qv::BitmapRef& image, float degrees);

// 8-bit ARGB drawing destinations (bytes per row width x 4, device RGB): alpha skipped
// (bitmap info 6) or premultiplied first (2). nullptr, with a message, for an empty size.
qv::BitmapRef CreateARGBBitmapContext(std::size_t width, std::size_t height);
qv::BitmapRef CreateARGBBitmapContextAlphaSkip(std::size_t width, std::size_t height, bool skip);

class QVImageUtils {
public:
    // True when the file can be opened and its type identifier names a camera RAW format.
    static bool isRawImage(const std::string& path);
};
