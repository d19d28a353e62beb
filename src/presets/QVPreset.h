#pragma once
// QVPreset: a named set of stored adjustment values backed by one file. The file is a keyed
// archive whose root dictionary holds "QVPresetParametersKey": group identifier -> (parameter
// identifier -> QVParameter). Archives are byte-for-byte deterministic, so `presetID` (the MD5 of
// the archive) names an unchanged preset the same way in every run and process.
//
// Favourites live outside the file, in the user default "QVPresetFavoriteKey": a dictionary from
// the decimal text of the preset's `hash` to a boolean. The entry follows the hash whenever the
// name or the parameters change.
//
// Equality is by name and full parameter content (the archives compare equal), never by the
// 64-bit hash alone, so two different presets whose hashes collide are never merged or removed
// together. The hash is kept only for the favourites' keys.
//
// Threads: changes happen on the main thread; the preview queue may read the parameters.
//
// Usage:
//   std::string why;
//   auto p = QVPreset::withPath(path, &why);            // nullptr (file untouched) when unreadable
//   p->setParameters(params); QVError e; if (!p->save(&e)) ...;
//   std::string name = "Warm"; p->setName(name, &e);     // renames the file, "Warm 2" if taken

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "effects/QVEffectsSupport.h"
#include "effects/QVParameter.h"
#include "presets/QVError.h"
#include "presets/QVPresetArchive.h"

namespace qv {
class UserDefaults;
}

inline constexpr const char* kQVPresetFileExtension = "vxk2";
inline constexpr const char* kQVDenoisePresetFileExtension = "vxk";
inline constexpr const char* kQVPresetFavoriteKey = "QVPresetFavoriteKey";

class QVPreset : public QVObservable, public std::enable_shared_from_this<QVPreset> {
public:
    using Ref = std::shared_ptr<QVPreset>;

    // Loads the file when a regular file exists at `path`; without one, an unsaved preset with
    // that path and name and no parameters. nullptr with the reason in `error` (the file left as
    // it is) when the file is not a preset: unreadable, damaged, hostile, or of the old layout
    // whose parameters are a list.
    static Ref withPath(const std::string& path, std::string* error = nullptr);
    // An unsaved preset without a path (save() refuses it until it has one).
    static Ref withName(const std::string& name);

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

    // Deep copies of the stored parameters; nullopt when the preset has none.
    std::optional<QVPresetParameterMap> parameters() const;
    bool hasParameters() const;
    // Stores deep copies (every parameter copied), keeping the favourite flag.
    void setParameters(const std::optional<QVPresetParameterMap>& parameters);

    // The archive of the current parameters (empty root dictionary without parameters); empty
    // with `error` set when the archiver refuses them.
    std::vector<std::uint8_t> archivedData(std::string* error = nullptr) const;
    // MD5 of archivedData(), 32 lower-case hexadecimal digits.
    std::string presetID() const;
    // The name's string hash combined by exclusive or with every parameter's hash.
    std::uint64_t hash() const;
    // Same name and the same archived parameters.
    bool isEqual(const QVPreset& other) const;

    // Writes archivedData() to `path` atomically. False (with `error`) without a path or when
    // the write fails; an existing file is then left as it was.
    bool save(QVError* error = nullptr) const;

    // Observers told just before "name" or "favorite" changes, while the old value can still be
    // read; addObserver's observers are told after the change.
    QVObserverToken addPriorObserver(std::string key, QVObserverCallback callback) {
        return prior_.addObserver(std::move(key), std::move(callback));
    }
    void removePriorObserver(QVObserverToken token) { prior_.removeObserver(token); }

    // Changes the name only (no file), keeping the favourite flag; notifies "name" before and after.
    void setName(const std::string& name);
    // Renames the file to the first free "N", "N 2", "N 3"... in its folder; `name` receives the
    // name used. Refuses names that are not valid file names (QVPresetName). On failure nothing
    // changes: name, path and favourite stay as they were.
    bool setName(std::string& name, QVError* error);
    // Copies the file to `target` (refused when a regular file is there: "Preset name conflict"),
    // optionally removing the old file, then takes the target's path and name, keeping the
    // favourite flag. A failure to remove the old file is reported in `error` but succeeds.
    bool copyToPath(const std::string& target, bool removeOld, QVError* error);

    bool favorite() const;
    // Writes the entry under the current hash and synchronises the defaults; notifies "favorite"
    // before and after.
    void setFavorite(bool favorite);

    double amount() const { return amount_; }
    void setAmount(double amount) { amount_ = amount; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded) { expanded_ = expanded; }
    bool deleted() const { return deleted_; }
    void setDeleted(bool deleted) { deleted_ = deleted; }

    std::string description() const;

    // The settings that hold the favourites (the standard ones unless a test installs others).
    static qv::UserDefaults& userDefaults();
    static void setUserDefaults(qv::UserDefaults* defaults);
    // The favourites' key of a hash: its decimal text.
    static std::string favoriteKey(std::uint64_t hash);

    QVPreset() = default;

private:
    struct PriorNotices : QVObservable {
        using QVObservable::notifyObservers;
    };

    PriorNotices prior_;
    std::string name_;
    std::string path_;
    mutable std::mutex parametersMutex_;
    std::shared_ptr<const QVPresetParameterMap> parameters_;  // null: none
    double amount_ = 100.0;
    bool expanded_ = false;
    bool deleted_ = false;
};
