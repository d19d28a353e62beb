#pragma once
// What keyed archives are made of: objects of registered classes (Archivable), the plain values
// and collections stored alongside them (ArchiveValue), the registry that maps class names to
// factories (and is the allow-list the unarchiver reads against), and the text form of points,
// sizes and rectangles ("{1080, 720}", "{{0, 0}, {1080, 720}}").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/Plist.h"

namespace qv {

class KeyedArchiver;
class KeyedUnarchiver;

// Nesting of objects and collections inside one another that archives may have; the archiver
// refuses to write deeper and the unarchiver to read deeper by default.
inline constexpr std::size_t kArchiveMaxDepth = 128;

// An object that can be written to a keyed archive. Decoding goes through the factory the class
// registers (ArchiveClassRegistry): it makes the object and reads its keys from the unarchiver.
class Archivable {
public:
    virtual ~Archivable() = default;
    // The name stored as "$classname"; it must be registered for the archive to be read back.
    virtual std::string archiveClassName() const = 0;
    virtual void encode(KeyedArchiver& archiver) const = 0;
};

// One archived value: nothing (nil), NSNull, a number, string, data, date, an object of a
// registered class, or an array or dictionary of these. Dictionaries keep their pairs in order.
class ArchiveValue {
public:
    enum class Kind { Nil, Null, Number, String, Data, Date, Object, Array, Dictionary };
    using Array = std::vector<ArchiveValue>;
    using Dictionary = std::vector<std::pair<ArchiveValue, ArchiveValue>>;

    ArchiveValue() = default;  // nil
    static ArchiveValue null();
    static ArchiveValue integer(std::int64_t v);
    static ArchiveValue real(double v);
    static ArchiveValue boolean(bool v);
    // v must be an integer, real or boolean; anything else gives nil.
    static ArchiveValue number(PlistValue v);
    static ArchiveValue string(std::string v);
    static ArchiveValue data(std::vector<std::uint8_t> v);
    static ArchiveValue sharedData(PlistData v);
    static ArchiveValue date(double secondsSince2001);
    static ArchiveValue object(std::shared_ptr<const Archivable> v);
    // mutableContainer picks NSMutableArray / NSMutableDictionary as the stored class.
    static ArchiveValue array(Array v, bool mutableContainer = false);
    static ArchiveValue dictionary(Dictionary v, bool mutableContainer = false);
    // Property-list content: arrays and string-keyed dictionaries become collections, Null
    // becomes NSNull. UIDs have no archived form and become nil.
    static ArchiveValue fromPlist(const PlistValue& v);

    Kind kind() const { return kind_; }
    bool isNil() const { return kind_ == Kind::Nil; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isString() const { return kind_ == Kind::String; }
    bool isData() const { return kind_ == Kind::Data; }
    bool isDate() const { return kind_ == Kind::Date; }
    bool isObject() const { return kind_ == Kind::Object; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isDictionary() const { return kind_ == Kind::Dictionary; }
    bool isMutableContainer() const { return mutable_; }

    // Number (as a PlistValue integer, real or boolean), string, data and date live here.
    const PlistValue& scalar() const { return scalar_; }
    const std::string& stringValue() const { return scalar_.stringValue(); }
    const std::vector<std::uint8_t>& dataValue() const { return scalar_.dataValue(); }
    const PlistData& dataContents() const { return scalar_.dataContents(); }
    const std::shared_ptr<Archivable>& objectValue() const { return object_; }
    // Move the text or bytes out without a copy (large image buffers).
    std::string takeString() && { return std::move(scalar_).takeString(); }
    std::vector<std::uint8_t> takeData() && { return std::move(scalar_).takeData(); }
    const Array& arrayValue() const;
    const Dictionary& dictionaryValue() const;
    // Dictionary look-up by string key; nullptr when absent or not a dictionary.
    const ArchiveValue* find(std::string_view key) const;

    // Back to property-list content; nullopt when it holds objects, nil or non-string keys.
    std::optional<PlistValue> toPlist() const;

    // Objects compare by identity, everything else by value.
    bool operator==(const ArchiveValue& other) const;

private:
    Kind kind_ = Kind::Nil;
    bool mutable_ = false;
    PlistValue scalar_;
    std::shared_ptr<Archivable> object_;
    std::shared_ptr<const Array> array_;
    std::shared_ptr<const Dictionary> dict_;
};

// Class names known to the archive layer. Only registered names are decoded; anything else in
// an archive is refused. Registration is thread-safe; modules register their classes once at
// start-up (or lazily before their first decode).
class ArchiveClassRegistry {
public:
    // Makes the object and reads its keys. Returning nullptr (or failing the unarchiver) refuses it.
    using Factory = std::function<std::shared_ptr<Archivable>(KeyedUnarchiver&)>;

    // The process-wide registry that archivers and unarchivers use unless given another one.
    static ArchiveClassRegistry& shared();

    // superclasses: the chain above the class, nearest first, as stored in "$classes"
    // (for example {"QVParameter", "NSObject"} for a parameter subclass). Registering a name
    // again replaces its entry.
    void registerClass(std::string name, std::vector<std::string> superclasses, Factory factory);
    bool isRegistered(std::string_view name) const;
    // The "$classes" list: the name followed by its superclasses; {name, "NSObject"} when the
    // name is not registered.
    std::vector<std::string> classChain(std::string_view name) const;
    // Empty function when the name is not registered.
    Factory factory(std::string_view name) const;

private:
    struct Entry {
        std::vector<std::string> chain;
        Factory factory;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> classes_;
};

// Geometry in the text form the archives store.
struct ArchivePoint {
    double x = 0, y = 0;
    bool operator==(const ArchivePoint&) const = default;
};
struct ArchiveSize {
    double width = 0, height = 0;
    bool operator==(const ArchiveSize&) const = default;
};
struct ArchiveRect {
    ArchivePoint origin;
    ArchiveSize size;
    bool operator==(const ArchiveRect&) const = default;
};

// Numbers are written in their shortest exact form, independent of the locale: "{1080, 720}",
// "{0.5, 1e+20}", "{{0, 0}, {1080, 720}}".
std::string stringFromPoint(ArchivePoint p);
std::string stringFromSize(ArchiveSize s);
std::string stringFromRect(ArchiveRect r);
// Blanks around numbers and braces are allowed; anything else gives nullopt.
std::optional<ArchivePoint> pointFromString(std::string_view text);
std::optional<ArchiveSize> sizeFromString(std::string_view text);
std::optional<ArchiveRect> rectFromString(std::string_view text);

}  // namespace qv
