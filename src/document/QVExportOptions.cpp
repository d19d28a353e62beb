#include "document/QVExportOptions.h"

#include <algorithm>
#include <utility>

#include "image/ImageIO.h"

namespace {
constexpr const char* kJPEG = "public.jpeg";
constexpr const char* kTIFF = "public.tiff";
constexpr const char* kPNG = "public.png";
constexpr const char* kJPEG2000 = "public.jpeg-2000";
constexpr const char* kOpenEXR = "com.ilm.openexr-image";
constexpr const char* kWebP = "org.webmproject.webp";
constexpr int kLZW = 5;

// The types a photographer exports to, with their readable names, in the order offered; the
// ones the image library here cannot write are left out.
constexpr std::pair<const char*, const char*> kOffered[] = {
    {kJPEG, "JPEG image"},           {kPNG, "PNG image"},         {kTIFF, "TIFF image"},
    {kJPEG2000, "JPEG 2000 image"},  {kOpenEXR, "OpenEXR image"}, {kWebP, "WebP image"},
};
}  // namespace

const std::vector<std::string>& QVExportOptions::saveTypes() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> t;
        for (const auto& [type, name] : kOffered)
            if (qv::canWriteType(type)) t.emplace_back(type);
        return t;
    }();
    return types;
}

std::vector<std::string> QVExportOptions::readableSaveTypes() {
    std::vector<std::string> names;
    for (const auto& t : saveTypes()) {
        std::string name = t;
        for (const auto& [type, readable] : kOffered)
            if (t == type) name = readable;
        names.push_back(name);
    }
    return names;
}

std::string QVExportOptions::extensionForType(const std::string& type) {
    if (type == kJPEG) return "jpg";
    if (type == kPNG) return "png";
    if (type == kTIFF) return "tiff";
    if (type == kJPEG2000) return "jp2";
    if (type == kOpenEXR) return "exr";
    if (type == kWebP) return "webp";
    return {};
}

std::int32_t QVExportOptions::colorSpaceTypeForIndex(int index) {
    return index >= 0 && index <= 2 ? index + 1 : 0;
}

QVExportOptions::QVExportOptions(qv::PropDict metadata, std::string type, int depth, int denoisePresetIndex,
                                 qv::UserDefaults& defaults)
    : defaults_(defaults), properties_(std::move(metadata)), denoisePresetIndex_(std::max(denoisePresetIndex, 0)) {
    if (type.empty()) type = defaults_.stringForKey(kPreviousExportImageTypeKey, "");
    const auto& types = saveTypes();
    type_ = std::find(types.begin(), types.end(), type) != types.end() ? type : kJPEG;
    remember();
    // The quality starts afresh with every export, whatever the source carried.
    properties_.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(kDefaultQuality));
    if (!qv::propSubDict(properties_, qv::prop::kTIFF)) properties_.set(qv::prop::kTIFF, qv::PlistValue::dictionary({}));
    setCompression(kLZW);
    depthIndex_ = depth == 8 ? 0 : 1;
}

int QVExportOptions::typeIndex() const {
    const auto& types = saveTypes();
    return int(std::find(types.begin(), types.end(), type_) - types.begin());
}

void QVExportOptions::setTypeIndex(int index) {
    if (index < 0 || index >= int(saveTypes().size())) return;
    type_ = saveTypes()[std::size_t(index)];
    remember();
}

int QVExportOptions::tabIndex() const {
    if (type_ == kTIFF) return 2;
    // The JPEG 2000 writer here is lossless: a quality slider would change nothing.
    if (type_ == kJPEG) return 1;
    return 0;
}

int QVExportOptions::depth() const {
    // JPEG 2000 keeps 16 bits always; OpenEXR's half floats are made from 16-bit pictures.
    if (type_ == kJPEG2000 || type_ == kOpenEXR) return 16;
    return (type_ == kTIFF || type_ == kPNG) && depthIndex_ == 1 ? 16 : 8;
}

void QVExportOptions::setCompression(int tag) {
    qv::PropDict tiff;
    if (const auto* existing = qv::propSubDict(properties_, qv::prop::kTIFF)) tiff = *existing;
    tiff.set(qv::prop::kTIFFCompression, qv::PlistValue::integer(tag));
    properties_.set(qv::prop::kTIFF, qv::PlistValue::dictionary(std::move(tiff)));
}

void QVExportOptions::setQuality(double quality) {
    properties_.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(std::clamp(quality, 0.0, 1.0)));
}

double QVExportOptions::quality() const {
    const auto* q = qv::propFind(properties_, qv::prop::kLossyCompressionQuality);
    return q && q->isNumber() ? q->numberAsDouble() : kDefaultQuality;
}

qv::PropDict QVExportOptions::imageProperties() const {
    qv::PropDict out = properties_;
    out.set(qv::prop::kDepth, qv::PlistValue::integer(depth()));
    return out;
}

void QVExportOptions::remember() {
    defaults_.setString(type_, kPreviousExportImageTypeKey);
    defaults_.synchronize();
}
