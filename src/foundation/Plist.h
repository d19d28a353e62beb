#pragma once
// Property lists: one value type for every kind a property list can hold, and reading and
// writing the binary ("bplist00") and XML forms through libplist. Nothing here throws;
// failures come back as results carrying an error text.
//
// Dictionaries keep their keys in insertion order, so the same construction gives the same
// bytes in every run and process (presets are identified by the MD5 of their archive).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class PlistValue;

// Bytes that are shared rather than copied: a run of pieces, each kept alive by its owner (a
// buffer of its own, a file read into memory, an image whose pixels are lent). Large data passes
// through archiving and property lists this way without a copy at every step; copying a
// PlistData copies references only. The bytes are never changed once made.
class PlistData {
public:
    struct Piece {
        std::shared_ptr<const void> owner;
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
    };

    PlistData() = default;
    explicit PlistData(std::vector<std::uint8_t> bytes);  // takes the vector over
    PlistData(const void* bytes, std::size_t length);  // a copy
    // The bytes stay valid as long as owner lives and does not change them.
    static PlistData shared(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes);

    void append(const PlistData& other);
    void append(std::vector<std::uint8_t> bytes);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Bytes of a file read with FileBytes that are still on disk are brought into memory by
    // every accessor that hands out the bytes themselves; copyTo reads them from the file.
    const std::vector<Piece>& pieces() const;
    // One run of memory; an empty span when the bytes lie in several pieces.
    std::span<const std::uint8_t> contiguous() const;
    // The bytes in one run: the span itself when they already are, else a copy in holder.
    std::span<const std::uint8_t> contiguous(std::vector<std::uint8_t>& holder) const;
    // For readers of binary property lists, which only look at the layout and hand data bodies
    // on as PlistData again: the one run of memory and its owner, without bringing in bytes
    // still on disk; an empty span when the bytes lie in several pieces.
    std::span<const std::uint8_t> layoutInPlace(std::shared_ptr<const void>* owner) const;
    // False when bytes still on disk could not be read (the file changed under us).
    bool copyTo(std::uint8_t* destination) const;
    std::vector<std::uint8_t> toVector() const;
    // The vector the bytes were made from, when they are exactly that and nothing shares it.
    std::vector<std::uint8_t> take() &&;
    // The owned vector behind the bytes, when they are exactly one; nullptr otherwise.
    const std::vector<std::uint8_t>* vector() const;

    bool operator==(const PlistData& other) const;
    bool operator==(const std::vector<std::uint8_t>& other) const;

private:
    void bringIn() const;

    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
    std::shared_ptr<std::vector<std::uint8_t>> vector_;  // set when the bytes are one owned vector
};

// String-keyed dictionary that keeps insertion order; setting an existing key replaces its
// value in place.
class PlistDictionary {
public:
    using Entry = std::pair<std::string, PlistValue>;

    PlistDictionary();
    PlistDictionary(const PlistDictionary&);
    PlistDictionary(PlistDictionary&&) noexcept;
    PlistDictionary& operator=(const PlistDictionary&);
    PlistDictionary& operator=(PlistDictionary&&) noexcept;
    ~PlistDictionary();

    void set(std::string key, PlistValue value);
    // nullptr when absent.
    const PlistValue* find(std::string_view key) const;
    PlistValue* find(std::string_view key);
    bool contains(std::string_view key) const;
    bool remove(std::string_view key);
    void clear();

    std::size_t size() const;
    bool empty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    const std::vector<Entry>& entries() const { return entries_; }

    // Same keys with equal values, in any order.
    bool operator==(const PlistDictionary& other) const;

private:
    friend class PlistValue;
    friend struct PlistAccess;
    std::vector<Entry> entries_;
};

class PlistValue {
public:
    enum class Type { Null, Boolean, Integer, Real, String, Data, Date, UID, Array, Dictionary };
    using Array = std::vector<PlistValue>;
    using Bytes = std::vector<std::uint8_t>;

    PlistValue() = default;  // Null: an empty slot (NSNull in archives); no plist file can hold it
    PlistValue(const PlistValue&) = default;
    PlistValue(PlistValue&&) noexcept = default;
    PlistValue& operator=(const PlistValue&) = default;
    PlistValue& operator=(PlistValue&&) noexcept = default;

    static PlistValue boolean(bool v);
    static PlistValue integer(std::int64_t v);
    // Values above INT64_MAX are kept unsigned and written as the format's 128-bit integer.
    static PlistValue unsignedInteger(std::uint64_t v);
    static PlistValue real(double v);
    static PlistValue string(std::string v);
    static PlistValue data(Bytes v);
    static PlistValue data(const void* bytes, std::size_t length);
    static PlistValue sharedData(PlistData v);
    // Seconds since 2001-01-01 00:00:00 UTC, the format's epoch.
    static PlistValue date(double secondsSince2001);
    static PlistValue uid(std::uint64_t v);
    static PlistValue array(Array v = {});
    static PlistValue dictionary(PlistDictionary v = {});

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBoolean() const { return type_ == Type::Boolean; }
    bool isInteger() const { return type_ == Type::Integer; }
    bool isReal() const { return type_ == Type::Real; }
    bool isNumber() const { return isInteger() || isReal() || isBoolean(); }
    bool isString() const { return type_ == Type::String; }
    bool isData() const { return type_ == Type::Data; }
    bool isDate() const { return type_ == Type::Date; }
    bool isUID() const { return type_ == Type::UID; }
    bool isArray() const { return type_ == Type::Array; }
    bool isDictionary() const { return type_ == Type::Dictionary; }

    // Accessors answer a neutral value (false, 0, empty) for another type.
    bool boolValue() const { return type_ == Type::Boolean && bool_; }
    // An integer that does not fit int64 (unsigned above INT64_MAX) answers 0 here.
    std::int64_t integerValue() const;
    std::uint64_t unsignedValue() const;  // the integer's bits for unsigned values; 0 for negatives
    bool isUnsignedInteger() const { return type_ == Type::Integer && unsigned_; }
    bool fitsInt64() const { return type_ == Type::Integer && !unsigned_; }
    double realValue() const { return type_ == Type::Real ? real_ : 0.0; }
    // Integer, real or boolean as a double; 0 for other types.
    double numberAsDouble() const;
    double dateValue() const { return type_ == Type::Date ? real_ : 0.0; }
    std::uint64_t uidValue() const { return type_ == Type::UID ? static_cast<std::uint64_t>(int_) : 0; }
    const std::string& stringValue() const;
    // The bytes as one vector; shared bytes are gathered into one (a copy) on first use.
    const Bytes& dataValue() const;
    // The bytes as they are held, without a copy.
    const PlistData& dataContents() const;
    // Move the text or bytes out (empty for another type).
    std::string takeString() && { return type_ == Type::String ? std::move(string_) : std::string(); }
    Bytes takeData() && { return type_ == Type::Data ? std::move(data_).take() : Bytes(); }
    PlistData takeDataContents() && {
        if (type_ != Type::Data) return {};
        PlistData d = std::move(data_);
        data_ = PlistData();
        gathered_.reset();
        return d;
    }
    const Array& arrayValue() const;
    Array& arrayValue();  // a value of another type becomes an empty array first
    const PlistDictionary& dictionaryValue() const;
    PlistDictionary& dictionaryValue();  // a value of another type becomes an empty dictionary first

    // Dictionary shortcut: the value under key, or nullptr (also for non-dictionaries).
    const PlistValue* find(std::string_view key) const;

    bool operator==(const PlistValue& other) const;
    bool operator!=(const PlistValue& other) const { return !(*this == other); }

    static const char* typeName(Type t);

private:
    Type type_ = Type::Null;
    bool bool_ = false;
    bool unsigned_ = false;
    std::int64_t int_ = 0;  // integer bits and UID
    double real_ = 0.0;     // real and date
    std::string string_;
    PlistData data_;
    mutable std::shared_ptr<const Bytes> gathered_;  // dataValue() of bytes in pieces
    Array array_;
    PlistDictionary dict_;
};

// Defined here, where PlistValue is complete.
inline bool PlistDictionary::contains(std::string_view key) const { return find(key) != nullptr; }
inline std::size_t PlistDictionary::size() const { return entries_.size(); }
inline bool PlistDictionary::empty() const { return entries_.empty(); }
inline std::vector<PlistDictionary::Entry>::const_iterator PlistDictionary::begin() const { return entries_.begin(); }
inline std::vector<PlistDictionary::Entry>::const_iterator PlistDictionary::end() const { return entries_.end(); }

enum class PlistFormat { Binary, XML };

// Limits applied while reading; a file over any of them is refused with an error.
struct PlistReadLimits {
    std::size_t maxBytes = std::size_t{1} << 31;  // input size
    std::size_t maxDepth = 256;                   // nesting of arrays and dictionaries
    // Objects and bytes after expanding shared references: a small binary file can name one
    // object many times, and the parsed tree holds a copy for every reference.
    std::size_t maxExpandedObjects = std::size_t{1} << 22;
    std::size_t maxExpandedBytes = std::size_t{1} << 31;
};

struct PlistReadResult {
    PlistValue value;
    std::string error;  // empty on success
    PlistFormat format = PlistFormat::Binary;
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

struct PlistWriteResult {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

// Binary when the bytes start with "bplist00", XML otherwise.
PlistReadResult readPlist(std::span<const std::uint8_t> bytes, const PlistReadLimits& limits = {});
PlistReadResult readBinaryPlist(std::span<const std::uint8_t> bytes, const PlistReadLimits& limits = {});
PlistReadResult readXMLPlist(std::span<const std::uint8_t> bytes, const PlistReadLimits& limits = {});

PlistWriteResult writePlist(const PlistValue& value, PlistFormat format);
// The binary form as shared pieces: large data is referenced, not copied, so the result can go
// to a file (or into another property list) without ever lying in memory in one piece.
struct PlistDataWriteResult {
    PlistData data;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};
PlistDataWriteResult writeBinaryPlistData(const PlistValue& value);
// Reads data objects as views into bytes, kept alive by owner, instead of copies.
PlistReadResult readBinaryPlist(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                                const PlistReadLimits& limits = {});
inline PlistWriteResult writeBinaryPlist(const PlistValue& value) { return writePlist(value, PlistFormat::Binary); }
inline PlistWriteResult writeXMLPlist(const PlistValue& value) { return writePlist(value, PlistFormat::XML); }

}  // namespace qv
