#pragma once
// Damage checks of TIFF-structured files (TIFF, DNG and the camera RAW formats built on TIFF).
//
// A file cut short or overwritten in its directories loses tag values and image data that
// neither libtiff nor LibRaw always reports: libtiff drops an unreadable tag with a warning
// (an ICC profile, say, and the picture is read as sRGB), and LibRaw reads past the end of a
// file as zeros. The structure check walks the directory chain and the sub-directories and
// requires every entry's value and every strip or tile to lie inside the file.
//
// libtiff's warnings while pixel data is decoded (a JPEG-compressed strip that ends early, an
// LZW strip without its end code) are damage too; they reach `TIFFDecodeWarnings` on the
// thread that decodes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// Whether the bytes begin like a classic TIFF ("II*\0" or "MM\0*").
bool looksLikeTIFF(const std::uint8_t* head, std::size_t n);

// True when the structure lies inside the file; otherwise false with the reason in `why`.
// Files that are not classic TIFF (BigTIFF, other RAW layouts) pass: there is nothing to check.
bool tiffStructureIsWhole(const std::uint8_t* bytes, std::size_t size, std::string* why);
bool tiffFileStructureIsWhole(const std::string& path, std::string* why);

// Collects libtiff's warnings on this thread while it lives (one at a time per thread).
class TIFFDecodeWarnings {
public:
    TIFFDecodeWarnings();
    ~TIFFDecodeWarnings();
    TIFFDecodeWarnings(const TIFFDecodeWarnings&) = delete;
    TIFFDecodeWarnings& operator=(const TIFFDecodeWarnings&) = delete;
    // The first warning ("module: message"), empty when there was none.
    const std::string& first() const { return first_; }

private:
    friend struct TIFFWarningSink;
    std::string first_;
    TIFFDecodeWarnings* outer_;
};

}  // namespace qv
