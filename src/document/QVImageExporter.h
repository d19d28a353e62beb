#pragma once
// Writing the export image: to a file the user chose, to a temporary exchange file handed to
// another application, and back to a host. Every write is atomic (a failed one leaves any
// previous file as it was) and answers success only for a file that was written whole.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "image/ImageIO.h"

class QVImageExporter {
public:
    // The file, in `type` whatever its name suggests ("photo.jpg" asked for as TIFF is a TIFF);
    // false with a message ("Image cannot be saved" and the cause) without an image, or when
    // encoding or writing failed.
    static bool saveImage(const qv::Bitmap* image, const std::filesystem::path& path, const std::string& type,
                          const qv::PropDict* properties, std::string* error = nullptr);
    // Why a picture of `type` cannot be saved at `path`, found before the picture is made (a merge
    // or a render that would be lost): what stands there or where its links end, a link to a file
    // named as another type of picture (the picture is not written under a name that says another
    // type), or a folder that cannot take it; words that follow the quoted path ("cannot be
    // written: its folder does not exist"). Empty when nothing is found.
    static std::string writeProblem(const std::filesystem::path& path, const std::string& type);

    // The type and extension an application receives: JPEG for the sibling product that reads
    // JPEG only, TIFF for every other one.
    static std::string exchangeTypeForBundleID(const std::string& bundleID);

    // Writes the image as a new exchange file in the private temporary folder, named after the
    // document ("<name>_edit" plus a unique part and the extension); the path, or none with a
    // message when nothing was written.
    static std::optional<std::filesystem::path> writeExchangeFile(const qv::Bitmap* image, const std::string& displayName,
                                                                  const std::string& type, const qv::PropDict* properties,
                                                                  std::string* error = nullptr);

    // Export to another application: writes the exchange file and hands it to `open` only when
    // it was written; false otherwise (the application is not started with a stale or missing
    // file). Applications reached only by script are not supported here.
    using Opener = std::function<bool(const std::filesystem::path& file, const std::string& bundleID)>;
    static bool exportToProgramWithBundleID(const std::string& bundleID, const qv::Bitmap* image,
                                            const std::string& displayName, const qv::PropDict* properties,
                                            const Opener& open, std::string* error = nullptr);

    static constexpr const char* kSiblingJPEGBundleID = "com.quorvel.mendrill";
    static constexpr const char* kScriptOnlyBundleID = "com.apple.Aperture";
};
