/*
 * Turns a picture file or its bytes into rows of four floats a pixel, A first, in the working
 * colour space. The public constructors lead to decode, which turns exceptions into messages, and
 * on to decodeSource, which sends camera RAW files to LibRaw and the rest through extractBitmap.
 * The pixels end up in data_ or are passed to a RowTarget. Properties are kept without their
 * orientation, since extractBitmap applies it to the pixels. The rest manages metadata, bracketed
 * HDR frames and copies of the buffer.
 */
#include "image/QVImage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libraw/libraw.h>

#include "foundation/Log.h"
#include "foundation/MemoryLimits.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "image/RawLoader.h"
#include "image/TIFFChecks.h"
#include "image/QVImageSwap.h"
#include "image/Orientation.h"

#ifndef ORVANE_BUNDLE_NAME
// Used when the build defines no name of its own. decodeSource joins name and version by literal
// concatenation, so both must be string literals.
#define ORVANE_BUNDLE_NAME "Orvane HDR Pro"
#endif
#ifndef ORVANE_BUNDLE_VERSION
#define ORVANE_BUNDLE_VERSION "0.1.0"
#endif

using qv::PropDict;
using qv::PropValue;

// A neutral camera: unit multipliers and identity matrices. The memset comes first because
// QVCamDataIsDefault compares the structs byte by byte, any padding included.
QVCamData QVDefaultCamData() {
    QVCamData d;
    std::memset(&d, 0, sizeof d);
    d.default_temperature = 6500.0f;
    d.default_green = 1.0f;
    d.rgbMax = 65535;
    d.colors = 3;
    for (float& p : d.pre_mul) p = 1.0f;
    for (int i = 0; i < 3; ++i) {
        d.cam_rgb[i][i] = 1.0;
        d.rgb_cam[i][i] = 1.0;
    }
    return d;
}

// A bytewise test is stricter than comparing values: a field holding -0.0 where the default has
// 0.0 makes the data count as not default.
bool QVCamDataIsDefault(const QVCamData& d) {
    QVCamData def = QVDefaultCamData();
    return std::memcmp(&d, &def, sizeof d) == 0;
}

// Fields that the Exif dictionary lacks stay 0, as does the whole result when there is no such
// dictionary.
QVExifData QVExifDataFromProperties(const PropDict* properties) {
    QVExifData e{};
    if (!properties) return e;
    const PropDict* exif = qv::propSubDict(*properties, qv::prop::kExif);
    if (!exif) return e;
    auto num = [&](const char* key) -> double {
        const PropValue* v = qv::propFind(*exif, key);
        return v ? v->numberAsDouble() : 0.0;
    };
    e.shutter = float(num("ExposureTime"));
    if (const PropValue* iso = qv::propFind(*exif, "ISOSpeedRatings")) {
        // The sensitivity may be a single number or a list; the last entry of a list is taken, and
        // an empty list leaves 0.
        if (iso->isArray()) {
            if (!iso->arrayValue().empty()) e.iso_speed = float(iso->arrayValue().back().numberAsDouble());
        } else {
            e.iso_speed = float(iso->numberAsDouble());
        }
    }
    e.FNumber = float(num("FNumber"));
    e.ev = float(num("ExposureBiasValue"));
    e.focal_len = float(num("FocalLength"));
    // Without an f-number it is worked out from the apex aperture as the square root of 2 to that
    // power: an apex value of 4 gives f/4.
    if (e.FNumber == 0.0f) {
        double apex = num("ApertureValue");
        if (apex != 0.0) e.FNumber = float(std::pow(1.4142135623730951, apex));
    }
    return e;
}

namespace {

// Drops the orientation from both places orientationInProperties looks. A "{TIFF}" dictionary
// exists afterwards in every case, and decodeSource depends on that when it stores the software
// name there without a null check.
void removeOrientation(PropDict& d) {
    d.remove(qv::prop::kOrientation);
    PropValue* tiff = d.find(qv::prop::kTIFF);
    if (tiff && tiff->isDictionary()) {
        tiff->dictionaryValue().remove(qv::prop::kOrientation);
    } else {
        d.set(qv::prop::kTIFF, PropValue::dictionary());
    }
}

}  // namespace

// ---- class methods ----------------------------------------------------------------------------

QVImage::QVImage() = default;

QVImage::~QVImage() {
    freeData();
    if (!swapPath_.empty()) qv::unregisterSwapPath(swapPath_);
}

// Extensions that decodeSource sends to LibRaw even when no ImageSource could be made, provided
// the source gave no reason for refusing the file.
const std::vector<std::string>& QVImage::exceptionalImageTypes() {
    static const std::vector<std::string> types = {"x3f"};
    return types;
}

qv::ColorSpaceRef QVImage::imageColorSpace() { return qv::workingColorSpace(); }

// The orientation goes because a reader of these properties would otherwise turn pixels that are
// already upright.
std::optional<PropDict> QVImage::extractPropertiesFromSource(const qv::ImageSource* source) {
    if (!source) return std::nullopt;
    PropDict d = source->properties();
    removeOrientation(d);
    return d;
}

// True sends the source down the LibRaw branch of decodeSource; a null source counts as not RAW.
bool QVImage::checkForUnsupportedLibrawFormat(const qv::ImageSource* source) {
    return source && qv::typeIsRaw(source->type());
}

// Answers from the extension or from creating a source, without decoding pixels, so a file
// accepted here can still fail in withPath.
bool QVImage::canReadImageAtURL(const std::string& path) {
    for (const auto& ext : exceptionalImageTypes())
        if (qv::extensionOf(path) == ext) return true;
    return qv::ImageSource::createWithPath(path) != nullptr;
}

bool QVImage::isSupportedRAWImage(const std::string& path) {
    (void)path;
    return true;
}

// Keeps the pointer itself, not a copy, as data_, which the destructor hands to freeData; the
// caller must not go on owning it. The buffer needs width * height * 16 bytes with no padding
// between rows. The export depth of 32 asked for below is stored as 16, the top of its range.
QVImage::Ref QVImage::withBuffer(float* buffer, std::uint64_t width, std::uint64_t height) {
    Ref img(new QVImage());
    img->data_ = buffer;
    img->imageWidth_ = width;
    img->imageHeight_ = height;
    img->bytesPerRow_ = width * 16;
    img->setDefaultCamData();
    img->colorSpace_ = qv::workingColorSpace();
    img->originalColorSpace_ = qv::workingColorSpace();
    img->originalAlphaInfo_ = 0;
    img->hdrFrameOriginalBitsPerPixel_ = 0;
    img->originalBitsPerComponent_ = 32;
    img->setExportDepth(32);
    return img;
}

QVImage::Ref QVImage::withPath(const std::string& path, std::string* error) { return decode(&path, nullptr, error); }

QVImage::Ref QVImage::withData(const std::vector<std::uint8_t>& bytes, std::string* error) {
    return decode(nullptr, &bytes, error);
}

// The returned image carries the size and metadata, while its pixels go to the target. Upright
// non-RAW pictures are never held whole; turned and RAW ones are decoded completely first.
QVImage::Ref QVImage::withPathRows(const std::string& path, const RowTarget& target, std::string* error) {
    return decode(&path, nullptr, error, &target);
}

// Hands over a finished image, one row per call. The calls come from parallel workers in no set
// order, so the target must accept concurrent rows, and it must copy what it wants to keep because
// the buffer is freed at the end.
bool QVImage::streamDecodedPixels(const RowTarget& target, std::string* error) {
    if (!target.begin(imageWidth_, imageHeight_)) {
        if (error) *error = kDecodingStopped;
        return false;
    }
    const std::size_t stride = bytesPerRow_ / sizeof(float);
    qv::parallel_rows(imageHeight_, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) target.rows(y, y + 1, data_ + y * stride);
    });
    freeData();
    return true;
}

namespace {
// A file's name in quotes, as messages name it.
std::string quotedFileName(const std::string& path) { return "\"" + path.substr(path.find_last_of('/') + 1) + "\""; }
}  // namespace

// The boundary where exceptions become a null result and a message. Running out of resources gets
// the fixed memory text without the exception's own wording, which goes to the debug log.
QVImage::Ref QVImage::decode(const std::string* path, const std::vector<std::uint8_t>* bytes, std::string* error,
                             const RowTarget* target) {
    try {
        return decodeSource(path, bytes, error, target);
    } catch (const std::exception& e) {
        const bool resources = qv::isOutOfResources(e);
        QV_LOG_DEBUG("image not decoded: %s", e.what());
        if (error) {
            *error = path ? quotedFileName(*path) + ": " : std::string("The image data: ");
            *error += resources ? std::string(qv::kNotEnoughMemory) : std::string("cannot be decoded: ") + e.what();
        }
        return nullptr;
    }
}

namespace {

// The bytes a decode into a QVImage holds at its peak: the image (16 bytes a pixel), a second
// buffer of that size when the picture must be turned upright, and for a camera RAW file
// LibRaw's own buffers beside it (the raw mosaic, 2 bytes a pixel, and its four-channel 16-bit
// image, 8).
std::uint64_t decodeBytesNeeded(const qv::PropDict* props, bool raw) {
    // Without properties, or without a numeric width and height, the result is 0, meaning there is
    // no estimate.
    if (!props) return 0;
    const PropValue* w = qv::propFind(*props, qv::prop::kPixelWidth);
    const PropValue* h = qv::propFind(*props, qv::prop::kPixelHeight);
    if (!w || !h || !w->isNumber() || !h->isNumber()) return 0;
    // Negative sizes count as 0, so the cast to unsigned cannot turn them into huge ones.
    const std::uint64_t pixels = std::uint64_t(std::max<std::int64_t>(0, qv::propInteger(*w))) *
                                 std::uint64_t(std::max<std::int64_t>(0, qv::propInteger(*h)));
    const std::optional<qv::Orientation> orientation = qv::orientationInProperties(*props);
    const bool upright = !orientation || *orientation == qv::Orientation::Normal;
    const std::uint64_t perPixel = raw ? 16 + 10 : upright ? 16 : 32;
    // At 6000 x 4000, 24 million pixels, 16 bytes each make 384,000,000 bytes and the 26 of a RAW
    // file 624,000,000. A product that would overflow is pinned to the maximum, because a wrapped
    // one could look small enough to fit.
    return pixels > UINT64_MAX / perPixel ? UINT64_MAX : pixels * perPixel;
}

}  // namespace

// Checks run from cheap to costly: the source, its properties, the memory estimate, and then the
// decoding. RAW files try LibRaw first; if that gives neither a handle nor a reason, the ordinary
// row reader gets its turn.
QVImage::Ref QVImage::decodeSource(const std::string* path, const std::vector<std::uint8_t>* bytes, std::string* error,
                                   const RowTarget* target) {
    auto fail = [&](const std::string& why) -> Ref {
        if (error) *error = why;
        QV_LOG_DEBUG("image not decoded: %s", why.c_str());
        return nullptr;
    };
    std::string refused;
    std::unique_ptr<qv::ImageSource> source =
        path ? qv::ImageSource::createWithPath(*path, &refused) : qv::ImageSource::createWithData(*bytes, &refused);
    // A file that is missing, not a regular file, or larger than it can be: no reader tries it.
    if (!source && !refused.empty()) return fail(refused);
    Ref img(new QVImage());
    // Set before the memory check, which takes the picture's size from these properties.
    img->imageProperties_ = extractPropertiesFromSource(source.get());
    img->exifData_ = QVExifDataFromProperties(img->imageProperties());

    bool exceptional = false;
    if (path) {
        std::string ext = qv::extensionOf(*path);
        for (const auto& e : exceptionalImageTypes())
            if (ext == e) exceptional = true;
        // Bytes have no extension to go by, so data that no source recognises runs on to the "no
        // image source" failure further down.
        if (!exceptional && !img->imageProperties_) return fail("not a readable image: " + *path);
    }
    bool raw = exceptional || checkForUnsupportedLibrawFormat(source.get());
    // With a target this estimate is skipped; the target learns the size in begin and can refuse
    // it there.
    if (!target) {
        const std::string shortfall =
            qv::memoryShortfall(decodeBytesNeeded(img->imageProperties(), raw),
                                path ? "open " + quotedFileName(*path) : "open the picture",
                                "it needs");
        if (!shortfall.empty()) {
            // Damage is reported ahead of the shortage, since a corrupt header can state a size
            // the picture never had. The source may be null here for an exceptional type.
            const std::string damage = source ? source->damageFoundReadingThrough() : std::string();
            return fail(damage.empty() ? shortfall : damage);
        }
    }
    if (raw) {
        img->isRawImage_ = true;
        // LibRaw reads the missing end of a cut-short file as zeros: a directory, a tag value
        // or image data beyond the end is damage, whatever LibRaw makes of it.
        std::string why;
        if (!(path ? qv::tiffFileStructureIsWhole(*path, &why) : qv::tiffStructureIsWhole(bytes->data(), bytes->size(), &why)))
            return fail((path ? quotedFileName(*path) : std::string("The image data")) +
                        " is damaged or incomplete: " + why);
        why.clear();
        libraw_data_t* handle =
            path ? RawLoader::loadDataFromPath(*path, &why) : RawLoader::loadDataFromData(*bytes, &why);
        if (!handle && !why.empty()) return fail(why);
        if (handle) {
            // The rest of this branch does not use the source. It is dropped only once a handle
            // exists, because the fallback to the row reader still needs it.
            source.reset();
            qv::Size size;
            if (img->imageProperties_) {
                const PropValue* w = qv::propFind(*img->imageProperties_, qv::prop::kPixelWidth);
                const PropValue* h = qv::propFind(*img->imageProperties_, qv::prop::kPixelHeight);
                if (w && h) size = {w->numberAsDouble(), h->numberAsDouble()};
            }
            bool ok = img->initWithLibrawData(handle, size, error);
            // Closed whether or not the conversion worked, and before streaming, so LibRaw's
            // buffers are not held while the target takes the rows.
            libraw_close(handle);
            if (ok && target) ok = img->streamDecodedPixels(*target, error);
            // (A stop the target asked for is the target's to explain.)
            if (!ok && error && path && *error != kDecodingStopped)
                *error = quotedFileName(*path) + ": " + *error;
            return ok ? img : nullptr;
        }
    }
    if (!source) return fail("no image source");

    std::string why;
    std::unique_ptr<qv::ImageRowReader> bitmap = source->openRows(&why);
    std::optional<qv::Orientation> orientation;
    if (bitmap) {
        // Read afresh from the source because the copy in the image has already lost its
        // orientation, which extractBitmap needs.
        PropDict props = source->properties();
        orientation = qv::orientationInProperties(props);
        removeOrientation(props);
        img->exifData_ = QVExifDataFromProperties(&props);
        // Replaces any software name that came with the file.
        props.find(qv::prop::kTIFF)->dictionaryValue().set(
            qv::prop::kSoftware, PropValue::string(ORVANE_BUNDLE_NAME " " ORVANE_BUNDLE_VERSION));
        img->imageProperties_ = std::move(props);
        img->type_ = source->type();
    } else {
        img->imageProperties_.reset();
    }
    if (!bitmap) return fail(why.empty() ? "cannot decode image" : why);
    if (!img->extractBitmap(*bitmap, orientation, &why, target)) return fail(why);
    return img;
}

// Converts the reader's rows to the working space and turns them upright if needed. data_ is
// replaced only after every band has succeeded, but the size and format fields are set early, so
// an image that fails here must be discarded.
bool QVImage::extractBitmap(qv::ImageRowReader& reader, std::optional<qv::Orientation> orientation,
                            std::string* error,
                            const RowTarget* target) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const qv::Bitmap& bmp = reader.layout();
    const std::size_t w = bmp.width, h = bmp.height;
    const std::size_t comps = bmp.components();
    // One or two components are read as grey, three or four as colour; the conversion below knows
    // no wider layout.
    if (w == 0 || h == 0 || comps == 0 || comps > 4) return fail("image has no pixels");
    imageWidth_ = w;
    imageHeight_ = h;
    setDefaultCamData();
    colorSpace_ = qv::workingColorSpace();
    bitsPerComponent_ = 32;
    bitsPerPixel_ = 128;
    bytesPerRow_ = w * 16;
    originalAlphaInfo_ = bmp.alphaInfo();
    const bool gray = comps <= 2;
    originalColorSpace_ = bmp.colorSpace ? bmp.colorSpace : qv::sRGBColorSpace();
    originalBitsPerComponent_ = std::int64_t(bmp.bitsPerComponent);
    setExportDepth(originalBitsPerComponent_);

    // Untagged files are read as sRGB (grey ones with the sRGB tone curve).
    qv::ColorSpaceRef source = bmp.colorSpace ? bmp.colorSpace : (gray ? qv::graySRGBColorSpace() : qv::sRGBColorSpace());
    if (!source || !colorSpace_) return fail("colour profiles unavailable");
    auto conv = qv::colorConverter(*source, *colorSpace_);
    if (!conv) return fail("cannot convert the image's colour space");
    // A grey converter on colour pixels, or the reverse, would misread the components of each
    // pixel.
    if (conv->sourceIsGray() != gray) return fail("colour profile does not match the pixels");

    // Colour components start after a leading alpha (or skipped) component; a grey + alpha
    // pixel has its grey value first.
    const std::size_t first = (!gray && qv::alphaIsFirst(bmp.alphaInfo())) ? 1 : 0;
    const std::size_t bytes = w * h * 16;
    // With an orientation to apply, convert into a scratch buffer first; streamed upright
    // pixels go straight from each band to the target.
    const bool orient = orientation && *orientation != qv::Orientation::Normal;
    // A turned picture cannot be streamed band by band: for orientation 6, the first upright row
    // is the first stored column read from bottom to top, so it needs every stored row.
    const bool stream = target && !orient;
    // Where the picture cannot be held, a damaged file still says it is damaged.
    if (stream && !target->begin(w, h)) return fail(reader.damageOr(kDecodingStopped));
    std::unique_ptr<float, qv::FreeDeleter> out;
    if (!stream) {
        out.reset(static_cast<float*>(qv::allocPixelsUnmapped(bytes)));
        if (!out) return fail(reader.damageOr(qv::kNotEnoughMemory));
    }
    std::unique_ptr<float, qv::FreeDeleter> scratch;
    if (orient) {
        scratch.reset(static_cast<float*>(qv::allocPixelsUnmapped(bytes)));
        if (!scratch) return fail(reader.damageOr(qv::kNotEnoughMemory));
    }
    // In stored order when the picture will be turned, otherwise the final buffer. It is null when
    // streaming, where convertRows writes to its own block instead.
    float* converted = orient ? scratch.get() : out.get();

    // Rows r0 to r1 are counted in the whole picture while the band begins at bandFirst: with
    // bandFirst 116, row 119 is the fourth row of the band. Workers run this at the same time on
    // separate rows, so the temporary buffers belong to each call.
    auto convertRows = [&](const std::uint8_t* band, std::size_t bandFirst, std::size_t r0, std::size_t r1) {
        std::vector<float> tmp;
        // Every value of the streamed rows is written below: no clearing (for a large picture
        // that is as many bytes as the decoded image, on every decode).
        std::unique_ptr<float[]> streamed(stream ? new float[(r1 - r0) * w * 4] : nullptr);
        for (std::size_t y = r0; y < r1; ++y) {
            const std::uint8_t* row = band + (y - bandFirst) * bmp.bytesPerRow;
            float* d = stream ? streamed.get() + (y - r0) * w * 4 : converted + y * w * 4;
            switch (bmp.bitsPerComponent) {
                case 8: conv->convertRGB8(row + first, comps, d + 1, 4, w); break;
                case 16:
                    conv->convertRGB16(reinterpret_cast<const std::uint16_t*>(row) + first, comps, d + 1, 4, w);
                    break;
                default:
                    if (bmp.isFloat()) {
                        conv->convertRGB(reinterpret_cast<const float*>(row) + first, comps, d + 1, 4, w);
                    } else {
                        tmp.resize(w * comps);
                        const auto* s = reinterpret_cast<const std::uint32_t*>(row);
                        // Divided as double because a float cannot hold 4294967295 exactly; the
                        // largest value becomes 1.0.
                        for (std::size_t i = 0; i < w * comps; ++i) tmp[i] = float(s[i] / 4294967295.0);
                        conv->convertRGB(tmp.data() + first, comps, d + 1, 4, w);
                    }
                    break;
            }
            // The converters write from d + 1 in steps of 4, leaving slot 0 to be filled here. The
            // source's alpha is dropped, not multiplied in.
            for (std::size_t x = 0; x < w; ++x) d[x * 4] = 1.0f;
        }
        // The block is freed when this call returns, so the target must be done with it by then.
        if (stream) target->rows(r0, r1, streamed.get());
    };

    // Decode in bands of about 4 MB; each band is converted on the worker threads while the
    // next one is decoded into the other buffer.
    const std::size_t bandRows = std::max<std::size_t>(16, (std::size_t(4) << 20) / bmp.bytesPerRow);
    std::unique_ptr<std::uint8_t, qv::FreeDeleter> buffers[2];
    qv::TaskGroup converting[2];
    std::string why;
    bool ok = true;
    // A row of 36,000 bytes gives bands of 4194304 / 36000 = 116 rows; a picture 4000 rows high
    // then takes 35 bands, the last with 56 rows.
    for (std::size_t y = 0, k = 0; y < h; y += bandRows, ++k) {
        const std::size_t n = std::min(bandRows, h - y);
        const int slot = int(k & 1);
        // The band decoded two rounds ago may still be converting from this buffer, and reading
        // into it sooner would overwrite those rows.
        converting[slot].wait();
        // Allocated on first use, so a picture that fits in one band never needs the second
        // buffer.
        if (!buffers[slot]) buffers[slot].reset(static_cast<std::uint8_t*>(qv::allocPixels(bandRows * bmp.bytesPerRow)));
        if (!buffers[slot]) {
            why = qv::kNotEnoughMemory;
            ok = false;
            break;
        }
        std::uint8_t* band = buffers[slot].get();
        if (!reader.read(y, n, band, &why)) {
            ok = false;
            break;
        }
        // band, y and n are captured by value because the loop moves on while the task runs; what
        // is captured by reference must outlive the task.
        converting[slot].run([&, band, y, n] {
            qv::parallel_rows(n, [&](std::size_t r0, std::size_t r1) { convertRows(band, y, y + r0, y + r1); });
        });
    }
    // Both waits are needed even after a failed read: the running tasks use local buffers that
    // vanish on return, and the turning step below needs every row converted.
    converting[0].wait();
    converting[1].wait();
    if (!ok) return fail(why.empty() ? "cannot decode image" : why);

    if (orient) {
        // The fields take the upright size from here on, while w and h stay the stored size that
        // storedPixel expects.
        if (qv::swapsWidthAndHeight(*orientation)) {
            imageWidth_ = h;
            imageHeight_ = w;
            bytesPerRow_ = imageWidth_ * 16;
        }
        const std::size_t ow = imageWidth_;
        float* dst = out.get();
        qv::parallel_rows(imageHeight_, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                float* d = dst + y * ow * 4;
                for (std::size_t x = 0; x < ow; ++x) {
                    std::size_t sx, sy;
                    // Stored 3 x 2 with orientation 6 becomes 2 x 3: upright (0, 0) comes from
                    // stored (0, 1), at float offset (1 * 3 + 0) * 4 = 12.
                    qv::storedPixel(*orientation, x, y, w, h, sx, sy);
                    std::memcpy(d + x * 4, converted + (sy * w + sx) * 4, 16);
                }
            }
        });
    }
    freeData();
    // Ownership passes to the image. After upright streaming nothing was allocated, so data_
    // becomes null.
    data_ = out.release();
    // A turned picture reaches the target here, after the size fields were swapped, so begin is
    // given the upright size.
    if (target && orient) return streamDecodedPixels(*target, error);
    return true;
}

// ---- instance operations ----------------------------------------------------------------------

void QVImage::setExportDepth(std::int64_t depth) { exportDepth_ = depth < 8 ? 8 : (depth > 16 ? 16 : depth); }

void QVImage::getCamData(QVCamData* out) const {
    if (out) std::memcpy(out, &camData_, sizeof camData_);
}

// A file that cannot be opened leaves the current properties as they are; otherwise both the
// dictionary and the Exif values taken from it are replaced.
void QVImage::setImagePropertiesFromImageWithURL(const std::string& path) {
    auto source = qv::ImageSource::createWithPath(path);
    if (!source) return;
    imageProperties_ = extractPropertiesFromSource(source.get());
    exifData_ = QVExifDataFromProperties(imageProperties());
}

// Reads the top-level entry alone and does not check its range; 0 means that none is stored.
int QVImage::orientation() const {
    if (!imageProperties_) return 0;
    const PropValue* v = qv::propFind(*imageProperties_, qv::prop::kOrientation);
    return v ? qv::propInt(*v) : 0;
}

// Writes the top-level entry that orientation reads, creating the dictionary if there is none. The
// code is stored unchecked.
void QVImage::setOrientation(int orientation) {
    PropDict d = imageProperties_ ? *imageProperties_ : PropDict{};
    d.set(qv::prop::kOrientation, PropValue::integer(orientation));
    imageProperties_ = std::move(d);
}

// New frames make the cached exposure values stale, so those are reset. Passing the image's own
// list returns early and keeps them.
void QVImage::setHdrFrames(const std::vector<std::vector<std::uint8_t>>& frames) {
    if (&frames == &hdrFrames_) return;
    hdrFrames_ = frames;
    hdrEVValues_.reset();
}

void QVImage::setHdrFrames(const std::vector<std::vector<std::uint8_t>>& frames, bool isRawImage) {
    setHdrFrames(frames);
    isRawImage_ = isRawImage;
}

// Computed on the first call and cached until the frames are replaced, which also ends the life of
// the returned reference's contents. An unreadable frame adds an empty value, so positions still
// match the frames; a readable one without a bias gives 0.
const qv::PropArray& QVImage::hdrEVValues() {
    if (!hdrEVValues_) {
        qv::PropArray values;
        for (const auto& frame : hdrFrames_) {
            auto source = qv::ImageSource::createWithData(frame);
            if (!source) {
                values.push_back(PropValue());
                continue;
            }
            auto props = extractPropertiesFromSource(source.get());
            QVExifData e = QVExifDataFromProperties(props ? &*props : nullptr);
            values.push_back(PropValue::real(double(e.ev)));
        }
        hdrEVValues_ = std::move(values);
    }
    return *hdrEVValues_;
}

// Returns a separate copy that the caller must free, or null when there are no pixels or no
// memory.
float* QVImage::HDRData() const {
    if (!data_) return nullptr;
    const std::size_t rowBytes = std::size_t(imageWidth_) * 16;
    auto* copy = static_cast<float*>(qv::allocPixelsUnmapped(rowBytes * imageHeight_));
    if (copy) qv::parallel_copy_rows(copy, data_, rowBytes, static_cast<std::size_t>(imageHeight_));
    return copy;
}

// Works in place on all four floats, A included; an A of 1 stays 1. A negative value with a
// fractional power becomes NaN.
void QVImage::raiseToPower(float* buffer, std::uint64_t width, std::uint64_t height, float power) {
    if (!buffer) return;
    qv::parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            float* p = buffer + y * width * 4;
            for (std::size_t i = 0; i < width * 4; ++i) p[i] = std::pow(p[i], power);
        }
    });
}

std::string QVImage::description() const {
    char buf[256];
    // Five numbers of up to 20 characters and the text fit in 256 bytes; the casts to long match
    // the %li formats.
    std::snprintf(buf, sizeof buf, "%li x %li, %li bytes per row, %li bits per pixel, %li bits per component",
                  long(imageWidth_), long(imageHeight_), long(bytesPerRow_), long(bitsPerPixel_),
                  long(bitsPerComponent_));
    return buf;
}
