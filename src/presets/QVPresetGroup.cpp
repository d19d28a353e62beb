/*
 * Builds the ordered preset list of one folder from its files and an optional priority list.
 * withPath loads the priorities before the first scan, because reloadData ends in a sort that
 * reads them; later scans reuse those priorities without reading the plist again. Scanning,
 * creating and removing all change the same list, and scanning and removing match presets by name
 * and contents, not by path.
 */
#include "presets/QVPresetGroup.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "presets/QVFileUtils.h"
#include "presets/QVPresetName.h"

namespace fs = std::filesystem;

namespace {

// An integer as a "Priority" may hold it: a number, or a numeric string read like intValue
// (leading blanks, optional sign, digits; anything else ends it). Clamped to 32 bits.
std::optional<std::int32_t> priorityValue(const qv::PlistValue& v) {
    long long n = 0;
    if (v.isInteger()) {
        n = v.fitsInt64() ? v.integerValue() : LLONG_MAX;
    } else if (v.isReal()) {
        const double d = v.numberAsDouble();
        // NaN is the one value unequal to itself. It cannot be ordered or converted to an integer,
        // so the entry counts as unusable.
        if (!(d == d)) return std::nullopt;
        // Casting a double outside the range of long long is undefined, so values near the limits
        // (about 9.22e18) are replaced before the cast.
        n = d >= 9.2e18 ? LLONG_MAX : d <= -9.2e18 ? LLONG_MIN : static_cast<long long>(d);
    } else if (v.isString()) {
        n = std::strtoll(v.stringValue().c_str(), nullptr, 10);
    } else {
        return std::nullopt;
    }
    // Examples: the real 2.9 gives 2, the string "12abc" gives 12, "abc" gives 0, and 5000000000
    // is clamped to 2147483647.
    return std::int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

// The identity of a preset's contents for matching objects across rescans.
std::string contentKey(const QVPreset& p) {
    const auto bytes = p.archivedData();
    // The zero byte separates the two parts: without it, name "a" with data "bc" and name "ab"
    // with data "c" would share a key.
    return p.name() + '\0' + std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<qv::PlistDictionary> QVPresetGroup::readPresetsInfo(const fs::path& folder) {
    const fs::path file = folder / kQVPresetsInfoFileName;
    // The plist is optional, so its absence returns without a log line; only a file that is there
    // but cannot be read is logged.
    if (!QVFileUtils::isRegularFile(file)) return std::nullopt;
    std::string error;
    auto dict = QVFileUtils::readPlistDictionary(file, &error);
    if (!dict) QV_LOG_WARNING("Preset order not used: %s", error.c_str());
    return dict;
}

QVPresetGroup::Ref QVPresetGroup::withPath(const std::string& path, std::string* error) {
    auto g = std::make_shared<QVPresetGroup>();
    g->path_ = path;
    g->name_ = fs::path(path).filename().string();
    if (QVFileUtils::isDirectory(path)) {
        g->setPresetsInfoPlist(readPresetsInfo(path));
        g->reloadData();
        return g;
    }
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as occupying the path
    // and nothing is created through it.
    if (fs::exists(fs::symlink_status(path, ec)) || !qv::Paths::makeDirectories(path) ||
        !QVFileUtils::isDirectory(path)) {
        if (error) *error = "Could not create the preset folder " + path;
        return nullptr;
    }
    return g;
}

// Refreshes the parsed priorities but leaves the preset order alone; sortPresets or reloadData
// must run for the new priorities to show.
void QVPresetGroup::setPresetsInfoPlist(std::optional<qv::PlistDictionary> plist) {
    presetsInfoPlist_ = std::move(plist);
    rebuildPriorities();
}

void QVPresetGroup::rebuildPriorities() {
    priorities_.clear();
    if (!presetsInfoPlist_) return;
    const qv::PlistValue* list = presetsInfoPlist_->find("Presets");
    if (!list) return;
    if (!list->isArray()) {
        QV_LOG_WARNING("\"Presets\" of %s/%s is not a list; ignored", path_.c_str(), kQVPresetsInfoFileName);
        return;
    }
    std::size_t skipped = 0;
    for (const auto& entry : list->arrayValue()) {
        const qv::PlistValue* name = entry.isDictionary() ? entry.find("Name") : nullptr;
        if (!name || !name->isString()) {
            ++skipped;
            continue;
        }
        const qv::PlistValue* priority = entry.find("Priority");
        // An entry without a "Priority" gets 0 and so joins the presets sorted by name.
        std::optional<std::int32_t> p = priority ? priorityValue(*priority) : std::optional<std::int32_t>(0);
        if (!p) {
            ++skipped;
            continue;
        }
        priorities_.emplace_back(name->stringValue(), *p);
    }
    if (skipped) QV_LOG_WARNING("%zu unusable entries of %s/%s ignored", skipped, path_.c_str(), kQVPresetsInfoFileName);
}

std::int32_t QVPresetGroup::priorityOfPresetWithName(const std::string& name) const {
    for (const auto& [n, p] : priorities_)
        if (n == name) return p;
    // The largest value sends unlisted presets to the end, where the stable sort keeps them in
    // scan order.
    return INT32_MAX;
}

std::vector<std::string> QVPresetGroup::listedNames() const {
    std::vector<std::string> names;
    for (const auto& [n, p] : priorities_) names.push_back(n);
    return names;
}

void QVPresetGroup::reloadData() {
    const std::string extension = std::string(".") + kQVPresetFileExtension;
    const std::vector<fs::path> files =
        QVFileUtils::filesBelow(path_, [&](const fs::path& f) { return f.extension() == extension; });
    std::multimap<std::string, QVPreset::Ref> existing;
    for (const auto& p : presets_) existing.emplace(contentKey(*p), p);
    std::vector<QVPreset::Ref> next;
    for (const auto& f : files) {
        std::string error;
        QVPreset::Ref loaded = QVPreset::withPath(f.string(), &error);
        if (!loaded) {
            QV_LOG_WARNING("%s", error.c_str());
            continue;
        }
        // An object still standing for the same preset is kept (with its state) and used once.
        const std::string key = contentKey(*loaded);
        auto range = existing.equal_range(key);
        if (range.first != range.second) {
            QVPreset::Ref kept = range.first->second;
            // The whole range goes, so when two files have the same name and contents, the first
            // takes the old object and the second gets the freshly loaded one. No object can enter
            // the list twice.
            existing.erase(range.first, range.second);
            next.push_back(std::move(kept));
        } else {
            next.push_back(std::move(loaded));
        }
    }
    // The new list holds only what this scan loaded, so presets whose files vanished or no longer
    // load drop out here.
    presets_ = std::move(next);
    sortPresets();
}

void QVPresetGroup::sortPresets() {
    // Priorities are looked up once per preset, sparing the comparator a walk through the priority
    // list at every comparison.
    std::map<const QVPreset*, std::int32_t> priority;
    for (const auto& p : presets_) priority[p.get()] = priorityOfPresetWithName(p->name());
    std::stable_sort(presets_.begin(), presets_.end(), [&](const QVPreset::Ref& a, const QVPreset::Ref& b) {
        const std::int32_t pa = priority[a.get()], pb = priority[b.get()];
        // Example: d, b, a, c with priorities -1, 0, 0, 5 end up as d, a, b, c.
        if (pa == 0 && pb == 0) return a->name() < b->name();
        return pa < pb;
    });
}

QVPreset::Ref QVPresetGroup::createPresetWithName(const std::string& name,
                                                  const std::optional<QVPresetParameterMap>& parameters,
                                                  QVError* error) {
    if (auto why = QVPresetName::validationError(name)) {
        if (error) *error = QVError::make(*why);
        return nullptr;
    }
    const std::string candidate = QVPresetName::uniqueName(path_, name, kQVPresetFileExtension);
    const fs::path file = fs::path(path_) / (candidate + "." + kQVPresetFileExtension);
    auto preset = QVPreset::withPath(file.string());
    if (!preset) {
        if (error) *error = QVError::make("Unable to create preset");
        return nullptr;
    }
    preset->setParameters(parameters);
    // Saving comes before the insertion, which is what leaves the list untouched when the write
    // fails.
    if (!preset->save(error)) return nullptr;
    presets_.push_back(preset);
    sortPresets();
    return preset;
}

void QVPresetGroup::removePreset(const QVPreset::Ref& preset) {
    if (!preset) return;
    const fs::path file(preset->path());
    // This compares path text, not file identity. A preset found in a sub-folder leaves the list,
    // but its file stays on disk.
    if (!preset->path().empty() && file.parent_path() == fs::path(path_)) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) QV_LOG_WARNING("Preset file %s not removed: %s", file.c_str(), ec.message().c_str());
    }
    const std::string key = contentKey(*preset);
    // Matching by key as well as by pointer lets a caller holding an object from before a rescan
    // still remove the one now listed.
    presets_.erase(std::remove_if(presets_.begin(), presets_.end(),
                                  [&](const QVPreset::Ref& p) { return p == preset || contentKey(*p) == key; }),
                   presets_.end());
    preset->setDeleted(true);
}
