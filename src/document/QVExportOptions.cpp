#include "document/QVExportOptions.h"

#include <algorithm>
#include <cctype>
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

namespace {

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Every spelling of each written type's extension.
const std::pair<const char*, std::vector<std::string>> kSpellings[] = {
    {kJPEG, {"jpg", "jpeg", "jpe"}}, {kPNG, {"png"}},   {kTIFF, {"tiff", "tif"}},
    {kJPEG2000, {"jp2", "j2k", "jpf", "jpx"}}, {kOpenEXR, {"exr"}}, {kWebP, {"webp"}},
};

// Image types that are never written here but whose extension still says what a file holds.
const char* const kOtherImageExtensions[] = {"gif", "bmp", "heic", "heif", "avif", "jxl", "psd", "hdr", "ico", "qvor"};

bool namesAnImageType(const std::string& ext) {
    for (const auto& [type, spellings] : kSpellings)
        if (std::find(spellings.begin(), spellings.end(), ext) != spellings.end()) return true;
    for (const char* other : kOtherImageExtensions)
        if (ext == other) return true;
    return !qv::typeForExtension(ext).empty();  // the camera raw types among them
}

}  // namespace

std::string QVExportOptions::pathForType(const std::string& path, const std::string& type) {
    const std::string wanted = extensionForType(type);
    if (wanted.empty()) return path;
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A name that is only an extension (".jpg") or ends in a dot keeps all of it and gets the type's.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return path + "." + wanted;
    const std::string ext = lowered(name.substr(dot + 1));
    for (const auto& [t, spellings] : kSpellings)
        if (type == t && std::find(spellings.begin(), spellings.end(), ext) != spellings.end()) return path;
    if (namesAnImageType(ext)) return path.substr(0, path.size() - (name.size() - dot)) + "." + wanted;
    return path + "." + wanted;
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
