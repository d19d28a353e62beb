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
    const std::uint8_t* bytes = nullptr;
    std::FILE* file = nullptr;
    std::uint64_t size = 0;

    bool get(std::uint64_t at, void* out, std::size_t n) const {
        if (at > size || n > size - at) return false;
        if (bytes) {
            std::memcpy(out, bytes + at, n);
            return true;
        }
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
constexpr int kMaxDepth = 4;

class Walker {
public:
    Walker(const ByteRange& in, bool little, std::string* why) : in_(in), little_(little), why_(why) {}

    bool directory(std::uint64_t at, int depth) {
        // Loops and runaway chains are the directory readers' concern, not missing bytes.
        while (at != 0) {
            if (depth > kMaxDepth || seen_.size() >= kMaxDirectories || !seen_.insert(at).second) return true;
            std::uint8_t head[2];
            if (!in_.get(at, head, 2)) return fail("a directory lies beyond the end of the file");
            const std::size_t n = u16(head);
            std::vector<std::uint8_t> e(n * 12 + 4);
            if (!in_.get(at + 2, e.data(), e.size())) return fail("a directory runs past the end of the file");
            std::vector<std::uint64_t> offsets, counts, subs;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* entry = e.data() + i * 12;
                const std::uint16_t tag = std::uint16_t(u16(entry));
                const std::uint32_t type = std::uint32_t(u16(entry + 2));
                const std::uint64_t count = u32(entry + 4);
                const std::uint64_t size = typeSize(type);
                if (size == 0) continue;
                const std::uint64_t bytes = count * size;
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
            for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
                if (offsets[i] > in_.size || counts[i] > in_.size - offsets[i])
                    return fail("image data lies beyond the end of the file");
            for (std::uint64_t sub : subs)
                if (!directory(sub, depth + 1)) return false;
            at = u32(e.data() + n * 12);
        }
        return true;
    }

private:
    std::uint32_t u16(const std::uint8_t* p) const {
        return little_ ? std::uint32_t(p[0] | (p[1] << 8)) : std::uint32_t((p[0] << 8) | p[1]);
    }
    std::uint64_t u32(const std::uint8_t* p) const {
        return little_ ? (std::uint64_t(u16(p)) | (std::uint64_t(u16(p + 2)) << 16))
                       : ((std::uint64_t(u16(p)) << 16) | std::uint64_t(u16(p + 2)));
    }

    bool fail(const std::string& why) {
        if (why_) *why_ = why;
        return false;
    }

    // The SHORT, LONG or IFD values of an entry (others are not offsets or sizes).
    bool values(const std::uint8_t* entry, std::uint32_t type, std::uint64_t count, std::vector<std::uint64_t>& out) {
        const std::uint64_t size = typeSize(type);
        if (type != 3 && type != 4 && type != 13) return true;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count, kMaxValues));
        // No values (a count of 0) leave nothing to copy, and an empty buffer has no address.
        if (n == 0) return true;
        std::vector<std::uint8_t> raw(n * size);
        if (n * size <= 4) {
            std::memcpy(raw.data(), entry + 8, n * size);
        } else if (!in_.get(u32(entry + 8), raw.data(), raw.size())) {
            return fail("an offset table lies beyond the end of the file");
        }
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(size == 2 ? u16(raw.data() + 2 * i) : u32(raw.data() + 4 * i));
        return true;
    }

    const ByteRange& in_;
    bool little_;
    std::string* why_;
    std::set<std::uint64_t> seen_;
};

bool walk(const ByteRange& in, std::string* why) {
    std::uint8_t head[8];
    if (!in.get(0, head, 8) || !looksLikeTIFF(head, 8)) return true;
    const bool little = head[0] == 'I';
    Walker w(in, little, why);
    const std::uint64_t first = little ? (std::uint64_t(head[4]) | (std::uint64_t(head[5]) << 8) |
                                          (std::uint64_t(head[6]) << 16) | (std::uint64_t(head[7]) << 24))
                                       : ((std::uint64_t(head[4]) << 24) | (std::uint64_t(head[5]) << 16) |
                                          (std::uint64_t(head[6]) << 8) | std::uint64_t(head[7]));
    if (first == 0) {
        if (why) *why = "the file has no image directory";
        return false;
    }
    return w.directory(first, 0);
}

}  // namespace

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
thread_local TIFFDecodeWarnings* current = nullptr;
}  // namespace

struct TIFFWarningSink {
    static void handler(thandle_t, const char* module, const char* fmt, va_list ap) {
        TIFFDecodeWarnings* w = current;
        if (!w || !w->first_.empty()) return;
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        w->first_ = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
};

TIFFDecodeWarnings::TIFFDecodeWarnings() : outer_(current) {
    // The library-wide handler with the client handle; the general reader sets only the other one.
    static std::once_flag installed;
    std::call_once(installed, [] { TIFFSetWarningHandlerExt(&TIFFWarningSink::handler); });
    current = this;
}

TIFFDecodeWarnings::~TIFFDecodeWarnings() { current = outer_; }

}  // namespace qv
