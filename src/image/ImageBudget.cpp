#include "image/ImageBudget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "foundation/NumberCast.h"
#include "image/ExrLayout.h"
#include "image/ImageIO.h"
#include "image/JpegMarkers.h"
#include "image/TIFFChecks.h"

namespace qv {

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a header declares, and the fewest bytes of its file that picture needs.
struct Claim {
    std::uint64_t width = 0, height = 0;  // 0 x 0: the header was not understood, no verdict
    double bytes = 0;                     // the fewest bytes of the whole file
    std::string damage;                   // data the file's own structure says is missing
};

// The most bytes (or pixels) a byte of coded data can stand for.
// zlib documents 1032:1 as deflate's limit (a match of 258 bytes coded in 2 bits); every zlib
// stream also starts with a 2-byte header.
constexpr double kDeflateMaxRatio = 1032.0;
constexpr double kZlibHeaderBytes = 2.0;
// A Zstandard frame starts with at least 6 bytes (its magic number, its descriptor and one byte
// of window or content size); each of its blocks stands for at most 128 KiB and takes at least 4
// bytes (a 3-byte header and the one byte of a run-length block).
constexpr double kZstdFrameBytes = 6.0, kZstdBlockBytes = 4.0, kZstdBlockSize = 131072.0;
// Pixels a byte of Huffman-coded JPEG data can stand for at most, whatever the frame: a bit for
// each 8 x 8 block of a component subsampled 4 times each way (see jpegClaim). Kept for the
// JPEG tiles of lossy DNG files, whose frames LibRaw reads.
constexpr double kJPEGMaxPixelsPerByte = 32.0 * 32.0 * 8.0;

// zlib's stream of `raw` bytes.
double deflateMinBytes(double raw) { return kZlibHeaderBytes + raw / kDeflateMaxRatio; }
// PackBits makes at most 128 bytes of 2.
double packBitsMinBytes(double raw) { return 2.0 * std::ceil(raw / 128.0); }

// ---- LZW --------------------------------------------------------------------------------------
// Each code of an LZW stream names a string of its table, and each code after the first since
// the table was cleared adds an entry one symbol longer than the string before it: the k-th code
// after a clear (k from 0) names at most k + 1 symbols, and never more than the longest entry a
// code can name. So a run of one value, each code naming the longest string there is, is the
// most any stream of that many codes holds; its codes widen as the table grows, by each
// decoder's own rule. A schedule lists such a stream's codes from a clear, as far as the decoder
// takes them before the next.
struct LZWCode {
    std::uint64_t symbols, bits;  // of this code and every one before it since the clear
};

// The fewest bits in which `schedule` (codes since a clear, their cumulative symbols and bits)
// codes `symbols` symbols, by the first code that reaches them.
std::uint64_t lzwBitsFor(const std::vector<LZWCode>& schedule, std::uint64_t symbols) {
    const auto code = std::lower_bound(schedule.begin(), schedule.end(), symbols,
                                       [](const LZWCode& c, std::uint64_t n) { return c.symbols < n; });
    return code == schedule.end() ? schedule.back().bits : code->bits;
}

// TIFF's LZW as libtiff decodes it: a strip starts with a clear code; codes are 9 bits until the
// code that adds entry 510, then 10 bits up to entry 1022, 11 up to 2046 and 12 from there (one
// code earlier than plain LZW: the writers of TIFF's first years did so). A 12-bit code names
// entries up to 4095, 3839 symbols at most; libtiff keeps adding entries up to 5118 (1024 beyond
// the 12 bits, for old files), so the code that adds 5118 is the last before a clear, 12 bits
// again. (Old-style codes, least significant bit first and widened a code later, are decoded with
// a warning, which makes them damage here.)
const std::vector<LZWCode>& tiffLZWCycle() {
    static const std::vector<LZWCode> cycle = [] {
        std::vector<LZWCode> codes;
        std::uint64_t width = 9, maxEntry = 510, nextEntry = 258, symbols = 0, bits = 0;
        for (std::uint64_t k = 0; nextEntry <= 5118; ++k) {
            symbols += std::min<std::uint64_t>(k + 1, 4095 - 256);
            bits += width;
            codes.push_back({symbols, bits});
            if (k == 0) continue;  // the first code after a clear adds no entry
            if (++nextEntry > maxEntry && width < 12) {
                ++width;
                maxEntry = (std::uint64_t(1) << width) - 2;
            }
        }
        return codes;
    }();
    return cycle;
}

double tiffLZWMinBytes(double raw) {
    if (raw <= 0) return 0;
    const std::vector<LZWCode>& cycle = tiffLZWCycle();
    const std::uint64_t n = std::uint64_t(raw), perCycle = cycle.back().symbols;
    // The opening clear, each whole cycle and the 12-bit clear after it, then the last cycle.
    const std::uint64_t whole = (n - 1) / perCycle;
    const double bits = 9.0 + double(whole) * double(cycle.back().bits + 12) + double(lzwBitsFor(cycle, n - whole * perCycle));
    return std::ceil(bits / 8.0);
}

// The claim with the damage its structure shows.
Claim damaged(Claim c, std::string why) {
    c.damage = std::move(why);
    return c;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

// A file's bytes one at a time, read a window at a time: a header whose comments or blocks may
// run on for as long as they like is followed without a read for each byte.
class ByteWindow {
public:
    explicit ByteWindow(const ByteSource& in) : in_(in) {}
    // The byte at `i`; -1 past the end.
    int operator()(std::uint64_t i) {
        if (i < at_ || i - at_ >= window_.size()) {
            at_ = i;
            window_ = in_.upTo(i, 65536);
            if (window_.empty()) return -1;
        }
        return window_[std::size_t(i - at_)];
    }

private:
    const ByteSource& in_;
    Bytes window_;
    std::uint64_t at_ = 0;
};

// ---- PNG --------------------------------------------------------------------------------------
// The zlib stream of the IDAT chunks inflates to the filtered rows: a filter byte and the packed
// samples of each row as IHDR states them (an interlaced picture has more filter bytes, so this
// is its bound too), at most 1032 bytes a byte.
Claim pngClaim(const ByteSource& in) {
    const Bytes h = in.upTo(0, 29);
    Claim c;
    if (h.size() < 29 || std::memcmp(h.data(), "\x89PNG", 4) != 0 || std::memcmp(h.data() + 12, "IHDR", 4) != 0)
        return c;
    c.width = bigEndian(h.data() + 16, 4);
    c.height = bigEndian(h.data() + 20, 4);
    const int depth = h[24], colourType = h[25];
    const int samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const double rowBytes = std::ceil(double(c.width) * depth * samples / 8.0);
    c.bytes = double(c.height) * (1.0 + rowBytes) / kDeflateMaxRatio;
    return c;
}

// ---- JPEG -------------------------------------------------------------------------------------
// Huffman-coded frames: a scan codes each 8 x 8 block of its components with a code of at least
// one bit for its DC difference and, in a sequential scan, at least one more for the end of its
// AC coefficients. The decoder asks for no more than one scan, of one component (it leaves the
// others flat, and a progressive frame's AC scans may be left out), and a scan of one component
// codes its own blocks and no more: so a frame needs at least 2 bits (sequential, SOF0, SOF1,
// SOF5) or 1 bit (progressive, SOF2, SOF6) for each block of its component with the fewest, a
// bit for each sample of it when lossless (SOF3, SOF7), after the header of its first scan, and
// the end marker (without which the decoder warns that the file ends early). An
// arithmetic-coded frame can code a block in a fraction of a bit: it is decoded row by row, so a
// file that runs out stops there. The markers are found as the reader finds them, stray bytes
// between segments skipped.
Claim jpegClaim(const ByteSource& in) {
    Claim c;
    std::uint64_t at = 2;
    double codedBits = -1;  // of the frame once it is read; negative: no bound
    for (int segments = 0; segments < 65536; ++segments) {
        const int marker = nextJpegMarker(in, at);
        if (marker < 0 || marker == 0xD9) break;
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        // The segment's length, then (in a frame header) the precision, the size and each
        // component's identifier, sampling factors and table.
        const Bytes b = in.upTo(at, 8 + 3 * 255);
        if (b.size() < 2) break;
        const std::uint64_t length = bigEndian(b.data(), 2);
        if (marker == 0xDA) {
            // The first scan's data follows its header.
            at += length < 2 ? 2 : length;
            break;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (b.size() < 7) return c;
            c.height = bigEndian(b.data() + 3, 2);
            c.width = bigEndian(b.data() + 5, 2);
            const std::size_t components = b.size() >= 8 ? b[7] : 0;
            if (marker >= 0xC8 || components == 0 || b.size() < 8 + 3 * components) return c;
            std::uint64_t hMax = 1, vMax = 1;
            for (std::size_t i = 0; i < components; ++i) {
                hMax = std::max<std::uint64_t>(hMax, std::clamp(b[9 + 3 * i] >> 4, 1, 4));
                vMax = std::max<std::uint64_t>(vMax, std::clamp(b[9 + 3 * i] & 15, 1, 4));
            }
            const bool lossless = marker == 0xC3 || marker == 0xC7, progressive = marker == 0xC2 || marker == 0xC6;
            for (std::size_t i = 0; i < components; ++i) {
                const std::uint64_t h = std::clamp(b[9 + 3 * i] >> 4, 1, 4), v = std::clamp(b[9 + 3 * i] & 15, 1, 4);
                const std::uint64_t across = ceilDiv(c.width * h, hMax), down = ceilDiv(c.height * v, vMax);
                const double bits = lossless ? double(across) * double(down)
                                             : double(ceilDiv(across, 8)) * double(ceilDiv(down, 8)) * (progressive ? 1 : 2);
                codedBits = codedBits < 0 ? bits : std::min(codedBits, bits);
            }
        }
        // A length below its own two bytes: the reader reads on from there to the next marker.
        at += length < 2 ? 2 : length;
    }
    if (codedBits >= 0) c.bytes = double(at) + std::ceil(codedBits / 8.0) + 2;
    return c;
}

// ---- TIFF -------------------------------------------------------------------------------------
// The first image, strip by strip (or tile by tile): every one its size needs must be listed,
// hold bytes and lie inside the file (libtiff fails on an empty or missing one, the decoders
// read them one at a time). Where the compression has a bound, each must hold at least the
// fewest bytes its pixels can be coded in, and the file all of them: uncompressed exactly; LZW
// by the longest strings its codes can name (above), deflate by its ratio after zlib's header,
// PackBits by its runs, Zstandard by its frame and blocks; SGILOG's runs (2 bytes make up to 129
// pixels of one of a pixel's 2 or more byte planes) 129 pixels for 4 bytes, its 24-bit form 3
// bytes a pixel; PixarLog deflate over its 2-byte samples. JPEG (an arithmetic-coded strip has no
// bound), LZMA (whose range coder codes a likely bit in far less than one bit) and the others
// have none.
double tiffBlockMinBytes(const TIFFImageLayout& l, std::uint64_t block) {
    const double raw = double(l.blockBytes(block)), pixels = double(l.blockPixels(block));
    const double samples = l.planar == 2 ? 1.0 : double(l.samplesPerPixel);
    switch (l.compression) {
        case 34676: return pixels * 4.0 / 129.0;
        case 34677: return pixels * 3.0;
        case 32909: return deflateMinBytes(pixels * samples * 2.0);
        default: break;
    }
    // Subsampled YCbCr rows are smaller than their pixels suggest: no bound from their size.
    if (l.photometric == 6 && (l.subsampleX != 1 || l.subsampleY != 1)) return 0;
    switch (l.compression) {
        case 1: return raw;
        case 5: return tiffLZWMinBytes(raw);
        case 8: case 32946: return deflateMinBytes(raw);
        case 32773: return packBitsMinBytes(raw);
        case 50000: return kZstdFrameBytes + kZstdBlockBytes * std::ceil(raw / kZstdBlockSize);
        default: return 0;
    }
}

Claim tiffClaim(const ByteSource& in) {
    Claim c;
    TIFFImageLayout l;
    if (!tiffFirstImageLayout(in, &l)) return c;
    c.width = l.width;
    c.height = l.height;
    if (l.width == 0 || l.height == 0) return c;
    // Beyond the budget: nothing more to look at (and the block count may be astronomical).
    if (!imageSizeProblem("", l.width, l.height).empty()) return c;
    const std::uint64_t blocks = l.blocks();
    const bool tiled = l.tileWidth > 0 && l.tileLength > 0;
    const std::string kind = tiled ? "tile" : "strip";
    // Old-style JPEG finds its data through its own tags; its strip fields are often wrong.
    // (None listed at all is libtiff's to refuse, in its own words.)
    const bool checkBlocks = l.compression != 6 && l.offsets.present && l.offsets.count > 0;
    if (checkBlocks && l.offsets.count < blocks)
        return damaged(c, "the picture is made of " + std::to_string(blocks) + " " + kind +
                              "s, of which its directory lists " + std::to_string(l.offsets.count));
    if (checkBlocks && l.byteCounts.present && l.byteCounts.count > 0 && l.byteCounts.count < blocks)
        return damaged(c, "the picture is made of " + std::to_string(blocks) + " " + kind +
                              "s, of which its directory gives the sizes of " + std::to_string(l.byteCounts.count));
    double total = 0;
    constexpr std::size_t kRead = 8192;
    for (std::uint64_t first = 0; first < blocks; first += kRead) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kRead, blocks - first));
        const std::vector<std::uint64_t> offsets = checkBlocks ? tiffArrayValues(in, l, l.offsets, first, n) : std::vector<std::uint64_t>();
        const std::vector<std::uint64_t> counts = tiffArrayValues(in, l, l.byteCounts, first, n);
        if (checkBlocks && offsets.size() < n) return damaged(c, "its " + kind + " offsets lie beyond the end of the file");
        // The first shortfall is kept; the whole file's bound is the message when it fails too.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t block = first + i;
            const double needed = tiffBlockMinBytes(l, block);
            total += needed;
            if (!checkBlocks) continue;
            // Without byte counts libtiff takes each strip to run to the end of the file at most.
            const bool counted = l.byteCounts.present && i < counts.size();
            const std::uint64_t count = counted ? counts[i] : in.size - std::min(offsets[i], in.size);
            if (!c.damage.empty()) continue;
            const std::string which = kind + " " + std::to_string(block);
            if (counted && count == 0) c.damage = which + " of the picture holds no bytes";
            else if (offsets[i] > in.size || count > in.size - offsets[i]) c.damage = "image data lies beyond the end of the file";
            else if (double(count) < needed)
                c.damage = which + " of the picture has " + std::to_string(count) + " bytes, too few for its " +
                           std::to_string(l.blockBytes(block)) + " bytes of pixels";
        }
    }
    c.bytes = total;
    return c;
}

// ---- Radiance RGBE ----------------------------------------------------------------------------
// Header lines end with an empty line, then comes the resolution line ("-Y rows +X columns", or
// another of the 8 orientations: the first number counts scanlines, the second their pixels).
// The reader takes each scanline as either flat, 4 bytes a pixel, or (8 to 32767 pixels wide)
// run-length coded: a 4-byte mark, then each of the 4 components in runs where 2 bytes (a count
// above 128 and a value) stand for up to 127 bytes and a literal costs a count byte more than
// its bytes. So a scanline of w pixels takes at least min(4w, 4 + 4 x 2 x ceil(w / 127)) bytes:
// 63.5 pixels a byte at most. (Old-style runs, a pixel (1, 1, 1, n) repeating the previous one
// n << 8k times, would have no bound; the reader has none: it reads such a scanline flat.)
Claim rgbeClaim(const ByteSource& in) {
    Claim c;
    const Bytes h = in.upTo(0, 65536);
    const std::string text(h.begin(), h.end());
    const std::size_t blank = text.find("\n\n");
    if (blank == std::string::npos) return c;
    const std::size_t lineStart = blank + 2, lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) return c;
    // "<sign><axis> <count> <sign><axis> <count>"
    std::vector<std::string> words;
    std::istringstream line(text.substr(lineStart, lineEnd - lineStart));
    for (std::string w; line >> w && words.size() < 5;) words.push_back(w);
    std::uint64_t n1 = 0, n2 = 0;
    if (words.size() != 4 || words[0].size() != 2 || words[2].size() != 2 || !parseInteger(words[1], n1) ||
        !parseInteger(words[3], n2))
        return c;
    const char s1 = words[0][0], a1 = words[0][1], s2 = words[2][0], a2 = words[2][1];
    if (!((s1 == '+' || s1 == '-') && (s2 == '+' || s2 == '-')) || !((a1 == 'Y' && a2 == 'X') || (a1 == 'X' && a2 == 'Y')))
        return c;
    const std::uint64_t scanlines = n1, length = n2;
    c.width = a2 == 'X' ? n2 : n1;
    c.height = a2 == 'X' ? n1 : n2;
    const std::uint64_t flat = 4 * length;
    const std::uint64_t row = length >= 8 && length <= 0x7FFF ? std::min(flat, 4 + 8 * ceilDiv(length, 127)) : flat;
    c.bytes = double(lineEnd + 1) + double(scanlines) * double(row);
    return c;
}

// ---- PNM and PFM ------------------------------------------------------------------------------
// The header's numbers, separated by white space and comments, and one white-space character;
// then the samples: binary ones exactly (P4 a bit a pixel, rows whole bytes; P5 and P6 one byte,
// or two above a maximum of 255; PFM a 4-byte float), plain (ASCII) ones at least a digit each
// and, in P2 and P3, a separator between two.
Claim pnmClaim(const ByteSource& in) {
    Claim c;
    const Bytes magic = in.upTo(0, 2);
    if (magic.size() < 2 || magic[0] != 'P') return c;
    const char kind = char(magic[1]);
    const bool pfm = kind == 'F' || kind == 'f';
    if (!pfm && (kind < '1' || kind > '6')) return c;
    // Its comments may run on for as long as they like.
    ByteWindow byteAt(in);
    std::uint64_t at = 2;
    auto token = [&]() -> std::optional<std::string> {
        for (int b; (b = byteAt(at)) >= 0;) {
            if (b == '#') {
                while ((b = byteAt(at)) >= 0 && b != '\n') ++at;
            } else if (std::isspace(b)) {
                ++at;
            } else {
                break;
            }
        }
        std::string t;
        for (int b; (b = byteAt(at)) >= 0 && !std::isspace(b) && b != '#' && t.size() < 64; ++at) t.push_back(char(b));
        if (t.empty() || byteAt(at) < 0) return std::nullopt;
        return t;
    };
    const auto w = token(), hgt = token();
    const bool hasMax = kind != '1' && kind != '4';
    const auto maxOrScale = hasMax ? token() : std::optional<std::string>("1");
    if (!w || !hgt || !maxOrScale || !parseInteger(*w, c.width) || !parseInteger(*hgt, c.height)) return Claim();
    const double dataStart = double(at + 1);  // the one white-space character
    const double pixels = double(c.width) * double(c.height);
    double samples = 0;
    if (pfm) {
        samples = pixels * (kind == 'F' ? 3 : 1);
        c.bytes = dataStart + samples * 4;
        return c;
    }
    std::uint64_t maximum = 0;
    const bool wide = hasMax && parseInteger(*maxOrScale, maximum) && maximum > 255;
    samples = pixels * ((kind == '3' || kind == '6') ? 3 : 1);
    switch (kind) {
        case '1': c.bytes = dataStart + samples; break;
        case '2': case '3': c.bytes = dataStart + std::max(0.0, 2 * samples - 1); break;
        case '4': c.bytes = dataStart + double(ceilDiv(c.width, 8)) * double(c.height); break;
        default: c.bytes = dataStart + samples * (wide ? 2 : 1); break;
    }
    return c;
}

// ---- BMP --------------------------------------------------------------------------------------
// Stored rows are read at the data offset the file header gives, each padded to 4 bytes: exact.
// Run-length pictures (RLE8, RLE4) are decoded whole as the reader opens the file, into a
// buffer of every pixel: a run of 2 bytes makes at most 255 pixels, each row but the last ends
// with a 2-byte end-of-line and the picture with a 2-byte end-of-bitmap. Pixels a file skips
// (a delta, an early end) carry no data; the picture's data is what its bytes can make of it.
Claim bmpClaim(const ByteSource& in) {
    Claim c;
    const Bytes h = in.upTo(0, 54);
    if (h.size() < 26 || h[0] != 'B' || h[1] != 'M') return c;
    const std::uint64_t offset = littleEndian(h.data() + 10, 4), dib = littleEndian(h.data() + 14, 4);
    std::int64_t w = 0, hgt = 0;
    std::uint32_t bpp = 0, compression = 0, colours = 0;
    if (dib == 12) {
        w = std::int64_t(littleEndian(h.data() + 18, 2));
        hgt = std::int64_t(littleEndian(h.data() + 20, 2));
        bpp = std::uint32_t(littleEndian(h.data() + 24, 2));
    } else if (dib >= 40 && h.size() >= 54) {
        w = std::int32_t(littleEndian(h.data() + 18, 4));
        hgt = std::int32_t(littleEndian(h.data() + 22, 4));
        bpp = std::uint32_t(littleEndian(h.data() + 28, 2));
        compression = std::uint32_t(littleEndian(h.data() + 30, 4));
        colours = std::uint32_t(littleEndian(h.data() + 46, 4));
    } else {
        return c;
    }
    if (w <= 0 || hgt == 0) return c;
    c.width = std::uint64_t(w);
    c.height = std::uint64_t(hgt < 0 ? -hgt : hgt);
    std::uint64_t rowBytes = 0;
    switch (bpp) {
        case 32: rowBytes = c.width * 4; break;
        case 24: rowBytes = c.width * 3; break;
        case 16: rowBytes = c.width * 2; break;
        case 8: rowBytes = c.width; break;
        case 4: rowBytes = (c.width + 1) / 2; break;
        case 1: rowBytes = (c.width + 7) / 8; break;
        default: return c;
    }
    if ((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)) {
        // The runs follow the colour table.
        const std::uint64_t entries = colours > 0 && colours <= (1u << bpp) ? colours : (1u << bpp);
        const std::uint64_t start = 14 + dib + entries * (dib == 12 ? 3 : 4);
        c.bytes = double(start) + double(c.height) * double(2 * ceilDiv(c.width, 255) + 2);
        return c;
    }
    c.bytes = double(offset) + double(c.height) * double((rowBytes + 3) & ~std::uint64_t(3));
    return c;
}

// ---- Targa ------------------------------------------------------------------------------------
// The pixels follow the 18-byte header, the image ID and the colour map. Stored pictures take
// their bytes a pixel exactly (15-bit pixels 2). A run-length packet is a count byte and one
// pixel standing for up to 128 pixels (packets run on across rows), so it takes at least
// (1 + bytes a pixel) / 128 a pixel.
Claim tgaClaim(const ByteSource& in) {
    Claim c;
    const Bytes h = in.upTo(0, 18);
    if (h.size() < 18) return c;
    const int idLength = h[0], mapType = h[1], type = h[2];
    const std::uint64_t mapLength = littleEndian(h.data() + 5, 2);
    const int mapBits = h[7], bits = h[16];
    c.width = littleEndian(h.data() + 12, 2);
    c.height = littleEndian(h.data() + 14, 2);
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11) ||
        !(bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32))
        return Claim();
    const std::uint64_t pixelBytes = bits == 15 ? 2 : std::uint64_t(bits / 8);
    const std::uint64_t mapBytes = mapType ? mapLength * std::uint64_t(mapBits == 15 ? 2 : mapBits / 8) : 0;
    const double start = double(18 + idLength + mapBytes);
    const std::uint64_t pixels = c.width * c.height;
    c.bytes = start + (type >= 9 ? double(ceilDiv(pixels, 128) * (1 + pixelBytes)) : double(pixels * pixelBytes));
    return c;
}

// ---- OpenEXR ----------------------------------------------------------------------------------
// Checked before the reader opens the file, which allocates every attribute's value at the size
// the header gives and reads the offset tables. Each value must lie inside the file, the first
// part's offset table too, and every chunk it lists at an offset inside it. Each chunk of the
// full-resolution picture (the one decoded) takes its header and at least its samples' bytes over
// the compression's ratio; a chunk that would not shrink is stored as it is. NONE exactly; RLE 64 (a signed count and a byte make up to 128 bytes); ZIPS and ZIP
// deflate's 1032; PXR24 deflate's, over samples cut to 2 (half), 3 (float) or 4 (uint) bytes;
// B44 14 and B44A 3 bytes for each 4 x 4 block of a half channel (other channels as they are).
// (The deflate codings' chunks are zlib streams, each with its 2-byte header.)
// PIZ (Huffman codes with runs), DWAA and DWAB (lossy) have no such ratio: their chunks need only
// exist, and the reader decodes them a chunk at a time.
double exrChunkMinBytes(const ExrPart& part, std::uint64_t width, std::uint64_t lines) {
    double raw = 0, cut = 0, blocks = 0;
    for (const ExrPart::Channel& ch : part.channels) {
        // Samples of a subsampled channel: at least the whole steps inside the chunk.
        const double across = double(width / ch.xSampling), down = double(lines / ch.ySampling);
        raw += across * down * ch.bytes;
        cut += across * down * (ch.kind == 1 ? 2 : ch.kind == 2 ? 3 : 4);
        blocks += ch.kind == 1 ? std::ceil(across / 4) * std::ceil(down / 4) : 0;
    }
    double coded = raw;
    switch (part.compression) {
        case 1: coded = 2 * std::ceil(raw / 128); break;
        case 2: case 3: coded = deflateMinBytes(raw); break;
        case 5: coded = deflateMinBytes(cut); break;
        case 6: case 7: {
            double others = 0;
            for (const ExrPart::Channel& ch : part.channels)
                if (ch.kind != 1) others += double(width / ch.xSampling) * double(lines / ch.ySampling) * ch.bytes;
            coded = blocks * (part.compression == 6 ? 14 : 3) + others;
            break;
        }
        case 4: case 8: case 9: coded = 0; break;
        default: break;
    }
    return double(exrChunkHeaderBytes(part)) + std::min(raw, coded);
}

Claim exrClaim(const ByteSource& in) {
    Claim c;
    ExrPart part;
    std::string why;
    const bool read = exrFirstPart(in, &part, &why);
    c.width = part.width;
    c.height = part.height;
    if (!read) return damaged(c, why);
    if (!imageSizeProblem("", part.width, part.height).empty() || part.deep) return c;
    if (!exrChunksLieInside(in, part, &why)) return damaged(c, why);
    c.bytes = double(part.tableEnd);
    exrForEachFullResolutionChunk(part, [&](std::uint64_t w, std::uint64_t lines) { c.bytes += exrChunkMinBytes(part, w, lines); });
    return c;
}

// ---- GIF --------------------------------------------------------------------------------------
// The reader allocates and clears the whole logical screen, 4 bytes a pixel, and decodes the
// first picture into it, as it opens the file; it counts the screen's bytes in an int: a screen
// of more than 2^31 bytes is beyond it. So the first picture is checked as the reader reads it,
// after the colour table and the extension blocks before it: its descriptor, colour table, code
// size and data, in blocks of up to 255 bytes each led by its length and ended by an empty one,
// must lie inside the file, and hold at least the fewest codes its pixels can be coded in. Those
// are giflib's LZW: codes start a bit wider than the code size (at most 8) and widen by a bit as
// its count of codes read passes each power of two, up to 12; no clear need come first; the
// table holds 4096 entries, and once it is full its longest string (4095 less the first table's
// 2^size entries and its two codes, 4094 pixels at most) can be named again and again. The
// screen, which a picture need not cover, takes at least that rate for each of its pixels.
constexpr std::uint64_t kGIFMaxPixels = 0x7FFFFFFF / 4;
constexpr double kGIFLongestString = 4094.0;

// `data` bytes of codes in blocks of 255, each led by its length, and the empty block that ends them.
double gifBlocked(double data) { return data + std::ceil(data / 255.0) + 1; }

// The fewest bytes of data (in its blocks) in which `pixels` pixels can be coded with `codeSize`.
double gifMinDataBytes(std::uint64_t pixels, int codeSize) {
    if (pixels == 0) return 1;
    const std::uint64_t clear = std::uint64_t(1) << codeSize;
    std::uint64_t running = clear + 2, width = codeSize + 1, widerAt = 2 * clear, covered = 0, bits = 0, k = 0;
    // Each code names one symbol more than the one before until the table is full.
    for (; covered < pixels && running < 4097; ++k) {
        covered += k + 1;
        bits += width;
        if (++running > widerAt && width < 12) {
            widerAt <<= 1;
            ++width;
        }
    }
    if (covered < pixels) bits += ceilDiv(pixels - covered, 4095 - clear) * width;
    return gifBlocked(std::ceil(double(bits) / 8.0));
}

Claim gifClaim(const ByteSource& in) {
    Claim c;
    const Bytes h = in.upTo(0, 13);
    if (h.size() < 13) return c;
    c.width = littleEndian(h.data() + 6, 2);
    c.height = littleEndian(h.data() + 8, 2);
    if (c.width * c.height > kGIFMaxPixels)
        return damaged(c, "its screen of " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                              " pixels is more than a GIF can have here (" + std::to_string(kGIFMaxPixels) + " pixels)");
    c.bytes = 13 + gifBlocked(std::ceil(double(c.width) * double(c.height) * 12.0 / kGIFLongestString / 8.0));

    // Blocks of data may come a byte at a time.
    ByteWindow byteAt(in);
    // Follows blocks of data from `at` to the empty one that ends them; false when they run past
    // the end of the file.
    auto skipData = [&](std::uint64_t& at, std::uint64_t* bytes) {
        for (int length; (length = byteAt(at)) >= 0;) {
            ++at;
            if (length == 0) return true;
            if (bytes) *bytes += std::uint64_t(length);
            at += std::uint64_t(length);
        }
        return false;
    };
    const auto colourTable = [](int flags) { return (flags & 0x80) ? 3 * (std::uint64_t(2) << (flags & 7)) : 0; };
    std::uint64_t at = 13 + colourTable(h[10]);
    while (true) {
        const int introducer = byteAt(at);
        if (introducer < 0) return damaged(c, "it ends before its first picture");
        if (introducer == 0x21) {
            at += 2;
            if (!skipData(at, nullptr)) return damaged(c, "an extension block before its first picture runs past the end of the file");
            continue;
        }
        if (introducer == 0x3B) return damaged(c, "it ends (its trailer comes) before its first picture");
        if (introducer != 0x2C) {
            char what[8];
            std::snprintf(what, sizeof what, "0x%02X", unsigned(introducer));
            return damaged(c, "where its first picture or a block before it should begin, at byte " + std::to_string(at) +
                                  ", is " + what + ", which begins no block of a GIF");
        }
        const Bytes d = in.upTo(at, 10);
        if (d.size() < 10) return damaged(c, "its first picture's descriptor runs past the end of the file");
        const std::uint64_t w = littleEndian(d.data() + 5, 2), hgt = littleEndian(d.data() + 7, 2);
        at += 10 + colourTable(d[9]);
        const int codeSize = byteAt(at);
        if (codeSize < 0) return damaged(c, "its first picture's colour table runs past the end of the file");
        if (codeSize > 8)
            return damaged(c, "its first picture's code size is " + std::to_string(codeSize) + ", more than the 8 a GIF can have");
        const std::uint64_t dataAt = ++at;
        std::uint64_t data = 0;
        if (!skipData(at, &data)) return damaged(c, "the data of its first picture runs past the end of the file");
        const double needed = gifMinDataBytes(w * hgt, codeSize);
        c.bytes = std::max(c.bytes, double(dataAt) + needed);
        const double blocks = double(at - dataAt);
        if (blocks < needed)
            return damaged(c, "its first picture has " + std::to_string(data) + " bytes of coded data, too few for its " +
                                  std::to_string(w) + " x " + std::to_string(hgt) + " pixels");
        return c;
    }
}

// ---- the table --------------------------------------------------------------------------------

struct FormatBound {
    const char* format;      // the general reader's name of the format
    bool beforeOpening;      // its reader allocates from the header as it opens the file
    bool (*sniff)(const Bytes& head);
    Claim (*claim)(const ByteSource& in);
};

bool startsWith(const Bytes& h, const char* magic, std::size_t n) {
    return h.size() >= n && std::memcmp(h.data(), magic, n) == 0;
}
bool isPNG(const Bytes& h) { return startsWith(h, "\x89PNG\r\n\x1a\n", 8); }
bool isJPEG(const Bytes& h) { return startsWith(h, "\xFF\xD8\xFF", 3); }
bool isRGBE(const Bytes& h) { return startsWith(h, "#?", 2); }
bool isPNM(const Bytes& h) {
    return h.size() >= 3 && h[0] == 'P' && ((h[1] >= '1' && h[1] <= '6') || h[1] == 'F' || h[1] == 'f') &&
           std::isspace(h[2]);
}
bool isBMP(const Bytes& h) { return startsWith(h, "BM", 2); }
bool isEXR(const Bytes& h) { return startsWith(h, "\x76\x2f\x31\x01", 4); }
// (giflib takes any file that starts "GIF".)
bool isGIF(const Bytes& h) { return startsWith(h, "GIF", 3); }

// The signature tells a file's format when the general reader cannot open it at all, so that a
// header whose data is missing is named as such. (TIFF's is shared with camera RAW files, whose
// directories LibRaw reads its own way; Targa has none.)
// Camera RAW files are LibRaw's: their entry is rawBudgetProblem below, from LibRaw's sizes.
const FormatBound kFormats[] = {
    {"png", false, isPNG, pngClaim},
    {"jpeg", false, isJPEG, jpegClaim},
    {"tiff", false, nullptr, tiffClaim},
    {"hdr", false, isRGBE, rgbeClaim},
    {"pnm", false, isPNM, pnmClaim},
    {"bmp", true, isBMP, bmpClaim},
    {"targa", false, nullptr, tgaClaim},
    {"openexr", true, isEXR, exrClaim},
    {"gif", true, isGIF, gifClaim},
};

// The budget first, then what the whole file cannot hold, then what its structure says is missing.
std::string problemOfClaim(const Claim& c, const std::string& name, std::uint64_t fileSize) {
    const bool sized = c.width > 0 || c.height > 0;
    if (sized)
        if (std::string problem = imageSizeProblem(name, c.width, c.height); !problem.empty()) return problem;
    if (sized && c.bytes > double(fileSize))
        return name + " claims " + std::to_string(c.width) + " x " + std::to_string(c.height) +
               " pixels, more than its " + std::to_string(fileSize) +
               " bytes can hold: it is damaged or not what it claims to be";
    if (!c.damage.empty()) return name + " is damaged or incomplete: " + c.damage;
    return {};
}

}  // namespace

std::string formatBudgetProblem(const std::string& format, const std::string& name, const ByteSource& file) {
    for (const FormatBound& f : kFormats)
        if (format == f.format) return problemOfClaim(f.claim(file), name, file.size);
    return {};
}

std::string formatCheckedBeforeOpening(const ByteSource& file) {
    const Bytes head = file.upTo(0, 16);
    for (const FormatBound& f : kFormats)
        if (f.beforeOpening && f.sniff && f.sniff(head)) return f.format;
    return {};
}

std::string formatOfSignature(const ByteSource& file) {
    const Bytes head = file.upTo(0, 16);
    for (const FormatBound& f : kFormats)
        if (f.sniff && f.sniff(head)) return f.format;
    return {};
}

std::vector<std::string> budgetedFormats() {
    std::vector<std::string> names;
    for (const FormatBound& f : kFormats) names.push_back(f.format);
    names.push_back("raw");
    return names;
}

// ---- camera RAW -------------------------------------------------------------------------------
// Both the sensor's samples and the picture LibRaw makes of them are held to the budget.
// LibRaw unpacks raw_width x raw_height samples (3 a pixel for its 3-channel decoders) into a
// buffer it allocates whole and then fills row by row, reading zeros where the file has ended.
// The sensor data starts at LibRaw's data offset, which must lie inside the file. Decoders of
// stored samples take their bits a sample exactly; Huffman-coded ones (lossless JPEG and the
// cameras' own) at least a bit a sample; deflate-coded DNG its samples' bytes over 1032; lossy
// DNG the JPEG bound. Others (Canon's CR3, Fujifilm's compressed files, Sigma's) have no bound
// here beyond the offset.
std::string rawBudgetProblem(const std::string& name, const libraw_data_t& raw, std::uint64_t fileSize) {
    const libraw_image_sizes_t& s = raw.sizes;
    if (std::string problem = imageSizeProblem(name, s.raw_width, s.raw_height); !problem.empty()) return problem;
    // The picture made of them may be larger (a Fujifilm sensor turned by 45 degrees, pixels
    // stretched square).
    if (std::string problem = imageSizeProblem(name, s.width, s.height); !problem.empty()) return problem;
    auto* self = static_cast<LibRaw*>(raw.parent_class);
    if (!self) return {};
    libraw_decoder_info_t decoder{};
    if (self->get_decoder_info(&decoder) != LIBRAW_SUCCESS || !decoder.decoder_name) return {};
    const auto& unpacker = self->get_internal_data_pointer()->unpacker_data;
    const std::string decoderName = decoder.decoder_name;
    const std::uint64_t offset = std::uint64_t(std::max<INT64>(0, unpacker.data_offset));
    if (offset >= fileSize || unpacker.data_size > fileSize - offset)
        return name + " is damaged or incomplete: image data lies beyond the end of the file";
    const double samples = double(s.raw_width) * double(s.raw_height) *
                           ((decoder.decoder_flags & LIBRAW_DECODER_3CHANNEL) ? 3.0 : std::max(1u, unpacker.tiff_samples));
    const double bits = std::max(1u, unpacker.tiff_bps);
    static const char* const kStored[] = {"packed_dng_load_raw()", "unpacked_load_raw()", "unpacked_load_raw_reversed()",
                                          "packed_load_raw()", "eight_bit_load_raw()"};
    static const char* const kHuffman[] = {"lossless_jpeg_load_raw()", "lossless_dng_load_raw()", "nikon_load_raw()",
                                           "canon_load_raw()", "hasselblad_load_raw()", "sony_arw_load_raw()",
                                           "pentax_load_raw()", "olympus_load_raw()", "samsung_load_raw()",
                                           "kodak_262_load_raw()", "leaf_hdr_load_raw()", "canon_sraw_load_raw()"};
    double neededBits = 0;
    for (const char* d : kStored)
        if (decoderName == d) neededBits = samples * (decoderName == "eight_bit_load_raw()" ? 8.0 : bits);
    for (const char* d : kHuffman)
        if (decoderName == d) neededBits = samples;
    if (decoderName == "deflate_dng_load_raw()") neededBits = samples * bits / kDeflateMaxRatio;
    if (decoderName == "lossy_dng_load_raw()") neededBits = 8.0 * double(s.raw_width) * double(s.raw_height) / kJPEGMaxPixelsPerByte;
    // Packed samples of a DNG: a compressed one is decoded by the lossless decoder, so only an
    // uncompressed one counts its bits.
    if (decoderName == "packed_dng_load_raw()" && unpacker.tiff_compress != 1) neededBits = 0;
    if (double(offset) + neededBits / 8.0 > double(fileSize))
        return name + " claims " + std::to_string(s.raw_width) + " x " + std::to_string(s.raw_height) +
               " sensor pixels, more than its " + std::to_string(fileSize) +
               " bytes can hold: it is damaged or not what it claims to be";
    return {};
}

}  // namespace qv
