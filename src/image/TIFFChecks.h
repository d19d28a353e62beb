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
#include <vector>

#include "image/ByteSource.h"

namespace qv {

// Whether the bytes begin like a classic TIFF ("II*\0" or "MM\0*").
bool looksLikeTIFF(const std::uint8_t* head, std::size_t n);

// True when the structure lies inside the file; otherwise false with the reason in `why`.
// Files that are not classic TIFF (BigTIFF, other RAW layouts) pass: there is nothing to check.
bool tiffStructureIsWhole(const std::uint8_t* bytes, std::size_t size, std::string* why);
bool tiffFileStructureIsWhole(const std::string& path, std::string* why);

// The first image of a TIFF (what the TIFF reader decodes) as its directory states it: its
// size, its samples, and where its strips or tiles lie. Classic TIFF and BigTIFF.
struct TIFFImageLayout {
    std::uint64_t width = 0, height = 0;
    std::uint32_t bitsPerSample = 1, samplesPerPixel = 1, compression = 1, photometric = 0, planar = 1;
    std::uint32_t subsampleX = 1, subsampleY = 1;  // YCbCr chroma subsampling
    std::uint64_t rowsPerStrip = 0xFFFFFFFFu;      // strips of rows ...
    std::uint64_t tileWidth = 0, tileLength = 0;   // ... or tiles, when these are not 0
    // The offset and byte-count arrays (TIFF field types and counts, where their values lie).
    struct Array {
        std::uint32_t type = 0;
        std::uint64_t count = 0, at = 0;  // `at`: the file offset of the values, or of the entry's own value field
        bool present = false;
    } offsets, byteCounts;
    bool bigTIFF = false, little = true;

    // Strips or tiles the picture is made of (every plane's, for separate planes).
    std::uint64_t blocks() const;
    // Bytes of one block once decompressed (a tile whole, the last strip of a plane shorter).
    std::uint64_t blockBytes(std::uint64_t block) const;
    // Its pixels (of one plane, for separate planes).
    std::uint64_t blockPixels(std::uint64_t block) const;
};
// Reads the layout; false when the bytes are not TIFF or its first directory cannot be read.
bool tiffFirstImageLayout(const ByteSource& in, TIFFImageLayout* layout);
// Values [first, first + n) of one of the layout's arrays: fewer past its count or where the
// file ends.
std::vector<std::uint64_t> tiffArrayValues(const ByteSource& in, const TIFFImageLayout& layout,
                                           const TIFFImageLayout::Array& array, std::uint64_t first, std::size_t n);

// Whether the first directory carries a DNGVersion tag (a camera RAW file), for bytes that
// begin like TIFF (their first byte "I" for little-endian, anything else big-endian).
bool tiffIsDNG(const ByteSource& in);
// The DNG version tags of the first directory (DNGVersion 50706, DNGBackwardVersion 50707),
// four bytes each; empty where the file has none.
struct DNGVersions {
    std::vector<std::uint8_t> version, backward;
};
DNGVersions tiffDNGVersions(const ByteSource& in);

// Whether the general reader decodes the image whole through libtiff's RGBA interface (JPEG
// coding of other than 3 channels, YCbCr, CIE L*a*b*, LogL and LogLuv pixels), into a picture of
// 4 bytes a pixel that it allocates and clears before it reads any data.
bool tiffReadAsRGBA(const TIFFImageLayout& layout);

// Reads the first image's pixel data through libtiff a row (or a tile) at a time, holding a
// strip's coded bytes but never its decoded whole, and gives libtiff's first complaint about it
// ("module: message"); empty when every row decodes. For a file whose decoded strips are too
// large to allocate: whether it is damaged is still found out.
std::string tiffRowsProblem(const ByteSource& in);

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
