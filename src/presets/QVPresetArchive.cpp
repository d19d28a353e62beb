/*
 * Converts between a preset's parameter map and the bytes of its keyed archive. encode wraps the
 * map in a root dictionary under kQVPresetParametersKey, and decode checks each level of that
 * structure on the way back. Both depend on the classes of stored values being registered: encode
 * does this itself, while a caller of decode has to do it beforehand, as QVPreset::withPath does.
 * Other modules add their classes by offering a function, kept in a mutex-guarded list that
 * registerStoredValueClasses runs.
 */
#include "presets/QVPresetArchive.h"

#include <algorithm>
#include <mutex>

#include "effects/QVClassRegistry.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "presets/QVTexture.h"

namespace {

struct OfferedRegistrations {
    std::mutex mutex;
    std::vector<void (*)()> registrations;
};

OfferedRegistrations& offered() {
    // Built on first use, so a module can offer its registration during static initialisation,
    // whatever order the files are initialised in.
    static OfferedRegistrations o;
    return o;
}

// One bad entry rejects the whole map, so a damaged file never loads as a preset with some values
// silently absent.
std::optional<QVPresetParameterMap> parametersFromArchive(const qv::ArchiveValue& value, std::string& error) {
    QVPresetParameterMap map;
    for (const auto& [groupKey, groupValue] : value.dictionaryValue()) {
        if (!groupKey.isString()) {
            error = "a group key is not a string";
            return std::nullopt;
        }
        if (!groupValue.isDictionary()) {
            error = "the parameters of group \"" + groupKey.stringValue() + "\" are not a dictionary";
            return std::nullopt;
        }
        auto& group = map[groupKey.stringValue()];
        for (const auto& [paramKey, paramValue] : groupValue.dictionaryValue()) {
            if (!paramKey.isString()) {
                error = "a parameter key of group \"" + groupKey.stringValue() + "\" is not a string";
                return std::nullopt;
            }
            // The cast gives null for an object of another class as well as for a null object, so
            // both end in the error below.
            auto p = paramValue.isObject() ? std::dynamic_pointer_cast<QVParameter>(paramValue.objectValue()) : nullptr;
            if (!p) {
                error = "\"" + paramKey.stringValue() + "\" of group \"" + groupKey.stringValue() +
                        "\" is not a parameter";
                return std::nullopt;
            }
            group[paramKey.stringValue()] = std::move(p);
        }
    }
    return map;
}

}  // namespace

// The same function offered twice is kept once, compared by address, so modules may offer theirs
// repeatedly.
void QVPresetArchive::offerValueClassRegistration(void (*registration)()) {
    if (!registration) return;
    auto& o = offered();
    std::lock_guard lock(o.mutex);
    if (std::find(o.registrations.begin(), o.registrations.end(), registration) == o.registrations.end())
        o.registrations.push_back(registration);
}

void QVPresetArchive::registerStoredValueClasses() {
    QVRegisterEffectModelClasses();
    QVTexture::registerArchiveClass();
    std::vector<void (*)()> registrations;
    {
        auto& o = offered();
        std::lock_guard lock(o.mutex);
        // Copied so that the lock is released before any registration runs; one that came back
        // here under the lock would block on the mutex.
        registrations = o.registrations;
    }
    // Each registration is idempotent; they run outside the lock, as they may read presets.
    for (auto registration : registrations) registration();
}

// On success `error` is left untouched, so a caller that tests it for emptiness must pass a fresh
// string.
std::vector<std::uint8_t> QVPresetArchive::encode(const QVPresetParameterMap* parameters, std::string* error) {
    // A stored value's class is written with the chain its registration gives; registered first,
    // the same preset archives to the same bytes (and so the same identifier) in a process that
    // made no layer as in one that did.
    registerStoredValueClasses();
    qv::ArchiveValue::Dictionary root;
    // A null map and an empty one archive differently. Null leaves the key out and decodes to no
    // parameters; an empty map writes an empty dictionary and decodes to an empty map.
    if (parameters) {
        qv::ArchiveValue::Dictionary groups;
        for (const auto& [group, map] : *parameters) {
            qv::ArchiveValue::Dictionary entries;
            for (const auto& [id, p] : map) entries.emplace_back(qv::ArchiveValue::string(id), qv::ArchiveValue::object(p));
            groups.emplace_back(qv::ArchiveValue::string(group), qv::ArchiveValue::dictionary(std::move(entries)));
        }
        root.emplace_back(qv::ArchiveValue::string(kQVPresetParametersKey),
                          qv::ArchiveValue::dictionary(std::move(groups), /*mutableContainer*/ true));
    }
    auto result = qv::KeyedArchiver::archivedDataWithRootValue(qv::ArchiveValue::dictionary(std::move(root), true));
    if (!result) {
        if (error) *error = result.error;
        return {};
    }
    return std::move(result.bytes);
}

// The result has two levels: nullopt means the bytes were refused, while a Decoded whose
// parameters are empty means a valid archive that holds none.
std::optional<QVPresetArchive::Decoded> QVPresetArchive::decode(std::span<const std::uint8_t> bytes,
                                                                std::string* error,
                                                                const qv::ArchiveClassRegistry* registry) {
    auto fail = [&](std::string reason) -> std::optional<Decoded> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (bytes.empty()) return fail("the file is empty");
    if (bytes.size() > kMaxBytes) return fail("the file is too large");
    // These bounds apply while the archive is being read, before its structure is checked here: at
    // most 65536 objects, 32 levels of nesting and 16384 entries in a collection.
    qv::UnarchiveLimits limits;
    limits.maxBytes = kMaxBytes;
    limits.maxObjects = std::size_t{1} << 16;
    limits.maxDepth = 32;
    limits.maxCollectionCount = std::size_t{1} << 14;
    auto root = qv::KeyedUnarchiver::unarchiveValueWithData(bytes, limits, registry);
    if (!root) return fail(root.error);
    if (!root.value.isDictionary()) return fail("the archive's root is not a dictionary");
    Decoded decoded;
    const qv::ArchiveValue* params = root.value.find(kQVPresetParametersKey);
    // A missing or nil entry is what a preset without parameters looks like, so it succeeds.
    if (!params || params->isNil()) return decoded;
    // The old layout kept the parameters in a list; it is not read.
    if (params->isArray()) return fail("the file has the old layout, which is no longer read");
    if (!params->isDictionary()) return fail("its parameters are not a dictionary");
    std::string why;
    decoded.parameters = parametersFromArchive(*params, why);
    if (!decoded.parameters) return fail(why);
    return decoded;
}
