/*
 * Edits the stored list of recent paths by reading it from the user defaults, changing the copy
 * and writing the whole list back through one routine. Nothing is cached between calls, so the
 * defaults hold the only state. Each write is synchronised before the change handler runs. Entries
 * that are not strings or name a partial file are skipped on reading, so the next write drops
 * them.
 */
#include "ui/shell/QVRecentDocuments.h"

#include <algorithm>
#include <filesystem>

#include "foundation/UserDefaults.h"
#include "services/QVAtomicFile.h"

namespace {
// A write's partial file, opened by its hidden name, is no document to come back to.
bool listable(const std::string& path) {
    return !path.empty() && !QVAtomicFile::isPartialFileName(std::filesystem::path(path).filename().string());
}
}  // namespace

std::vector<std::string> QVRecentDocuments::paths() const {
    std::vector<std::string> paths;
    for (const qv::PlistValue& v : defaults_.arrayForKey(kDefaultsKey, {}))
        if (v.isString() && listable(v.stringValue())) paths.push_back(v.stringValue());
    return paths;
}

void QVRecentDocuments::noteNewRecentDocument(const std::string& path) {
    if (!listable(path)) return;
    std::vector<std::string> list = paths();
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    // A path already listed was erased above, so only a new one can make ten entries eleven; the
    // oldest, at the end, then goes.
    if (list.size() > kMaximumCount) list.resize(kMaximumCount);
    store(list);
}

void QVRecentDocuments::removeRecentDocument(const std::string& path) {
    std::vector<std::string> list = paths();
    const auto before = list.size();
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    // An unknown path writes nothing and does not call the change handler.
    if (list.size() != before) store(list);
}

void QVRecentDocuments::removeLastRecent() {
    std::vector<std::string> list = paths();
    if (list.empty()) return;
    list.erase(list.begin());
    store(list);
}

void QVRecentDocuments::clear() { store({}); }

void QVRecentDocuments::store(const std::vector<std::string>& paths) {
    qv::PlistValue::Array array;
    for (const auto& p : paths) array.push_back(qv::PlistValue::string(p));
    if (array.empty()) defaults_.removeObjectForKey(kDefaultsKey);
    else defaults_.setObject(qv::PlistValue::array(std::move(array)), kDefaultsKey);
    defaults_.synchronize();
    if (changed_) changed_();
}
