#pragma once
// QVTexturesManager: the catalogue of the textures that come with the application. Each
// sub-folder of <resources>/QuandrelTextures is a category; every readable image file below it,
// at any depth, is a texture whose identifier is the file name without extension. The catalogue
// maps identifiers back to files (so documents find their textures again after a move) and
// supplies default parameters from <resources>/DefaultTextureParameters.plist.
//
// Tables are built on first use, once, safely from any thread; they are never refreshed.
// Hostile or broken resources (a parameters file that is not a dictionary, entries of the wrong
// type, unknown blend-mode names) are logged and ignored: textures then fall back to blend mode 0.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/Plist.h"
#include "presets/QVTexture.h"

class QVTexturesManager {
public:
    static constexpr const char* kTexturesFolderName = "QuandrelTextures";
    static constexpr const char* plistFileName = "DefaultTextureParameters";
    // Keys of each texture's default parameters.
    static constexpr const char* kTextureDefaultParamKeyBlendMode = "DefaultBlendMode";
    // Pixels of the full-size photo that one texel of a seamless tile covers: the texture repeats
    // at that scale instead of being stretched over the photo, so its grain keeps its size on a
    // photo of any size. Absent for pictures that are fitted over the photo.
    static constexpr const char* kTextureDefaultParamKeyTileScale = "TileScale";
    static constexpr double kMaxTileScale = 64;

    // The process's catalogue over the installed resources (Paths::shareDir()).
    static std::shared_ptr<QVTexturesManager> defaultManager();
    // Replaces the process's catalogue (tests point it at a folder of their own); null restores
    // the installed one on next use.
    static void setDefaultManager(std::shared_ptr<QVTexturesManager> manager);

    // A catalogue over `resourcesDir` (holding "QuandrelTextures" and the parameters file).
    explicit QVTexturesManager(std::filesystem::path resourcesDir);

    // Category name to its textures, in folder-walk order (QVFileUtils::filesBelow).
    const std::map<std::string, std::vector<QVTexture::Ref>>& allTextures();
    const std::unordered_map<std::string, QVTexture::Ref>& textureIDtoTextureMap();
    // The parameters file's dictionary; nullopt when missing or unreadable.
    const std::optional<qv::PlistDictionary>& defaultTexturesParams();
    // The one empty texture that effects use as their default.
    QVTexture::Ref defaultTexture();

    std::optional<std::string> pathForTextureWithID(const std::optional<std::string>& textureID);
    // A copy of the identifier's entry with "DefaultBlendMode" as its blend-mode number
    // (removed when the name is not known); nullopt when the identifier has no entry.
    std::optional<qv::PlistDictionary> defaultParamsForTexture(const std::optional<std::string>& textureID);

    // The "DefaultBlendMode" number of the identifier's defaults; 0 without one.
    std::uint32_t defaultBlendModeForTexture(const std::optional<std::string>& textureID);

    // The "TileScale" of a catalogue texture, for a record naming the catalogue's own file (a
    // user's picture that happens to share an identifier is never tiled); nullopt otherwise, and
    // for a value that is not a number in (0, kMaxTileScale].
    std::optional<double> tileScaleForTexture(const std::optional<std::string>& textureID,
                                              const std::optional<std::string>& texturePath);

    // "Normal" 0, "Soft Light" 1, "Hard Light" 2, "Overlay" 3, "Multiply" 4, "Screen" 5.
    static std::optional<int> blendModeForName(std::string_view name);
    // Extensions of the files the catalogue counts (as written, both cases).
    static const std::vector<std::string>& readableImageExtensions();
    // The file types the texture picker offers ("tiff", "TIFF", ... 18 entries).
    static const std::vector<std::string>& pickerFileTypes();

    // The open panel of the texture picker, provided by the interface (tests give a fake). The
    // interface's panels do not wait for the person, so the answer comes later through `done`:
    // the chosen file, or nullopt when the user cancels.
    using OpenPanel = std::function<void(const std::vector<std::string>& fileTypes,
                                         std::function<void(std::optional<std::string>)> done)>;
    static void setOpenPanel(OpenPanel panel);
    // Asks the open panel for one file; on confirmation hands a texture made from its path to the
    // handler. Cancelling calls nothing.
    void loadTextureWithCompletionHandler(const std::function<void(QVTexture::Ref)>& handler);

    const std::filesystem::path& resourcesDir() const { return resourcesDir_; }

private:
    void buildCatalogue();
    void buildMap();
    void loadParams();

    std::filesystem::path resourcesDir_;
    std::once_flag catalogueOnce_, mapOnce_, paramsOnce_, defaultOnce_;
    std::map<std::string, std::vector<QVTexture::Ref>> allTextures_;
    std::unordered_map<std::string, QVTexture::Ref> idMap_;
    std::optional<qv::PlistDictionary> params_;
    QVTexture::Ref defaultTexture_;
};
