#pragma once
// The image reader and writer: files and in-memory bytes decoded through OpenImageIO (camera
// RAW files identified and described through LibRaw), with a property dictionary keyed like
// the platform's image reader, uniform type identifiers ("public.jpeg", "public.tiff",
// "public.png", "com.adobe.raw-image"...), and encoding with properties and an ICC profile.
//
// `Bitmap` stands in for a decoded image and for a bitmap drawing destination: a block of
// pixels with its layout described by bits per component, bits per pixel, bytes per row and
// bitmap info flags (alpha placement, float components, byte order).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/ColorSpace.h"
#include "image/Orientation.h"
#include "image/Properties.h"

namespace qv {

// Alpha placement (low five bits of the bitmap info).
enum : std::uint32_t {
    kAlphaNone = 0,
    kAlphaPremultipliedLast = 1,
    kAlphaPremultipliedFirst = 2,
    kAlphaLast = 3,
    kAlphaFirst = 4,
    kAlphaNoneSkipLast = 5,
    kAlphaNoneSkipFirst = 6,
};
// Other bitmap info flags.
enum : std::uint32_t {
    kBitmapAlphaInfoMask = 0x1f,
    kBitmapFloatComponents = 0x100,
    kByteOrder16Little = 0x1000,
    kByteOrder32Little = 0x2000,
};

inline bool alphaIsFirst(std::uint32_t alphaInfo) {
    return alphaInfo == kAlphaPremultipliedFirst || alphaInfo == kAlphaFirst || alphaInfo == kAlphaNoneSkipFirst;
}

// Pixel memory: 64-byte aligned, released with free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Aligned allocation of `bytes` (at least 1); nullptr when out of memory.
void* allocPixels(std::size_t bytes);
// The same without mapping the memory up front, for a buffer that parallel workers fill (each
// maps its own part while other work goes on).
void* allocPixelsUnmapped(std::size_t bytes);
// Maps the whole pages of `bytes` at `pixels` in one call (a hint, as allocPixels does for a
// whole buffer): for a buffer filled band by band, the band about to be filled.
void mapPixels(void* pixels, std::size_t bytes);

struct Bitmap {
    std::size_t width = 0, height = 0;
    std::size_t bitsPerComponent = 0, bitsPerPixel = 0, bytesPerRow = 0;
    std::uint32_t bitmapInfo = 0;
    ColorSpaceRef colorSpace;  // nullptr: device colour (read as sRGB)
    std::unique_ptr<std::uint8_t, FreeDeleter> data;

    std::uint32_t alphaInfo() const { return bitmapInfo & kBitmapAlphaInfoMask; }
    bool isFloat() const { return (bitmapInfo & kBitmapFloatComponents) != 0; }
    std::size_t components() const { return bitsPerComponent ? bitsPerPixel / bitsPerComponent : 0; }
    std::uint8_t* bytes() { return data.get(); }
    const std::uint8_t* bytes() const { return data.get(); }

    // A bitmap with zeroed pixels (or, with `zeroed` false, pixels the caller fills in full);
    // nullptr on a bad layout or when out of memory.
    static std::shared_ptr<Bitmap> create(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                          std::size_t components, std::uint32_t bitmapInfo, ColorSpaceRef cs,
                                          bool zeroed = true);
};
using BitmapRef = std::shared_ptr<Bitmap>;

// Reads the first image of a source row by row, in its stored layout.
class ImageRowReader {
public:
    ~ImageRowReader();
    // The layout of the rows (no pixels).
    const Bitmap& layout() const { return layout_; }
    // Rows [firstRow, firstRow + rows) into `dst` (rows x bytesPerRow bytes); reading in order
    // is fastest.
    bool read(std::size_t firstRow, std::size_t rows, std::uint8_t* dst, std::string* error = nullptr);
    // For a decode that could not allocate its picture: reads every row through a small buffer
    // and gives the damage it meets ("... is damaged or incomplete: ..."), or `otherwise` when
    // the file is whole. A damaged file is reported as such however much memory there is.
    std::string damageOr(const std::string& otherwise);

private:
    friend class ImageSource;
    ImageRowReader();
    bool readOwn(std::size_t firstRow, std::size_t rows, std::uint8_t* dst, std::string* error);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Bitmap layout_;
};

// The most pixels an image may have to be decoded: a gigapixel is generous for photographs, and
// a larger picture would take tens of gigabytes once converted to the working floats. Every
// reader refuses a larger one from its declared size, before it allocates anything.
inline constexpr std::uint64_t kMaxImagePixels = 1'000'000'000;

// Why `width` x `height` pixels are not decoded (beyond kMaxImagePixels, or none), named after
// `name`; empty when they may be.
std::string imageSizeProblem(const std::string& name, std::uint64_t width, std::uint64_t height);

// Why the file at `path` cannot be read as an image before any decoder looks at it, as words
// that follow its name: "does not exist", "is a folder", "is not a regular file" (a FIFO or a
// device, found without blocking), "is empty", "permission denied"... Empty when it is a
// regular file that can be read; `size` then receives its length.
std::string imageFileProblem(const std::string& path, std::uint64_t* size = nullptr);
// The words for an errno of opening a file for reading ("does not exist", "permission denied").
std::string openFailureReason(int err);

// Starts the image library's pool of threads now. The library starts it the first time it works
// in parallel (a TIFF written, a conversion), in the middle of an export or a decode, and a pool
// that cannot start all of its threads never comes back (it ends the process or waits forever);
// a program calls this once at start-up, while memory is plentiful. The pool is started from a
// thread of its own, waited for up to `waitSeconds`. False when it could not be started: the
// program then cannot write TIFF files safely and should end. OpenEXR is left without a pool of
// its own, for the same reason.
bool startImageLibraryThreads(double waitSeconds = 10.0);

// A readable image file or block of bytes (stands in for an image source).
class ImageSource {
public:
    // nullptr when the file or bytes are not an image we can read, with the reason in `error`
    // (the file named) when given: among them a declared size beyond kMaxImagePixels, or one
    // the file's bytes cannot hold in its format, refused before any pixel is allocated.
    static std::unique_ptr<ImageSource> createWithPath(const std::string& path, std::string* error = nullptr);
    static std::unique_ptr<ImageSource> createWithData(std::vector<std::uint8_t> bytes, std::string* error = nullptr);

    // Uniform type identifier of the format.
    const std::string& type() const { return type_; }
    // Colour model of the stored pixels: "RGB", "Gray", "CMYK", "Lab", "Indexed".
    const std::string& colorModel() const { return model_; }
    bool isRaw() const { return raw_; }
    // Properties of the first image, as the file states them (orientation included).
    const PropDict& properties() const { return props_; }

    // Decodes the first image in its stored layout: 8 or 16-bit integer or 32-bit float
    // components (16 and 32-bit in host order, little-endian here), grey, grey + alpha, RGB or
    // RGBA, with its embedded profile. nullptr with a reason in `error` on failure.
    BitmapRef createImage(std::string* error = nullptr) const;
    // The same, row by row (for decoding in bands while converting). The reader reads through
    // this source and must not outlive it.
    std::unique_ptr<ImageRowReader> openRows(std::string* error = nullptr) const;
    // When the picture will not be decoded for want of memory: the damage found by reading the
    // file's rows through a band at a time, for the formats whose codings have no ratio that
    // bounds a picture by its file's size (TIFF, OpenEXR), so that a file that runs out of data
    // says it is damaged rather than short of memory. Empty when none is found, and for the other
    // formats, whose size bounds already refuse such files.
    std::string damageFoundReadingThrough() const;

    const std::string& path() const { return path_; }
    const std::vector<std::uint8_t>& data() const { return bytes_; }

private:
    ImageSource() = default;
    bool describe(std::string* error);
    bool describeRaw(std::string* error);
    // Why the picture the reader of `format` would decode is not decoded from these bytes; empty
    // when it may be. With no format, the one the bytes' signature names: among the readers that
    // decode as they open, or (`bySignature`) among all the table's.
    std::string declaredSizeProblem(const std::string& format, bool bySignature = false) const;
    std::string displayName() const;
    void addDNGVersions(PropDict& props) const;
    std::string path_;                 // or
    std::vector<std::uint8_t> bytes_;  // in-memory source
    std::string fakeName_;             // file name with the sniffed extension, for in-memory reading
    std::uint64_t size_ = 0;           // bytes in the file or block
    std::string type_, model_;
    bool raw_ = false;
    PropDict props_;
};

// The file name extension of `path` without the dot, as written; empty when the last path
// component has none.
std::string extensionOf(const std::string& path);
// Uniform type identifier for a file-name extension ("jpg" -> "public.jpeg"); empty if unknown.
std::string typeForExtension(const std::string& ext);
// The extensions of every picture file ImageSource reads (lower case, no dot): what the open
// panel offers.
std::vector<std::string> imageFileExtensions();
// Whether a uniform type identifier names a camera RAW format.
inline bool typeIsRaw(const std::string& type) { return type.find("raw") != std::string::npos; }

// A type the writer can write a colour picture as: its uniform type identifier (for a format
// without a known one "org.openimageio.<format>"), the image library's name of the format, and the
// library's own file name extension for it.
struct WritableType {
    std::string type, format, extension;
};
// Every type the image library here writes pictures to, in the library's order (writers that
// make no picture file, such as the terminal's, are not among them).
const std::vector<WritableType>& writableTypes();
// Whether the writer can write `type` here: one of writableTypes().
bool canWriteType(const std::string& type);
// Whether files of `type` keep an orientation as a tag that readers turn the picture by: JPEG
// and TIFF (their EXIF / TIFF Orientation). No other type does here: PNG, WebP, GIF, HEIF and
// JPEG 2000 files get none from the image library, and what OpenEXR, Radiance, DPX and FITS
// files can hold is read by few programs.
bool typeKeepsOrientation(const std::string& type);
// A copy of `bitmap` turned and mirrored as `orientation` says, so that it is seen upright with
// no orientation (every pixel moved exactly; the layout and colour space kept); nullptr with a
// reason when out of memory or the layout is not a whole number of bytes a pixel.
std::shared_ptr<Bitmap> orientedBitmap(const Bitmap& bitmap, Orientation orientation, std::string* error = nullptr);
// Writes a bitmap as `type`, whatever the file name's extension, with the properties ("{Exif}",
// "{TIFF}", "{GPS}", "Orientation") and the bitmap's colour space embedded as ICC profile. 16-bit
// and float components are written as such where the format allows (JPEG and WebP take 8 bits,
// PNG and JPEG 2000 8 or 16, OpenEXR half floats). An orientation other than 1 is written as
// the file's tag where the type keeps one (typeKeepsOrientation); for any other type the pixels
// are written turned by it, with no orientation, so that every file shows the same picture.
bool writeImageFile(const Bitmap& bitmap, const std::string& type, const PropDict* properties,
                    const std::string& path, std::string* error = nullptr);
bool encodeImageData(const Bitmap& bitmap, const std::string& type, const PropDict* properties,
                     std::vector<std::uint8_t>& out, std::string* error = nullptr);
// The same for a picture whose rows are made band by band, so that no full-size copy of it
// exists: `layout` describes the rows (8 or 16-bit grey or RGB without alpha; its pixels are
// not used) and `fill` writes rows [y0, y1) into `rows` (bytesPerRow apart), top to bottom,
// returning false to stop. The bytes equal those of encodeImageData for the same rows. A type
// that keeps no orientation is refused with an orientation other than 1 (its rows cannot be
// turned band by band).
using BandFiller = std::function<bool(std::size_t y0, std::size_t y1, std::uint8_t* rows)>;
bool encodeImageDataInBands(const Bitmap& layout, std::size_t bandRows, const BandFiller& fill, const std::string& type,
                            const PropDict* properties, std::vector<std::uint8_t>& out, std::string* error = nullptr);

}  // namespace qv
