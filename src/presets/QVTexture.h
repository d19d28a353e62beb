#pragma once
// QVTexture: the record that names a texture image (identifier, file path, blend mode, scale
// mode), archived inside documents under "textureId", "texturePath", "blendMode" and
// "scaleMode". It repairs itself through the textures catalogue when its file has moved, loads
// its image on demand and makes thumbnails (cached on disk under the digest of the file's bytes).
//
// A texture kept in a custom-cell parameter's values is copied and compared by content
// (QVValueObject).
//
// A picture that cannot be found is never forgotten: the record keeps naming it, so documents
// keep it through their saves, and shows it again once the file is back.
//
// Thread safety: every field sits behind the record's own lock, so a thumbnail worker may call
// isEmpty() (which can repair the path) while the main thread reads the record. Copies taken
// with copy() are independent records.
//
// Usage:
//   auto t = QVTexture::textureWithPath("/home/me/paper.jpg");   // identifier "paper.jpg"
//   if (!t->isEmpty()) { QVImage::Ref img = t->image(); ... }
//   qv::BitmapRef thumb = t->thumbnailWithSize({100, 120}, /*bordered*/ true);
//   QVTexture::registerArchiveClass();   // before decoding documents that hold textures

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "effects/QVCustomCellParameter.h"
#include "foundation/Archivable.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"

class QVTexture : public qv::Archivable, public QVValueObject, public std::enable_shared_from_this<QVTexture> {
public:
    using Ref = std::shared_ptr<QVTexture>;
    static constexpr const char* ClassName = "QVTexture";

    // Archive keys (part of the document format).
    static constexpr const char* kTextureIDKey = "textureId";
    static constexpr const char* kTexturePathKey = "texturePath";
    static constexpr const char* kBlendModeKey = "blendMode";
    static constexpr const char* kScaleModeKey = "scaleMode";

    // The bare record (no identifier, no path, modes 0) without the set-up of new textures; the
    // decoder starts from it. Use the factories below for new textures.
    QVTexture() = default;
    QVTexture(const QVTexture&) = delete;
    QVTexture& operator=(const QVTexture&) = delete;

    // New textures; each runs the set-up: blend mode from the catalogue's defaults for the
    // identifier (0 without one), scale mode 1.
    static Ref textureWithID(std::optional<std::string> textureID, std::optional<std::string> texturePath);
    // Identifier: the path's last component, extension included.
    static Ref textureWithPath(const std::string& path);
    // No identifier, no path.
    static Ref emptyTexture();

    // Identifier, path, blend mode and scale mode copied into a new record (the image is not).
    Ref copy() const;

    // Equal identifiers, equal paths (a missing one never equals anything) and equal blend modes;
    // the scale mode is not compared.
    bool isEqual(const QVTexture& other) const;
    // The identifier's hash, stable from run to run (64-bit FNV-1a of its bytes; 0 without one).
    std::uint64_t hash() const;

    // Whether there is nothing to show. Keeps the record when its file exists and can be read;
    // otherwise takes the catalogue's path for the identifier (false: repaired). A picture found
    // neither way leaves the record as it is (identifier, path, blend and scale mode, so it is
    // archived unchanged) and answers true until the file is back. True as well for a record
    // with neither identifier nor path.
    bool isEmpty();
    // The recorded path when isEmpty() finds no picture there (after its repair); nullopt when
    // the picture can be shown or no path is recorded.
    std::optional<std::string> missingPicturePath();

    // The texture image, decoded from the path on first use and kept; nullptr when there is no
    // path or the file cannot be decoded.
    QVImage::Ref image();
    // Pixels of the full-size photo one texel covers when the texture repeats over the photo (the
    // catalogue's seamless tiles, QVTexturesManager::tileScaleForTexture); nullopt when the
    // picture is fitted over the photo as its scale mode says.
    std::optional<double> tileScale() const;
    // Pixel size from the file's properties, without decoding; zero without a readable path.
    qv::Size textureSize() const;

    // Thumbnail filling `size` points (aspect fill, centred) at the class-wide scale factor: an
    // 8-bit RGB bitmap of round(width x scale) by round(height x scale) pixels. An empty texture,
    // or a file that reports no pixel size, gives a blank bitmap of that size (RGBA, every pixel
    // transparent: nothing drawn) and caches nothing.
    // Results are cached in texturesPreviewsFolderPath() under the digest of the file's bytes and
    // the requested width and height, as JPEG of the best quality (cache files of another image
    // format still load).
    qv::BitmapRef thumbnailWithSize(qv::Size size, bool bordered);
    qv::BitmapRef squareThumbnailWithSide(double side, bool bordered) { return thumbnailWithSize({side, side}, bordered); }
    // Computes on the high-priority global queue; the handler (when given) runs on the main queue.
    // The texture must be owned by a shared_ptr.
    void thumbnailWithSize(qv::Size size, bool bordered, std::function<void(qv::BitmapRef)> completionHandler);
    // The cache file name of a thumbnail: "<md5>_<W>x<H>.jpeg" or "<md5>_<W>x<H>_bordered.jpeg",
    // W and H in points rounded to whole numbers.
    static std::string thumbnailCacheFileName(const std::string& md5, qv::Size size, bool bordered);

    // Class-wide thumbnail settings. Colours are 8-bit R, G, B.
    struct Color {
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Color&) const = default;
    };
    static Color borderColor();
    static void setBorderColor(Color color);
    static double borderWidth();
    static void setBorderWidth(double width);
    // Pixels per point of the screen the thumbnails are shown on (1 unless the interface says).
    static double backingScaleFactor();
    static void setBackingScaleFactor(double scale);

    // <data folder>/QuorVel Software/Quandrel/Textures and its "Previews" folder, created (with
    // missing parents) when asked for; empty when they cannot be made.
    static std::filesystem::path texturesFolderPath();
    static std::filesystem::path texturesPreviewsFolderPath();

    std::optional<std::string> textureID() const;
    std::optional<std::string> texturePath() const;
    std::uint32_t blendMode() const;
    void setBlendMode(std::uint32_t mode);
    std::uint64_t scaleMode() const;
    void setScaleMode(std::uint64_t mode);

    // ---- as a value of a custom-cell parameter (the texture-overlay effect keeps one) ----
    // Copied and compared by content, hashed by identifier.
    std::shared_ptr<qv::Archivable> copyValue() const override { return copy(); }
    bool isEqualToValue(const qv::Archivable& other) const override;
    std::uint64_t valueHash() const override { return hash(); }

    // ---- keyed archiving ----
    std::string archiveClassName() const override { return ClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    // Reads only the four keys (absent: no identifier, no path, modes 0); no set-up runs.
    static Ref initWithCoder(qv::KeyedUnarchiver& coder);
    // Registers "QVTexture" with the shared archive class registry (idempotent, thread-safe).
    static void registerArchiveClass();

private:
    void initialize();
    bool fileIsUsable(const std::string& path) const;

    mutable std::mutex mutex_;
    std::optional<std::string> textureID_;
    std::optional<std::string> texturePath_;
    std::uint32_t blendMode_ = 0;
    std::uint64_t scaleMode_ = 0;
    QVImage::Ref image_;
};
