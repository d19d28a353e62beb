/*
 * Keeps the process-wide undo-manager provider, forwards localization to the shared lookup, hashes
 * strings and runs observer lists. The provider and each observer list have a mutex that is
 * released before outside code runs: the callable or the list is copied under the lock and used
 * from the copy. A callback may therefore install a provider, or add and remove observers, without
 * deadlocking.
 */
#include "effects/QVEffectsSupport.h"

#include <algorithm>

#include "foundation/Localization.h"

namespace {

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
QVUndoManagerProvider& undoProvider() {
    static QVUndoManagerProvider p;
    return p;
}

}  // namespace

void QVSetCurrentUndoManagerProvider(QVUndoManagerProvider provider) {
    std::lock_guard lock(providerMutex());
    undoProvider() = std::move(provider);
}

qv::UndoManager* QVCurrentUndoManager() {
    QVUndoManagerProvider p;
    {
        std::lock_guard lock(providerMutex());
        p = undoProvider();
    }
    return p ? p() : nullptr;
}

void QVSetLocalizationProvider(QVLocalizationProvider provider) { qv::setLocalizationLookup(std::move(provider)); }

std::string QVLocalizedString(std::string_view key) { return qv::localizedString(key); }

std::uint64_t QVStringHash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;
    // Bytes are taken unsigned: 0xE9 enters as 233, where a signed char would be sign-extended and
    // disturb the upper bits too.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

QVObserverToken QVObservable::addObserver(std::string key, QVObserverCallback callback) {
    // Calling an empty std::function would throw, so it is refused with 0, which removeObserver
    // ignores.
    if (!callback) return 0;
    auto e = std::make_shared<Entry>();
    e->key = std::move(key);
    e->callback = std::move(callback);
    std::lock_guard lock(observersMutex_);
    e->token = nextToken_++;
    observers_.push_back(e);
    return e->token;
}

void QVObservable::removeObserver(QVObserverToken token) {
    if (token == 0) return;
    std::lock_guard lock(observersMutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const std::shared_ptr<Entry>& e) { return e->token == token; });
    // Clearing the flag also reaches snapshots of a running notice, because they share the Entry;
    // erasing alone would not.
    if (it == observers_.end()) return;
    (*it)->active = false;
    observers_.erase(it);
}

std::size_t QVObservable::observerCount() const {
    std::lock_guard lock(observersMutex_);
    return observers_.size();
}

void QVObservable::notifyObservers(std::string_view key) const {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(observersMutex_);
        if (observers_.empty()) return;
        snapshot = observers_;
    }
    for (const auto& e : snapshot) {
        if (!e->active) continue;
        if (!e->key.empty() && e->key != key) continue;
        e->callback(key);
    }
}
