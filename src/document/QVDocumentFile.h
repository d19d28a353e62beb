#pragma once
// The native document file (extension "qvor"): a binary property list whose root dictionary holds
// the layer controller's keyed archive, the merged image's keyed archive, a thumbnail and a few
// flags. This is the container only; the archives inside are decoded by their own classes.
//
// Reading checks everything that comes from the file before it is used: the file size, the
// property-list limits, the type of every known key, the presence of the controller archive, and
// the source extension (1 to 8 ASCII letters and digits), which names a temporary file.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Plist.h"

struct QVDocumentFile {
    static constexpr const char* kExtension = "qvor";
    static constexpr const char* kControllerKey = "QVArchiveControllerKey";
    static constexpr const char* kImageSizeKey = "imageSize";
    static constexpr const char* kThumbnailKey = "thumbnail";
    static constexpr const char* kImageKey = "QVArchiveQVImageKey";
    static constexpr const char* kHasRawKey = "QVArchiveHasRawKey";
    static constexpr const char* kOriginalImageKey = "QVArchiveOriginalImageKey";
    static constexpr const char* kExtensionKey = "QVArchiveExtentionKey";
    // The platform's binary property-list format number.
    static constexpr int kPropertyListFormat = 200;
    // Far above any document (a 100 MP float merge with its frames), far below what would hurt.
    static constexpr std::size_t kMaxFileBytes = std::size_t{4} << 30;

    // Shared, not copied: the archives hold the pixels and masks of a whole document.
    qv::PlistData controllerArchive;
    std::optional<qv::PlistData> imageArchive;
    std::optional<std::vector<std::uint8_t>> thumbnailTIFF;
    std::string imageSize;  // "{w, h}" of the turned thumbnail; written, never read
    bool hasRaw = false;
    // Read only (older documents): the source file's bytes and its extension.
    std::optional<std::vector<std::uint8_t>> originalImage;
    std::string originalExtension;

    std::vector<std::uint8_t> write(std::string* error = nullptr) const;
    // The file as pieces to write one after another; the archives' large data is not copied.
    qv::PlistData writePieces(std::string* error = nullptr) const;
    // None with a message naming what is wrong.
    static std::optional<QVDocumentFile> read(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
    // The archives stay views into bytes, which owner keeps alive.
    static std::optional<QVDocumentFile> read(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                                              std::string* error = nullptr);

    // The platform's text form of a size: "{640, 480}".
    static std::string sizeString(std::uint64_t width, std::uint64_t height);
    // Counter-clockwise degrees the thumbnail is turned by for an EXIF orientation.
    static int thumbnailAngleForOrientation(int orientation);
    static bool isValidExtension(const std::string& extension);
};
