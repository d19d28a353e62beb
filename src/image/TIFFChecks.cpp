/*
 * Inspects TIFF files before and during decoding. One part walks the directories and checks that
 * each value and block of image data they point to lies inside the file. Others collect libtiff's
 * warnings for the current thread, read the first image's layout straight from its directory,
 * decode the pixels once just to find damage, and look up DNG version tags. The structural walk
 * covers classic TIFF only, while the layout reader also understands BigTIFF. Most of the parsing
 * uses its own byte-order helpers, and only the warning collector and the row probe call libtiff.
 */
#include "image/TIFFChecks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <tiffio.h>

namespace qv {

namespace {

// Reads ranges of a file or of bytes in memory, never past their end.
struct ByteRange {
    // The source is either `bytes` or `file`: when `bytes` is set the file is ignored. `size` must
    // be the true length, as get relies on it.
    const std::uint8_t* bytes = nullptr;
    std::FILE* file = nullptr;
    std::uint64_t size = 0;

    bool get(std::uint64_t at, void* out, std::size_t n) const {
        // `at` is compared first so that size - at cannot wrap, and at + n is never formed because
        // it could overflow.
        if (at > size || n > size - at) return false;
        if (bytes) {
            std::memcpy(out, bytes + at, n);
            return true;
        }
        // Seeks before each read, so ranges may be asked for in any order.
        return fseeko(file, off_t(at), SEEK_SET) == 0 && std::fread(out, 1, n, file) == n;
    }
};

// Sizes of the classic TIFF field types; 0 for a type a reader skips.
std::uint64_t typeSize(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

constexpr std::uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325,
                        kSubIFDs = 330;
// Bounds of the walk: directories seen, sub-directory depth, values of one offset array.
constexpr std::size_t kMaxDirectories = 256, kMaxValues = std::size_t(1) << 22;
// The main chain has depth 0, so directories nest down to depth 4 and deeper ones are left
// unvisited.
constexpr int kMaxDepth = 4;

// Walks the chain of directories in a loop and sub-directories by recursion. Both share seen_, so
// a directory reached twice is checked once and a loop in the file ends the walk.
class Walker {
public:
    Walker(const ByteRange& in, bool little, std::string* why) : in_(in), little_(little), why_(why) {}

    bool directory(std::uint64_t at, int depth) {
        // Loops and runaway chains are the directory readers' concern, not missing bytes.
        while (at != 0) {
            // Reaching a limit stops this chain but counts as success. The offset enters the set
            // only if the two limits before it were passed.
            if (depth > kMaxDepth || seen_.size() >= kMaxDirectories || !seen_.insert(at).second) return true;
            std::uint8_t head[2];
            if (!in_.get(at, head, 2)) return fail("a directory lies beyond the end of the file");
            const std::size_t n = u16(head);
            // Twelve bytes for each entry plus the four-byte link to the next directory: 10
            // entries make 124 bytes. The count has 16 bits, so the buffer stays below 800 KB.
            std::vector<std::uint8_t> e(n * 12 + 4);
            if (!in_.get(at + 2, e.data(), e.size())) return fail("a directory runs past the end of the file");
            std::vector<std::uint64_t> offsets, counts, subs;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* entry = e.data() + i * 12;
                const std::uint16_t tag = std::uint16_t(u16(entry));
                const std::uint32_t type = std::uint32_t(u16(entry + 2));
                const std::uint64_t count = u32(entry + 4);
                const std::uint64_t size = typeSize(type);
                // Without a known size there is no telling how far the value reaches, so the entry
                // is passed over.
                if (size == 0) continue;
                // A 32-bit count times at most 8 cannot overflow 64 bits.
                const std::uint64_t bytes = count * size;
                // Up to four bytes are stored in the entry itself; anything longer lies at an
                // offset. Three SHORTs take 6 bytes, so in a file of 1000 bytes an offset of 995
                // leaves only 5 and fails.
                if (bytes > 4) {
                    const std::uint64_t offset = u32(entry + 8);
                    if (offset > in_.size || bytes > in_.size - offset)
                        return fail("the value of tag " + std::to_string(tag) + " lies beyond the end of the file");
                }
                std::vector<std::uint64_t>* list = tag == kStripOffsets || tag == kTileOffsets         ? &offsets
                                                   : tag == kStripByteCounts || tag == kTileByteCounts ? &counts
                                                   : tag == kSubIFDs                                   ? &subs
                                                                                                       : nullptr;
                if (list && !values(entry, type, count, *list)) return false;
            }
            // Offsets and byte counts are paired only once the whole directory is read, as the
            // tags may come in either order. If the lists differ in length, just the common part
            // is checked.
            for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
                if (offsets[i] > in_.size || counts[i] > in_.size - offsets[i])
                    return fail("image data lies beyond the end of the file");
            for (std::uint64_t sub : subs)
                if (!directory(sub, depth + 1)) return false;
            // The link follows the last entry; 0 ends the chain.
            at = u32(e.data() + n * 12);
        }
        return true;
    }

private:
    // Combines two bytes in the file's order: 01 02 is 0x0201 in a little-endian file and 0x0102
    // in a big-endian one.
    std::uint32_t u16(const std::uint8_t* p) const {
        return little_ ? std::uint32_t(p[0] | (p[1] << 8)) : std::uint32_t((p[0] << 8) | p[1]);
    }
    std::uint64_t u32(const std::uint8_t* p) const {
        return little_ ? (std::uint64_t(u16(p)) | (std::uint64_t(u16(p + 2)) << 16))
                       : ((std::uint64_t(u16(p)) << 16) | std::uint64_t(u16(p + 2)));
    }

    // Always returns false, so a check can report and leave in one statement. The reason is
    // dropped when the caller passed no string.
    bool fail(const std::string& why) {
        if (why_) *why_ = why;
        return false;
    }

    // The SHORT, LONG or IFD values of an entry (others are not offsets or sizes).
    bool values(const std::uint8_t* entry, std::uint32_t type, std::uint64_t count, std::vector<std::uint64_t>& out) {
        const std::uint64_t size = typeSize(type);
        if (type != 3 && type != 4 && type != 13) return true;
        // Caps the memory used for one table at 4194304 values. Values beyond the cap are not
        // compared with the file size.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count, kMaxValues));
        // No values (a count of 0) leave nothing to copy, and an empty buffer has no address.
        if (n == 0) return true;
        std::vector<std::uint8_t> raw(n * size);
        // The same four-byte rule as in directory: a short list is read from the entry, a longer
        // one from its offset.
        if (n * size <= 4) {
            std::memcpy(raw.data(), entry + 8, n * size);
        } else if (!in_.get(u32(entry + 8), raw.data(), raw.size())) {
            return fail("an offset table lies beyond the end of the file");
        }
        out.reserve(n);
        // Only SHORT has size 2 here; the other two accepted types are 4 bytes wide.
        for (std::size_t i = 0; i < n; ++i) out.push_back(size == 2 ? u16(raw.data() + 2 * i) : u32(raw.data() + 4 * i));
        return true;
    }

    // Held by reference, so the range must outlive the walker.
    const ByteRange& in_;
    bool little_;
    std::string* why_;
    std::set<std::uint64_t> seen_;
};

bool walk(const ByteRange& in, std::string* why) {
    std::uint8_t head[8];
    // Data that is too short or of another format passes, because there is no classic TIFF
    // structure to check. BigTIFF, with version 43, passes here too.
    if (!in.get(0, head, 8) || !looksLikeTIFF(head, 8)) return true;
    const bool little = head[0] == 'I';
    Walker w(in, little, why);
    const std::uint64_t first = little ? (std::uint64_t(head[4]) | (std::uint64_t(head[5]) << 8) |
                                          (std::uint64_t(head[6]) << 16) | (std::uint64_t(head[7]) << 24))
                                       : ((std::uint64_t(head[4]) << 24) | (std::uint64_t(head[5]) << 16) |
                                          (std::uint64_t(head[6]) << 8) | std::uint64_t(head[7]));
    // Inside the walk an offset of 0 just means the end of a chain and would count as success, so
    // a file without a first directory has to be caught here.
    if (first == 0) {
        if (why) *why = "the file has no image directory";
        return false;
    }
    return w.directory(first, 0);
}

}  // namespace

// The number 42 must be stored in the byte order that the first two letters announce. With fewer
// than 4 bytes the length test fails first and `head` is not read.
bool looksLikeTIFF(const std::uint8_t* head, std::size_t n) {
    return n >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42));
}

bool tiffStructureIsWhole(const std::uint8_t* bytes, std::size_t size, std::string* why) {
    ByteRange in;
    in.bytes = bytes;
    in.size = size;
    return walk(in, why);
}

bool tiffFileStructureIsWhole(const std::string& path, std::string* why) {
    // The handle closes the file on every return path, and the walk ends before it goes out of
    // scope.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        if (why) *why = "cannot open the file";
        return false;
    }
    ByteRange in;
    in.file = f.get();
    if (fseeko(f.get(), 0, SEEK_END) != 0) {
        if (why) *why = "cannot read the file";
        return false;
    }
    in.size = std::uint64_t(ftello(f.get()));
    return walk(in, why);
}

// ---- warnings while decoding ---------------------------------------------------------------

namespace {
// The collector in effect on this thread. Being thread-local, it keeps decodes on different
// threads from seeing each other's warnings.
thread_local TIFFDecodeWarnings* current = nullptr;
}  // namespace

struct TIFFWarningSink {
    static void handler(thandle_t, const char* module, const char* fmt, va_list ap) {
        TIFFDecodeWarnings* w = current;
        // Only the first warning is kept, and with no collector on this thread the warning is
        // dropped.
        if (!w || !w->first_.empty()) return;
        // Longer messages are cut to 511 characters.
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        w->first_ = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
};

// Remembers the collector that was active before, so collectors can be nested. They must be
// destroyed in reverse order and on the thread that created them, or `current` would point at the
// wrong one.
TIFFDecodeWarnings::TIFFDecodeWarnings() : outer_(current) {
    // The library-wide handler with the client handle; the general reader sets only the other one.
    static std::once_flag installed;
    // Installed once for the whole process and left in place after the collectors are gone.
    std::call_once(installed, [] { TIFFSetWarningHandlerExt(&TIFFWarningSink::handler); });
    current = this;
}

TIFFDecodeWarnings::~TIFFDecodeWarnings() { current = outer_; }

}  // namespace qv

// ---- the first image's layout ----------------------------------------------------------------

namespace qv {

namespace {

// Reads integers in the file's byte order. `big` records the BigTIFF form, whose fields are wider.
struct TIFFReader {
    const ByteSource& in;
    bool little = true, big = false;

    std::uint64_t u(const std::uint8_t* p, int n) const {
        std::uint64_t v = 0;
        // Byte i of the result, counted from the lowest, comes from the front of the field in a
        // little-endian file and from its back in a big-endian one. Both 2A 00 (little) and 00 2A
        // (big) give 42.
        for (int i = 0; i < n; ++i) v |= std::uint64_t(p[little ? i : n - 1 - i]) << (8 * i);
        return v;
    }
    // Covers only the integer types that sizes and offsets are read from. The callers take a 0 to
    // mean that the field is not readable as such a number.
    static int typeBytes(std::uint32_t type) {
        switch (type) {
            case 3: return 2;   // SHORT
            case 4: case 13: return 4;  // LONG, IFD
            case 16: case 18: return 8;  // LONG8, IFD8
            default: return 0;
        }
    }
};

}  // namespace

std::uint64_t TIFFImageLayout::blocks() const {
    // With planar 2 each sample has its own set of blocks, so the count is multiplied by the
    // samples per pixel.
    const std::uint64_t planes = planar == 2 ? samplesPerPixel : 1;
    // Partial tiles at the right and bottom count as whole ones: 1000 x 600 pixels in 256 x 256
    // tiles make 4 x 3 = 12 blocks, or 36 for three separate planes.
    if (tileWidth > 0 && tileLength > 0)
        return ((width + tileWidth - 1) / tileWidth) * ((height + tileLength - 1) / tileLength) * planes;
    // Limiting the strip height to 1..height avoids a division by zero and turns a huge value,
    // meaning one strip for everything, into the image height.
    const std::uint64_t rows = std::min<std::uint64_t>(std::max<std::uint64_t>(rowsPerStrip, 1), height);
    // Rounds up: 600 rows in strips of 64 make 10 strips. An image of height 0 has no blocks.
    return rows == 0 ? 0 : ((height + rows - 1) / rows) * planes;
}

namespace {
// Rows and pixels across of one block.
std::pair<std::uint64_t, std::uint64_t> blockShape(const TIFFImageLayout& l, std::uint64_t block) {
    // Edge tiles are stored at full size, padding included, so each tile has the same shape.
    if (l.tileWidth > 0 && l.tileLength > 0) return {l.tileLength, l.tileWidth};
    const std::uint64_t rows = std::min<std::uint64_t>(std::max<std::uint64_t>(l.rowsPerStrip, 1), l.height);
    if (rows == 0) return {0, 0};
    const std::uint64_t perPlane = (l.height + rows - 1) / rows;
    // The remainder maps a block of a later plane onto the same strip of the first. With 600 rows
    // in strips of 64, strips 9 and 19 both start at row 576.
    const std::uint64_t first = (block % perPlane) * rows;
    // The last strip holds only the rows that are left, 600 - 576 = 24 in that case.
    return {std::min(rows, l.height - std::min(first, l.height)), l.width};
}
}  // namespace

std::uint64_t TIFFImageLayout::blockBytes(std::uint64_t block) const {
    const std::uint64_t samples = planar == 2 ? 1 : samplesPerPixel;
    const auto [rows, across] = blockShape(*this, block);
    // Each row is padded to whole bytes: 10 pixels of one 1-bit sample take 2 bytes, not 1.25.
    return rows * ((across * samples * bitsPerSample + 7) / 8);
}

std::uint64_t TIFFImageLayout::blockPixels(std::uint64_t block) const {
    const auto [rows, across] = blockShape(*this, block);
    return rows * across;
}

// Fills `layout` only on success; after a false return it is unchanged.
bool tiffFirstImageLayout(const ByteSource& in, TIFFImageLayout* layout) {
    // Sixteen bytes cover the BigTIFF header. The classic header needs 8, so a shorter result can
    // still be enough.
    const std::vector<std::uint8_t> head = in.upTo(0, 16);
    if (head.size() < 8 || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return false;
    TIFFReader r{in, head[0] == 'I', false};
    const std::uint64_t version = r.u(head.data() + 2, 2);
    if (version == 43) {
        // BigTIFF states the size of its offsets, and only 8 is accepted because the field widths
        // below assume it.
        if (head.size() < 16 || r.u(head.data() + 4, 2) != 8) return false;
        r.big = true;
    } else if (version != 42) {
        return false;
    }
    const std::uint64_t ifd = r.big ? r.u(head.data() + 8, 8) : r.u(head.data() + 4, 4);
    // Widths of the entry count, of one entry and of an entry's value field, which is all that
    // differs between the two forms in the steps below.
    const int countBytes = r.big ? 8 : 2, entryBytes = r.big ? 20 : 12, valueBytes = r.big ? 8 : 4;
    const std::vector<std::uint8_t> countField = in.upTo(ifd, std::size_t(countBytes));
    if (ifd == 0 || countField.size() != std::size_t(countBytes)) return false;
    const std::uint64_t entries = r.u(countField.data(), countBytes);
    // Bounds the next read to 4096 x 20 = 81920 bytes, whatever count the file claims.
    if (entries == 0 || entries > 4096) return false;
    const std::vector<std::uint8_t> e = in.upTo(ifd + std::uint64_t(countBytes), std::size_t(entries) * std::size_t(entryBytes));
    // A directory cut off by the end of the file is refused as a whole, not read in part.
    if (e.size() != std::size_t(entries) * std::size_t(entryBytes)) return false;
    TIFFImageLayout l;
    l.bigTIFF = r.big;
    l.little = r.little;
    // Records that width and height were present with a readable type, since a value of 0 alone
    // could not tell a missing field from a stored zero.
    bool sizeGiven[2] = {false, false};
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* p = e.data() + i * std::size_t(entryBytes);
        const std::uint32_t tag = std::uint32_t(r.u(p, 2)), type = std::uint32_t(r.u(p + 2, 2));
        const std::uint64_t count = r.u(p + 4, r.big ? 8 : 4);
        const std::uint8_t* value = p + (r.big ? 12 : 8);
        const int size = TIFFReader::typeBytes(type);
        TIFFImageLayout::Array array;
        array.type = type;
        array.count = count;
        array.present = size > 0;
        // Values that fit the entry's value field are held there; others lie at its offset.
        const bool inEntry = count <= std::uint64_t(valueBytes) / std::uint64_t(std::max(size, 1));
        // `at` is a file position in both cases, so tiffArrayValues needs no special case for
        // values held in the entry. In a classic file with its directory at 8, the value field of
        // entry 2 lies at 8 + 2 + 24 + 8 = 42.
        array.at = inEntry ? ifd + std::uint64_t(countBytes) + i * std::uint64_t(entryBytes) + (r.big ? 12 : 8)
                           : r.u(value, valueBytes);
        // The first value, for the fields a reader takes sizes from (SHORT or LONG; fields of
        // other types are not read as such).
        std::uint64_t first = 0;
        if (size > 0 && count > 0) {
            const std::vector<std::uint8_t> v = inEntry ? std::vector<std::uint8_t>(value, value + size)
                                                        : in.upTo(array.at, std::size_t(size));
            // If the value lies past the end of the file, `first` stays 0.
            if (v.size() == std::size_t(size)) first = r.u(v.data(), size);
        }
        // A field of an unreadable type leaves the layout's default in place.
        switch (tag) {
            case 256: l.width = first; sizeGiven[0] = size > 0; break;
            case 257: l.height = first; sizeGiven[1] = size > 0; break;
            // The first value stands for all samples of the pixel.
            case 258: if (size > 0 && count > 0) l.bitsPerSample = std::uint32_t(first); break;
            case 259: if (size > 0) l.compression = std::uint32_t(first); break;
            case 262: if (size > 0) l.photometric = std::uint32_t(first); break;
            // Strips and tiles share the same two arrays; tileWidth and tileLength tell which kind
            // they describe.
            case 273: case 324: l.offsets = array; break;
            case 277: if (size > 0) l.samplesPerPixel = std::uint32_t(first); break;
            case 278: if (size > 0) l.rowsPerStrip = first; break;
            case 279: case 325: l.byteCounts = array; break;
            case 284: if (size > 0) l.planar = std::uint32_t(first); break;
            case 322: if (size > 0) l.tileWidth = first; break;
            case 323: if (size > 0) l.tileLength = first; break;
            case 530:  // two SHORTs, held in the entry
                if (type == 3 && count == 2) {
                    l.subsampleX = std::uint32_t(r.u(value, 2));
                    l.subsampleY = std::uint32_t(r.u(value + 2, 2));
                }
                break;
            default: break;
        }
    }
    if (!sizeGiven[0] || !sizeGiven[1] || l.samplesPerPixel == 0 || l.bitsPerSample == 0) return false;
    *layout = l;
    return true;
}

// Returns up to n values starting at index `first`. Fewer come back when the array or the file
// ends earlier, and none when `first` is past the array, so callers must go by the size of the
// result.
std::vector<std::uint64_t> tiffArrayValues(const ByteSource& in, const TIFFImageLayout& layout,
                                           const TIFFImageLayout::Array& array, std::uint64_t first, std::size_t n) {
    std::vector<std::uint64_t> out;
    const int size = TIFFReader::typeBytes(array.type);
    if (!array.present || size == 0 || first >= array.count) return out;
    // `first` is below the count at this point, so the subtraction cannot wrap.
    n = std::size_t(std::min<std::uint64_t>(n, array.count - first));
    const std::vector<std::uint8_t> raw = in.upTo(array.at + first * std::uint64_t(size), n * std::size_t(size));
    const TIFFReader r{in, layout.little, layout.bigTIFF};
    out.reserve(raw.size() / std::size_t(size));
    // Takes whole values only: 10 bytes of 4-byte values give 2, and the 2 bytes left over are
    // dropped.
    for (std::size_t i = 0; i + std::size_t(size) <= raw.size(); i += std::size_t(size)) out.push_back(r.u(raw.data() + i, size));
    return out;
}

}  // namespace qv

// ---- reading the rows through -------------------------------------------------------------

namespace qv {

namespace {

// One object serves as libtiff's file handle and as the user data of its message handlers, so
// reads and messages of one probe stay together and need no global state.
struct RowsProbe {
    const ByteSource& in;
    std::uint64_t at = 0;
    bool reading = false;  // past the directory: a warning now is about the pixel data
    std::string first;
};

int probeMessage(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* p = static_cast<RowsProbe*>(user);
    // Keeps the first message only, as later ones are often consequences of it.
    if (p->first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        p->first = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    // A non-zero result tells libtiff that the message is dealt with, so it does not go on to the
    // library-wide handlers.
    return 1;
}

int probeWarning(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
    // Errors are recorded at any time, but warnings only after the file has been opened.
    if (static_cast<RowsProbe*>(user)->reading) probeMessage(tif, user, module, fmt, ap);
    return 1;
}

tmsize_t probeRead(thandle_t h, void* out, tmsize_t n) {
    auto* p = static_cast<RowsProbe*>(h);
    if (n <= 0 || p->at >= p->in.size) return 0;
    // A read across the end is shortened to the bytes that exist, and libtiff sees the short
    // count.
    const std::size_t count = std::size_t(std::min<std::uint64_t>(std::uint64_t(n), p->in.size - p->at));
    if (!p->in.read(p->at, out, count)) return 0;
    p->at += count;
    return tmsize_t(count);
}
tmsize_t probeWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t probeSeek(thandle_t h, toff_t off, int whence) {
    auto* p = static_cast<RowsProbe*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? p->at : whence == SEEK_END ? p->in.size : 0;
    // The offset type is unsigned, so a step back arrives as a huge number and the addition wraps
    // to the right place: at 100, a step of -10 gives 90. A position past the end is accepted, and
    // probeRead then returns 0.
    p->at = base + off;
    return p->at;
}
// Nothing to close, as the byte source belongs to the caller.
int probeClose(thandle_t) { return 0; }
toff_t probeSize(thandle_t h) { return static_cast<RowsProbe*>(h)->in.size; }
// Returning 0 says that mapping is not available, so libtiff falls back on probeRead.
int probeMap(thandle_t, void**, toff_t*) { return 0; }
void probeUnmap(thandle_t, void*, toff_t) {}

}  // namespace

// True for JPEG compression with a sample count other than 3, and for YCbCr, Lab and Log colour
// under any compression. A grey JPEG qualifies, an uncompressed RGB image does not.
bool tiffReadAsRGBA(const TIFFImageLayout& l) {
    const bool jpeg = l.compression == COMPRESSION_JPEG || l.compression == COMPRESSION_OJPEG;
    const bool nonSpectral = l.photometric == PHOTOMETRIC_YCBCR || l.photometric == PHOTOMETRIC_CIELAB ||
                             l.photometric == PHOTOMETRIC_ICCLAB || l.photometric == PHOTOMETRIC_ITULAB ||
                             l.photometric == PHOTOMETRIC_LOGL || l.photometric == PHOTOMETRIC_LOGLUV;
    return (jpeg && l.samplesPerPixel != 3) || nonSpectral;
}

// Decodes the pixels into a scratch buffer and returns the first problem found. An empty string
// means that nothing was reported, which includes the cases where the rows were not read at all,
// such as an oversized tile.
std::string tiffRowsProblem(const ByteSource& in) {
    // Declared before the TIFF handle so that it is destroyed after it: closing the handle still
    // goes through callbacks that receive this object.
    RowsProbe probe{in, 0, false, {}};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!options) return {};
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), probeMessage, &probe);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), probeWarning, &probe);
    // "m": the file is read, never mapped.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFClientOpenExt("image", "rm", &probe, probeRead, probeWrite, probeSeek,
                                                                 probeClose, probeSize, probeMap, probeUnmap, options.get()),
                                               &TIFFClose);
    if (!tif) return probe.first.empty() ? std::string("not a readable TIFF file") : probe.first;
    // Set only after opening, so warnings about the first directory's tags are not taken for pixel
    // damage.
    probe.reading = true;
    // A row or a tile at a time, each no larger than this (a larger one is not read through).
    constexpr tmsize_t kLargest = tmsize_t(256) << 20;
    std::uint32_t height = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1, photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    // Subsampled YCbCr JPEG is read a scanline at a time once libjpeg converts it to RGB.
    if (TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR &&
        compression == COMPRESSION_JPEG)
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (TIFFIsTiled(tif.get())) {
        const tmsize_t size = TIFFTileSize(tif.get());
        if (size <= 0 || size > kLargest) return probe.first;
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(size));
        // Stops at the first message. libtiff's own text is preferred, and the general one is used
        // only when the read failed without any.
        for (std::uint32_t t = 0, n = TIFFNumberOfTiles(tif.get()); t < n && probe.first.empty(); ++t)
            if (TIFFReadEncodedTile(tif.get(), t, tile.data(), size) < 0 && probe.first.empty()) probe.first = "a tile cannot be read";
        return probe.first;
    }
    // Asked for after the colour mode is set, because converting subsampled data to RGB changes
    // the length of a scanline.
    const tmsize_t size = TIFFScanlineSize(tif.get());
    if (size <= 0 || size > kLargest) return probe.first;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size));
    // Separate planes are read through one sample at a time; interleaved data needs a single pass.
    const std::uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    // Rows are taken from top to bottom within a plane, as most compressed strips can only be
    // decoded in sequence.
    for (std::uint16_t s = 0; s < planes && probe.first.empty(); ++s)
        for (std::uint32_t y = 0; y < height && probe.first.empty(); ++y)
            if (TIFFReadScanline(tif.get(), row.data(), y, s) < 0 && probe.first.empty()) probe.first = "a row cannot be read";
    return probe.first;
}

}  // namespace qv

// ---- DNG versions ----------------------------------------------------------------------------

namespace qv {

namespace {

// The first directory's entries, 12 bytes each (fewer where the file ends), and its byte order.
bool firstEntries(const ByteSource& in, bool anyOrder, std::vector<std::uint8_t>* entries, bool* little) {
    const std::vector<std::uint8_t> head = in.upTo(0, 8);
    if (head.size() < 8) return false;
    // With anyOrder set the mark is not checked, and anything that does not begin with 'I' is read
    // as big-endian.
    if (!anyOrder && !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return false;
    *little = head[0] == 'I';
    const TIFFReader r{in, *little, false};
    const std::uint64_t ifd = r.u(head.data() + 4, 4);
    // The two-byte count means that the classic directory form is assumed.
    const std::vector<std::uint8_t> count = in.upTo(ifd, 2);
    if (count.size() < 2) return false;
    *entries = in.upTo(ifd + 2, std::size_t(r.u(count.data(), 2)) * 12);
    return true;
}

}  // namespace

// The tag's presence in the first directory is enough; its type and value are not looked at.
bool tiffIsDNG(const ByteSource& in) {
    std::vector<std::uint8_t> e;
    bool little = true;
    if (!firstEntries(in, true, &e, &little)) return false;
    const TIFFReader r{in, little, false};
    // Only complete 12-byte entries are examined, so a directory cut short by the end of the file
    // is searched as far as it goes.
    for (std::size_t i = 0; i + 12 <= e.size(); i += 12)
        if (r.u(e.data() + i, 2) == 50706) return true;
    return false;
}

// Fields that are missing or have another type or count leave their part of the result as
// constructed. Unlike tiffIsDNG, this requires a valid byte-order mark.
DNGVersions tiffDNGVersions(const ByteSource& in) {
    DNGVersions v;
    std::vector<std::uint8_t> e;
    bool little = true;
    if (!firstEntries(in, false, &e, &little)) return v;
    const TIFFReader r{in, little, false};
    // If a tag occurs twice, the later entry replaces the earlier one. The four bytes are copied
    // in file order, since single bytes need no swapping.
    for (std::size_t i = 0; i + 12 <= e.size(); i += 12) {
        const std::uint8_t* entry = e.data() + i;
        const std::uint64_t tag = r.u(entry, 2), type = r.u(entry + 2, 2);
        // Both tags are four BYTEs, held in the entry itself.
        if ((tag != 50706 && tag != 50707) || type != 1 || r.u(entry + 4, 4) != 4) continue;
        (tag == 50706 ? v.version : v.backward).assign(entry + 8, entry + 12);
    }
    return v;
}

}  // namespace qv
