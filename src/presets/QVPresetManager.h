#pragma once
// QVPresetManager: the preset library. Built-in groups come from <resources>/Presets (loaded
// once), user groups from <data>/QuorVel Software/Orvane HDR/Presets (pruned, rescanned and
// extended at every reload; "User Presets" is created when missing). One index space serves the
// side panel and the browser:
//   0 .. N-1  built-in groups          N    "Favorite Presets"
//   N+1       the first user group     N+2  "All Presets" (user presets, then built-in ones)
//
// It also finds a preset by name and identifier for plug-in mode, loads the denoise presets
// (<resources>/Denoise Presets/*.vxk) and writes the presets information for host plug-ins.
//
// Main thread only. Notifications (object: the library) go through the default centre.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/Plist.h"
#include "presets/QVError.h"
#include "presets/QVPreset.h"
#include "presets/QVPresetGroup.h"

inline constexpr const char* QVPresetManagerDidAddPresetNotification = "QVPresetManagerDidAddPresetNotification";
inline constexpr const char* QVPresetManagerDidRemPresetNotification = "QVPresetManagerDidRemPresetNotification";
inline constexpr const char* QVPresetManagerDidReloadPresetsNotification =
    "QVPresetManagerDidReloadPresetsNotification";
// Posted by the application when it becomes active; the library reloads then.
inline constexpr const char* QVApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";

inline constexpr const char* kQVUserPresetsGroupName = "User Presets";
inline constexpr const char* kQVFavoritePresetsGroupName = "Favorite Presets";
inline constexpr const char* kQVAllPresetsGroupName = "All Presets";

class QVPresetManager {
public:
    struct Folders {
        std::filesystem::path builtIn;  // each sub-folder one built-in group
        std::filesystem::path user;     // each sub-folder one user group
        std::filesystem::path denoise;  // "vxk" files and their PresetsInfo.plist
    };
    // <resources>/Presets, <data>/QuorVel Software/Orvane HDR/Presets, <resources>/Denoise Presets.
    static Folders installedFolders();

    // The process's library over the installed folders, made (and loaded) on first use.
    static QVPresetManager& sharedManager();

    // A library over the given folders; it loads at once and observes activations of the
    // application on `center` (the default centre when null).
    explicit QVPresetManager(Folders folders, qv::NotificationCenter* center = nullptr);
    ~QVPresetManager();
    QVPresetManager(const QVPresetManager&) = delete;
    QVPresetManager& operator=(const QVPresetManager&) = delete;

    void reloadData();

    std::vector<QVPresetGroup::Ref> defaultPresetGroups() const { return builtIn_; }
    std::vector<QVPresetGroup::Ref> customPresetGroups() const { return user_; }

    std::size_t presetGroupsCount() const { return builtIn_.size() + 3; }
    std::size_t favoritePresetsGroupIndex() const { return builtIn_.size(); }
    std::size_t customPresetsGroupIndex() const { return builtIn_.size() + 1; }
    std::size_t allPresetsGroupIndex() const { return builtIn_.size() + 2; }
    std::string nameForPresetGroupIndex(std::size_t index) const;
    std::vector<QVPreset::Ref> presetsForGroupIndex(std::size_t index) const;

    // Favourites of every group, each once, sorted by name (byte comparison).
    std::vector<QVPreset::Ref> favoritePresets() const;

    // Group name -> "cat_prev_<name in lower case, blanks as _>", built once.
    const std::map<std::string, std::string>& imageNamesForPresets();

    // Creates the preset in "User Presets" (made when missing); posts the add notification.
    QVPreset::Ref createPresetWithName(const std::string& name, const std::optional<QVPresetParameterMap>& parameters,
                                       QVError* error = nullptr);
    // Every user group holding the preset removes it; one notification per such group.
    void removePreset(const QVPreset::Ref& preset);
    // NO when a preset of a built-in or user group has the name, ignoring case for
    // every letter (QVPresetName::caselessKey: "Été" and "été" are one name).
    bool canAddPresetWithName(const std::string& name) const;
    bool isItemEditable(const QVPresetGroup::Ref& group) const;
    bool isItemEditable(const QVPreset::Ref& preset) const;
    std::optional<std::string> groupNameForPreset(const QVPreset::Ref& preset) const;
    // The preset of the index space with this identifier and exactly this name.
    QVPreset::Ref presetWithName(const std::string& name, const std::string& presetID) const;
    void resetPresetsAmount();
    std::filesystem::path presetsPath() const { return folders_.user / kQVUserPresetsGroupName; }
    const std::vector<QVPreset::Ref>& denoisePresets();

    // ---- presets information for host plug-ins ----
    // Alternating group name and list of {"name", "id"} dictionaries.
    qv::PlistValue::Array defaultPresetsInfo() const;
    qv::PlistValue::Array customPresetsInfo() const;
    qv::PlistDictionary presetsInfoFromGroups(const std::vector<QVPresetGroup::Ref>& groups) const;
    // Writes the XML property list atomically. False with `error` when it cannot be written;
    // any previous file at the path is then left as it was.
    bool storePresetsInfoToPath(const std::string& path, std::string* error = nullptr) const;

    // The presets-export mode of the entry point: loads the shared library and writes the
    // presets information to `path`. Returns the process's exit status: 0 when written, 1 (with
    // the reason on stderr) when not.
    static int runPresetsExport(const std::string& path);

    static const std::vector<std::string>& orderedPresetGroupsNames();

    const Folders& folders() const { return folders_; }

private:
    enum class Kind { BuiltIn, User };
    void loadGroups(Kind kind);
    void sortGroups(std::vector<QVPresetGroup::Ref>& groups) const;
    std::optional<QVError> ensureUserGroup();
    void cleanFavorites();
    QVPresetGroup::Ref firstUserGroup() const;
    qv::PlistValue::Array presetsInfoOf(const QVPresetGroup& group) const;

    Folders folders_;
    qv::NotificationCenter* center_;
    qv::ObserverToken activation_;
    std::vector<QVPresetGroup::Ref> builtIn_;
    std::vector<QVPresetGroup::Ref> user_;
    std::optional<std::vector<QVPreset::Ref>> denoise_;
    std::map<std::string, std::string> imageNames_;
};
