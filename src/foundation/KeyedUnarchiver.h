#pragma once
// Reads keyed archives written by KeyedArchiver or by the platform. The input is treated as
// hostile: every UID is bounds-checked, a reference back to an object still being decoded is
// refused, nesting, object counts and sizes are limited, only registered class names are
// decoded, and every key is type-checked.
//
// Nothing throws. The first problem sets error(); from then on every decode call returns its
// default (0, false, nullopt, nullptr) so a class's decoder can run to its end without checks
// after each key.
//
// Usage:
//   auto result = qv::KeyedUnarchiver::unarchiveObjectWithData(bytes);
//   if (!result) { QV_LOG_ERROR("%s", result.error.c_str()); return; }
//   auto controller = std::dynamic_pointer_cast<QVLayerController>(result.object);
// and in a registered factory:
//   [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
//       auto p = std::make_shared<QVParameter>();
//       p->name_ = u.decodeString("_name").value_or("");
//       p->value_ = u.decodeFloat("_value");
//       return p;
//   }

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/Archivable.h"
#include "foundation/Plist.h"

namespace qv {

struct UnarchiveLimits {
    std::size_t maxBytes = std::size_t{1} << 31;     // archive size
    std::size_t maxObjects = std::size_t{1} << 20;   // entries in "$objects"
    std::size_t maxDepth = kArchiveMaxDepth;         // objects and collections inside one another
    std::size_t maxCollectionCount = std::size_t{1} << 20;  // members of one array or dictionary
    // Bytes handed out by all decode calls together (strings, data, converted collections);
    // 0 means four times the archive's size, at least 64 MiB.
    std::size_t maxDecodedBytes = 0;
};

class KeyedUnarchiver {
public:
    using Limits = UnarchiveLimits;

    struct ObjectResult {
        std::shared_ptr<Archivable> object;
        std::string error;  // empty on success
        bool ok() const { return error.empty(); }
        explicit operator bool() const { return ok(); }
    };
    struct ValueResult {
        ArchiveValue value;
        std::string error;
        bool ok() const { return error.empty(); }
        explicit operator bool() const { return ok(); }
    };

    // Parses the archive (binary or XML). Class names are looked up in registry (the shared one
    // when null); the built-in collection, string, number, data, date and null classes are
    // always understood.
    explicit KeyedUnarchiver(std::span<const std::uint8_t> archive, const Limits& limits = Limits(),
                             const ArchiveClassRegistry* registry = nullptr);
    // Data is handed out as views into archive, which owner keeps alive, rather than as copies.
    KeyedUnarchiver(std::shared_ptr<const void> owner, std::span<const std::uint8_t> archive,
                    const Limits& limits = Limits(), const ArchiveClassRegistry* registry = nullptr);
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    // The object under "root" of "$top"; it must be an object of a registered class.
    static ObjectResult unarchiveObjectWithData(std::span<const std::uint8_t> archive,
                                                const Limits& limits = Limits(),
                                                const ArchiveClassRegistry* registry = nullptr);
    static ObjectResult unarchiveObjectWithSharedData(const PlistData& archive, const Limits& limits = Limits(),
                                                const ArchiveClassRegistry* registry = nullptr);
    // Any value under "root" (a string, a collection, an object...).
    static ValueResult unarchiveValueWithData(std::span<const std::uint8_t> archive, const Limits& limits = Limits(),
                                              const ArchiveClassRegistry* registry = nullptr);

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // For decoders that find content they cannot accept (a buffer of the wrong size...). The first
    // error is kept.
    void failWithError(std::string message);

    // Keys of the object being decoded (or of "$top" outside any object).
    bool containsValueForKey(std::string_view key) const;

    // Absent keys give the default without an error; a value of another type is an error.
    // Numbers convert between integer, real and boolean; integers out of the range of the asked
    // type are an error.
    bool decodeBool(std::string_view key);
    std::int32_t decodeInt32(std::string_view key);
    std::int64_t decodeInt64(std::string_view key);
    std::int64_t decodeInteger(std::string_view key) { return decodeInt64(key); }
    float decodeFloat(std::string_view key);
    double decodeDouble(std::string_view key);
    // Inline bytes from encodeBytes.
    std::vector<std::uint8_t> decodeBytes(std::string_view key);

    // nullptr when absent or nil; an error when the value is not an object of a registered class.
    std::shared_ptr<Archivable> decodeObject(std::string_view key);
    // Also an error when the object is not a T.
    template <typename T>
    std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
        std::shared_ptr<Archivable> o = decodeObject(key);
        if (!o) return nullptr;
        auto typed = std::dynamic_pointer_cast<T>(o);
        if (!typed) failWithError("object of class " + o->archiveClassName() + " has the wrong type for key \"" +
                                  std::string(key) + "\"");
        return typed;
    }
    // The next object encoded without a key ("$0", "$1", ...).
    std::shared_ptr<Archivable> decodeObject();

    // nullopt when absent or nil; an error for another type.
    std::optional<std::string> decodeString(std::string_view key);
    std::optional<std::vector<std::uint8_t>> decodeData(std::string_view key);
    // The same without a copy: a view into the archive when it was read with an owner.
    std::optional<PlistData> decodeDataContents(std::string_view key);
    std::optional<PlistValue> decodeNumber(std::string_view key);  // integer, real or boolean
    std::optional<ArchiveValue::Array> decodeArray(std::string_view key);
    std::optional<ArchiveValue::Dictionary> decodeDictionary(std::string_view key);
    // Collections of plain values back as a property list (NSNull becomes Null); an error when
    // they hold objects or non-string dictionary keys.
    std::optional<PlistValue> decodePropertyList(std::string_view key);
    std::optional<ArchivePoint> decodePoint(std::string_view key);
    std::optional<ArchiveSize> decodeSize(std::string_view key);
    std::optional<ArchiveRect> decodeRect(std::string_view key);
    // Whatever the key holds; nil when absent.
    ArchiveValue decodeValue(std::string_view key);

private:
    // The "root" object of an unarchiver that opened, or the error that stopped it.
    ObjectResult rootObjectResult();
    enum class State : std::uint8_t { NotStarted, InProgress, Done };

    void fail(std::string message) { failWithError(std::move(message)); }
    const PlistValue* lookup(std::string_view key) const;
    const PlistValue* numberFor(std::string_view key, const char* wanted);
    bool charge(std::size_t bytes);
    void countDataReferences(const PlistDictionary& top);
    ArchiveValue decodeReference(const PlistValue& ref, std::string_view key);
    ArchiveValue decodeEntry(std::size_t index);
    ArchiveValue decodeCollection(std::size_t index, const PlistDictionary& dict, const std::string& className);
    bool className(const PlistDictionary& dict, std::size_t index, std::string& out);
    bool collectionRefs(const PlistDictionary& dict, const char* key, std::size_t index,
                        const PlistValue::Array*& out);

    Limits limits_;
    const ArchiveClassRegistry* registry_;
    std::string error_;
    PlistValue archive_;
    const PlistValue::Array* objects_ = nullptr;
    std::vector<const PlistDictionary*> stack_;  // [0] is "$top"
    std::vector<std::size_t> unkeyedCounters_;
    std::vector<State> states_;
    std::unordered_map<std::size_t, ArchiveValue> decoded_;  // objects and collections, once decoded
    std::vector<std::uint8_t> singleUse_;  // 1: a data entry with one reference, not yet handed out
    std::size_t depth_ = 0;
    std::size_t decodedBytes_ = 0;
    std::size_t decodedBudget_ = 0;
};

}  // namespace qv
