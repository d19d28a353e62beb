#pragma once
// QVPresetGroup: one folder of presets (a built-in group or a user group). It lists the "vxk2"
// files below its folder, sub-folders included, orders them by the folder's optional
// "PresetsInfo.plist" ("Presets": [{"Name": ..., "Priority": ...}]), creates and removes preset
// files. A rescan keeps the existing preset objects whose name and contents are unchanged, so
// selections and per-layer references stay valid.
//
// "PresetsInfo.plist" comes from outside: a file that is not a dictionary, or entries of the
// wrong types, are logged and left out (the group then lists in folder order); nothing is written.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Plist.h"
#include "presets/QVError.h"
#include "presets/QVPreset.h"

inline constexpr const char* kQVPresetsInfoFileName = "PresetsInfo.plist";

class QVPresetGroup {
public:
    using Ref = std::shared_ptr<QVPresetGroup>;

    // Rescans an existing folder, or creates it with missing parents (an empty group). nullptr
    // with `error` when the folder cannot be made (a regular file is at the path...).
    static Ref withPath(const std::string& path, std::string* error = nullptr);

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    std::vector<QVPreset::Ref> presets() const { return presets_; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded) { expanded_ = expanded; }
    const std::optional<qv::PlistDictionary>& presetsInfoPlist() const { return presetsInfoPlist_; }
    void setPresetsInfoPlist(std::optional<qv::PlistDictionary> plist);

    void reloadData();
    // Writes "<N>.vxk2" (or "<N> 2.vxk2", "<N> 3.vxk2"... when taken) with a copy of the
    // parameters, adds it and sorts. nullptr with `error` for a refused name or a failed write
    // (the list is then unchanged).
    QVPreset::Ref createPresetWithName(const std::string& name, const std::optional<QVPresetParameterMap>& parameters,
                                       QVError* error = nullptr);
    // Deletes the preset's file when it lies directly in the group folder, takes every equal
    // preset out of the list and marks the preset deleted.
    void removePreset(const QVPreset::Ref& preset);
    // Ascending priority; presets of priority 0 by name (plain byte comparison); others of equal
    // priority keep their order.
    void sortPresets();
    // The "Priority" of the first "Presets" entry named `name`; INT32_MAX when there is none.
    std::int32_t priorityOfPresetWithName(const std::string& name) const;
    // The "Name" values of "Presets", in order (valid entries only).
    std::vector<std::string> listedNames() const;

    // Reads "PresetsInfo.plist" of a folder; nullopt (logged) when absent or not usable.
    static std::optional<qv::PlistDictionary> readPresetsInfo(const std::filesystem::path& folder);

private:
    void rebuildPriorities();

    std::string name_;
    std::string path_;
    std::vector<QVPreset::Ref> presets_;
    bool expanded_ = false;
    std::optional<qv::PlistDictionary> presetsInfoPlist_;
    std::vector<std::pair<std::string, std::int32_t>> priorities_;  // valid "Presets" entries, in order
};
