#pragma once
// Image files that lie about their size, made byte by byte: headers that a reader accepts,
// followed by far fewer bytes of data than the pictures they declare. A reader that believes
// the header allocates the declared picture before it finds the data missing.

#include <cstdint>
#include <cstring>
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

// A little-endian 8-bit grey (or, with 3 `samples`, RGB) TIFF of w x h in one strip of 16 bytes
// (inside the file), with the given Compression tag value.
inline Bytes tiffClaiming(std::uint32_t w, std::uint32_t h, std::uint16_t compression = 1, std::uint16_t samples = 1) {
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
    entry(262, 3, samples == 3 ? 2 : 1);  // PhotometricInterpretation: RGB, or black is zero
    entry(273, 4, dataAt);                // StripOffsets
    entry(277, 3, samples);               // SamplesPerPixel (one BitsPerSample stands for all)
    entry(278, 4, h);            // RowsPerStrip
    entry(279, 4, 16);           // StripByteCounts
    le32(b, 0);
    b.insert(b.end(), 16, 0);
    return b;
}


inline void append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

// A Radiance RGBE header declaring `w` x `h` ("-Y h +X w"), followed by `data`.
inline Bytes rgbeWith(std::uint32_t w, std::uint32_t h, const Bytes& data) {
    Bytes b;
    append(b, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n");
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// The header alone and 64 zero bytes (117 bytes for 30000 x 30000).
inline Bytes rgbeClaiming(std::uint32_t w, std::uint32_t h) { return rgbeWith(w, h, Bytes(64, 0)); }
// `rows` run-length scanlines of `w` (8 to 32767) pixels, each of its 4 components in runs of
// 127 (the last shorter): 4 + 4 x 2 x ceil(w / 127) bytes a scanline, the fewest there can be.
inline Bytes rgbeRunRows(std::uint32_t w, std::uint32_t rows) {
    Bytes b;
    for (std::uint32_t y = 0; y < rows; ++y) {
        b.insert(b.end(), {2, 2, std::uint8_t(w >> 8), std::uint8_t(w)});
        for (std::uint8_t value : {std::uint8_t(128), std::uint8_t(64), std::uint8_t(32), std::uint8_t(129)})
            for (std::uint32_t left = w; left > 0;) {
                const std::uint32_t n = left < 127 ? left : 127;
                b.insert(b.end(), {std::uint8_t(128 + n), value});
                left -= n;
            }
    }
    return b;
}

// A binary PNM or PFM header ("P6", "P5", "P4", "PF", "Pf"; `last` the maximum or the scale, none
// for P4), followed by `data`.
inline Bytes pnmWith(const std::string& magic, std::uint32_t w, std::uint32_t h, const std::string& last,
                     const Bytes& data) {
    Bytes b;
    append(b, magic + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + (last.empty() ? "" : last + "\n"));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// 8-bit binary RGB (83 bytes for 30000 x 30000) and little-endian float RGB, 64 zero bytes each.
inline Bytes ppmClaiming(std::uint32_t w, std::uint32_t h) { return pnmWith("P6", w, h, "255", Bytes(64, 0)); }
inline Bytes pfmClaiming(std::uint32_t w, std::uint32_t h) { return pnmWith("PF", w, h, "-1.0", Bytes(64, 0)); }

// A BMP of `bits` per pixel (24, or 8 with a 256-grey table), `compression` 0 (stored) or 1 (RLE8),
// its data following the headers (and table); the file header's offset points at the data.
inline Bytes bmpWith(std::int32_t w, std::int32_t h, int bits, std::uint32_t compression, const Bytes& data) {
    const std::uint32_t table = bits == 8 ? 256 * 4 : 0, offset = 14 + 40 + table;
    Bytes b = {'B', 'M'};
    le32(b, offset + std::uint32_t(data.size()));
    le32(b, 0);
    le32(b, offset);
    le32(b, 40);
    le32(b, std::uint32_t(w));
    le32(b, std::uint32_t(h));
    le16(b, 1);
    le16(b, std::uint32_t(bits));
    le32(b, compression);
    le32(b, std::uint32_t(data.size()));
    le32(b, 2835);
    le32(b, 2835);
    le32(b, bits == 8 ? 256 : 0);
    le32(b, 0);
    for (std::uint32_t i = 0; i < table / 4; ++i) b.insert(b.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// 24-bit headers alone (54 bytes).
inline Bytes bmpClaiming(std::uint32_t w, std::uint32_t h) { return bmpWith(std::int32_t(w), std::int32_t(h), 24, 0, {}); }
// An RLE8 picture whose data ends at once (an end-of-bitmap mark): its reader would decode all of
// it, as zeros, while it opens the file.
inline Bytes rle8BmpClaiming(std::uint32_t w, std::uint32_t h) {
    return bmpWith(std::int32_t(w), std::int32_t(h), 8, 1, {0, 1});
}

// A Targa of `type` (2 stored RGB, 3 stored grey, 10 run-length RGB, 11 run-length grey) and
// `bits` per pixel, with no ID or colour map, followed by `data`.
inline Bytes tgaWith(std::uint32_t w, std::uint32_t h, std::uint8_t type, std::uint8_t bits, const Bytes& data) {
    Bytes b = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le16(b, w);
    le16(b, h);
    b.insert(b.end(), {bits, 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// 24-bit RGB, stored or run-length, 64 zero bytes (82 bytes).
inline Bytes tgaClaiming(std::uint32_t w, std::uint32_t h, bool rle = false) {
    return tgaWith(w, h, rle ? 10 : 2, 24, Bytes(64, 0));
}

// A GIF's header and logical screen of `w` x `h`, with no colour table, then 16 zero bytes.
inline Bytes gifClaiming(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    append(b, "GIF89a");
    le16(b, w);
    le16(b, h);
    b.insert(b.end(), {0, 0, 0});
    b.insert(b.end(), 16, 0);
    return b;
}

// An OpenEXR header of one part of `w` x `h` half RGB scanlines with `compression` (0 NONE, 3
// ZIP, 4 PIZ...), then 64 zero bytes where its offset table and chunks should be. With
// `commentBytes`, its header also has a "comments" string declared that long, of 8 bytes.
inline Bytes exrClaiming(std::uint32_t w, std::uint32_t h, std::uint8_t compression = 3, std::uint32_t commentBytes = 0) {
    Bytes b = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    auto attribute = [&](const std::string& name, const std::string& type, const Bytes& value) {
        append(b, name);
        b.push_back(0);
        append(b, type);
        b.push_back(0);
        le32(b, std::uint32_t(value.size()));
        b.insert(b.end(), value.begin(), value.end());
    };
    Bytes channels;
    for (const char* c : {"B", "G", "R"}) {
        append(channels, c);
        channels.push_back(0);
        le32(channels, 1);  // HALF
        channels.insert(channels.end(), {0, 0, 0, 0});
        le32(channels, 1);
        le32(channels, 1);
    }
    channels.push_back(0);
    attribute("channels", "chlist", channels);
    attribute("compression", "compression", {compression});
    Bytes window;
    for (std::uint32_t v : {0u, 0u, w - 1, h - 1}) le32(window, v);
    attribute("dataWindow", "box2i", window);
    attribute("displayWindow", "box2i", window);
    attribute("lineOrder", "lineOrder", {0});
    Bytes aspect;
    le32(aspect, 0x3f800000);  // 1.0f
    attribute("pixelAspectRatio", "float", aspect);
    attribute("screenWindowCenter", "v2f", Bytes(8, 0));
    attribute("screenWindowWidth", "float", aspect);
    if (commentBytes) {
        append(b, "comments");
        b.push_back(0);
        append(b, "string");
        b.push_back(0);
        le32(b, commentBytes);
        append(b, "a remark");
    }
    b.push_back(0);
    b.insert(b.end(), 64, 0);
    return b;
}

}  // namespace hostile
