#include "hdr/core/QVHDRProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "foundation/ResourceFailure.h"
#include "hdr/core/Frame.h"
#include "hdr/core/MakeHDR.h"
#include "image/ImageIO.h"
#include "image/QVImageUtils.h"

namespace {

bool isRawPath(const std::string& path) { return QVImageUtils::isRawImage(path); }

// Rows of a bracket frame converted at a time for its encoding (about 2 MB at 6000 pixels).
constexpr std::size_t kEncodeBandRows = 128;

struct EncodedFrame {
    std::vector<std::uint8_t> jpeg;
    long long depth = 0;
    bool encoded = false;
};

// Encodes a bracket frame once, from the working space with the working profile embedded, with
// the file's properties and the frame's exposure value; `fill` makes its 8-bit rows.
EncodedFrame encodeRows(const std::string& path, std::size_t w, std::size_t h, const qv::BandFiller& fill, float ev) {
    EncodedFrame out;
    qv::Bitmap layout;
    layout.width = w;
    layout.height = h;
    layout.bitsPerComponent = 8;
    layout.bitsPerPixel = 24;
    layout.bytesPerRow = w * 3;
    layout.bitmapInfo = qv::kAlphaNone;
    layout.colorSpace = QVImage::imageColorSpace();
    qv::PropDict props;
    if (auto source = qv::ImageSource::createWithPath(path)) {
        if (auto extracted = QVImage::extractPropertiesFromSource(source.get())) props = std::move(*extracted);
    }
    if (const qv::PropValue* depth = qv::propFind(props, qv::prop::kDepth); depth && qv::propInteger(*depth) > 0)
        out.depth = qv::propInteger(*depth);
    else
        out.depth = static_cast<long long>(layout.bitsPerComponent);
    // The stored frame is 8-bit RGB of the merge's size.
    props.set(qv::prop::kPixelWidth, qv::PropValue::integer(static_cast<std::int64_t>(w)));
    props.set(qv::prop::kPixelHeight, qv::PropValue::integer(static_cast<std::int64_t>(h)));
    props.set(qv::prop::kDepth, qv::PropValue::integer(8));
    // A frame carries the exposure value the merge gave it when its file states no bias, or
    // states one the merge did not go by (a manual bracket, ordered by its shutter times).
    qv::PropDict exif;
    if (const qv::PropDict* existing = qv::propSubDict(props, qv::prop::kExif)) exif = *existing;
    const qv::PropValue* bias = qv::propFind(exif, "ExposureBiasValue");
    if (!bias || !bias->isNumber() || std::fabs(bias->numberAsDouble() - static_cast<double>(ev)) > 1e-3) {
        exif.set("ExposureBiasValue", qv::PropValue::real(static_cast<double>(ev)));
        props.set(qv::prop::kExif, qv::PropValue::dictionary(std::move(exif)));
    }
    std::string why;
    if (!qv::encodeImageDataInBands(layout, kEncodeBandRows, fill, "public.jpeg", &props, out.jpeg, &why)) {
        QV_LOG_ERROR("HDR merge: cannot encode the frame of \"%s\": %s", path.c_str(), why.c_str());
        out.jpeg.clear();
        return out;
    }
    // The encoder's buffer grew by doubling: kept with the merged image, it holds only the file.
    out.jpeg.shrink_to_fit();
    out.encoded = true;
    return out;
}

// A frame of floats: its 8-bit rows are made band by band as the encoder takes them, so no
// full-size 8-bit copy of the frame exists beside it.
EncodedFrame encodeFrame(const std::string& path, const pfs::Frame* frame, float ev) {
    const std::size_t w = static_cast<std::size_t>(frame->getWidth());
    const std::size_t h = static_cast<std::size_t>(frame->getHeight());
    const ConstRGBPlanes p = PfsGetRGB(frame);
    auto fill = [&](std::size_t y0, std::size_t y1, std::uint8_t* rows) {
        qv::parallel_rows(y1 - y0, [&](std::size_t r0, std::size_t r1) {
            for (std::size_t y = y0 + r0; y < y0 + r1; ++y) {
                std::uint8_t* row = rows + (y - y0) * w * 3;
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t i = y * w + x;
                    row[x * 3] = bracketByte(p.r[i]);
                    row[x * 3 + 1] = bracketByte(p.g[i]);
                    row[x * 3 + 2] = bracketByte(p.b[i]);
                }
            }
        });
        return true;
    };
    return encodeRows(path, w, h, fill, ev);
}

// A frame handed over as its 8-bit rows already.
EncodedFrame encodeBytes(const std::string& path, const std::uint8_t* rgb, std::size_t w, std::size_t h, float ev) {
    auto fill = [&](std::size_t y0, std::size_t y1, std::uint8_t* rows) {
        std::memcpy(rows, rgb + y0 * w * 3, (y1 - y0) * w * 3);
        return true;
    };
    return encodeRows(path, w, h, fill, ev);
}

}  // namespace

namespace {

QVImage::Ref makeHDRImage(const std::vector<std::string>& paths, QVHDRProcessorSettings settings,
                          const QVHDRProgressHandler& handler, std::string* error) {
    bool allRaw = true;
    for (const std::string& p : paths) {
        if (!isRawPath(p)) {
            allRaw = false;
            break;
        }
    }
    std::vector<std::string> sorted = paths;
    QVHDRProgressCallback callback;
    if (handler) callback = [&handler](const char* task, float f) { handler(task ? task : "", static_cast<double>(f)); };

    std::vector<EncodedFrame> encoded(paths.size());
    ARGBBuffer merged;
    std::vector<float> evs;
    if (!runHDRMerge(
            sorted, settings, callback, merged, evs,
            [&](std::size_t i, const std::string& path, const pfs::Frame* frame, float ev) {
                try {
                    encoded[i] = encodeFrame(path, frame, ev);
                } catch (const std::exception& e) {
                    QV_LOG_ERROR("HDR merge: cannot encode the frame of \"%s\": %s", path.c_str(), e.what());
                    encoded[i] = EncodedFrame{};
                }
            },
            error, /*overlapSink=*/true,
            [&](std::size_t i, const std::string& path, const std::uint8_t* rgb, std::size_t w, std::size_t h, float ev) {
                try {
                    encoded[i] = encodeBytes(path, rgb, w, h, ev);
                } catch (const std::exception& e) {
                    QV_LOG_ERROR("HDR merge: cannot encode the frame of \"%s\": %s", path.c_str(), e.what());
                    encoded[i] = EncodedFrame{};
                }
            },
            /*everyFrameAsBytes=*/true))
        return nullptr;

    std::unique_ptr<float, qv::FreeDeleter> pixels(merged.data);
    QVImage::Ref image = QVImage::withBuffer(merged.data, merged.width, merged.height);
    if (!image) {
        if (error) *error = mergeRanOutOfMemory(paths.size(), 0);
        return nullptr;
    }
    (void)pixels.release();  // the image owns them
    image->normalizeHDR();

    std::vector<std::vector<std::uint8_t>> frames;
    long long depth = 0;
    for (EncodedFrame& e : encoded) {
        if (!e.encoded) continue;
        depth = e.depth;
        frames.push_back(std::move(e.jpeg));
    }
    const bool complete = frames.size() == sorted.size();
    image->setHdrFrames(frames, allRaw);

    if (complete) {
        // The properties come from the frame of the middle exposure value (upper middle for an
        // even count); frames whose data cannot be read back have no value and take no part.
        const qv::PropArray& values = image->hdrEVValues();
        std::map<double, std::string> byValue;
        for (std::size_t i = 0; i < values.size() && i < sorted.size(); ++i)
            if (values[i].isNumber()) byValue[values[i].numberAsDouble()] = sorted[i];
        if (!byValue.empty()) {
            auto it = byValue.begin();
            std::advance(it, static_cast<long>(byValue.size() / 2));
            image->setImagePropertiesFromImageWithURL(it->second);
        }
    }
    image->setHdrFrameOriginalBitsPerPixel(depth);
    return image;
}

}  // namespace

QVImage::Ref QVHDRProcessor::makeHDRImageFromPaths(const std::vector<std::string>& paths,
                                                   QVHDRProcessorSettings settings,
                                                   const QVHDRProgressHandler& handler, std::string* error) {
    try {
        return makeHDRImage(paths, settings, handler, error);
    } catch (const std::exception& e) {
        // Memory, or a thread the system would not start, anywhere in the merge: the merge fails,
        // the program goes on.
        const bool resources = qv::isOutOfResources(e);
        QV_LOG_ERROR("HDR merge: %s (%s)", resources ? qv::kNotEnoughMemory : "failed", e.what());
        if (error)
            *error = resources ? mergeRanOutOfMemory(paths.size(), 0) : std::string("The images could not be merged: ") + e.what();
        return nullptr;
    }
}

std::optional<qv::PropDict> metadataDictionaryFromPath(const std::string& path) {
    auto source = qv::ImageSource::createWithPath(path);
    if (!source) return std::nullopt;
    return source->properties();
}

std::optional<qv::PropDict> QVHDRProcessor::metadataDictionaryFromPath(const std::string& path) {
    return ::metadataDictionaryFromPath(path);
}

std::optional<double> QVHDRProcessor::exposureBiasValueFromFile(const std::string& path) {
    const auto props = ::metadataDictionaryFromPath(path);
    if (!props) return std::nullopt;
    const qv::PropDict* exif = qv::propSubDict(*props, qv::prop::kExif);
    if (!exif) return std::nullopt;
    const qv::PropValue* v = qv::propFind(*exif, "ExposureBiasValue");
    if (!v || !v->isNumber()) return std::nullopt;
    return v->numberAsDouble();
}
