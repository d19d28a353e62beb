// Decodes arbitrary bytes as a keyed archive with two registered classes. Beyond "no crash",
// a graph that decodes must archive again deterministically and decode from its own archive.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "ArchiveFuzzClasses.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Plist.h"

namespace {

qv::ArchiveClassRegistry& registry() {
    static qv::ArchiveClassRegistry* r = [] {
        auto* reg = new qv::ArchiveClassRegistry();
        qv::fuzzclasses::registerClasses(*reg);
        return reg;
    }();
    return *r;
}

// Equality after a write and read: dates come back through libplist's whole seconds and
// microseconds, so they may move by a microsecond.
bool sameValue(const qv::PlistValue& a, const qv::PlistValue& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case qv::PlistValue::Type::Date: return std::fabs(a.dateValue() - b.dateValue()) <= 2e-6;
        case qv::PlistValue::Type::Array: {
            if (a.arrayValue().size() != b.arrayValue().size()) return false;
            for (std::size_t i = 0; i < a.arrayValue().size(); ++i)
                if (!sameValue(a.arrayValue()[i], b.arrayValue()[i])) return false;
            return true;
        }
        case qv::PlistValue::Type::Dictionary: {
            if (a.dictionaryValue().size() != b.dictionaryValue().size()) return false;
            for (const auto& [key, value] : a.dictionaryValue()) {
                const qv::PlistValue* other = b.find(key);
                if (!other || !sameValue(value, *other)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    qv::UnarchiveLimits limits;
    limits.maxBytes = 1 << 20;
    limits.maxObjects = 1 << 16;
    limits.maxCollectionCount = 1 << 16;
    limits.maxDecodedBytes = 16 << 20;

    qv::PlistReadLimits plistLimits;
    plistLimits.maxExpandedBytes = 16 << 20;
    plistLimits.maxExpandedObjects = 1 << 18;
    const qv::PlistReadResult plist = qv::readPlist(bytes, plistLimits);
    if (plist) {
        // Whatever reads must write, and read back the same.
        const qv::PlistWriteResult written = qv::writeBinaryPlist(plist.value);
        if (written) {
            const qv::PlistReadResult again = qv::readPlist(written.bytes);
            if (!again || !sameValue(plist.value, again.value)) {
                std::fprintf(stderr, "rewritten property list differs: %s\n", again.error.c_str());
                __builtin_trap();
            }
        }
    }

    (void)qv::KeyedUnarchiver::unarchiveValueWithData(bytes, limits, &registry());
    auto decoded = qv::KeyedUnarchiver::unarchiveObjectWithData(bytes, limits, &registry());
    if (!decoded) return 0;

    qv::KeyedArchiver first(&registry());
    first.encodeObject(decoded.object, "root");
    const qv::ArchiveResult again = first.finishEncoding();
    if (!again) return 0;  // e.g. a decoded string with a NUL character cannot be written back
    qv::KeyedArchiver second(&registry());
    second.encodeObject(decoded.object, "root");
    if (second.finishEncoding().bytes != again.bytes) __builtin_trap();
    auto reread = qv::KeyedUnarchiver::unarchiveObjectWithData(again.bytes, {}, &registry());
    if (!reread) {
        std::fprintf(stderr, "re-archived graph does not decode: %s\n", reread.error.c_str());
        __builtin_trap();
    }
    return 0;
}
