/*
 * Converts between the fields of a document file and the bytes of a binary property list. Writing
 * builds one root dictionary and serialises it as pieces, which one caller may join into a single
 * buffer. Reading parses under size and depth limits, then checks each key it uses, and gives
 * either a complete result or none. The two are not mirror images: the original image and its
 * extension are read but not written, and the image size is written but left empty by a read.
 */
#include "document/QVDocumentFile.h"

#include "foundation/Plist.h"
#include "image/Orientation.h"

namespace {

// Always returns false, so a caller can report a problem and clear its own flag in one statement.
// A null `error` drops the message but not the failure.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = "The document is damaged: " + why;
    return false;
}

// An absent key and a key of the wrong type both return nothing; only the second clears `ok`. The
// flag is never set back to true here, so several calls can share it and be checked once at the
// end.
std::optional<std::vector<std::uint8_t>> optionalData(const qv::PlistDictionary& root, const char* key,
                                                     bool* ok, std::string* error) {
    const qv::PlistValue* v = root.find(key);
    if (!v) return std::nullopt;
    if (!v->isData()) {
        *ok = fail(error, std::string("\"") + key + "\" is not data");
        return std::nullopt;
    }
    return v->dataValue();
}

}  // namespace

std::string QVDocumentFile::sizeString(std::uint64_t width, std::uint64_t height) {
    return "{" + std::to_string(width) + ", " + std::to_string(height) + "}";
}

// An orientation value that is not valid is first replaced by the normal one, so it cannot produce
// an odd angle.
int QVDocumentFile::thumbnailAngleForOrientation(int orientation) {
    return qv::viewCounterClockwiseDegrees(qv::orientationOrNormal(orientation));
}

bool QVDocumentFile::isValidExtension(const std::string& extension) {
    if (extension.empty() || extension.size() > 8) return false;
    // Plain ASCII ranges, independent of the locale. A dot or a slash is refused too, so "tiff"
    // passes and "a/b" does not.
    for (unsigned char c : extension)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::vector<std::uint8_t> QVDocumentFile::write(std::string* error) const {
    return writePieces(error).take();
}

qv::PlistData QVDocumentFile::writePieces(std::string* error) const {
    qv::PlistDictionary root;
    root.set(kControllerKey, qv::PlistValue::sharedData(controllerArchive));
    root.set(kImageSizeKey, qv::PlistValue::string(imageSize));
    if (thumbnailTIFF) root.set(kThumbnailKey, qv::PlistValue::data(*thumbnailTIFF));
    if (imageArchive) root.set(kImageKey, qv::PlistValue::sharedData(*imageArchive));
    root.set(kHasRawKey, qv::PlistValue::boolean(hasRaw));
    auto written = qv::writeBinaryPlistData(qv::PlistValue::dictionary(std::move(root)));
    // On failure the result is empty, and a caller that passes no `error` can tell only by that.
    if (!written) {
        if (error) *error = written.error;
        return {};
    }
    return std::move(written.data);
}

std::optional<QVDocumentFile> QVDocumentFile::read(std::span<const std::uint8_t> bytes, std::string* error) {
    return read(nullptr, bytes, error);
}

std::optional<QVDocumentFile> QVDocumentFile::read(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                                                   std::string* error) {
    if (bytes.empty()) {
        fail(error, "the file is empty");
        return std::nullopt;
    }
    // The limits bound both the bytes read and the bytes they expand to, before anything in the
    // file is looked at.
    qv::PlistReadLimits limits;
    limits.maxBytes = kMaxFileBytes;
    limits.maxDepth = 8;  // a flat dictionary of data, strings and numbers
    limits.maxExpandedBytes = kMaxFileBytes;
    auto parsed = qv::readBinaryPlist(std::move(owner), bytes, limits);
    if (!parsed) {
        fail(error, parsed.error);
        return std::nullopt;
    }
    if (!parsed.value.isDictionary()) {
        fail(error, "its root is not a dictionary");
        return std::nullopt;
    }
    const auto& root = parsed.value.dictionaryValue();
    QVDocumentFile file;
    bool ok = true;
    const qv::PlistValue* controller = root.find(kControllerKey);
    // The one key that must be present: a missing, mistyped or empty controller archive ends the
    // read.
    if (!controller || !controller->isData() || controller->dataContents().empty()) {
        fail(error, "it holds no layers");
        return std::nullopt;
    }
    file.controllerArchive = controller->dataContents();
    if (const qv::PlistValue* image = root.find(kImageKey)) {
        if (image->isData())
            file.imageArchive = image->dataContents();
        else
            ok = fail(error, std::string("\"") + kImageKey + "\" is not data");
    }
    file.originalImage = optionalData(root, kOriginalImageKey, &ok, error);
    file.thumbnailTIFF = optionalData(root, kThumbnailKey, &ok, error);
    // Checked after all three optional blobs; if more than one is mistyped, the message names the
    // last.
    if (!ok) return std::nullopt;
    if (const qv::PlistValue* raw = root.find(kHasRawKey)) {
        if (raw->isNumber()) {
            // Accepts a boolean or a number: 0 is false, 1 or 2.5 is true. Without the key the
            // flag keeps its default, false.
            file.hasRaw = raw->isBoolean() ? raw->boolValue() : raw->numberAsDouble() != 0.0;
        } else {
            fail(error, "\"QVArchiveHasRawKey\" is not a flag");
            return std::nullopt;
        }
    }
    if (const qv::PlistValue* ext = root.find(kExtensionKey)) {
        // The extension names a file we create: only a plain short extension is accepted.
        if (!ext->isString() || !isValidExtension(ext->stringValue())) {
            fail(error, "its source file extension is not valid");
            return std::nullopt;
        }
        file.originalExtension = ext->stringValue();
    }
    return file;
}
