#pragma once
// Image files that lie about their size, made byte by byte: headers that a reader accepts,
// followed by far fewer bytes of data than the pictures they declare. A reader that believes
// the header allocates the declared picture before it finds the data missing.

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

inline void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
inline void be16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
inline void le16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void pngChunk(Bytes& b, const char* type, const Bytes& data) {
    be32(b, std::uint32_t(data.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    be32(b, crc32(b.data() + start, b.size() - start));
}

// An 8-bit RGB PNG of w x h whose compressed data is one row of zeros.
inline Bytes pngClaiming(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    pngChunk(b, "IHDR", ihdr);
    // zlib: a stored block of 16 zero bytes.
    Bytes idat = {0x78, 0x01, 0x01, 16, 0, 0xEF, 0xFF};
    idat.insert(idat.end(), 16, 0);
    idat.insert(idat.end(), {0x00, 0x10, 0x00, 0x01});  // Adler-32 of 16 zeros
    pngChunk(b, "IDAT", idat);
    pngChunk(b, "IEND", {});
    return b;
}

// A baseline (Huffman-coded) grey JPEG of w x h: its tables, frame and scan header, then a few
// bytes of scan data and the end.
inline Bytes jpegClaiming(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0xFF, 0xD8};
    b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // one quantisation table of ones
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x0B, 8});  // SOF0, 8 bits
    be16(b, h);
    be16(b, w);
    b.insert(b.end(), {1, 1, 0x11, 0});
    // DC and AC tables 0, one code of one bit each.
    for (std::uint8_t cls : {std::uint8_t(0x00), std::uint8_t(0x10)}) {
        b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, cls, 1});
        b.insert(b.end(), 15, 0);
        b.push_back(0);
    }
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0});  // SOS
    b.insert(b.end(), 16, 0);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// A little-endian 8-bit grey TIFF of w x h in one strip of 16 bytes (inside the file), with
// the given Compression tag value.
inline Bytes tiffClaiming(std::uint32_t w, std::uint32_t h, std::uint16_t compression = 1) {
    Bytes b = {'I', 'I', 42, 0};
    le32(b, 8);
    const int entries = 9;
    const std::uint32_t dataAt = 8 + 2 + entries * 12 + 4;
    le16(b, entries);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        le16(b, tag);
        le16(b, type);
        le32(b, 1);
        if (type == 3) {
            le16(b, value);
            le16(b, 0);
        } else {
            le32(b, value);
        }
    };
    entry(256, 4, w);            // ImageWidth
    entry(257, 4, h);            // ImageLength
    entry(258, 3, 8);            // BitsPerSample
    entry(259, 3, compression);  // Compression
    entry(262, 3, 1);            // PhotometricInterpretation: black is zero
    entry(273, 4, dataAt);       // StripOffsets
    entry(277, 3, 1);            // SamplesPerPixel
    entry(278, 4, h);            // RowsPerStrip
    entry(279, 4, 16);           // StripByteCounts
    le32(b, 0);
    b.insert(b.end(), 16, 0);
    return b;
}

}  // namespace hostile
