#pragma once
// QVImage: the image every subsystem passes around. One buffer of interleaved 32-bit floats
// A, R, G, B per pixel (16 bytes a pixel, rows packed top row first, 64-byte aligned), its
// size, the colour space of the pixels (always the working space "MelissaRGB"), the metadata
// of its source file (property dictionary, shooting summary, camera colour record), the
// export settings, and for a merged HDR image the encoded bracket frames.
//
// Images are shared through std::shared_ptr; factories return nullptr on failure (with a
// reason in the optional `error` string). No operation throws.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Archivable.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/Orientation.h"
#include "image/Properties.h"
#include "kernels/QVCamData.h"

namespace qv {
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};
struct Size {
    double width = 0, height = 0;
};
}  // namespace qv

// The record every non-RAW image carries; compared byte for byte to tell RAW records apart.
QVCamData QVDefaultCamData();
bool QVCamDataIsDefault(const QVCamData& d);

// Fills a shooting summary from a property dictionary's "{Exif}" entries.
QVExifData QVExifDataFromProperties(const qv::PropDict* properties);

// Bitmaps from an ARGBFFFF buffer the caller keeps: RGB at depth 8 or 16 (values clamped to
// 0..1 and truncated) or 32 (floats as they are); with an alpha layout, opaque alpha first or
// last. nullptr for another depth or an empty buffer, and when memory runs short (then with
// *outOfMemory set, when given).
qv::BitmapRef CreateCGImageFromDataF(const float* buffer, std::size_t width, std::size_t height, int depth,
                                     qv::ColorSpaceRef colorSpace, bool* outOfMemory = nullptr);
qv::BitmapRef CreateCGImageFromDataFAlpha(const float* buffer, std::size_t width, std::size_t height, int depth,
                                          std::uint32_t alphaInfo, qv::ColorSpaceRef colorSpace,
                                          bool* outOfMemory = nullptr);

class QVImage : public qv::Archivable, public std::enable_shared_from_this<QVImage> {
public:
    using Ref = std::shared_ptr<QVImage>;

    // ---- creation ----
    // Takes ownership of a malloc'd ARGBFFFF buffer of width x height pixels (freed with free()).
    static Ref withBuffer(float* buffer, std::uint64_t width, std::uint64_t height);
    // Decodes a file (JPEG, PNG, TIFF 8/16/32-bit, camera RAW...) into the working space.
    static Ref withPath(const std::string& path, std::string* error = nullptr);
    static Ref withURL(const std::string& path, std::string* error = nullptr) { return withPath(path, error); }
    // Decodes encoded file bytes.
    static Ref withData(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

    // Where a streaming decode puts its pixels: `begin` learns the final size once (false stops
    // the decode), then `rows` receives rows [y0, y1) of A, R, G, B floats (A = 1), from worker
    // threads, every row exactly once. A decode that `begin` stopped fails with kDecodingStopped,
    // or with the file's damage when reading it through finds some (a target that could not
    // hold the picture then reports the damage, not its own reason).
    struct RowTarget {
        std::function<bool(std::uint64_t width, std::uint64_t height)> begin;
        std::function<void(std::uint64_t y0, std::uint64_t y1, const float* argb)> rows;
    };
    // Decodes a file exactly as withPath does but hands the pixels to `target` band by band
    // instead of keeping them: a caller that stores the pixels its own way never holds a second
    // full-size copy. The image returned has the size, type and properties and no pixels.
    static Ref withPathRows(const std::string& path, const RowTarget& target, std::string* error = nullptr);
    static constexpr const char* kDecodingStopped = "decoding stopped";

    // Extensions always tried as camera RAW ("x3f", case-sensitive).
    static const std::vector<std::string>& exceptionalImageTypes();
    static qv::ColorSpaceRef imageColorSpace();
    static qv::ColorSpaceRef cs() { return imageColorSpace(); }
    static bool canReadImageAtURL(const std::string& path);
    static bool isSupportedRAWImage(const std::string& path);
    static std::optional<qv::PropDict> extractPropertiesFromSource(const qv::ImageSource* source);
    static bool checkForUnsupportedLibrawFormat(const qv::ImageSource* source);

    ~QVImage() override;
    QVImage(const QVImage&) = delete;
    QVImage& operator=(const QVImage&) = delete;

    // ---- fields ----
    float* data() const { return data_; }
    std::uint64_t imageWidth() const { return imageWidth_; }
    std::uint64_t imageHeight() const { return imageHeight_; }
    std::uint64_t bytesPerRow() const { return bytesPerRow_; }
    std::uint64_t bitsPerPixel() const { return bitsPerPixel_; }
    std::uint64_t bitsPerComponent() const { return bitsPerComponent_; }
    // nullptr when the image has no properties.
    const qv::PropDict* imageProperties() const { return imageProperties_ ? &*imageProperties_ : nullptr; }
    void setImageProperties(std::optional<qv::PropDict> p) { imageProperties_ = std::move(p); }
    // Empty for RAW images and images made from a buffer.
    const std::string& type() const { return type_; }
    const std::string& swapPath() const { return swapPath_; }
    const qv::ColorSpaceRef& colorSpace() const { return colorSpace_; }
    const qv::ColorSpaceRef& originalColorSpace() const { return originalColorSpace_; }
    std::int64_t originalBitsPerComponent() const { return originalBitsPerComponent_; }
    std::int64_t exportDepth() const { return exportDepth_; }
    void setExportDepth(std::int64_t depth);  // clamped to 8..16
    std::uint32_t originalAlphaInfo() const { return originalAlphaInfo_; }
    QVCamData camData() const { return camData_; }
    void getCamData(QVCamData* out) const;
    QVExifData exifData() const { return exifData_; }
    bool restoreAlpha() const { return restoreAlpha_; }
    void setRestoreAlpha(bool v) { restoreAlpha_ = v; }
    bool isRawImage() const { return isRawImage_; }
    bool locked() const { return locked_.load(); }
    std::int32_t colorSpaceType() const { return colorSpaceType_; }
    void setColorSpaceType(std::int32_t t) { colorSpaceType_ = t; }
    float maxHDR() const { return maxHDR_; }
    void setMaxHDR(float v) { maxHDR_ = v; }
    std::int32_t mode() const { return mode_; }
    void setMode(std::int32_t m) { mode_ = m; }
    std::int64_t hdrFrameOriginalBitsPerPixel() const { return hdrFrameOriginalBitsPerPixel_; }
    void setHdrFrameOriginalBitsPerPixel(std::int64_t v) { hdrFrameOriginalBitsPerPixel_ = v; }

    // Encoded bracket frames (JPEG data), in exposure order.
    const std::vector<std::vector<std::uint8_t>>& hdrFrames() const { return hdrFrames_; }
    void setHdrFrames(const std::vector<std::vector<std::uint8_t>>& frames);
    void setHdrFrames(const std::vector<std::vector<std::uint8_t>>& frames, bool isRawImage);
    // Exposure bias of each frame: a number, or null for a frame that cannot be read. Cached.
    const qv::PropArray& hdrEVValues();

    // ---- operations ----
    void setImagePropertiesFromImageWithURL(const std::string& path);
    int orientation() const;
    void setOrientation(int orientation);
    void normalizeHDR() { maxHDR_ = 1.0f; }
    void convertToPreviewMode() {}
    void convertToExportMode() {}
    void clampChannels() {}
    // A malloc'd copy of the whole buffer, owned by the caller (nullptr when swapped out).
    float* HDRData() const;
    // Raises every component of an ARGBFFFF buffer to `power`, in place.
    static void raiseToPower(float* buffer, std::uint64_t width, std::uint64_t height, float power);
    std::string description() const;
    qv::BitmapRef debugQuickLookObject();

    // ---- conversion and export ----
    // 8-bit RGB of the whole buffer in the image's colour space (sets `locked` meanwhile).
    qv::BitmapRef CGImage();
    // The export image: colour space `colorSpaceType`, depth `exportDepth` (or, in the working
    // space with `restoreAlpha`, the source's depth and alpha layout). nullptr on failure, with
    // *outOfMemory (when given) set when that was for want of memory; no exception leaves them.
    qv::BitmapRef newCGImageForExport(bool* outOfMemory = nullptr) const;
    qv::BitmapRef newCGImageForExportWithColorspace(int colorSpaceType, bool* outOfMemory = nullptr) const;
    // The rectangle (pixels, y counted from the bottom edge) scaled to fit `size`.
    qv::BitmapRef CGImageFromRect(qv::Rect rect, qv::Size size, bool highQuality) const;
    qv::BitmapRef CGImageConstrainedToSize(qv::Size size) const;
    Ref QVImageFromRect(qv::Rect rect, qv::Size size, bool highQuality) const;
    Ref QVImageConstrainedToSize(qv::Size size) const;
    // What QVImageFromRect gives for the whole image at its own size, except that the pixels are
    // not copied: left unwritten, for a caller that writes every one (mapped as they are first
    // written). nullptr without pixels or memory.
    Ref wholeCutToWrite() const;
    // A new ARGBFFFF buffer (free() it) of the cut-out; its size goes to `newSize` when given.
    // nullptr when the rectangle holds no pixel or memory runs out.
    float* newDataFromRect(qv::Rect rect, qv::Size size, qv::Size* newSize, bool highQuality) const;
    // The rectangle (y from the bottom) of the image rotated by `rotation` radians about the
    // rectangle's centre; pixels outside the source are black.
    Ref cropByRect(qv::Rect rect, double rotation) const;
    // Converts the buffer in place from sRGB to the image's colour space; false on failure.
    bool adjustColorSpace();

    // ---- copying and swapping ----
    // Every field but the pixels, bracket frames and the RAW flag (no buffer).
    Ref copyNoData() const;
    // copyNoData plus a copy of the pixels.
    Ref copy() const;
    // Trades pixel buffers with `other`, an image of the same size and row length, both holding
    // their pixels in memory; false (nothing changed) otherwise.
    bool exchangePixels(QVImage& other);
    // Gives a swapped-out image an uninitialised buffer (releasing its swap file).
    void makeEmptyData();
    // The same, except that a large buffer is mapped only as it is first written: a scratch
    // image written by a parallel loop has its fresh pages cleared by all the writers at once
    // instead of by this thread alone beforehand.
    void makeUntouchedData();
    // Writes the pixels to a swap file in a private temporary folder; with `clear` the buffer is
    // freed. True when the pixels are on disk afterwards; a failed write keeps the pixels and
    // leaves no swap file behind.
    bool swapAndClearData(bool clear);
    bool swap() { return swapAndClearData(true); }
    // True when the pixels are in memory afterwards.
    bool load();
    // A copy that takes over the buffer while this image keeps only the swap file.
    Ref swapAndReturnCopy();
    static void registerSwapPath(const std::string& path);
    static void unregisterSwapPath(const std::string& path);

    // ---- keyed archiving ----
    std::string archiveClassName() const override { return "QVImage"; }
    void encode(qv::KeyedArchiver& archiver) const override;
    // Reads the keys of an image being unarchived; nullptr (with the unarchiver failed) when a
    // key is missing, of the wrong type or inconsistent with the others.
    static Ref initWithCoder(qv::KeyedUnarchiver& coder);
    // Registers "QVImage" with the shared archive class registry (idempotent).
    static void registerArchiveClass();
    // Convenience: a keyed archive with the image as root object, and back.
    std::vector<std::uint8_t> archivedData(std::string* error = nullptr) const;
    static Ref unarchive(const std::vector<std::uint8_t>& archive, std::string* error = nullptr);
    // The same without copies of the pixels: the archive lends them (large documents).
    qv::PlistData archivedPieces(std::string* error = nullptr) const;
    static Ref unarchive(const qv::PlistData& archive, std::string* error = nullptr);

private:
    QVImage();
    // Every decode comes here: it fails with "not enough memory" when memory or a thread runs
    // out on the way, and refuses at once a picture whose pixels need more than the process may
    // take (a `target` stores the pixels itself: its caller answers for them).
    static Ref decode(const std::string* path, const std::vector<std::uint8_t>* bytes, std::string* error,
                      const RowTarget* target = nullptr);
    static Ref decodeSource(const std::string* path, const std::vector<std::uint8_t>* bytes, std::string* error,
                            const RowTarget* target);
    bool extractBitmap(qv::ImageRowReader& reader, std::optional<qv::Orientation> orientation, std::string* error,
                       const RowTarget* target = nullptr);
    // Hands a decoded image's pixels to `target` and drops them (paths that need the whole
    // image first: camera RAW files, orientations).
    bool streamDecodedPixels(const RowTarget& target, std::string* error);
    // `raw` is the LibRaw record (libraw_data_t) opened by RawLoader.
    bool initWithLibrawData(void* raw, qv::Size size, std::string* error);
    void setDefaultCamData() { camData_ = QVDefaultCamData(); }
    // An image of `width` x `height` owning `buffer`, with the fields a cut-out shares with this one.
    Ref cutWithBuffer(float* buffer, std::uint64_t width, std::uint64_t height) const;
    // makeEmptyData (mapped now) or makeUntouchedData.
    void makeData(bool mapNow);
    // Gives the pixel buffer back (to the render pass's work blocks when it came from them).
    void freeData();

    float* data_ = nullptr;
    // The work-block size token of data_ (kernels/work_plane.h) when a render pass lent it; 0 for
    // an ordinary malloc block. Travels with data_ wherever the buffer goes.
    std::size_t dataBlock_ = 0;
    std::uint64_t imageWidth_ = 0, imageHeight_ = 0, bytesPerRow_ = 0;
    std::uint64_t bitsPerPixel_ = 128, bitsPerComponent_ = 32;
    std::optional<qv::PropDict> imageProperties_;
    std::string type_;
    std::string swapPath_;
    qv::ColorSpaceRef colorSpace_;
    qv::ColorSpaceRef originalColorSpace_;
    std::int64_t originalBitsPerComponent_ = 32;
    std::int64_t exportDepth_ = 16;
    std::uint32_t originalAlphaInfo_ = 0;
    QVCamData camData_{};
    QVExifData exifData_{};
    bool restoreAlpha_ = false;
    bool isRawImage_ = false;
    std::atomic<bool> locked_{false};
    std::int32_t colorSpaceType_ = 0;
    float maxHDR_ = 0.0f;
    std::int32_t mode_ = 0;
    std::optional<qv::PropArray> hdrEVValues_;
    std::vector<std::vector<std::uint8_t>> hdrFrames_;
    std::int64_t hdrFrameOriginalBitsPerPixel_ = 0;
};
