/*
 * Moves float RGB pictures between planes in memory, top row first, and PFM files, bottom row
 * first. Reading takes two calls on the same stream: readPFMHeader checks the header and stops at
 * the first sample byte, and its result then tells readPFMFileColor the size, channel count and
 * byte order to expect. Pixels pass through a buffer of one row, and a short read or write throws.
 */
#include "hdr/fileformats/pfmio.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <pfs/pfs.h>

#include "foundation/NumberCast.h"

void writePFMFileColor(FILE* file, int width, int height, const float* R, const float* G, const float* B) {
    if (std::fprintf(file, "PF\n%d %d\n%d\n", width, height, -1) < 0) throw pfs::Exception("Unable to write data");
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<float> row(w * 3);
    for (int y = height - 1; y >= 0; --y) {
        const std::size_t base = static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            row[x * 3] = R[base + x];
            row[x * 3 + 1] = G[base + x];
            row[x * 3 + 2] = B[base + x];
        }
        // PFM with a negative scale is little-endian, the order of this machine.
        if (fwrite(row.data(), sizeof(float), row.size(), file) != row.size())
            throw pfs::Exception("Unable to write data");
    }
}

PFMHeader readPFMHeader(FILE* file) {
    PFMHeader header;
    char type[2] = {0, 0};
    char width[32] = {0}, height[32] = {0};
    // The 31-character limits leave room for the terminator in the 32-byte buffers.
    if (std::fscanf(file, "%c%c\n%31s %31s\n%f", &type[0], &type[1], width, height, &header.scale) < 5 ||
        !qv::parseInteger(width, header.width) || !qv::parseInteger(height, header.height))
        throw pfs::Exception("Wrong file header");
    if (type[0] != 'P' || (type[1] != 'F' && type[1] != 'f')) throw pfs::Exception("Wrong PFM image type");
    header.greyscale = type[1] == 'f';
    // Exactly one newline may follow the scale. The samples start at the next byte, and a sample
    // byte can look like white space, so skipping white space here could swallow data.
    if (fgetc(file) != '\n') throw pfs::Exception("Wrong file header");
    // The planes are allocated from these numbers, so they must describe a picture libpfs can hold.
    if (header.width <= 0 || header.height <= 0 ||
        static_cast<long long>(header.width) * header.height > INT_MAX / 4 || !std::isfinite(header.scale) ||
        header.scale == 0.0f)
        throw pfs::Exception("Wrong file header");
    header.bigEndian = header.scale > 0.0f;
    return header;
}

namespace {

// memcpy moves the bits because reading a float through a uint32_t pointer is undefined.
float swapFloat(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    std::memcpy(&v, &u, 4);
    return v;
}

}  // namespace

void readPFMFileColor(FILE* file, const PFMHeader& header, float* R, float* G, float* B) {
    const std::size_t w = static_cast<std::size_t>(header.width);
    const std::size_t channels = header.greyscale ? 1 : 3;
    std::vector<float> row(w * channels);
    const float scale = std::fabs(header.scale);
    for (int i = 0; i < header.height; ++i) {
        if (fread(row.data(), sizeof(float), row.size(), file) != row.size()) throw pfs::Exception("Unexpected EOF");
        if (header.bigEndian)
            for (float& v : row) v = swapFloat(v);
        // Flips the rows: with height 3, the first row read (i = 0) lands in row 2.
        const std::size_t base = static_cast<std::size_t>(header.height - 1 - i) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const float* px = row.data() + x * channels;
            R[base + x] = px[0];
            G[base + x] = px[channels == 3 ? 1 : 0];
            B[base + x] = px[channels == 3 ? 2 : 0];
        }
    }
    // The sign of the scale has already chosen the byte order, so only its size counts here: -2
    // means little-endian samples, each doubled.
    if (scale != 1.0f) {
        const std::size_t n = w * static_cast<std::size_t>(header.height);
        for (std::size_t k = 0; k < n; ++k) {
            R[k] *= scale;
            G[k] *= scale;
            B[k] *= scale;
        }
    }
}
