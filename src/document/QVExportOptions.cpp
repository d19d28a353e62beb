/*
 * Holds the choices of one export and answers what follows from them: the file name, the depth and
 * the properties to write. A table of known types supplies names and extension spellings, and the
 * writer's own list decides which types are offered. The constructor settles on an offered type or
 * falls back to JPEG, and each change of type is stored in the user defaults at once. Depth is
 * worked out from the type whenever it is asked for, so switching types needs no other update.
 */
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
constexpr const char* kRadiance = "public.radiance";
constexpr int kLZW = 5;

// Types the writer has that are not offered for export.
const char* const kExcluded[] = {
    "com.microsoft.bmp", "com.truevision.tga-image", "com.apple.icns",  "com.sgi.sgi-image", "com.microsoft.ico",
    "public.pbm",        "public.pvr",               "com.apple.rjpeg", "org.khronos.astc",  "org.khronos.ktx",
};

// What each type is called, and every spelling of its file name extension, the usual one first.
struct Known {
    const char* type;
    const char* name;
    std::vector<std::string> extensions;
};
const Known kKnown[] = {
    {kJPEG, "JPEG image", {"jpg", "jpeg", "jpe"}},
    {kPNG, "PNG image", {"png"}},
    {kTIFF, "TIFF image", {"tiff", "tif"}},
    {kJPEG2000, "JPEG 2000 image", {"jp2", "j2k", "jpf", "jpx"}},
    {kOpenEXR, "OpenEXR image", {"exr"}},
    {"org.webmproject.webp", "WebP image", {"webp"}},
    {"com.compuserve.gif", "GIF image", {"gif"}},
    {"public.heic", "HEIF image", {"heic", "heif"}},
    {kRadiance, "Radiance HDR image", {"hdr"}},
    {"org.smpte.dpx", "DPX image", {"dpx"}},
    {"gov.nasa.fits", "FITS image", {"fits", "fit", "fts"}},
    {"com.autodesk.maya-iff", "IFF image", {"iff"}},
    {"com.wavefront.rla", "RLA image", {"rla"}},
};

// The pointer leads into a static table, so it stays valid for the whole run. The match is exact
// and case-sensitive.
const Known* known(const std::string& type) {
    for (const Known& k : kKnown)
        if (type == k.type) return &k;
    return nullptr;
}

// Every spelling of a written type's extension: ours, else the writer's own.
std::vector<std::string> spellingsOf(const std::string& type) {
    if (const Known* k = known(type)) return k->extensions;
    for (const auto& w : qv::writableTypes())
        if (w.type == type) return {w.extension};
    // No spelling at all marks a type as unknown; pathForType and namesAnotherType both test for
    // this.
    return {};
}
}  // namespace

const std::vector<std::string>& QVExportOptions::saveTypes() {
    // Built once, on first use, and unchanged afterwards, so an index into this list keeps its
    // meaning while the program runs.
    static const std::vector<std::string> types = [] {
        std::vector<std::string> t;
        for (const auto& w : qv::writableTypes())
            if (std::find(std::begin(kExcluded), std::end(kExcluded), w.type) == std::end(kExcluded))
                t.push_back(w.type);
        return t;
    }();
    return types;
}

std::vector<std::string> QVExportOptions::readableSaveTypes() {
    std::vector<std::string> names;
    // Keeps the order of saveTypes, so a position in these names is also the position of the type.
    for (const auto& t : saveTypes()) names.push_back(readableType(t));
    return names;
}

std::string QVExportOptions::readableType(const std::string& type) {
    const Known* k = known(type);
    return k ? k->name : type;
}

std::string QVExportOptions::extensionForType(const std::string& type) {
    const auto spellings = spellingsOf(type);
    return spellings.empty() ? std::string() : spellings.front();
}

namespace {

std::string lowered(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Image types that are never written here but whose extension still says what a file holds.
const char* const kOtherImageExtensions[] = {"bmp", "avif", "jxl", "psd", "ico", "tga", "sgi", "pbm", "pgm", "ppm", "qvor"};

// Expects a lowercase extension, as loweredExtension returns it; the tables are compared as they
// stand.
bool namesAnImageType(const std::string& ext) {
    for (const Known& k : kKnown)
        if (std::find(k.extensions.begin(), k.extensions.end(), ext) != k.extensions.end()) return true;
    for (const auto& w : qv::writableTypes())
        if (w.extension == ext) return true;
    for (const char* other : kOtherImageExtensions)
        if (ext == other) return true;
    return !qv::typeForExtension(ext).empty();  // the camera raw types among them
}

}  // namespace

namespace {

// The extension of the file `path` names, lowered; empty for a name without one, one that is
// only an extension (".jpg") or one that ends in a dot.
std::string loweredExtension(const std::string& path) {
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
    // "/v1.2/photo" has none.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return lowered(name.substr(dot + 1));
}

bool isSpelling(const std::vector<std::string>& spellings, const std::string& ext) {
    return std::find(spellings.begin(), spellings.end(), ext) != spellings.end();
}

}  // namespace

// Compares in lower case but returns the caller's own spelling where it can: for JPEG, "A.JPEG"
// stays as it is. An extension that names no image type counts as part of the name and is kept.
std::string QVExportOptions::pathForType(const std::string& path, const std::string& type) {
    const auto spellings = spellingsOf(type);
    if (spellings.empty()) return path;
    const std::string& wanted = spellings.front();
    const std::string ext = loweredExtension(path);
    if (ext.empty()) return path + "." + wanted;
    if (isSpelling(spellings, ext)) return path;
    // Lowering works byte by byte, so `ext` is as long as the text in the path. For PNG,
    // "scan.TIF" loses its last 3 of 8 characters and "scan." becomes "scan.png"; the dot is kept.
    if (namesAnImageType(ext)) return path.substr(0, path.size() - ext.size()) + wanted;
    return path + "." + wanted;
}

// True in exactly the case where pathForType would replace the extension rather than keep the path
// or add to it.
bool QVExportOptions::namesAnotherType(const std::string& path, const std::string& type) {
    const auto spellings = spellingsOf(type);
    const std::string ext = loweredExtension(path);
    return !spellings.empty() && !ext.empty() && !isSpelling(spellings, ext) && namesAnImageType(ext);
}

std::int32_t QVExportOptions::colorSpaceTypeForIndex(int index) {
    return index >= 0 && index <= 2 ? index + 1 : 0;
}

// Keeps a reference to `defaults`, which must outlive this object. A negative denoise choice
// becomes 0, none.
QVExportOptions::QVExportOptions(qv::PropDict metadata, std::string type, int depth, int denoisePresetIndex,
                                 qv::UserDefaults& defaults)
    : defaults_(defaults), properties_(std::move(metadata)), denoisePresetIndex_(std::max(denoisePresetIndex, 0)) {
    if (type.empty()) type = defaults_.stringForKey(kPreviousExportImageTypeKey, "");
    const auto& types = saveTypes();
    // A type that is not offered, whether passed in or remembered from before, becomes JPEG, and
    // that fallback is then what is remembered.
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
    // A type missing from the list would give the list's size, one past the last valid index.
    return int(std::find(types.begin(), types.end(), type_) - types.begin());
}

void QVExportOptions::setTypeIndex(int index) {
    // An index out of range changes nothing and stores nothing.
    if (index < 0 || index >= int(saveTypes().size())) return;
    type_ = saveTypes()[std::size_t(index)];
    remember();
}

int QVExportOptions::tabIndex() const {
    if (type_ == kTIFF) return 2;
    if (type_ == kPNG) return 3;
    // The JPEG 2000 writer here is lossless: a quality slider would change nothing.
    if (type_ == kJPEG) return 1;
    return 0;
}

int QVExportOptions::depth() const {
    // JPEG 2000 keeps 16 bits always; the floats of OpenEXR and Radiance files are made from
    // 16-bit pictures.
    if (type_ == kJPEG2000 || type_ == kOpenEXR || type_ == kRadiance) return 16;
    // The chosen depth item survives a change of type: TIFF at 16 bits switched to JPEG reports 8,
    // and back at TIFF it reports 16 again.
    return (type_ == kTIFF || type_ == kPNG) && depthIndex_ == 1 ? 16 : 8;
}

// Copies the existing TIFF dictionary, changes one entry and puts it back, so the source's other
// TIFF properties are kept. Setting a fresh dictionary would lose them.
void QVExportOptions::setCompression(int tag) {
    qv::PropDict tiff;
    if (const auto* existing = qv::propSubDict(properties_, qv::prop::kTIFF)) tiff = *existing;
    tiff.set(qv::prop::kTIFFCompression, qv::PlistValue::integer(tag));
    properties_.set(qv::prop::kTIFF, qv::PlistValue::dictionary(std::move(tiff)));
}

void QVExportOptions::setQuality(double quality) {
    // Out-of-range values are pulled to the nearest end: 1.4 is stored as 1.0.
    properties_.set(qv::prop::kLossyCompressionQuality, qv::PlistValue::real(std::clamp(quality, 0.0, 1.0)));
}

double QVExportOptions::quality() const {
    const auto* q = qv::propFind(properties_, qv::prop::kLossyCompressionQuality);
    // The default stands in when the entry is absent or not a number.
    return q && q->isNumber() ? q->numberAsDouble() : kDefaultQuality;
}

qv::PropDict QVExportOptions::imageProperties() const {
    // The depth goes into a copy, since it depends on the type at this moment; stored in the
    // member, it would be out of date after the next change of type or depth.
    qv::PropDict out = properties_;
    out.set(qv::prop::kDepth, qv::PlistValue::integer(depth()));
    return out;
}

void QVExportOptions::remember() {
    defaults_.setString(type_, kPreviousExportImageTypeKey);
    // Synchronised at once, not left until the export is done, so the choice is remembered even if
    // the export is then abandoned.
    defaults_.synchronize();
}
