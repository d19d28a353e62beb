/*
 * Catalogues the image files in the category folders of a resources folder and answers questions
 * about them by identifier. Tables are filled on demand: allTextures(), textureIDtoTextureMap()
 * and defaultTexturesParams() each run their build once, under a flag of their own. The builds
 * nest in one direction, from the identifier map to the catalogue to the parameters, and must not
 * turn back, because a call_once that re-enters its own flag can deadlock. The process-wide
 * manager and the open panel are kept outside the instances, each behind its own mutex.
 */
#include "presets/QVTexturesManager.h"

#include <algorithm>
#include <atomic>

#include "foundation/Log.h"
#include "foundation/NumberCast.h"
#include "foundation/Paths.h"
#include "presets/QVFileUtils.h"

namespace fs = std::filesystem;

namespace {

// Guards sharedSlot(). As a function's static it is constructed on first use, so it is ready even
// during another file's static initialisation.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<QVTexturesManager>& sharedSlot() {
    static std::shared_ptr<QVTexturesManager> slot;
    return slot;
}

std::mutex& panelMutex() {
    static std::mutex m;
    return m;
}

QVTexturesManager::OpenPanel& panelSlot() {
    static QVTexturesManager::OpenPanel panel;
    return panel;
}

// The comparison is exact, so "png" and "PNG" match but "Png" does not. A name ending in a bare
// dot has the extension "." and is turned down by the size check.
bool hasReadableExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    const auto& list = QVTexturesManager::readableImageExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

// Creation happens under the lock, so threads racing for the first call get the same manager.
// Callers share ownership, so one they hold outlives a later setDefaultManager().
std::shared_ptr<QVTexturesManager> QVTexturesManager::defaultManager() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<QVTexturesManager>(qv::Paths::shareDir());
    return slot;
}

void QVTexturesManager::setDefaultManager(std::shared_ptr<QVTexturesManager> manager) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(manager);
}

QVTexturesManager::QVTexturesManager(fs::path resourcesDir) : resourcesDir_(std::move(resourcesDir)) {}

const std::vector<std::string>& QVTexturesManager::pickerFileTypes() {
    static const std::vector<std::string> types = {"tiff", "TIFF", "tif", "TIF", "jpg", "JPG", "jpeg", "JPEG", "png",
                                                   "PNG",  "bmp",  "BMP", "mos", "MOS", "jp2", "JP2", "exr",  "EXR"};
    return types;
}

const std::vector<std::string>& QVTexturesManager::readableImageExtensions() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l = pickerFileTypes();
        for (const char* e : {"hdr", "HDR", "webp", "WEBP", "pfm", "PFM"}) l.emplace_back(e);
        return l;
    }();
    return list;
}

// The position in the list is the mode number, so reordering the names would change what existing
// numbers mean. Case counts: "Overlay" gives 3, "overlay" gives nothing.
std::optional<int> QVTexturesManager::blendModeForName(std::string_view name) {
    static const char* const names[] = {"Normal", "Soft Light", "Hard Light", "Overlay", "Multiply", "Screen"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i]) return i;
    return std::nullopt;
}

void QVTexturesManager::buildCatalogue() {
    // An empty resources folder must stay an empty root: joined with the folder name it would
    // become a relative path and search the current directory.
    const fs::path root = resourcesDir_.empty() ? fs::path() : resourcesDir_ / kTexturesFolderName;
    std::vector<fs::path> categories;
    std::error_code ec;
    if (!root.empty())
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_directory(e2) && !it->is_symlink(e2)) categories.push_back(it->path());
        }
    std::sort(categories.begin(), categories.end());
    for (const auto& folder : categories) {
        const std::vector<fs::path> files = QVFileUtils::filesBelow(folder, hasReadableExtension, 32);
        // Creates the category even when the folder holds no readable file, so its list may be
        // empty.
        auto& list = allTextures_[folder.filename().string()];
        for (const auto& f : files) {
            // The set-up of new textures, with this catalogue's defaults.
            auto t = QVTexture::textureWithID(f.stem().string(), f.string());
            // Loads the parameters file on the first texture, inside the catalogue's own build;
            // that path must not ask for allTextures().
            t->setBlendMode(defaultBlendModeForTexture(t->textureID()));
            list.push_back(std::move(t));
        }
    }
}

const std::map<std::string, std::vector<QVTexture::Ref>>& QVTexturesManager::allTextures() {
    std::call_once(catalogueOnce_, [this] { buildCatalogue(); });
    return allTextures_;
}

// When an identifier occurs twice, the later texture wins, with categories taken in name order: a
// "Dust" in both "Dirt" and "Paper" resolves to the one in "Paper". Both stay in allTextures().
void QVTexturesManager::buildMap() {
    for (const auto& [category, list] : allTextures()) {
        for (const auto& t : list) {
            const std::string id = t->textureID().value_or("");
            if (idMap_.count(id)) QV_LOG_WARNING("Warning: Duplicate textures");
            idMap_[id] = t;
        }
    }
}

const std::unordered_map<std::string, QVTexture::Ref>& QVTexturesManager::textureIDtoTextureMap() {
    std::call_once(mapOnce_, [this] { buildMap(); });
    return idMap_;
}

std::optional<std::string> QVTexturesManager::pathForTextureWithID(const std::optional<std::string>& textureID) {
    if (!textureID) return std::nullopt;
    const auto& map = textureIDtoTextureMap();
    auto it = map.find(*textureID);
    if (it == map.end()) return std::nullopt;
    return it->second->texturePath();
}

// A missing file is normal and passes silently; one that cannot be read is logged. Either way
// params_ stays empty, and since the flag is then spent, the file is not tried again.
void QVTexturesManager::loadParams() {
    if (resourcesDir_.empty()) return;
    const fs::path file = resourcesDir_ / (std::string(plistFileName) + ".plist");
    if (!QVFileUtils::isRegularFile(file)) return;
    std::string error;
    params_ = QVFileUtils::readPlistDictionary(file, &error);
    if (!params_) QV_LOG_WARNING("Texture defaults not used: %s", error.c_str());
}

const std::optional<qv::PlistDictionary>& QVTexturesManager::defaultTexturesParams() {
    std::call_once(paramsOnce_, [this] { loadParams(); });
    return params_;
}

std::optional<qv::PlistDictionary> QVTexturesManager::defaultParamsForTexture(
    const std::optional<std::string>& textureID) {
    if (!textureID) return std::nullopt;
    const auto& params = defaultTexturesParams();
    if (!params) return std::nullopt;
    const qv::PlistValue* entry = params->find(*textureID);
    if (!entry) return std::nullopt;
    if (!entry->isDictionary()) {
        QV_LOG_WARNING("Texture defaults for %s are not a dictionary; ignored", textureID->c_str());
        return std::nullopt;
    }
    qv::PlistDictionary copy = entry->dictionaryValue();
    if (const qv::PlistValue* name = copy.find(kTextureDefaultParamKeyBlendMode)) {
        // The number is worked out before copy is changed, because name points into copy. A value
        // that is not a string, even an integer, counts as unknown and is removed, while the
        // entry's other keys stay.
        std::optional<int> mode = name->isString() ? blendModeForName(name->stringValue()) : std::nullopt;
        if (mode)
            copy.set(kTextureDefaultParamKeyBlendMode, qv::PlistValue::integer(*mode));
        else
            copy.remove(kTextureDefaultParamKeyBlendMode);
    }
    return copy;
}

// Relies on defaultParamsForTexture() having replaced the name with a number: "Multiply" in the
// file arrives here as 4.
std::uint32_t QVTexturesManager::defaultBlendModeForTexture(const std::optional<std::string>& textureID) {
    auto params = defaultParamsForTexture(textureID);
    if (!params) return 0;
    const qv::PlistValue* v = params->find(kTextureDefaultParamKeyBlendMode);
    return v && v->isInteger() ? qv::saturatingCast<std::uint32_t>(v->integerValue()) : 0;
}

std::optional<double> QVTexturesManager::tileScaleForTexture(const std::optional<std::string>& textureID,
                                                             const std::optional<std::string>& texturePath) {
    if (!textureID || !texturePath) return std::nullopt;
    const std::optional<std::string> own = pathForTextureWithID(textureID);
    // Paths are compared as plain strings, so another spelling of the same file does not match and
    // gets no tile scale.
    if (!own || *own != *texturePath) return std::nullopt;
    // Kept in a local because v points into it.
    const auto params = defaultParamsForTexture(textureID);
    const qv::PlistValue* v = params ? params->find(kTextureDefaultParamKeyTileScale) : nullptr;
    if (!v || !(v->isReal() || v->isInteger())) return std::nullopt;
    const double scale = v->numberAsDouble();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(scale > 0 && scale <= kMaxTileScale)) {
        QV_LOG_WARNING("Texture defaults for %s: tile scale %g out of range; the texture is stretched", textureID->c_str(),
                       scale);
        return std::nullopt;
    }
    return scale;
}

QVTexture::Ref QVTexturesManager::defaultTexture() {
    std::call_once(defaultOnce_, [this] { defaultTexture_ = QVTexture::emptyTexture(); });
    return defaultTexture_;
}

void QVTexturesManager::setOpenPanel(OpenPanel panel) {
    std::lock_guard lock(panelMutex());
    panelSlot() = std::move(panel);
}

void QVTexturesManager::loadTextureWithCompletionHandler(const std::function<void(QVTexture::Ref)>& handler) {
    OpenPanel panel;
    {
        std::lock_guard lock(panelMutex());
        // The panel is copied and then called without the lock, so it may answer at once or lead
        // to setOpenPanel() without deadlocking on this mutex.
        panel = panelSlot();
    }
    if (!panel) {
        QV_LOG_WARNING("No open panel to pick a texture with");
        return;
    }
    // The handler is captured by value because the answer may come after this call has returned.
    // The manager itself is not captured, so it need not live that long.
    panel(pickerFileTypes(), [handler](std::optional<std::string> chosen) {
        if (!chosen) return;
        QVTexture::Ref texture = QVTexture::textureWithPath(*chosen);
        if (handler) handler(texture);
    });
}
