#pragma once
// Keyed archives in the platform's layout:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID},
//    "$objects": ["$null", ...]}
// Each object is a dictionary of its keys plus "$class", a UID of a class entry
// {"$classname": name, "$classes": [name, superclasses...]}. Strings and data are stored
// plainly in "$objects" and referenced by UID; numbers and booleans from encodeInt32 and the
// like sit inline in the object's dictionary.
//
// The output is byte-for-byte deterministic: the same object graph gives the same bytes in
// every run and process. Objects are written once per identity (a shared object is referenced,
// not repeated); equal strings share one entry.
//
// Usage:
//   auto result = qv::KeyedArchiver::archivedDataWithRootObject(layerController);
//   if (!result) QV_LOG_ERROR("%s", result.error.c_str());
// and inside a class:
//   void QVParameter::encode(qv::KeyedArchiver& a) const {
//       a.encodeString(name_, "_name");
//       a.encodeFloat(value_, "_value");
//   }

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/Archivable.h"
#include "foundation/Plist.h"

namespace qv {

struct ArchiveResult {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

// The archive as shared pieces (see PlistData): large data is referenced, not copied.
struct ArchiveDataResult {
    PlistData data;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

class KeyedArchiver {
public:
    // Class chains for "$classes" come from registry (the shared one when null).
    explicit KeyedArchiver(const ArchiveClassRegistry* registry = nullptr);
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // The root object is stored under "root" in "$top", as the platform does.
    static ArchiveResult archivedDataWithRootObject(const std::shared_ptr<const Archivable>& root,
                                                    PlistFormat format = PlistFormat::Binary);
    // The binary archive without gathering it into one buffer, for writing large archives.
    static ArchiveDataResult archivedPiecesWithRootObject(const std::shared_ptr<const Archivable>& root);
    // Any value as the root: a string, an array of objects, a dictionary...
    static ArchiveResult archivedDataWithRootValue(const ArchiveValue& root, PlistFormat format = PlistFormat::Binary);

    // Each encode call writes one key of the object whose encode() is running; outside any
    // object it writes into "$top". Encoding a key twice in one object keeps the last value.
    void encodeBool(bool v, std::string_view key);
    void encodeInt32(std::int32_t v, std::string_view key);
    void encodeInt64(std::int64_t v, std::string_view key);
    void encodeInteger(std::int64_t v, std::string_view key) { encodeInt64(v, key); }  // NSInteger
    void encodeFloat(float v, std::string_view key);
    void encodeDouble(double v, std::string_view key);
    // Raw bytes inline in the object's dictionary (encodeBytes:length:forKey:).
    void encodeBytes(const void* bytes, std::size_t length, std::string_view key);

    // Objects (referenced by UID). A null pointer or nil value is stored as the "$null" reference.
    void encodeObject(const std::shared_ptr<const Archivable>& object, std::string_view key);
    void encodeString(std::string_view v, std::string_view key);
    void encodeData(std::span<const std::uint8_t> bytes, std::string_view key);  // NSData
    // NSData whose bytes are shared, not copied: they must stay unchanged until the archive is
    // written (an owner that keeps them alive goes with them).
    void encodeSharedData(PlistData bytes, std::string_view key);
    // An NSNumber object: number must be an integer, real or boolean.
    void encodeNumber(const PlistValue& number, std::string_view key);
    void encodeValue(const ArchiveValue& value, std::string_view key);
    void encodeArray(const ArchiveValue::Array& items, std::string_view key, bool mutableContainer = false);
    void encodeDictionary(const ArchiveValue::Dictionary& pairs, std::string_view key, bool mutableContainer = false);
    // Property-list content as NSArray / NSDictionary / NSString / NSNumber / NSData / NSDate.
    void encodePropertyList(const PlistValue& value, std::string_view key);
    // Geometry as the platform's strings ("{w, h}", "{{x, y}, {w, h}}").
    void encodePoint(ArchivePoint p, std::string_view key);
    void encodeSize(ArchiveSize s, std::string_view key);
    void encodeRect(ArchiveRect r, std::string_view key);
    // An object without a key: stored under "$0", "$1", ... of the current object.
    void encodeObject(const std::shared_ptr<const Archivable>& object);

    // The archive as a property list, and serialised. Finishing twice gives the same result.
    PlistValue archivePlist() const;
    ArchiveResult finishEncoding(PlistFormat format = PlistFormat::Binary) const;
    ArchiveDataResult finishEncodingPieces() const;

    // First encoding error (an object without a class name, nesting beyond the limit...).
    const std::string& error() const { return error_; }
    // For encoders that cannot write their content (pixels that can no longer be read...): the
    // archive then fails with this message rather than holding a stand-in. The first error is kept.
    void failWithError(std::string message) { fail(std::move(message)); }

private:
    void setKey(std::string_view key, PlistValue v);
    std::uint64_t reference(const ArchiveValue& value);
    std::uint64_t objectReference(const std::shared_ptr<const Archivable>& object);
    std::uint64_t classReference(const std::string& name);
    std::uint64_t stringReference(const std::string& s);
    std::uint64_t append(PlistValue v);
    void fail(std::string message);
    // Lends the archive as a property list to write, then takes its objects back.
    void withArchive(const std::function<void(const PlistValue&)>& write, std::string& error) const;

    const ArchiveClassRegistry* registry_;
    // Mutable so finishEncoding() can lend them to the writer without copying large data.
    mutable PlistValue::Array objects_;
    mutable std::vector<PlistDictionary> stack_;  // dictionaries of the objects being encoded; [0] is "$top"
    std::vector<std::size_t> unkeyedCounters_;
    std::unordered_map<const Archivable*, std::uint64_t> objectIds_;
    std::unordered_map<const Archivable*, bool> encoding_;  // objects whose encode() is running
    std::vector<std::shared_ptr<const Archivable>> retained_;  // keeps addresses unique while encoding
    std::map<std::string, std::uint64_t, std::less<>> strings_;
    std::map<std::string, std::uint64_t, std::less<>> classes_;
    std::uint64_t nullObject_ = 0;
    std::string error_;
};

}  // namespace qv
