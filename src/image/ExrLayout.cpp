/*
 * Parses the header of an OpenEXR file far enough to know how its first part is stored, then tests
 * the chunk offset table against the file's size. A cursor reads the attributes in order through a
 * buffered window, and exrFirstPart gathers from them the channels, data window, tiling and
 * compression. From those it derives the number of chunks and where the offset table starts and
 * ends. exrChunksLieInside takes that filled part and walks the table, so exrFirstPart has to
 * succeed first. Both work on file positions only and decode no pixels.
 */
#include "image/ExrLayout.h"

#include <cstring>

namespace qv {

namespace {

// Reads a header's bytes in order, a window at a time.
class Cursor {
public:
    explicit Cursor(const ByteSource& in, std::uint64_t at) : in_(in), at_(at) {}
    std::uint64_t at() const { return at_; }
    // A zero-terminated string of at most 255 bytes; false when the file ends first.
    bool text(std::string* out) {
        out->clear();
        for (;;) {
            const std::uint8_t* b = take(1);
            if (!b) return false;
            if (*b == 0) return true;
            if (out->size() >= 255) return false;
            out->push_back(char(*b));
        }
    }
    // Returns n consecutive bytes and moves past them, or nullptr without moving when fewer remain
    // or n exceeds the window. The pointer refers into window_, so it holds only until a later
    // call reloads the window; callers decode the value before reading on.
    const std::uint8_t* take(std::size_t n) {
        if (n > kWindow) return nullptr;
        // A request that straddles the window's end reloads from at_ itself, so the bytes come
        // back contiguous. The window starts out empty, which makes the first call load it.
        if (at_ < start_ || at_ + n > start_ + window_.size()) {
            start_ = at_;
            window_ = in_.upTo(at_, kWindow);
            if (window_.size() < n) return nullptr;
        }
        const std::uint8_t* p = window_.data() + (at_ - start_);
        at_ += n;
        return p;
    }
    void back(std::uint64_t n) { at_ -= n; }
    bool skip(std::uint64_t n) {
        // The min keeps the subtraction from wrapping when at_ is already beyond the end. A failed
        // skip leaves the position unchanged.
        if (n > in_.size - std::min(at_, in_.size)) return false;
        at_ += n;
        return true;
    }

private:
    static constexpr std::size_t kWindow = 65536;
    const ByteSource& in_;
    std::uint64_t at_, start_ = 0;
    std::vector<std::uint8_t> window_;
};

// log2 rounded as the tile description says (0 down, 1 up).
int roundLog2(std::uint64_t x, int rounding) {
    // Each shift counts one halving. Rounding up adds one more if any 1 bit was shifted out: 5
    // gives 2 rounded down and 3 rounded up, while 4 gives 2 either way.
    int y = 0;
    if (rounding == 0) {
        while (x > 1) x >>= 1, ++y;
    } else {
        std::uint64_t r = 0;
        while (x > 1) r |= x & 1, x >>= 1, ++y;
        y += int(r);
    }
    return y;
}

std::uint64_t levelSize(std::uint64_t size, int level, int rounding) {
    // Size 5 at level 1 becomes 2 rounded down or 3 rounded up. The result never falls below 1, so
    // the short side of a long picture stays one pixel while the other side keeps shrinking.
    const std::uint64_t d = std::uint64_t(1) << level;
    const std::uint64_t s = rounding == 0 ? size / d : (size + d - 1) / d;
    return std::max<std::uint64_t>(s, 1);
}

std::uint64_t tilesOf(std::uint64_t w, std::uint64_t h, const ExrPart& p) {
    // Partial tiles at the right and bottom edges count as whole: 100 x 50 pixels in 64 x 32 tiles
    // need 2 * 2 = 4. Both tile sizes must be nonzero, which exrFirstPart checks before it counts
    // chunks.
    return ((w + p.tileWidth - 1) / p.tileWidth) * ((h + p.tileHeight - 1) / p.tileHeight);
}

// Chunks of a part: every tile of every level, or its scanline blocks.
std::uint64_t chunksOf(const ExrPart& p) {
    // The last block may be short: 100 lines in blocks of 16 make 7 chunks.
    if (!p.tiled) return (p.height + exrLinesPerChunk(p.compression) - 1) / exrLinesPerChunk(p.compression);
    if (p.levelMode == 0) return tilesOf(p.width, p.height, p);
    std::uint64_t n = 0;
    if (p.levelMode == 1) {
        // Both sides shrink together here, and the longer one sets the number of levels. An 8 x 4
        // picture rounded down has 4 levels: 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
        const int levels = roundLog2(std::max(p.width, p.height), p.roundingMode) + 1;
        for (int l = 0; l < levels; ++l)
            n += tilesOf(levelSize(p.width, l, p.roundingMode), levelSize(p.height, l, p.roundingMode), p);
        return n;
    }
    // Width and height shrink independently, so every pairing of the two levels has its own tiles:
    // 8 x 4 rounded down gives 4 * 3 = 12 pairings.
    const int lx = roundLog2(p.width, p.roundingMode) + 1, ly = roundLog2(p.height, p.roundingMode) + 1;
    for (int x = 0; x < lx; ++x)
        for (int y = 0; y < ly; ++y)
            n += tilesOf(levelSize(p.width, x, p.roundingMode), levelSize(p.height, y, p.roundingMode), p);
    return n;
}

}  // namespace

std::uint64_t exrLinesPerChunk(int compression) {
    switch (compression) {
        case 3: case 5: return 16;          // ZIP, PXR24
        case 4: case 6: case 7: case 8: return 32;  // PIZ, B44, B44A, DWAA
        case 9: return 256;                 // DWAB
        default: return 1;                  // NONE, RLE, ZIPS
    }
}

std::uint64_t exrChunkHeaderBytes(const ExrPart& part) {
    // A part number in multi-part files; the tile's 4 coordinates or the first scanline; the size.
    return (part.multipart ? 4 : 0) + (part.tiled ? 16 : 4) + 4;
}

// Returns false for anything it cannot parse, but fills why only when an attribute value or the
// offset table runs past the end of the file.
bool exrFirstPart(const ByteSource& in, ExrPart* part, std::string* why) {
    const std::vector<std::uint8_t> head = in.upTo(0, 8);
    if (head.size() < 8 || std::memcmp(head.data(), "\x76\x2f\x31\x01", 4) != 0) return false;
    const std::uint64_t flags = littleEndian(head.data() + 4, 4);
    // The low byte holds the format version and the bits above it are flags: 0x202 is version 2
    // with the tiled bit set.
    if ((flags & 0xFF) != 2) return false;
    ExrPart p;
    p.tiled = (flags & 0x200) != 0;
    p.deep = (flags & 0x800) != 0;
    p.multipart = (flags & 0x1000) != 0;
    Cursor c(in, 8);
    std::uint64_t parts = 0, firstChunkCount = 0;
    bool firstHeader = true, haveWindow = false, haveChunkCount = false;
    // Each header is a list of attributes ended by an empty name; a multi-part file's list of
    // headers ends with an empty header.
    for (;;) {
        std::string name, type;
        if (!c.text(&name)) return false;
        if (name.empty()) {
            ++parts;
            firstHeader = false;
            if (!p.multipart) break;
            // The header list's end: an empty header.
            const std::uint8_t* next = c.take(1);
            if (!next) return false;
            if (*next == 0) break;
            // That byte begins the next header's first attribute name, so it is put back for text
            // to read.
            c.back(1);
            if (parts > 100000) return false;
            continue;
        }
        const std::uint8_t* sizeField = nullptr;
        if (!c.text(&type) || !(sizeField = c.take(4))) return false;
        const std::uint64_t size = littleEndian(sizeField, 4);
        // The reader allocates each value at the size the header gives before reading it.
        if (size > in.size - std::min(c.at(), in.size)) {
            if (why) *why = "the value of its header's attribute \"" + name + "\" runs past the end of the file";
            return false;
        }
        // Later headers matter only for the room their offset tables take, because the tables of
        // all parts lie one after another before the chunks.
        if (!firstHeader) {
            if (name == "chunkCount" && size == 4) {
                const std::uint8_t* v = c.take(4);
                if (!v) return false;
                p.tableEnd += 8 * littleEndian(v, 4);  // another part's table
            } else if (!c.skip(size)) {
                return false;
            }
            continue;
        }
        if (name == "channels" && type == "chlist") {
            const std::uint64_t end = c.at() + size;
            for (;;) {
                std::string channel;
                if (!c.text(&channel)) return false;
                if (channel.empty()) break;
                const std::uint8_t* v = c.take(16);
                if (!v) return false;
                ExrPart::Channel ch;
                const std::uint64_t kind = littleEndian(v, 4);
                if (kind > 2) return false;
                ch.kind = int(kind);
                ch.bytes = kind == 1 ? 2 : 4;
                // The top bit is masked off and zero is raised to 1, so a sampling rate can be
                // used as a divisor.
                ch.xSampling = std::max<std::uint64_t>(1, littleEndian(v + 8, 4) & 0x7FFFFFFF);
                ch.ySampling = std::max<std::uint64_t>(1, littleEndian(v + 12, 4) & 0x7FFFFFFF);
                p.channels.push_back(ch);
                if (p.channels.size() > 4096) return false;
            }
            // The channel entries must fill exactly the size the attribute declares; otherwise the
            // next attribute would be read from the wrong place.
            if (c.at() != end) return false;
        } else if (name == "compression" && size == 1) {
            const std::uint8_t* v = c.take(1);
            if (!v) return false;
            p.compression = *v;
        } else if (name == "dataWindow" && size == 16) {
            const std::uint8_t* v = c.take(16);
            if (!v) return false;
            // The corners are signed 32-bit values and both belong to the window, so 0 to 99 is
            // 100 pixels. Widening to 64 bits first keeps the difference from overflowing at the
            // extremes.
            const std::int64_t x0 = std::int32_t(littleEndian(v, 4)), y0 = std::int32_t(littleEndian(v + 4, 4));
            const std::int64_t x1 = std::int32_t(littleEndian(v + 8, 4)), y1 = std::int32_t(littleEndian(v + 12, 4));
            if (x1 < x0 || y1 < y0) return false;
            p.width = std::uint64_t(x1 - x0 + 1);
            p.height = std::uint64_t(y1 - y0 + 1);
            haveWindow = true;
        } else if (name == "tiles" && size == 9) {
            const std::uint8_t* v = c.take(9);
            if (!v) return false;
            p.tileWidth = littleEndian(v, 4);
            p.tileHeight = littleEndian(v + 4, 4);
            // One byte carries both settings: 0x11 means level mode 1 in the low half and rounding
            // up in the high half.
            p.levelMode = v[8] & 0xF;
            p.roundingMode = v[8] >> 4;
        } else if (name == "type" && type == "string") {
            const std::uint8_t* v = size <= 64 ? c.take(std::size_t(size)) : nullptr;
            if (!v) return false;
            const std::string kind(reinterpret_cast<const char*>(v), std::size_t(size));
            // The part's own type overrides the tiled flag taken from the file's version field,
            // while deep can only be switched on here.
            if (kind == "tiledimage" || kind == "deeptile") p.tiled = true;
            if (kind == "scanlineimage" || kind == "deepscanline") p.tiled = false;
            if (kind == "deepscanline" || kind == "deeptile") p.deep = true;
        } else if (name == "chunkCount" && size == 4) {
            const std::uint8_t* v = c.take(4);
            if (!v) return false;
            firstChunkCount = littleEndian(v, 4);
            haveChunkCount = true;
        } else if (!c.skip(size)) {
            return false;
        }
    }
    if (!haveWindow || p.channels.empty() || p.compression > 9 || p.levelMode > 2 || p.roundingMode > 1) return false;
    if (p.tiled && (p.tileWidth == 0 || p.tileHeight == 0)) return false;
    // The cursor now stands just behind the last header, where the first part's offset table
    // begins.
    p.tableStart = c.at();
    p.chunkCount = p.multipart && haveChunkCount ? firstChunkCount : chunksOf(p);
    // tableEnd already holds the table bytes of later parts, for instance 40 for one with 5
    // chunks. Adding the start and the first part's own table gives the position behind all
    // tables.
    p.tableEnd += p.tableStart + 8 * p.chunkCount;
    *part = p;
    // The part has been handed over by now, so a caller sees the layout even when this test fails.
    if (p.tableEnd > in.size) {
        if (why) *why = "its chunk offset table runs past the end of the file";
        return false;
    }
    return true;
}

bool exrChunksLieInside(const ByteSource& in, const ExrPart& part, std::string* why) {
    const std::uint64_t header = exrChunkHeaderBytes(part);
    constexpr std::size_t kRead = 8192;
    // The table is read in batches of 64 KiB, so its size does not decide the memory used: 20000
    // chunks are read as 8192, 8192 and 3616 entries.
    for (std::uint64_t first = 0; first < part.chunkCount; first += kRead) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kRead, part.chunkCount - first));
        const std::vector<std::uint8_t> table = in.upTo(part.tableStart + 8 * first, n * 8);
        if (table.size() < n * 8) {
            if (why) *why = "its chunk offset table runs past the end of the file";
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t offset = littleEndian(table.data() + 8 * i, 8);
            // A chunk may not start inside the headers or tables, and its own header must fit
            // before the end of the file. Testing offset against the size first keeps the
            // subtraction from wrapping.
            if (offset < part.tableEnd || offset > in.size || header > in.size - offset) {
                if (why) *why = "chunk " + std::to_string(first + i) + " of the picture lies outside the file";
                return false;
            }
        }
    }
    return true;
}

}  // namespace qv
