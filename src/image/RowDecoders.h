#pragma once
// Our own row decoders for JPEG and PNG pixel data, on libjpeg and libpng.
//
// The general reader (OpenImageIO) lets a decoder's warnings go: libjpeg warns of corrupt
// entropy-coded data ("Corrupt JPEG data: 12 extraneous bytes before marker 0xd9") only while
// it reads on to the end-of-image marker, which the general reader never does, and libpng
// warnings (a bad checksum, surplus or missing compressed data, a missing end chunk) are not
// passed on at all. These decoders read the same rows in the same layout, and every warning
// the library gives about the pixel data, up to and including the end of the image, is
// damage: the decode stops with the library's own message.
//
// Warnings while the header is read are not all damage: libpng complains about colour
// metadata (a known-incorrect sRGB profile, odd chromaticities) in many whole files, so before
// the pixel data only a checksum failure counts. Every libjpeg warning counts, header or not:
// each one is about the stream's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class RowDecoder {
public:
    virtual ~RowDecoder() = default;
    // The next `rows` rows into `dst`, `rowBytes` apart. After the last row of the image the
    // decoder reads on to the end of the image data, so damage there fails the last call.
    virtual bool read(std::size_t rows, std::uint8_t* dst, std::size_t rowBytes, std::string* error) = 0;
    // The row the next read starts at.
    virtual std::size_t nextRow() const = 0;
};

// Decoders over a file (`path` not empty) or over `size` bytes at `bytes` (which must outlive
// the decoder). They decode `components` 8-bit channels (JPEG: 1 grey or 3 RGB) or, for PNG,
// `components` channels of `bits` 8 or 16 (host order) as the general reader describes the
// file: grey, grey + alpha, RGB or RGBA, palettes and transparency expanded, alpha as stored.
// nullptr with a reason when the file does not decode to that layout.
std::unique_ptr<RowDecoder> openJPEGRows(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                                         int components, std::string* error);
std::unique_ptr<RowDecoder> openPNGRows(const std::string& path, const std::uint8_t* bytes, std::size_t size,
                                        int components, int bits, std::string* error);

}  // namespace qv
