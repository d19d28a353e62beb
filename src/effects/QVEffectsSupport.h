#pragma once
// Small shared pieces of the effect model: colours of slider tracks and overlays, the undo manager
// of the current document, localized display names, a stable string hash, and explicit observers
// in place of key-value observing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class UndoManager;
}

// An RGBA colour with components from 0 to 1 (calibrated RGB).
struct QVColor {
    float red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const QVColor&) const = default;
    static QVColor white(float level, float alpha = 1) { return {level, level, level, alpha}; }
};

// ---- undo manager of the current document -------------------------------------------------------
// Objects of the effect tree find their undo manager through their owners (parameter -> effect ->
// group -> layer -> ...). When nothing on the way knows one, they ask this provider, which stands in
// for "the current document of the document controller"; the document module installs it. Without
// a provider changes are made without undo.
using QVUndoManagerProvider = std::function<qv::UndoManager*()>;
void QVSetCurrentUndoManagerProvider(QVUndoManagerProvider provider);
qv::UndoManager* QVCurrentUndoManager();

// ---- localization ----------------------------------------------------------------------------------
// Display names are English localization keys, looked up through the one shared lookup
// (foundation/Localization.h); installing a provider here installs it there.
using QVLocalizationProvider = std::function<std::string(std::string_view key)>;
void QVSetLocalizationProvider(QVLocalizationProvider provider);
std::string QVLocalizedString(std::string_view key);

// ---- hashing -------------------------------------------------------------------------------------------
// 64-bit FNV-1a: stable across runs and processes, so hashes built from it may be stored.
std::uint64_t QVStringHash(std::string_view s);

// ---- observers ---------------------------------------------------------------------------------------
// Explicit observers of named keys ("value", "modifying", "enabled"...). A notice calls every
// matching observer synchronously on the notifying thread, in the order they were added. Observers
// may be added and removed from inside a notice: a removed observer is not called again, an added
// one first hears the next notice. Thread-safe.
using QVObserverCallback = std::function<void(std::string_view key)>;
using QVObserverToken = std::uint64_t;  // 0 is no registration

class QVObservable {
public:
    QVObservable() = default;
    QVObservable(const QVObservable&) = delete;
    QVObservable& operator=(const QVObservable&) = delete;
    virtual ~QVObservable() = default;

    // key empty: every key.
    QVObserverToken addObserver(std::string key, QVObserverCallback callback);
    void removeObserver(QVObserverToken token);
    std::size_t observerCount() const;

protected:
    void notifyObservers(std::string_view key) const;

private:
    struct Entry {
        QVObserverToken token;
        std::string key;
        QVObserverCallback callback;
        std::atomic<bool> active{true};
    };
    mutable std::mutex observersMutex_;
    std::vector<std::shared_ptr<Entry>> observers_;
    QVObserverToken nextToken_ = 1;
};
