// Keyed archiving, copying and swapping of QVImage.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "foundation/TemporaryDirectory.h"
#include "image/QVImage.h"
#include "image/QVImageSwap.h"
#include "kernels/work_plane.h"

// Copies images, moves their pixels between memory and swap files, and turns whole images into
// keyed archives and back. An image's pixels are in data_, in the file named by swapPath_, or in
// both after swapAndClearData(false); load and makeData drop the file once a buffer is to take its
// place. The token dataBlock_ moves with data_, because freeData needs both to give the buffer
// back. Archiving starts in archivedData or archivedPieces, which lead to encode; unarchive leads
// through the class registry to initWithCoder, which checks what it reads before building on it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records and pixels are archived as they lie in memory");

namespace {

// Largest side accepted from an archive, and largest buffer.
constexpr std::uint64_t kMaxSide = std::uint64_t(1) << 20;
// 2^36 bytes is 64 GiB: 65536 x 65536 pixels at 16 bytes reach it exactly and pass, one more row
// is refused. With both sides at kMaxSide the product is 2^44, so the check itself cannot overflow
// 64 bits.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t(1) << 36;

// Writes all n bytes or reports failure. One write may take fewer bytes than asked, so the loop
// advances by what was really written.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // At most 1 GiB is asked for per call, because the system limits the size of a single
        // transfer. 2.5 GiB therefore takes at least three calls: 1, 1 and 0.5 GiB.
        ssize_t k = ::write(fd, p, n > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : n);
        // A signal that interrupts the call before any byte moved is no error; the same piece is
        // tried again.
        if (k < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or a call that makes no progress would loop for ever.
        if (k <= 0) return false;
        p += k;
        n -= std::size_t(k);
    }
    return true;
}

// The counterpart of writeAll. It succeeds only when exactly n bytes arrived, so a file shorter
// than the image is a failure and not a partly filled picture.
bool readAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::read(fd, p, n > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : n);
        if (k < 0 && errno == EINTR) continue;
        // Here zero means the end of the file came before n bytes were read.
        if (k <= 0) return false;
        p += k;
        n -= std::size_t(k);
    }
    return true;
}

// The pixels of a swapped-out image, read from its swap file.
bool readSwapFile(const std::string& path, std::uint8_t* dst, std::size_t bytes) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread
    // meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = readAll(fd, dst, bytes);
    ::close(fd);
    return ok;
}

}  // namespace

// ---- swap registry -------------------------------------------------------------------------------

void QVImage::registerSwapPath(const std::string& path) { qv::registerSwapPath(path); }
void QVImage::unregisterSwapPath(const std::string& path) { qv::unregisterSwapPath(path); }

// ---- copying ----------------------------------------------------------------------------------------

QVImage::Ref QVImage::copyNoData() const {
    // The constructor is private, so std::make_shared cannot be used here. The new image keeps a
    // null data_ and a zero dataBlock_: the token describes a particular buffer and must not be
    // copied without it.
    Ref img(new QVImage());
    img->imageWidth_ = imageWidth_;
    img->imageHeight_ = imageHeight_;
    img->bytesPerRow_ = bytesPerRow_;
    img->bitsPerComponent_ = bitsPerComponent_;
    img->bitsPerPixel_ = bitsPerPixel_;
    img->camData_ = camData_;
    img->exifData_ = exifData_;
    img->type_ = type_;
    img->imageProperties_ = imageProperties_;
    img->hdrEVValues_ = hdrEVValues_;
    img->originalBitsPerComponent_ = originalBitsPerComponent_;
    img->exportDepth_ = exportDepth_;
    img->originalAlphaInfo_ = originalAlphaInfo_;
    img->restoreAlpha_ = restoreAlpha_;
    img->mode_ = mode_;
    img->colorSpaceType_ = colorSpaceType_;
    img->maxHDR_ = maxHDR_;
    img->hdrFrameOriginalBitsPerPixel_ = hdrFrameOriginalBitsPerPixel_;
    // Both images now name the same swap file. The copy registers the path for itself, matching
    // the unregisterSwapPath call that each holder makes when it lets go of the file.
    if (!swapPath_.empty()) {
        img->swapPath_ = swapPath_;
        qv::registerSwapPath(swapPath_);
    }
    img->colorSpace_ = colorSpace_;
    img->originalColorSpace_ = originalColorSpace_;
    return img;
}

namespace {

// Pixels left for the caller to write. While a render pass lives (kernels/work_plane.h), a large
// buffer may be one the pass's filters gave back, which costs no fresh pages; *block receives the
// size token to give it back with (0 for an ordinary malloc block).
float* allocScratchPixels(std::size_t bytes, std::size_t* block) {
    *block = 0;
    // The limit is 4 MiB: 512 x 512 pixels are exactly 4,194,304 bytes and go to the work blocks,
    // while 512 x 511 come from the ordinary allocator with token 0.
    if (bytes < (std::size_t{4} << 20)) return static_cast<float*>(qv::allocPixelsUnmapped(bytes));
    return static_cast<float*>(qv::kern::allocWorkBlock(bytes, block));
}

}  // namespace

// For a swapped-out image the result has no buffer either, only the shared swap path, and that is
// not a failure. A null result means that the memory for the pixels could not be had.
QVImage::Ref QVImage::copy() const {
    Ref img = copyNoData();
    if (data_) {
        // Rows are packed, so a row is width times 16 bytes, for example 64,000 bytes for 4000
        // pixels. The size computations in makeData, swapAndClearData and load rest on the same
        // rule.
        const std::size_t rowBytes = std::size_t(imageWidth_) * 16;
        img->data_ = allocScratchPixels(rowBytes * imageHeight_, &img->dataBlock_);
        if (!img->data_) return nullptr;
        qv::parallel_copy_rows(img->data_, data_, rowBytes, static_cast<std::size_t>(imageHeight_));
    }
    return img;
}

// Pointer and token are reset together. Code that later sets data_ from an ordinary allocation, as
// load does, leaves dataBlock_ alone and relies on it being 0 whenever data_ is null.
void QVImage::freeData() {
    qv::kern::releaseWorkBlock(data_, dataBlock_);
    data_ = nullptr;
    dataBlock_ = 0;
}

bool QVImage::exchangePixels(QVImage& other) {
    // Exchanging with itself counts as done, even when the image has no pixels in memory.
    if (&other == this) return true;
    if (!data_ || !other.data_ || imageWidth_ != other.imageWidth_ || imageHeight_ != other.imageHeight_ ||
        bytesPerRow_ != other.bytesPerRow_)
        return false;
    std::swap(data_, other.data_);
    // The tokens must follow their buffers; otherwise each image would later release its block
    // with the other one's size token.
    std::swap(dataBlock_, other.dataBlock_);
    return true;
}

void QVImage::makeEmptyData() { makeData(true); }

void QVImage::makeUntouchedData() { makeData(false); }

// Does nothing when a buffer exists, so pixels in memory are not lost. There is no result: after a
// failed allocation data_ is simply null, which callers can see through data().
void QVImage::makeData(bool mapNow) {
    if (data_) return;
    // The new buffer is to be filled afresh, so the old file no longer describes this image. If
    // the path stayed, a later swap would take that file for the current pixels and write nothing.
    if (!swapPath_.empty()) {
        qv::unregisterSwapPath(swapPath_);
        swapPath_.clear();
    }
    const std::size_t bytes = std::size_t(imageWidth_) * imageHeight_ * 16;
    if (mapNow)
        data_ = static_cast<float*>(qv::allocPixels(bytes));
    else
        data_ = allocScratchPixels(bytes, &dataBlock_);
}

// ---- swapping ---------------------------------------------------------------------------------------

bool QVImage::swapAndClearData(bool clear) {
    // A path already set means the pixels are on disk, so nothing is written again; with `clear`
    // only the buffer goes.
    if (!swapPath_.empty()) {
        if (clear) {
            freeData();
        }
        return true;
    }
    if (!data_) return false;
    qv::TemporaryDirectory* dir = qv::TemporaryDirectory::shared();
    if (!dir) return false;
    auto file = dir->createFile("swap-", ".argb");
    if (!file) return false;
    const std::size_t bytes = std::size_t(imageWidth_) * imageHeight_ * 16;
    bool ok = writeAll(file->fd, reinterpret_cast<const std::uint8_t*>(data_), bytes);
    // close comes first in the expression so that the descriptor is closed even after a failed
    // write. Its own result counts as well, since some file systems report a write error only at
    // that point.
    ok = (::close(file->fd) == 0) && ok;
    if (!ok) {
        // An incomplete file must never be taken for the pixels later.
        QV_LOG_ERROR("swap write failed: %s", file->path.c_str());
        std::remove(file->path.c_str());
        return false;
    }
    // The path is set only after the whole file was written and closed, so a non-empty swapPath_
    // stands for a complete file. The buffer is freed last, when nothing can fail any more.
    swapPath_ = file->path.string();
    qv::registerSwapPath(swapPath_);
    if (clear) {
        freeData();
    }
    return true;
}

// Swap file and buffer change places only after a full read. When memory or the read fails, path
// and registration stay as they were and the call can be repeated.
bool QVImage::load() {
    if (data_) return true;
    if (swapPath_.empty()) return false;
    const std::size_t bytes = std::size_t(imageWidth_) * imageHeight_ * 16;
    auto* buf = static_cast<float*>(qv::allocPixels(bytes));
    if (!buf) return false;
    if (!readSwapFile(swapPath_, reinterpret_cast<std::uint8_t*>(buf), bytes)) {
        std::free(buf);
        return false;
    }
    // Unregistering needs the path, so it has to come before the clear.
    qv::unregisterSwapPath(swapPath_);
    swapPath_.clear();
    data_ = buf;
    return true;
}

// Hands the live buffer over without copying a pixel. It needs pixels in memory: an image already
// swapped out gives nullptr, and so does a failed write, after which this image still has its
// buffer.
QVImage::Ref QVImage::swapAndReturnCopy() {
    if (!data_) return nullptr;
    Ref img = copyNoData();
    if (!swapAndClearData(false)) return nullptr;
    // The swap file holds the pixels as they are now and belongs to the receiver. The copy
    // takes the live buffer, which its owner goes on editing: with the file as well, its next
    // swap would keep the stale file and drop the edits.
    if (!img->swapPath_.empty()) {
        qv::unregisterSwapPath(img->swapPath_);
        img->swapPath_.clear();
    }
    // The buffer must have one owner, so pointer and token are taken over here and cleared in this
    // image right after. This image then stands as swapped out, and load() brings its pixels back.
    img->data_ = data_;
    img->dataBlock_ = dataBlock_;
    data_ = nullptr;
    dataBlock_ = 0;
    return img;
}

// ---- keyed archiving ----------------------------------------------------------------------------

void QVImage::encode(qv::KeyedArchiver& a) const {
    // The cast through uint32 keeps the archived number from being negative. initWithCoder accepts
    // 0 to 3.
    a.encodeNumber(qv::PlistValue::integer(std::int64_t(std::uint32_t(colorSpaceType_))), "_colorSpaceType");
    a.encodeInteger(std::int64_t(imageHeight_), "_imageHeight");
    a.encodeInteger(std::int64_t(imageWidth_), "_imageWidth");
    a.encodeInteger(std::int64_t(bitsPerPixel_), "_bitsPerPixel");
    a.encodeInteger(std::int64_t(bitsPerComponent_), "_bitsPerComponent");
    a.encodeInteger(std::int64_t(bytesPerRow_), "_bytesPerRow");
    a.encodeInteger(originalBitsPerComponent_, "_originalBitsPerComponent");
    if (imageProperties_) {
        a.encodePropertyList(qv::PlistValue::dictionary(*imageProperties_), "_imageProperties");
    } else {
        // An absent value is written as an explicit null, so the key is there in any case; _type
        // and _hdrEVValues do the same.
        a.encodeValue(qv::ArchiveValue(), "_imageProperties");
    }
    if (!type_.empty()) {
        a.encodeString(type_, "_type");
    } else {
        a.encodeValue(qv::ArchiveValue(), "_type");
    }
    a.encodeInteger(exportDepth_, "_exportDepth");
    a.encodeInteger(std::int64_t(originalAlphaInfo_), "_originalAlphaInfo");
    a.encodeBool(restoreAlpha_, "_restoreAlpha");
    a.encodeInt32(mode_, "_mode");
    a.encodeBool(isRawImage_, "_isRawImage");
    a.encodeInteger(hdrFrameOriginalBitsPerPixel_, "_hdrFrameOriginalBitsPerPixel");
    const std::size_t bytes = std::size_t(bytesPerRow_) * imageHeight_;
    if (data_) {
        // The span points straight into data_. Shared ownership keeps the image alive but does not
        // pin its buffer, so the pixels must be neither changed nor swapped out until the archive
        // is written. An image no shared_ptr owns cannot be kept alive this way, and its pixels
        // are copied.
        const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(data_), bytes);
        // Lent rather than copied: the archive keeps the image alive until it is written.
        if (auto self = weak_from_this().lock())
            a.encodeSharedData(qv::PlistData::shared(std::move(self), pixels), "_data");
        else
            a.encodeData(pixels, "_data");
    } else {
        // A swapped-out image is archived from its file through a temporary buffer of full size;
        // the image itself stays swapped out.
        std::vector<std::uint8_t> pixels(bytes);
        if (swapPath_.empty() || !readSwapFile(swapPath_, pixels.data(), bytes)) {
            // Zeros in their place would be saved as if they were the picture.
            QV_LOG_ERROR("archiving an image whose pixels cannot be read");
            a.failWithError("QVImage: the pixels of the image cannot be read back from " +
                            (swapPath_.empty() ? std::string("memory") : swapPath_));
            return;
        }
        a.encodeData(pixels, "_data");
    }
    if (colorSpace_) a.encodeData(colorSpace_->icc(), "_colorSpace");
    // Without this key initWithCoder leaves the original colour space null, but a key whose
    // profile cannot be parsed makes it fail. The working colour space above is different: reading
    // back requires it.
    if (originalColorSpace_ && !originalColorSpace_->icc().empty())
        a.encodeData(originalColorSpace_->icc(), "_originalColorSpace");
    // Both records are stored as raw memory and checked by size when read. A change to the layout
    // of either struct therefore makes existing archives unreadable, or misread if the size stays
    // the same.
    a.encodeData(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&camData_), sizeof camData_),
                 "_camData");
    a.encodeData(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&exifData_), sizeof exifData_),
                 "_exifData");
    a.encodeFloat(maxHDR_, "_maxHDR");
    qv::ArchiveValue::Array frames;
    frames.reserve(hdrFrames_.size());
    for (const auto& f : hdrFrames_) frames.push_back(qv::ArchiveValue::data(f));
    a.encodeArray(frames, "_hdrFrames");
    if (hdrEVValues_) {
        a.encodePropertyList(qv::PlistValue::array(*hdrEVValues_), "_hdrEVValues");
    } else {
        a.encodeValue(qv::ArchiveValue(), "_hdrEVValues");
    }
}

// Errors of the single decode calls gather in the unarchiver and are looked at after each group of
// keys, while `fail` adds the reasons found here. The half-built image is held by `img`, so an
// early return lets go of it.
QVImage::Ref QVImage::initWithCoder(qv::KeyedUnarchiver& c) {
    auto fail = [&](const std::string& why) -> Ref {
        c.failWithError("QVImage: " + why);
        return nullptr;
    };
    Ref img(new QVImage());
    std::optional<qv::PlistValue> cst = c.decodeNumber("_colorSpaceType");
    std::int64_t cstValue = cst ? qv::propInteger(*cst) : 0;
    if (cstValue < 0 || cstValue > 3) return fail("unknown export colour space");
    img->colorSpaceType_ = std::int32_t(cstValue);
    const std::int64_t h = c.decodeInteger("_imageHeight"), w = c.decodeInteger("_imageWidth");
    const std::int64_t bpp = c.decodeInteger("_bitsPerPixel"), bpc = c.decodeInteger("_bitsPerComponent");
    const std::int64_t bpr = c.decodeInteger("_bytesPerRow");
    // Checked before the range tests, so that a key the unarchiver could not read is reported as
    // that and not as a bad image size.
    if (c.failed()) return nullptr;
    // Sizes come from the file: check them against each other before any allocation.
    if (w <= 0 || h <= 0 || std::uint64_t(w) > kMaxSide || std::uint64_t(h) > kMaxSide)
        return fail("image size out of range");
    // Only packed rows of four 32-bit floats are accepted. This upholds the width times 16 rule on
    // which copying and swapping depend.
    if (bpp != 128 || bpc != 32 || bpr != w * 16) return fail("unsupported pixel layout");
    if (std::uint64_t(bpr) * std::uint64_t(h) > kMaxPixelBytes) return fail("image too large");
    img->imageWidth_ = std::uint64_t(w);
    img->imageHeight_ = std::uint64_t(h);
    img->bitsPerPixel_ = 128;
    img->bitsPerComponent_ = 32;
    img->bytesPerRow_ = std::uint64_t(bpr);
    img->originalBitsPerComponent_ = c.decodeInteger("_originalBitsPerComponent");
    if (auto props = c.decodePropertyList("_imageProperties")) {
        if (!props->isDictionary()) return fail("properties are not a dictionary");
        img->imageProperties_ = props->dictionaryValue();
    }
    if (auto t = c.decodeString("_type")) img->type_ = *t;
    img->setExportDepth(c.decodeInteger("_exportDepth"));
    std::int64_t alpha = c.decodeInteger("_originalAlphaInfo");
    if (alpha < 0 || alpha > 6) return fail("unknown alpha layout");
    img->originalAlphaInfo_ = std::uint32_t(alpha);
    img->restoreAlpha_ = c.decodeBool("_restoreAlpha");
    img->mode_ = c.decodeInt32("_mode");
    img->isRawImage_ = c.decodeBool("_isRawImage");
    img->hdrFrameOriginalBitsPerPixel_ = c.decodeInteger("_hdrFrameOriginalBitsPerPixel");
    if (c.failed()) return nullptr;

    std::optional<qv::PlistData> data = c.decodeDataContents("_data");
    if (!data) return fail("no pixel data");
    const std::size_t bytes = std::size_t(bpr) * std::size_t(h);
    // The size must match exactly, since copyTo fills a buffer of `bytes` bytes: 4000 x 3000
    // pixels need 64,000 x 3000 = 192,000,000. The test stands before the allocation, so a false
    // size costs no memory.
    if (data->size() != bytes) return fail("pixel data does not match the image size");
    // Left unmapped: large pixel data is copied in by parallel workers, each mapping its part.
    img->data_ = static_cast<float*>(qv::allocPixelsUnmapped(bytes));
    if (!img->data_) return fail(qv::kNotEnoughMemory);
    if (!data->copyTo(reinterpret_cast<std::uint8_t*>(img->data_))) return fail("pixel data cannot be read");
    // The pixels are in the image's own buffer now; this reference to the archived ones is dropped
    // before the remaining keys are decoded.
    data.reset();

    auto cs = c.decodeData("_colorSpace");
    img->colorSpace_ = cs ? qv::ColorProfile::fromICC(std::move(*cs)) : nullptr;
    if (!img->colorSpace_) return fail("missing or unreadable colour space");
    if (auto ocs = c.decodeData("_originalColorSpace")) {
        img->originalColorSpace_ = qv::ColorProfile::fromICC(std::move(*ocs));
        if (!img->originalColorSpace_) return fail("unreadable original colour space");
    }
    auto cam = c.decodeData("_camData");
    if (!cam || cam->size() != sizeof(QVCamData)) return fail("camera record is not 320 bytes");
    std::memcpy(&img->camData_, cam->data(), sizeof(QVCamData));
    auto exif = c.decodeData("_exifData");
    if (!exif || exif->size() != sizeof(QVExifData)) return fail("shooting summary is not 20 bytes");
    std::memcpy(&img->exifData_, exif->data(), sizeof(QVExifData));
    img->maxHDR_ = c.decodeFloat("_maxHDR");
    if (auto frames = c.decodeArray("_hdrFrames")) {
        for (const auto& f : *frames) {
            if (!f.isData()) return fail("bracket frame is not data");
            img->hdrFrames_.push_back(f.dataValue());
        }
    }
    if (auto ev = c.decodePropertyList("_hdrEVValues")) {
        if (!ev->isArray()) return fail("exposure values are not an array");
        // Null entries are valid: they stand for frames whose exposure could not be read.
        for (const auto& v : ev->arrayValue())
            if (!v.isNull() && !v.isNumber()) return fail("exposure value is not a number");
        img->hdrEVValues_ = ev->arrayValue();
    }
    if (c.failed()) return nullptr;
    return img;
}

// call_once makes repeated and simultaneous calls harmless. The archiving entry points call it as
// well, so they work even when used before this file's static initialiser has run.
void QVImage::registerArchiveClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        qv::ArchiveClassRegistry::shared().registerClass(
            "QVImage", {"NSObject"}, [](qv::KeyedUnarchiver& c) -> std::shared_ptr<qv::Archivable> {
                return initWithCoder(c);
            });
    });
}

namespace {
// Documents hold archived images; make the class known as soon as the library is linked in.
const bool kRegistered = (QVImage::registerArchiveClass(), true);
}  // namespace

// The image must be owned by a shared_ptr, because shared_from_this throws otherwise. An image
// with neither buffer nor swap file is turned away first; one that is only swapped out goes on,
// and encode reads its file.
std::vector<std::uint8_t> QVImage::archivedData(std::string* error) const {
    registerArchiveClass();
    if (!data_ && swapPath_.empty()) {
        if (error) *error = "image has no pixels";
        return {};
    }
    auto self = shared_from_this();
    qv::ArchiveResult r = qv::KeyedArchiver::archivedDataWithRootObject(self);
    if (!r) {
        if (error) *error = r.error;
        return {};
    }
    return std::move(r.bytes);
}

// Unlike archivedData, the result may still refer to the image's own buffer, so the image must be
// left unchanged until the pieces have been written out or dropped.
qv::PlistData QVImage::archivedPieces(std::string* error) const {
    registerArchiveClass();
    if (!data_ && swapPath_.empty()) {
        if (error) *error = "image has no pixels";
        return {};
    }
    qv::ArchiveDataResult r = qv::KeyedArchiver::archivedPiecesWithRootObject(shared_from_this());
    if (!r) {
        if (error) *error = r.error;
        return {};
    }
    return std::move(r.data);
}

namespace {

// The image at the root of an unarchiving result, or null with the reason.
template <typename Result>
QVImage::Ref rootImage(Result&& r, std::string* error) {
    if (!r) {
        if (error) *error = r.error;
        return nullptr;
    }
    // An archive can be read without error and still hold an object of another class at its root;
    // the cast then gives null, and that gets a reason of its own.
    auto img = std::dynamic_pointer_cast<QVImage>(r.object);
    if (!img && error) *error = "archive root is not an image";
    return img;
}

}  // namespace

QVImage::Ref QVImage::unarchive(const qv::PlistData& archive, std::string* error) {
    registerArchiveClass();
    return rootImage(qv::KeyedUnarchiver::unarchiveObjectWithSharedData(archive), error);
}

QVImage::Ref QVImage::unarchive(const std::vector<std::uint8_t>& archive, std::string* error) {
    registerArchiveClass();
    return rootImage(qv::KeyedUnarchiver::unarchiveObjectWithData(archive), error);
}
