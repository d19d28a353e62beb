/*
 * Ties a preset's name, file and parameter map together and keeps its favourite flag in step with
 * them. withPath fills the map through QVPresetArchive, setParameters replaces it as a whole, and
 * save writes the archived form back. A stored map is not edited in place, so parameters and
 * archivedData take the pointer under parametersMutex_ and do the slow work after releasing it.
 * The flag sits in the user defaults under a key derived from name and parameters, so code that
 * changes either must read the flag first and write it again afterwards.
 */
#include "presets/QVPreset.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/MD5.h"
#include "foundation/UserDefaults.h"
#include "presets/QVFileUtils.h"
#include "presets/QVPresetName.h"
#include "effects/QVHashCombine.h"

namespace fs = std::filesystem;

namespace {

// Null means the standard defaults. The pointer is not owned, so an installed object must outlive
// its use here.
std::atomic<qv::UserDefaults*> gDefaults{nullptr};

void setError(QVError* error, QVError e) {
    if (error) *error = std::move(e);
}

// Copies each parameter object, so later changes to the caller's objects cannot reach a stored
// preset. Null parameters are dropped, and hash relies on this because it dereferences each entry
// unchecked. A group left without parameters still keeps its empty entry.
std::shared_ptr<const QVPresetParameterMap> deepCopy(const QVPresetParameterMap& in) {
    auto out = std::make_shared<QVPresetParameterMap>();
    for (const auto& [group, params] : in) {
        auto& g = (*out)[group];
        for (const auto& [id, p] : params)
            if (p) g[id] = p->copy();
    }
    return out;
}

}  // namespace

qv::UserDefaults& QVPreset::userDefaults() {
    qv::UserDefaults* d = gDefaults.load();
    return d ? *d : qv::UserDefaults::standard();
}

void QVPreset::setUserDefaults(qv::UserDefaults* defaults) { gDefaults.store(defaults); }

std::string QVPreset::favoriteKey(std::uint64_t hash) {
    // The largest 64-bit value has 20 decimal digits, so it fits with its terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64, hash);
    return buf;
}

namespace {

// After a change of name or content: a favourite's flag moves to the preset's new hash. A preset
// that was none writes nothing there, so another preset that already has that name and content
// keeps its flag (an entry is shared by equal contents).
void carryFavorite(QVPreset& preset, bool wasFavorite) { preset.setFavorite(wasFavorite || preset.favorite()); }

}  // namespace

QVPreset::Ref QVPreset::withName(const std::string& name) {
    auto p = std::make_shared<QVPreset>();
    p->name_ = name;
    return p;
}

// A missing file is not an error: the preset gets its path and name but no parameters, so save can
// create the file later. The name is the file name without its last extension, so "Warm 1.5.vxk2"
// gives "Warm 1.5".
QVPreset::Ref QVPreset::withPath(const std::string& path, std::string* error) {
    auto preset = std::make_shared<QVPreset>();
    if (QVFileUtils::isRegularFile(path)) {
        std::string why;
        auto bytes = QVFileUtils::readFile(path, &why, QVPresetArchive::kMaxBytes);
        auto fail = [&](const std::string& reason) -> Ref {
            if (error) *error = "Preset " + path + " not loaded: " + reason;
            return nullptr;
        };
        if (!bytes) return fail(why);
        // A preset may hold a texture overlay, tone curves or swatch presets; a process that
        // never made a layer (the presets export) must read it too.
        QVPresetArchive::registerStoredValueClasses();
        auto decoded = QVPresetArchive::decode(*bytes, &why);
        if (!decoded) return fail(why);
        if (decoded->parameters) preset->parameters_ = deepCopy(*decoded->parameters);
    }
    preset->path_ = path;
    preset->name_ = fs::path(path).stem().string();
    return preset;
}

std::optional<QVPresetParameterMap> QVPreset::parameters() const {
    std::shared_ptr<const QVPresetParameterMap> p;
    {
        std::lock_guard lock(parametersMutex_);
        p = parameters_;
    }
    if (!p) return std::nullopt;
    // The copy is made outside the lock. If setParameters swaps the map meanwhile, the local
    // pointer keeps the old one alive and unchanged.
    return *deepCopy(*p);
}

bool QVPreset::hasParameters() const {
    std::lock_guard lock(parametersMutex_);
    return parameters_ != nullptr;
}

void QVPreset::setParameters(const std::optional<QVPresetParameterMap>& parameters) {
    // Read before the swap, since the new content gives another hash and so another entry. It must
    // also stay outside the lock below: favorite calls hash, which takes the same non-recursive
    // mutex.
    const bool wasFavorite = favorite();
    auto copy = parameters ? deepCopy(*parameters) : nullptr;
    {
        std::lock_guard lock(parametersMutex_);
        parameters_ = std::move(copy);
    }
    carryFavorite(*this, wasFavorite);
}

std::vector<std::uint8_t> QVPreset::archivedData(std::string* error) const {
    std::shared_ptr<const QVPresetParameterMap> params;
    {
        std::lock_guard lock(parametersMutex_);
        params = parameters_;
    }
    return QVPresetArchive::encode(params.get(), error);
}

std::string QVPreset::presetID() const {
    std::string error;
    const std::vector<std::uint8_t> bytes = archivedData(&error);
    // Without this test a refused archive would return the MD5 of no bytes, the same identifier
    // for each such preset.
    if (!error.empty()) return {};
    return qv::MD5::hexDigest(bytes);
}

// Covers the name and parameters only; amount, expanded and deleted can change without moving the
// favourite entry.
std::uint64_t QVPreset::hash() const {
    std::uint64_t h = QVStringHash(name_);
    std::lock_guard lock(parametersMutex_);
    // Each value is taken with its group and identifier, in the stored (sorted) order: values
    // swapped between two parameters, or two equal values changed alike, give another hash.
    if (parameters_)
        for (const auto& [group, map] : *parameters_)
            for (const auto& [id, p] : map)
                h = QVHashCombine(QVHashCombine(QVHashCombine(h, QVStringHash(group)), QVStringHash(id)), p->hash());
    return h;
}

bool QVPreset::isEqual(const QVPreset& other) const {
    if (this == &other) return true;
    if (name_ != other.name_) return false;
    std::string e1, e2;
    const auto a = archivedData(&e1), b = other.archivedData(&e2);
    // Two refused archives are both empty and would compare equal, so an error on either side
    // counts as different.
    return e1.empty() && e2.empty() && a == b;
}

bool QVPreset::save(QVError* error) const {
    if (path_.empty()) {
        setError(error, QVError::make("The preset \"" + name_ + "\" has no file to be saved to."));
        return false;
    }
    std::string why;
    const std::vector<std::uint8_t> bytes = archivedData(&why);
    // The archive error is tested first, so a refused archive never replaces an existing file with
    // an empty one.
    if (!why.empty() || !QVFileUtils::writeFileAtomically(path_, bytes, &why)) {
        setError(error, QVError::make("The preset \"" + name_ + "\" could not be saved: " + why));
        return false;
    }
    return true;
}

void QVPreset::setName(const std::string& name) {
    // Prior observers must run while name_ still holds the old value.
    prior_.notifyObservers("name");
    const bool wasFavorite = favorite();
    name_ = name;
    carryFavorite(*this, wasFavorite);
    notifyObservers("name");
}

// Renames by copying to the new file and removing the old one. The flag moves to the new name
// before the copy is tried, so a failed copy has to undo both.
bool QVPreset::setName(std::string& name, QVError* error) {
    if (auto why = QVPresetName::validationError(name)) {
        setError(error, QVError::make(*why));
        return false;
    }
    const fs::path old(path_);
    const std::string ext = old.extension().string();  // with its dot, possibly empty
    const fs::path folder = old.parent_path();
    // uniqueName is given the extension without its dot: ".vxk2" becomes "vxk2". The target below
    // puts the dotted form back.
    const std::string candidate = QVPresetName::uniqueName(folder, name, ext.empty() ? "" : ext.substr(1));
    const fs::path target = folder / (candidate + ext);

    const std::string oldName = name_;
    const bool wasFavorite = favorite();
    // name_ is still the old one here, so this clears the old name's entry; after the next line
    // the same call would address the new one.
    setFavorite(false);
    name_ = candidate;
    carryFavorite(*this, wasFavorite);
    if (!copyToPath(target.string(), true, error)) {
        // Nothing was renamed on disk, so the preset keeps the name its file has (and takes its
        // flag back from the new name's entry only when it had put it there).
        setFavorite(wasFavorite ? false : favorite());
        // The new name's entry has to be dealt with before this line, because restoring the name
        // changes the key that setFavorite uses.
        name_ = oldName;
        carryFavorite(*this, wasFavorite);
        return false;
    }
    name = candidate;
    return true;
}

bool QVPreset::copyToPath(const std::string& target, bool removeOld, QVError* error) {
    if (QVFileUtils::isRegularFile(target)) {
        setError(error, QVError::make(QVLocalizedString("Preset name conflict")));
        return false;
    }
    std::error_code ec;
    std::string why;
    // Copies the bytes on disk, not a new archive of the parameters in memory, so unsaved changes
    // do not reach the target file.
    const auto bytes = QVFileUtils::readFile(path_, &why);
    if (!bytes || !QVFileUtils::writeFileAtomically(target, *bytes, &why)) {
        setError(error, QVError::make(why.empty() ? "The preset file could not be copied." : why, -1,
                                      "NSCocoaErrorDomain"));
        return false;
    }
    const bool wasFavorite = favorite();
    if (removeOld) {
        // Clears the entry while name_ still gives the old hash. When the old file is kept, its
        // entry stays too.
        setFavorite(false);
        // remove also returns false, with no error code, when the file was already gone. Either
        // case fills `error` but the method still returns true, so callers must judge success by
        // the return value.
        if (!fs::remove(path_, ec) || ec)
            setError(error, QVError::make("The old preset file could not be removed: " + ec.message(), ec.value(),
                                          "NSCocoaErrorDomain"));
    }
    path_ = target;
    name_ = fs::path(target).stem().string();
    carryFavorite(*this, wasFavorite);
    return true;
}

// A missing entry and one that is not a boolean both read as false.
bool QVPreset::favorite() const {
    const qv::PlistDictionary favorites = userDefaults().dictionaryForKey(kQVPresetFavoriteKey, {});
    const qv::PlistValue* v = favorites.find(favoriteKey(hash()));
    return v && v->isBoolean() && v->boolValue();
}

// Observers are told before and after even when the stored value does not change.
void QVPreset::setFavorite(bool favorite) {
    prior_.notifyObservers("favorite");
    qv::UserDefaults& defaults = userDefaults();
    qv::PlistDictionary favorites = defaults.dictionaryForKey(kQVPresetFavoriteKey, {});
    const std::string key = favoriteKey(hash());
    const qv::PlistValue* v = favorites.find(key);
    const bool current = v && v->isBoolean() && v->boolValue();
    // A missing entry reads as NO, so writing NO over it would only add a key to clean later.
    if (current != favorite || (v && !favorite && !v->isBoolean())) {
        // Reached when the value changes, or when false is set over an entry that is not a
        // boolean, which is then replaced by a real one. Clearing a favourite stores false and
        // does not remove the key.
        favorites.set(key, qv::PlistValue::boolean(favorite));
        defaults.setObject(qv::PlistValue::dictionary(std::move(favorites)), kQVPresetFavoriteKey);
        // A failed write to disk is only logged; the caller is not told.
        if (!defaults.synchronize()) QV_LOG_ERROR("Favourite presets not saved: %s", defaults.lastError().c_str());
    }
    notifyObservers("favorite");
}

std::string QVPreset::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "<QVPreset: %p>", static_cast<const void*>(this));
    return std::string(buf) + " ::: name: " + name_ + " ::: favorite: " + (favorite() ? "YES" : "NO");
}
