#pragma once
// The first part of an OpenEXR file as its header states it (the part the reader decodes): its
// data window, channels, compression, tiling, and where its chunk offset table lies. Read from
// the bytes alone, for the size bound (ImageBudget.cpp).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/ByteSource.h"

namespace qv {

struct ExrPart {
    struct Channel {
        int kind = 1;   // UINT 0, HALF 1, FLOAT 2
        int bytes = 2;  // 4, 2 or 4
        std::uint64_t xSampling = 1, ySampling = 1;
    };
    std::uint64_t width = 0, height = 0;
    std::vector<Channel> channels;
    int compression = 0;  // NONE 0, RLE 1, ZIPS 2, ZIP 3, PIZ 4, PXR24 5, B44 6, B44A 7, DWAA 8, DWAB 9
    bool multipart = false, deep = false, tiled = false;
    std::uint64_t tileWidth = 0, tileHeight = 0;
    int levelMode = 0, roundingMode = 0;  // ONE_LEVEL, MIPMAP, RIPMAP; DOWN, UP
    std::uint64_t tableStart = 0;  // where the first part's offset table lies
    std::uint64_t chunkCount = 0;  // its entries
    std::uint64_t tableEnd = 0;    // where every part's tables end and chunks may begin
};

// Scanlines a chunk of a scanline part holds, by compression.
std::uint64_t exrLinesPerChunk(int compression);

// Reads the header; false when the bytes are not OpenEXR or its header cannot be followed, and
// false with `why` set (and `part` filled in as far as it was read) when an attribute's value or
// the offset tables run past the end of the file.
bool exrFirstPart(const ByteSource& in, ExrPart* part, std::string* why);

// Whether every chunk of the first part lies at an offset inside the file (after the tables),
// with `why` naming the first that does not.
bool exrChunksLieInside(const ByteSource& in, const ExrPart& part, std::string* why);

// The bytes a chunk's header takes (its coordinates and its data size).
std::uint64_t exrChunkHeaderBytes(const ExrPart& part);

// Calls `chunk(width, lines)` for each chunk of the full-resolution picture (the one decoded):
// its pixels across and its rows.
template <typename F>
void exrForEachFullResolutionChunk(const ExrPart& part, F chunk) {
    if (part.tiled) {
        for (std::uint64_t y = 0; y < part.height; y += part.tileHeight)
            for (std::uint64_t x = 0; x < part.width; x += part.tileWidth)
                chunk(std::min(part.tileWidth, part.width - x), std::min(part.tileHeight, part.height - y));
        return;
    }
    const std::uint64_t lines = exrLinesPerChunk(part.compression);
    for (std::uint64_t y = 0; y < part.height; y += lines) chunk(part.width, std::min(lines, part.height - y));
}

}  // namespace qv
