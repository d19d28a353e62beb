/*
 * Renders a bitmap to disk for the user, or as an exchange file that another program is then asked
 * to open. The export path picks a type from the bundle identifier, writes the exchange file
 * through the same save routine as an ordinary save, and calls the opener only once that file
 * exists. Failures come back as a false or empty result, with the cause put into an optional error
 * string. No state is kept between calls.
 */
#include "document/QVImageExporter.h"

#include "document/QVExportOptions.h"
#include "foundation/TemporaryDirectory.h"
#include "services/QVAtomicFile.h"
#include "services/QVSLocalization.h"
#include "services/QVStatistics.h"

namespace {

// Always returns false so that callers can report and leave in one statement. With the cause "disk
// full" the text ends in ": disk full"; an empty cause adds no colon.
bool failWith(std::string* error, const std::string& cause) {
    if (error) {
        *error = QVSLocalization::localizedStringForKey("Image cannot be saved");
        if (!cause.empty()) *error += ": " + cause;
    }
    return false;
}

// A plain file name from a display name: no folders, no hidden-file dot, not empty.
std::string exchangeStem(const std::string& displayName) {
    // Taking the stem drops leading folders and the last extension, so "trip/day.nef" gives "day".
    // A backslash is an ordinary character in a POSIX path and survives this step, which is why
    // the loop below still replaces separators.
    std::string stem = std::filesystem::path(displayName).stem().string();
    for (char& c : stem)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    while (!stem.empty() && stem.front() == '.') stem.erase(stem.begin());
    // The cut comes before the suffix, so the result is at most 105 bytes and "_edit" is never
    // lost. A name made only of dots has become empty by now and gives "Untitled_edit".
    if (stem.size() > 100) stem.resize(100);
    return (stem.empty() ? std::string("Untitled") : stem) + "_edit";
}

}  // namespace

bool QVImageExporter::saveImage(const qv::Bitmap* image, const std::filesystem::path& path, const std::string& type,
                                const qv::PropDict* properties, std::string* error) {
    if (!image) return failWith(error, "there is no image");
    std::string cause;
    // The encoder writes to the temporary path it is handed, not to the destination. The type is
    // passed explicitly, so the temporary file's name need not suggest it.
    const bool written = QVAtomicFile::writeWith(
        path,
        [&](const std::filesystem::path& temporary, std::string* why) {
            return qv::writeImageFile(*image, type, properties, temporary.string(), why);
        },
        &cause);
    if (!written) return failWith(error, cause);
    // Counted only after a successful write; exchange files count too, because they are saved
    // through here.
    QVStatistics::imageWasSaved();
    return true;
}

std::string QVImageExporter::writeProblem(const std::filesystem::path& path, const std::string& type) {
    if (std::string refusal = QVAtomicFile::refusal(path); !refusal.empty()) return refusal;
    const std::filesystem::path file = QVAtomicFile::destination(path);
    // The name is checked only when the destination differs from the path given. A name the user
    // typed directly may therefore disagree with the type.
    if (file != path && QVExportOptions::namesAnotherType(file.string(), type))
        return "is a symbolic link to \"" + file.string() + "\", whose name says another type of picture than " +
               QVExportOptions::readableType(type);
    if (std::string folder = QVAtomicFile::folderProblem(path); !folder.empty()) return "cannot be written: " + folder;
    return {};
}

std::string QVImageExporter::exchangeTypeForBundleID(const std::string& bundleID) {
    return bundleID == kSiblingJPEGBundleID ? "public.jpeg" : "public.tiff";
}

std::optional<std::filesystem::path> QVImageExporter::writeExchangeFile(const qv::Bitmap* image,
                                                                        const std::string& displayName,
                                                                        const std::string& type,
                                                                        const qv::PropDict* properties,
                                                                        std::string* error) {
    if (!image) {
        failWith(error, "there is no image");
        return std::nullopt;
    }
    auto* folder = qv::TemporaryDirectory::shared();
    if (!folder) {
        failWith(error, "no private temporary folder");
        return std::nullopt;
    }
    // Matches the two types that exchangeTypeForBundleID can return.
    const std::string extension = type == "public.jpeg" ? ".jpeg" : ".tiff";
    const auto path = folder->createFilePath(exchangeStem(displayName), extension);
    if (path.empty() || !saveImage(image, path, type, properties, error)) {
        // The error_code overload keeps a failed removal from throwing. The message from saveImage
        // is left alone; only an empty path, for which saveImage never ran, needs one set here.
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
        if (path.empty()) failWith(error, "no exchange file could be made");
        return std::nullopt;
    }
    return path;
}

bool QVImageExporter::exportToProgramWithBundleID(const std::string& bundleID, const qv::Bitmap* image,
                                                  const std::string& displayName, const qv::PropDict* properties,
                                                  const Opener& open, std::string* error) {
    if (bundleID.empty()) return false;
    if (bundleID == kScriptOnlyBundleID) {
        if (error) *error = "Export to this application is not available on this system";
        return false;
    }
    const auto file = writeExchangeFile(image, displayName, exchangeTypeForBundleID(bundleID), properties, error);
    if (!file) return false;
    // An empty std::function would throw when called, so it is tested first and reported like a
    // failed start.
    if (!open || !open(*file, bundleID)) {
        if (error) *error = "The application could not be started";
        return false;
    }
    return true;
}
