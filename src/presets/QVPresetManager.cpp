/*
 * Holds the built-in and user preset groups and serves them by index together with two computed
 * groups, the favourites and all presets. A reload refreshes both lists, makes sure the default
 * user group exists, prunes the stored favourites and then posts its notification. Pruning must
 * follow both loads, or favourites from a group not yet read would be dropped. The functions
 * taking a group index share one layout and must change together. Denoise presets and image names
 * are separate caches, filled on first use.
 */
#include "presets/QVPresetManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "presets/QVFileUtils.h"
#include "presets/QVPresetName.h"

namespace fs = std::filesystem;

namespace {

std::string lowerASCII(std::string s) {
    // tolower is undefined for negative values, which plain char can hold for bytes above 127;
    // hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares with isEqual rather than by pointer, so an equal preset held as a different object, or
// listed in another group, is found too.
bool containsEqual(const std::vector<QVPreset::Ref>& list, const QVPreset& p) {
    return std::any_of(list.begin(), list.end(), [&](const QVPreset::Ref& q) { return q->isEqual(p); });
}

}  // namespace

const std::vector<std::string>& QVPresetManager::orderedPresetGroupsNames() {
    // A name's position is its rank in sortGroups and its place in the output of
    // defaultPresetsInfo, so reordering this list changes both.
    static const std::vector<std::string> names = {
        "Basic",        "Architecture",     "Landscape",   "Artistic", "Indoor", "Dramatic", "Halvardine Presets",
        "User Presets", "Favorite Presets", "All Presets", "Presets"};
    return names;
}

QVPresetManager::Folders QVPresetManager::installedFolders() {
    Folders f;
    const fs::path share = qv::Paths::shareDir();
    // An empty base path leaves the folder fields empty, which makes the loaders list nothing.
    // Appending to it instead would give a path relative to the working directory.
    if (!share.empty()) {
        f.builtIn = share / "Presets";
        f.denoise = share / "Denoise Presets";
    }
    const fs::path data = qv::Paths::dataDir();
    if (!data.empty()) f.user = data / "QuorVel Software" / "Orvane HDR" / "Presets";
    return f;
}

QVPresetManager& QVPresetManager::sharedManager() {
    static QVPresetManager manager(installedFolders());
    return manager;
}

QVPresetManager::QVPresetManager(Folders folders, qv::NotificationCenter* center)
    : folders_(std::move(folders)), center_(center ? center : &qv::NotificationCenter::defaultCenter()) {
    reloadData();
    // Reloading on activation picks up files changed while another application was in front. The
    // callback captures this, so the destructor has to remove the observer.
    activation_ = center_->addObserver(QVApplicationDidBecomeActiveNotification, nullptr,
                                       [this](const qv::Notification&) { reloadData(); });
}

QVPresetManager::~QVPresetManager() { center_->removeObserver(activation_); }

void QVPresetManager::reloadData() {
    loadGroups(Kind::User);
    loadGroups(Kind::BuiltIn);
    // A failure here is only logged: the groups already loaded stay usable, and
    // createPresetWithName tries again.
    if (auto error = ensureUserGroup())
        QV_LOG_ERROR("Could not create default preset group: %s", error->localizedDescription.c_str());
    cleanFavorites();
    center_->post(QVPresetManagerDidReloadPresetsNotification, this);
}

void QVPresetManager::loadGroups(Kind kind) {
    auto& list = kind == Kind::BuiltIn ? builtIn_ : user_;
    const fs::path& root = kind == Kind::BuiltIn ? folders_.builtIn : folders_.user;
    // Built-in groups are read once. An empty list does not count as read, so the next reload
    // tries again.
    if (kind == Kind::BuiltIn && !list.empty()) return;
    if (kind == Kind::User)
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const QVPresetGroup::Ref& g) { return !QVFileUtils::isDirectory(g->path()); }),
                   list.end());
    // Surviving groups are rescanned in place, so references to a group, and its expanded state,
    // outlast a reload.
    for (const auto& g : list) g->reloadData();

    // Folders that already have a group are skipped below; otherwise each reload would add a
    // second group for the same folder.
    std::set<std::string> known;
    for (const auto& g : list) known.insert(g->name());
    std::vector<fs::path> folders;
    std::error_code ec;
    if (!root.empty())
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_directory(e2)) folders.push_back(it->path());
        }
    // Directory iteration has no defined order. Sorting here, with the stable sort in sortGroups,
    // gives groups outside the fixed order a repeatable place.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        if (known.count(name)) continue;
        std::string error;
        auto group = QVPresetGroup::withPath(folder.string(), &error);
        if (!group) {
            QV_LOG_WARNING("%s", error.c_str());
            continue;
        }
        // This applies only to a newly made group object, so a user group collapsed later stays
        // collapsed across reloads.
        if (name == kQVUserPresetsGroupName) group->setExpanded(true);
        list.push_back(std::move(group));
    }
    sortGroups(list);
}

void QVPresetManager::sortGroups(std::vector<QVPresetGroup::Ref>& groups) const {
    // Groups outside the fixed order go after the listed ones, in listing order.
    const auto& order = orderedPresetGroupsNames();
    auto rank = [&](const QVPresetGroup::Ref& g) {
        auto it = std::find(order.begin(), order.end(), g->name());
        // A name that is not found yields the size of the list, so "Basic" ranks 0, "User Presets"
        // 7 and an unlisted name 11.
        return std::size_t(it - order.begin());
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const QVPresetGroup::Ref& a, const QVPresetGroup::Ref& b) { return rank(a) < rank(b); });
}

std::optional<QVError> QVPresetManager::ensureUserGroup() {
    for (const auto& g : user_)
        if (g->name() == kQVUserPresetsGroupName) return std::nullopt;
    const fs::path folder = presetsPath();
    if (folders_.user.empty()) return QVError::make(QVLocalizedString("Could not create directory."));
    std::error_code ec;
    // Whatever already sits at the path, even a dangling link, is left alone and reported.
    if (fs::exists(fs::symlink_status(folder, ec)))
        return QVError::make(QVLocalizedString("Preset Group with such name already exists. Pick different name."));
    auto group = QVPresetGroup::withPath(folder.string());
    if (!group) return QVError::make(QVLocalizedString("Could not create directory."));
    group->setExpanded(true);
    user_.push_back(std::move(group));
    sortGroups(user_);
    return std::nullopt;
}

void QVPresetManager::cleanFavorites() {
    qv::UserDefaults& defaults = QVPreset::userDefaults();
    qv::PlistDictionary favorites = defaults.dictionaryForKey(kQVPresetFavoriteKey, {});
    if (favorites.empty()) return;
    std::set<std::string> live;
    // Both lists count, since a stored favourite may belong to a built-in or a user preset. The
    // keys come from the preset's hash, so entries matching no loaded preset are the stale ones.
    for (const auto* list : {&user_, &builtIn_})
        for (const auto& g : *list)
            for (const auto& p : g->presets()) live.insert(QVPreset::favoriteKey(p->hash()));
    qv::PlistDictionary kept;
    for (const auto& [key, value] : favorites)
        if (live.count(key)) kept.set(key, value);
    // The kept entries are a subset of the stored ones, so equal sizes mean nothing was dropped.
    // Returning here avoids rewriting the settings at every activation.
    if (kept.size() == favorites.size()) return;
    defaults.setObject(qv::PlistValue::dictionary(std::move(kept)), kQVPresetFavoriteKey);
    if (!defaults.synchronize()) QV_LOG_ERROR("Favourite presets not saved: %s", defaults.lastError().c_str());
}

QVPresetGroup::Ref QVPresetManager::firstUserGroup() const { return user_.empty() ? nullptr : user_.front(); }

// With 6 built-in groups, indexes 0 to 5 are those groups, 6 the favourites, 7 the first user
// group and 8 all presets; 9 and up give an empty name.
std::string QVPresetManager::nameForPresetGroupIndex(std::size_t index) const {
    const std::size_t n = builtIn_.size();
    if (index < n) return builtIn_[index]->name();
    if (index == n) return kQVFavoritePresetsGroupName;
    if (index == n + 1) return user_.empty() ? std::string() : user_.front()->name();
    if (index == n + 2) return kQVAllPresetsGroupName;
    return {};
}

std::vector<QVPreset::Ref> QVPresetManager::presetsForGroupIndex(std::size_t index) const {
    const std::size_t n = builtIn_.size();
    if (index < n) return builtIn_[index]->presets();
    if (index == n) return favoritePresets();
    if (index == n + 1) return user_.empty() ? std::vector<QVPreset::Ref>() : user_.front()->presets();
    // All presets means those of the first user group followed by every built-in group; further
    // user groups are not included.
    std::vector<QVPreset::Ref> all;
    if (!user_.empty()) all = user_.front()->presets();
    for (const auto& g : builtIn_) {
        auto ps = g->presets();
        all.insert(all.end(), ps.begin(), ps.end());
    }
    return all;
}

std::vector<QVPreset::Ref> QVPresetManager::favoritePresets() const {
    std::vector<QVPreset::Ref> favorites;
    // User groups come first, so when equal presets exist in both lists the user's object is the
    // one returned.
    for (const auto* list : {&user_, &builtIn_})
        for (const auto& g : *list)
            for (const auto& p : g->presets())
                if (p->favorite() && !containsEqual(favorites, *p)) favorites.push_back(p);
    std::stable_sort(favorites.begin(), favorites.end(),
                     [](const QVPreset::Ref& a, const QVPreset::Ref& b) { return a->name() < b->name(); });
    return favorites;
}

const std::map<std::string, std::string>& QVPresetManager::imageNamesForPresets() {
    if (imageNames_.empty())
        for (std::size_t i = 0; i < presetGroupsCount(); ++i) {
            std::string name = lowerASCII(nameForPresetGroupIndex(i));
            std::replace(name.begin(), name.end(), ' ', '_');
            // Example: the group "Halvardine Presets" maps to "cat_prev_halvardine_presets". The
            // map is filled once and later calls return it unchanged.
            imageNames_[nameForPresetGroupIndex(i)] = "cat_prev_" + name;
        }
    return imageNames_;
}

QVPreset::Ref QVPresetManager::createPresetWithName(const std::string& name,
                                                    const std::optional<QVPresetParameterMap>& parameters,
                                                    QVError* error) {
    // The attempt made during the last reload may have failed, so the group is ensured again
    // before anything is written.
    if (auto e = ensureUserGroup()) {
        if (error) *error = *e;
        return nullptr;
    }
    QVPresetGroup::Ref target;
    // The target is searched by name because the first user group need not be it: a user folder
    // called "Basic" would sort ahead of it.
    for (const auto& g : user_)
        if (g->name() == kQVUserPresetsGroupName) target = g;
    QVError why;
    QVPreset::Ref preset = target ? target->createPresetWithName(name, parameters, &why) : nullptr;
    if (!preset) {
        if (error) {
            *error = QVError::make(QVLocalizedString("Unable to create preset"), -1, kQVBundleIdentifier);
            // The group's own reason is appended after a colon, so the caller sees both the
            // general failure and its cause.
            if (!why.localizedDescription.empty()) error->localizedDescription += ": " + why.localizedDescription;
        }
        return nullptr;
    }
    center_->post(QVPresetManagerDidAddPresetNotification, this);
    return preset;
}

void QVPresetManager::removePreset(const QVPreset::Ref& preset) {
    if (!preset) return;
    // Only user groups are searched, so built-in presets cannot be removed here. The loop does not
    // stop at the first match: each user group holding an equal preset removes it and posts its
    // own notification.
    for (const auto& g : user_) {
        if (!containsEqual(g->presets(), *preset)) continue;
        g->removePreset(preset);
        center_->post(QVPresetManagerDidRemPresetNotification, this);
    }
}

bool QVPresetManager::canAddPresetWithName(const std::string& name) const {
    // Both sides go through the same caseless key, and built-in groups are searched too, so a new
    // preset cannot take a built-in one's name in different capitals.
    const std::string wanted = QVPresetName::caselessKey(name);
    for (const auto* list : {&builtIn_, &user_})
        for (const auto& g : *list)
            for (const auto& p : g->presets())
                if (QVPresetName::caselessKey(p->name()) == wanted) return false;
    return true;
}

// The default user group is refused by name and built-in groups by object identity. Other groups
// count as editable, including one this manager does not hold.
bool QVPresetManager::isItemEditable(const QVPresetGroup::Ref& group) const {
    if (!group || group->name() == kQVUserPresetsGroupName) return false;
    return std::find(builtIn_.begin(), builtIn_.end(), group) == builtIn_.end();
}

bool QVPresetManager::isItemEditable(const QVPreset::Ref& preset) const {
    if (!preset) return false;
    // The match is by equality, so a user's copy that equals a built-in preset is not editable
    // either.
    for (const auto& g : builtIn_)
        if (containsEqual(g->presets(), *preset)) return false;
    return true;
}

std::optional<std::string> QVPresetManager::groupNameForPreset(const QVPreset::Ref& preset) const {
    if (!preset) return std::nullopt;
    // Only names are compared and built-in groups come first, so a name present in both lists
    // reports the built-in group.
    for (const auto* list : {&builtIn_, &user_})
        for (const auto& g : *list)
            for (const auto& p : g->presets())
                if (p->name() == preset->name()) return g->name();
    return std::nullopt;
}

QVPreset::Ref QVPresetManager::presetWithName(const std::string& name, const std::string& presetID) const {
    for (std::size_t i = 0; i < presetGroupsCount(); ++i)
        for (const auto& p : presetsForGroupIndex(i)) {
            // The identifier is tested first and the name confirms it. A match under another name
            // is logged and the search goes on, as a later preset may fit both.
            if (p->presetID() != presetID) continue;
            if (p->name() == name) return p;
            QV_LOG_ERROR("Error: Inconsistency in preset names");
        }
    return nullptr;
}

void QVPresetManager::resetPresetsAmount() {
    // Presets are reached through the group indexes, so one that is also a favourite is visited
    // more than once; setting the same amount again changes nothing.
    for (std::size_t i = 0; i < presetGroupsCount(); ++i)
        for (const auto& p : presetsForGroupIndex(i)) p->setAmount(100);
}

const std::vector<QVPreset::Ref>& QVPresetManager::denoisePresets() {
    // The optional tells "not loaded yet" from "loaded but empty", so a folder without presets is
    // not scanned again at each call.
    if (denoise_) return *denoise_;
    denoise_.emplace();
    // The folder's own files only, sorted by name.
    std::vector<fs::path> files;
    if (!folders_.denoise.empty())
        files = QVFileUtils::filesBelow(
            folders_.denoise,
            [](const fs::path& f) { return f.extension() == std::string(".") + kQVDenoisePresetFileExtension; }, 0);
    for (const auto& f : files) {
        std::string error;
        if (auto p = QVPreset::withPath(f.string(), &error))
            denoise_->push_back(std::move(p));
        else
            QV_LOG_WARNING("%s", error.c_str());
    }
    // This group has no folder and lists no presets; it is used only to parse the plist. The order
    // of the entries counts here, not their "Priority" values.
    QVPresetGroup info;
    info.setPresetsInfoPlist(QVPresetGroup::readPresetsInfo(folders_.denoise));
    const std::vector<std::string> order = info.listedNames();
    auto position = [&](const QVPreset::Ref& p) {
        // Unlisted presets get the size of the list and go last in file order: with "B", "A"
        // listed and presets A, B, C, the result is B, A, C.
        return std::size_t(std::find(order.begin(), order.end(), p->name()) - order.begin());
    };
    std::stable_sort(denoise_->begin(), denoise_->end(),
                     [&](const QVPreset::Ref& a, const QVPreset::Ref& b) { return position(a) < position(b); });
    return *denoise_;
}

// ---- presets information ----

qv::PlistValue::Array QVPresetManager::presetsInfoOf(const QVPresetGroup& group) const {
    qv::PlistValue::Array list;
    for (const auto& p : group.presets()) {
        qv::PlistDictionary d;
        d.set("name", qv::PlistValue::string(p->name()));
        const std::string id = p->presetID();
        // A preset without an identifier gets no "id" entry, so readers of this information must
        // treat the key as optional.
        if (!id.empty()) d.set("id", qv::PlistValue::string(id));
        list.push_back(qv::PlistValue::dictionary(std::move(d)));
    }
    return list;
}

qv::PlistDictionary QVPresetManager::presetsInfoFromGroups(const std::vector<QVPresetGroup::Ref>& groups) const {
    qv::PlistDictionary info;
    for (const auto& g : groups)
        if (g && !g->name().empty()) info.set(g->name(), qv::PlistValue::array(presetsInfoOf(*g)));
    return info;
}

// The result is a flat array alternating a group name with its preset list, such as "Basic",
// [...], "Landscape", [...]. Built-in groups missing from the fixed order are left out.
qv::PlistValue::Array QVPresetManager::defaultPresetsInfo() const {
    qv::PlistValue::Array out;
    for (const auto& name : orderedPresetGroupsNames())
        for (const auto& g : builtIn_)
            if (g->name() == name) {
                out.push_back(qv::PlistValue::string(name));
                out.push_back(qv::PlistValue::array(presetsInfoOf(*g)));
                break;
            }
    return out;
}

// Uses the same alternating layout, but takes every user group, in the current sorted order.
qv::PlistValue::Array QVPresetManager::customPresetsInfo() const {
    qv::PlistValue::Array out;
    for (const auto& g : user_) {
        out.push_back(qv::PlistValue::string(g->name()));
        out.push_back(qv::PlistValue::array(presetsInfoOf(*g)));
    }
    return out;
}

bool QVPresetManager::storePresetsInfoToPath(const std::string& path, std::string* error) const {
    qv::PlistValue::Array root = defaultPresetsInfo();
    // Both parts consist of whole name and list pairs, so after joining, even positions still hold
    // names and odd positions lists.
    for (auto& v : customPresetsInfo()) root.push_back(std::move(v));
    qv::PlistWriteResult written = qv::writeXMLPlist(qv::PlistValue::array(std::move(root)));
    if (!written.ok()) {
        if (error) *error = "The presets information could not be serialised: " + written.error;
        return false;
    }
    if (QVFileUtils::writeFileAtomically(path, written.bytes, error)) return true;
    // A host must not take an earlier run's list for this run's answer.
    std::error_code ec;
    // Only a regular file is deleted, so a directory at the path is left alone. The removal's own
    // error is ignored, because the write error is what the caller gets.
    if (QVFileUtils::isRegularFile(path)) fs::remove(path, ec);
    return false;
}

// Returns a process exit status: 0 when the file was written, 1 otherwise, with the reason on
// stderr.
int QVPresetManager::runPresetsExport(const std::string& path) {
    if (path.empty()) {
        std::fprintf(stderr, "orvane-hdr-pro: no path to export the presets information to\n");
        return 1;
    }
    std::string error;
    // The first use of the shared manager loads the preset folders and may create the default user
    // group, so an export can add a folder to the user's data.
    if (!sharedManager().storePresetsInfoToPath(path, &error)) {
        std::fprintf(stderr, "orvane-hdr-pro: presets information not written: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
