/*
 * Turns a picture in memory into an RGB TIFF and reads one back as 16-bit RGB, both through
 * libtiff on a file descriptor. Each direction opens its handle with its own error handler, which
 * puts libtiff's message in a local string that can become part of the reason given to the caller.
 * The writer sets the tags before it sends rows; the reader checks size and pixel kind before it
 * allocates or decodes. Once opened, the handle owns the descriptor and closes it on each way out.
 */
#include "QVFilterTIFF.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The first message libtiff gives, kept for the caller.
int keepMessage(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    auto* message = static_cast<std::string*>(userData);
    if (message->empty()) {
        // A longer message is cut at 511 characters and still ends in a zero.
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        *message = text;
    }
    // Nonzero tells libtiff the message is dealt with, so it does not go on to the process-wide
    // handler.
    return 1;
}

int ignoreMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Options {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    explicit Options(std::string* message) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepMessage, message);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreMessage, nullptr);
    }
    ~Options() { TIFFOpenOptionsFree(options); }
};

struct Closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TIFFRef = std::unique_ptr<TIFF, Closer>;

// The result is always false, so a bool function can return it directly; a null `error` drops the
// reason.
bool fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

}  // namespace

bool QVFilterTIFF::write(int fd, const QVFilterImage& image, std::string* error) {
    // Declared before the handle so that it is destroyed after it: the handler keeps a pointer to
    // this string, and closing can still report.
    std::string message;
    Options options(&message);
    TIFFRef tiff(TIFFFdOpenExt(fd, "exchange", "w", options.options));
    // libtiff leaves the descriptor open when the open fails, so it is closed by hand here; after
    // a success TIFFClose does it.
    if (!tiff) {
        ::close(fd);
        return fail(error, "the exchange file could not be made: " + message);
    }
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, double(image.dpiX));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, double(image.dpiY));
    // The default is worked out from the length of a scanline, so width, samples and bits must be
    // set before this.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (!image.icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(image.icc.size()), image.icc.data());
    const std::size_t sample = image.sampleBytes();
    std::vector<std::uint8_t> row(image.width * 3 * sample);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.bytes.data() + y * image.rowBytes();
        // Drops any plane past the third. With four planes and 2-byte samples, pixel 2 is read
        // from byte 16 of the source row and goes to byte 12 of `row`.
        for (std::size_t x = 0; x < image.width; ++x)
            std::memcpy(row.data() + x * 3 * sample, src + x * std::size_t(image.planes) * sample, 3 * sample);
        if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0)
            return fail(error, "the exchange file could not be written: " + message);
    }
    // Flushed here because TIFFClose returns nothing: a failure in the last writes would go
    // unnoticed there.
    if (!TIFFFlush(t)) return fail(error, "the exchange file could not be written: " + message);
    return true;
}

std::optional<QVFilterResult> QVFilterTIFF::read(const std::string& path, std::size_t width, std::size_t height,
                                                 std::string* error) {
    std::string message;
    Options options(&message);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail(error, std::string("it cannot be opened: ") + std::strerror(errno));
        return std::nullopt;
    }
    TIFFRef tiff(TIFFFdOpenExt(fd, "result", "r", options.options));
    if (!tiff) {
        ::close(fd);
        fail(error, "it is not a TIFF file" + (message.empty() ? std::string() : " (" + message + ")"));
        return std::nullopt;
    }
    TIFF* t = tiff.get();
    std::uint32_t w = 0, h = 0;
    // A file without a photometric tag leaves 0 here, which means min-is-white and so counts as
    // neither RGB nor grey below.
    std::uint16_t bits = 0, samples = 0, photometric = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    // Comes before the result is allocated, so its size follows from what the caller expects and
    // not from the file's claim.
    if (w != width || h != height) {
        fail(error, "it is " + std::to_string(w) + " by " + std::to_string(h) + " pixels instead of " +
                        std::to_string(width) + " by " + std::to_string(height));
        return std::nullopt;
    }
    const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
    // Tiled files are refused because the scanline calls below read strips only.
    if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT || !(rgb || grey) || TIFFIsTiled(t)) {
        fail(error, "its pixels are of a kind this plug-in does not take back (" + std::to_string(bits) + " bits, " +
                        std::to_string(samples) + " samples)");
        return std::nullopt;
    }
    QVFilterResult result;
    result.width = w;
    result.height = h;
    result.rgb.resize(std::size_t(w) * h * 3);
    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    // The profile's memory belongs to the handle, so it is copied before the handle closes.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize)
        result.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccSize);

    // With separate planes this is the length of one plane's row, otherwise of a row with all
    // samples interleaved.
    const std::size_t lineBytes = std::size_t(TIFFScanlineSize64(t));
    std::vector<std::uint8_t> line(lineBytes);
    // Takes a sample index, not a byte offset. The factor 257 spreads 8 bits over the full 16-bit
    // range: 255 becomes 65535 and 128 becomes 32896. 16-bit samples are already in the machine's
    // byte order.
    auto value = [&](std::size_t index) -> std::uint16_t {
        if (bits == 8) return std::uint16_t(line[index] * 257);
        std::uint16_t v;
        std::memcpy(&v, line.data() + 2 * index, 2);
        return v;
    };
    const int colours = rgb ? 3 : 1;
    // A fourth RGBA plane, or the second one of grey, is never read.
    const int passes = planar == PLANARCONFIG_SEPARATE ? colours : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, line.data(), y, std::uint16_t(pass)) < 0) {
                fail(error, "its pixels cannot be read" + (message.empty() ? std::string() : " (" + message + ")"));
                return std::nullopt;
            }
            std::uint16_t* out = result.rgb.data() + std::size_t(y) * w * 3;
            for (std::uint32_t x = 0; x < w; ++x) {
                if (planar == PLANARCONFIG_SEPARATE) {
                    const std::uint16_t v = value(x);
                    // Grey fills all three channels in its single pass; an RGB plane fills its own
                    // channel and leaves the others to their passes.
                    for (int c = 0; c < 3; ++c)
                        if (colours == 1 || c == pass) out[x * 3 + c] = v;
                } else {
                    // In RGBA, green of pixel 2 is sample 2 * 4 + 1 = 9; in grey with a second
                    // sample, all three channels of pixel 2 take sample 4.
                    for (int c = 0; c < 3; ++c) out[x * 3 + c] = value(std::size_t(x) * samples + (colours == 1 ? 0 : c));
                }
            }
        }
    }
    return result;
}
