/*
 * Converts property lists between bytes and PlistValue trees, and implements the value, dictionary
 * and byte-blob types those trees are made of. Binary input goes through BinaryPlistChecker and
 * then BinaryPlistReader, which relies on the checker's trailer tests, so that order must stay.
 * XML input is screened for nesting and NUL characters before libplist parses it, and fromNode()
 * then copies the node tree. BinaryPlistWriter numbers the objects in one pass and emits them in a
 * second, while XML output is built as libplist nodes by toNode(). Failures come back as text in
 * the result's error field.
 */
#include "foundation/Plist.h"

#include "foundation/FileBytes.h"

#include <plist/plist.h>

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qv {

// ---------------------------------------------------------------------------------------------
// PlistDictionary

PlistDictionary::PlistDictionary() = default;
// The two types contain each other: an entry holds a PlistValue and a PlistValue holds a
// PlistDictionary. Defaulting these members here compiles them where both types are complete.
PlistDictionary::PlistDictionary(const PlistDictionary&) = default;
PlistDictionary::PlistDictionary(PlistDictionary&&) noexcept = default;
PlistDictionary& PlistDictionary::operator=(const PlistDictionary&) = default;
PlistDictionary& PlistDictionary::operator=(PlistDictionary&&) noexcept = default;
PlistDictionary::~PlistDictionary() = default;

// Replacing keeps the entry's place and a new key goes to the end, so the order is that of first
// insertion. The look-up is linear, which makes building a large dictionary through set()
// quadratic; the readers append directly for that reason.
void PlistDictionary::set(std::string key, PlistValue value) {
    if (PlistValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// The pointer aims into the entry vector, so adding or removing an entry can leave it dangling.
const PlistValue* PlistDictionary::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

PlistValue* PlistDictionary::find(std::string_view key) {
    for (auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

bool PlistDictionary::remove(std::string_view key) {
    // Erasing shifts the later entries down by one, which keeps their relative order.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

void PlistDictionary::clear() { entries_.clear(); }

// Order does not matter here. Equal sizes plus every key of one found in the other is enough,
// because keys within a dictionary are unique.
bool PlistDictionary::operator==(const PlistDictionary& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (const auto& e : entries_) {
        const PlistValue* v = other.find(e.first);
        if (!v || !(*v == e.second)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// PlistData

PlistData::PlistData(std::vector<std::uint8_t> bytes) {
    // Empty data has no pieces at all. The other methods rely on this: a piece is never of zero
    // length, and zero pieces means size zero.
    if (bytes.empty()) return;
    // The vector is held twice, by vector_ and as the owner of the only piece. take() counts on
    // exactly these two references to tell whether it may move the bytes out.
    vector_ = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    size_ = vector_->size();
    pieces_.push_back(Piece{vector_, vector_->data(), size_});
}

// With a length of 0 the pointer is never touched, so it may be null.
PlistData::PlistData(const void* bytes, std::size_t length)
    : PlistData(length ? std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(bytes),
                                                   static_cast<const std::uint8_t*>(bytes) + length)
                       : std::vector<std::uint8_t>()) {}

// Makes a view, not a copy: the bytes must stay unchanged and alive for as long as the owner does.
// vector_ stays null, so vector() answers null and take() has to copy.
PlistData PlistData::shared(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes) {
    PlistData d;
    if (bytes.empty()) return d;
    d.size_ = bytes.size();
    d.pieces_.push_back(Piece{std::move(owner), bytes.data(), bytes.size()});
    return d;
}

void PlistData::append(const PlistData& other) {
    if (other.empty()) return;
    // Taking over the other's state whole, vector_ included, keeps the single-vector shortcuts of
    // vector() and dataValue() working after the first append.
    if (empty()) {
        *this = other;
        return;
    }
    // The content is no longer one vector. The bytes survive this reset, since the first piece's
    // owner still holds them. No bytes are copied here; only the piece list grows.
    vector_.reset();
    pieces_.insert(pieces_.end(), other.pieces_.begin(), other.pieces_.end());
    size_ += other.size_;
}

void PlistData::append(std::vector<std::uint8_t> bytes) { append(PlistData(std::move(bytes))); }

// Has FileBytes load the bytes of each piece before anyone reads them through a raw pointer. The
// early return saves the walk over the pieces when nothing at all is deferred.
void PlistData::bringIn() const {
    if (!FileBytes::anyDeferred()) return;
    for (const Piece& p : pieces_) FileBytes::loadBytes(p.bytes, p.size);
}

// Hands out raw pointers, so the bytes are brought in first.
const std::vector<PlistData::Piece>& PlistData::pieces() const {
    bringIn();
    return pieces_;
}

std::span<const std::uint8_t> PlistData::layoutInPlace(std::shared_ptr<const void>* owner) const {
    // Unlike contiguous(), this does not call bringIn(): it tells where the bytes lie without
    // asking for them to be loaded. Reading through the span is therefore not prepared for by this
    // call.
    if (pieces_.size() != 1) return {};
    if (owner) *owner = pieces_[0].owner;
    return {pieces_[0].bytes, pieces_[0].size};
}

std::span<const std::uint8_t> PlistData::contiguous() const {
    // An empty span has two meanings: no data, or data in several pieces. Callers that must tell
    // them apart look at the size, as operator== does, or use the overload with a holder.
    if (pieces_.size() != 1) return {};
    bringIn();
    return {pieces_[0].bytes, pieces_[0].size};
}

std::span<const std::uint8_t> PlistData::contiguous(std::vector<std::uint8_t>& holder) const {
    // Zero or one piece needs no copy. Otherwise the span points into the holder, so the holder
    // must outlive it and stay unmodified.
    if (pieces_.size() <= 1) return contiguous();
    holder = toVector();
    return holder;
}

// The destination must have room for the whole size. Pieces are written back to back in order.
bool PlistData::copyTo(std::uint8_t* destination) const {
    bool ok = true;
    for (const Piece& p : pieces_) {
        // The copy stands before "&& ok" so that later pieces are still copied after one has
        // failed.
        ok = FileBytes::copyBytes(p.bytes, p.size, destination) && ok;
        destination += p.size;
    }
    return ok;
}

std::vector<std::uint8_t> PlistData::toVector() const {
    std::vector<std::uint8_t> out(size_);
    if (size_) copyTo(out.data());
    return out;
}

// Callable only on an rvalue, and leaves this object empty whichever way the bytes were obtained.
std::vector<std::uint8_t> PlistData::take() && {
    std::vector<std::uint8_t> out;
    // Two references to the vector: vector_ and the piece's owner; any more and it is shared.
    if (vector_ && pieces_.size() == 1 && vector_.use_count() == 2) {
        // Dropping the piece releases only the second reference; vector_ still keeps the bytes for
        // the move. A copy of this object would have raised the count to 4 and sent us to the
        // copying branch.
        pieces_.clear();
        out = std::move(*vector_);
    } else {
        out = toVector();
        pieces_.clear();
    }
    vector_.reset();
    size_ = 0;
    return out;
}

const std::vector<std::uint8_t>* PlistData::vector() const {
    // After an append of more data the pieces no longer match any one vector, so null is returned.
    return vector_ && pieces_.size() == 1 ? vector_.get() : nullptr;
}

bool PlistData::operator==(const PlistData& other) const {
    if (size_ != other.size_) return false;
    if (size_ == 0) return true;
    const auto a = contiguous(), b = other.contiguous();
    // The size is known to be non-zero here, so an empty span can only mean several pieces. Then
    // both sides are gathered, and how the bytes are split has no effect on equality.
    if (!a.empty() && !b.empty()) return std::memcmp(a.data(), b.data(), size_) == 0;
    return toVector() == other.toVector();
}

bool PlistData::operator==(const std::vector<std::uint8_t>& other) const {
    if (size_ != other.size()) return false;
    if (size_ == 0) return true;
    const auto a = contiguous();
    if (!a.empty()) return std::memcmp(a.data(), other.data(), size_) == 0;
    return toVector() == other;
}

// ---------------------------------------------------------------------------------------------
// PlistValue

PlistValue PlistValue::boolean(bool v) {
    PlistValue p;
    p.type_ = Type::Boolean;
    p.bool_ = v;
    return p;
}

PlistValue PlistValue::integer(std::int64_t v) {
    PlistValue p;
    p.type_ = Type::Integer;
    p.int_ = v;
    return p;
}

PlistValue PlistValue::unsignedInteger(std::uint64_t v) {
    PlistValue p;
    p.type_ = Type::Integer;
    // The 64 bits are kept in the signed field and unsigned_ says how to read them. The flag is
    // set only above INT64_MAX: 5 gives int_ 5 with the flag clear and so equals integer(5), while
    // 2^63 gives INT64_MIN with the flag set.
    p.int_ = static_cast<std::int64_t>(v);
    p.unsigned_ = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return p;
}

PlistValue PlistValue::real(double v) {
    PlistValue p;
    p.type_ = Type::Real;
    p.real_ = v;
    return p;
}

PlistValue PlistValue::string(std::string v) {
    PlistValue p;
    p.type_ = Type::String;
    p.string_ = std::move(v);
    return p;
}

PlistValue PlistValue::data(Bytes v) { return sharedData(PlistData(std::move(v))); }

PlistValue PlistValue::data(const void* bytes, std::size_t length) { return sharedData(PlistData(bytes, length)); }

// The other data makers end up here. Only the PlistData handle is stored, so a view made with
// PlistData::shared() stays a view.
PlistValue PlistValue::sharedData(PlistData v) {
    PlistValue p;
    p.type_ = Type::Data;
    p.data_ = std::move(v);
    return p;
}

PlistValue PlistValue::date(double secondsSince2001) {
    PlistValue p;
    p.type_ = Type::Date;
    // A date shares real_ with Type::Real; the type alone tells them apart, and the writer merges
    // them under different prefixes.
    p.real_ = secondsSince2001;
    return p;
}

PlistValue PlistValue::uid(std::uint64_t v) {
    PlistValue p;
    p.type_ = Type::UID;
    // A UID reuses int_ as plain bits. integerValue() and unsignedValue() still answer 0 for it,
    // because they test the type first.
    p.int_ = static_cast<std::int64_t>(v);
    return p;
}

PlistValue PlistValue::array(Array v) {
    PlistValue p;
    p.type_ = Type::Array;
    p.array_ = std::move(v);
    return p;
}

PlistValue PlistValue::dictionary(PlistDictionary v) {
    PlistValue p;
    p.type_ = Type::Dictionary;
    p.dict_ = std::move(v);
    return p;
}

std::int64_t PlistValue::integerValue() const {
    // Values above INT64_MAX answer 0 rather than a wrapped negative number. The same 0 comes back
    // for other types, so it does not prove that the value is an integer.
    if (type_ != Type::Integer || unsigned_) return 0;
    return int_;
}

std::uint64_t PlistValue::unsignedValue() const {
    if (type_ != Type::Integer) return 0;
    // A negative integer has no unsigned reading and answers 0. When unsigned_ is set, int_ may
    // look negative and is still converted.
    if (!unsigned_ && int_ < 0) return 0;
    return static_cast<std::uint64_t>(int_);
}

double PlistValue::numberAsDouble() const {
    switch (type_) {
        case Type::Integer:
            // The detour through uint64_t matters for flagged values: 2^63 is stored as INT64_MIN
            // and would otherwise come out negative. Large integers can lose low digits in a
            // double.
            return unsigned_ ? static_cast<double>(static_cast<std::uint64_t>(int_)) : static_cast<double>(int_);
        case Type::Real: return real_;
        case Type::Boolean: return bool_ ? 1.0 : 0.0;
        default: return 0.0;
    }
}

const std::string& PlistValue::stringValue() const {
    // The static empty value lets a reference be returned for the wrong type as well, without
    // copying and without a dangling reference. The other const getters do the same.
    static const std::string empty;
    return type_ == Type::String ? string_ : empty;
}

const PlistValue::Bytes& PlistValue::dataValue() const {
    static const Bytes empty;
    // Returns the bytes as one vector. Data that is already a single vector is handed out
    // directly; views and multi-piece data are copied once and the copy is kept, which doubles
    // their memory. dataContents() avoids that.
    if (type_ != Type::Data || data_.empty()) return empty;
    if (const Bytes* v = data_.vector()) return *v;
    // One lock for all values: const readers on several threads may ask for the same value at
    // once, and only the first may fill gathered_. The returned reference lives as long as that
    // cached copy.
    static std::mutex gathering;
    std::lock_guard lock(gathering);
    if (!gathered_) gathered_ = std::make_shared<const Bytes>(data_.toVector());
    return *gathered_;
}

const PlistData& PlistValue::dataContents() const {
    static const PlistData empty;
    return type_ == Type::Data ? data_ : empty;
}

const PlistValue::Array& PlistValue::arrayValue() const {
    static const Array empty;
    return type_ == Type::Array ? array_ : empty;
}

PlistValue::Array& PlistValue::arrayValue() {
    // The non-const getter turns any other type into an empty array, discarding what was there.
    // Reading through a non-const value can therefore change it; dictionaryValue() works the same
    // way.
    if (type_ != Type::Array) *this = array();
    return array_;
}

const PlistDictionary& PlistValue::dictionaryValue() const {
    static const PlistDictionary empty;
    return type_ == Type::Dictionary ? dict_ : empty;
}

PlistDictionary& PlistValue::dictionaryValue() {
    if (type_ != Type::Dictionary) *this = dictionary();
    return dict_;
}

// Answers null both for a missing key and for a value that is not a dictionary, so look-ups can be
// made without testing the type.
const PlistValue* PlistValue::find(std::string_view key) const {
    return type_ == Type::Dictionary ? dict_.find(key) : nullptr;
}

bool PlistValue::operator==(const PlistValue& o) const {
    if (type_ != o.type_) return false;
    switch (type_) {
        case Type::Null: return true;
        case Type::Boolean: return bool_ == o.bool_;
        // Both fields count: integer(-1) and the unsigned 2^64 - 1 have the same bits in int_ and
        // differ only in the flag.
        case Type::Integer: return int_ == o.int_ && unsigned_ == o.unsigned_;
        case Type::Real:
        case Type::Date:
            // NaN is treated as equal to NaN, so that a value always equals its own copy, also
            // inside arrays and dictionaries.
            return real_ == o.real_ || (std::isnan(real_) && std::isnan(o.real_));
        case Type::String: return string_ == o.string_;
        case Type::Data: return data_ == o.data_;
        case Type::UID: return int_ == o.int_;
        case Type::Array: return array_ == o.array_;
        case Type::Dictionary: return dict_ == o.dict_;
    }
    return false;
}

const char* PlistValue::typeName(Type t) {
    switch (t) {
        case Type::Null: return "null";
        case Type::Boolean: return "boolean";
        case Type::Integer: return "integer";
        case Type::Real: return "real";
        case Type::String: return "string";
        case Type::Data: return "data";
        case Type::Date: return "date";
        case Type::UID: return "UID";
        case Type::Array: return "array";
        case Type::Dictionary: return "dictionary";
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets the
    // compiler warn when a type is added.
    return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Reading

// Keys coming out of libplist are already unique, so the reader appends without a look-up.
struct PlistAccess {
    // Makes no duplicate check. The readers keep a map of the keys already seen and overwrite a
    // repeated one through mutableEntries(), which holds the one-entry-per-key rule without the
    // linear search of set().
    static void append(PlistDictionary& d, std::string key, PlistValue value) {
        d.entries_.emplace_back(std::move(key), std::move(value));
    }
    static std::vector<PlistDictionary::Entry>& mutableEntries(PlistDictionary& d) { return d.entries_; }
    static const std::vector<PlistDictionary::Entry>& entries(const PlistDictionary& d) { return d.entries_; }
};

namespace {

// Frees a whole node tree from its root. Nodes already attached to a parent must therefore never
// sit in a PlistPtr of their own.
struct PlistDeleter {
    void operator()(void* p) const {
        if (p) plist_free(static_cast<plist_t>(p));
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    // Sums stick at the maximum instead of wrapping round to a small number that would pass a
    // limit check.
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Strictly well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
// libplist converts non-ASCII strings to UTF-16 when writing and cannot convert anything else.
bool validUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // The lead byte gives the length and its payload bits. 0xC0 and 0xC1 could only start
        // overlong forms and bytes above 0xF4 only code points beyond the range, so neither is
        // accepted.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is refused before its missing bytes are
        // read.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits. E2 82 AC runs 0x02, 0x82, 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, which is overlong, and
        // ED A0 80 to 0xD800, a surrogate.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// libplist keeps dates as 32-bit seconds since 2001.
bool dateInRange(double seconds) {
    // The upper bound is exclusive, so the largest whole second is 2147483646. toNode() may round
    // a fraction up by one second and still fits 32 bits. NaN and infinities fail isfinite().
    return std::isfinite(seconds) && seconds >= -2147483648.0 && seconds < 2147483647.0;
}

// Walks the object graph of a binary property list before libplist sees it: libplist follows
// references recursively and copies an object once for every reference, so nesting depth,
// cycles and the expanded size are checked here first. Anything this walker cannot account for
// is refused rather than passed on.
// The layout both passes over a binary property list read: the trailer's sizes, big-endian
// numbers, the object area and the extended counts of long objects.
class BinaryPlistLayout {
protected:
    // Only the span is set here. The size fields stay 0 until check() or read() has filled them
    // from the trailer, and the helpers below give no useful answer before that.
    explicit BinaryPlistLayout(std::span<const std::uint8_t> b) : bytes_(b) {}

    static std::uint64_t be(const std::uint8_t* p, std::size_t size) {
        // Reads up to 8 bytes, most significant first: 01 2C gives 1 * 256 + 44 = 300. It does no
        // bounds check; callers have tested the range.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
        return v;
    }

    // End of the object area: objects lie between the header and the offset table.
    bool inside(std::size_t pos, std::size_t len) const { return pos <= offsetTable_ && len <= offsetTable_ - pos; }

    // The length of an object whose marker's low nibble is `info`, reading an extended count at
    // pos when the nibble says so; no count may exceed the file.
    bool count(std::size_t& pos, unsigned info, std::size_t& c) const {
        // A nibble from 0 to 14 is the length itself, and pos already stands at the body.
        if (info != 0x0F) {
            c = info;
            return true;
        }
        if (!inside(pos, 1)) return false;
        const std::uint8_t m = bytes_[pos++];
        // The extended count is itself written as an integer object, of 1, 2, 4 or 8 bytes. In 5F
        // 11 01 2C the 0x11 announces 2 bytes, which read 300, and pos ends behind them.
        if ((m >> 4) != 0x1 || (m & 0x0F) > 3) return false;
        const std::size_t size = std::size_t{1} << (m & 0x0F);
        if (!inside(pos, size)) return false;
        const std::uint64_t v = be(bytes_.data() + pos, size);
        pos += size;
        // Besides refusing nonsense early, this keeps the doubling and the multiplications that
        // callers do with the count small.
        if (v > offsetTable_) return false;
        c = static_cast<std::size_t>(v);
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offsetSize_ = 0, refSize_ = 0, numObjects_ = 0, offsetTable_ = 0;
};

class BinaryPlistChecker : BinaryPlistLayout {
public:
    // The limits are kept by reference, so they must outlive the checker.
    BinaryPlistChecker(std::span<const std::uint8_t> b, const PlistReadLimits& l) : BinaryPlistLayout(b), limits_(l) {}

    std::string check() {
        const std::size_t n = bytes_.size();
        // 40 bytes is the least that holds the 8-byte header and the 32-byte trailer, and the test
        // makes the subtraction below valid.
        if (n < 8 + 32 || std::memcmp(bytes_.data(), "bplist00", 8) != 0) return "not a binary property list";
        const std::uint8_t* t = bytes_.data() + n - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        const std::uint64_t numObjects = be(t + 8, 8);
        const std::uint64_t top = be(t + 16, 8);
        offsetTable_ = be(t + 24, 8);
        // Sizes above 8 would not fit the 64-bit result of be(), and a size of 0 would divide by
        // zero in the checks that follow.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return "malformed binary property list trailer";
        trailerStart_ = n - 32;
        if (numObjects == 0 || top >= numObjects) return "malformed binary property list: bad top object";
        // The object area must lie behind the header and the table before the trailer. Dividing
        // the room by the entry size avoids a product that could wrap for a huge object count.
        if (offsetTable_ < 8 || offsetTable_ > trailerStart_ ||
            numObjects > (trailerStart_ - offsetTable_) / offsetSize_)
            return "malformed binary property list: offset table out of range";
        numObjects_ = static_cast<std::size_t>(numObjects);
        return walk(static_cast<std::size_t>(top));
    }

private:
    // What is known about one object. For a finished object the totals describe it fully expanded,
    // so that every further reference to it can add them without another visit.
    struct Info {
        std::uint8_t state = 0;  // 0 unseen, 1 on the path, 2 done
        std::size_t height = 0;
        std::size_t nodes = 0;
        std::size_t bytes = 0;
    };
    // The result of parsing one object: what walk() needs in order to step through a container's
    // references, or the body size of a string or data object.
    struct Object {
        bool container = false;
        std::size_t keyCount = 0;  // dictionaries: the first keyCount references name the keys
        std::size_t refsPos = 0;
        std::size_t refCount = 0;
        std::size_t ownBytes = 0;
    };



    bool ref(std::size_t pos, std::size_t& out) const {
        // The position needs no check here, since parse() has proved the whole reference block to
        // be inside the object area. Only the index read from it can still be out of range.
        const std::uint64_t v = be(bytes_.data() + pos, refSize_);
        if (v >= numObjects_) return false;
        out = static_cast<std::size_t>(v);
        return true;
    }

    // Tests one object's marker, length and body against the object area. It does not follow
    // references; walk() does that with its own stack.
    std::string parse(std::size_t index, Object& o) const {
        const std::uint64_t off = be(bytes_.data() + offsetTable_ + index * offsetSize_, offsetSize_);
        // Offsets below 8 would point into the header, those from offsetTable_ on into the table
        // or trailer. The marker byte is therefore certain to be readable.
        if (off < 8 || off >= offsetTable_) return "malformed binary property list: object offset out of range";
        std::size_t pos = static_cast<std::size_t>(off);
        const std::uint8_t marker = bytes_[pos++];
        const unsigned type = marker >> 4, info = marker & 0x0F;
        const char* bad = "malformed binary property list object";
        switch (type) {
            case 0x0:
                if (marker != 0x00 && marker != 0x08 && marker != 0x09) return bad;
                return {};
            case 0x1:
                // The low nibble is a power of two: 0 to 4 mean 1, 2, 4, 8 and 16 bytes.
                if (info > 4 || !inside(pos, std::size_t{1} << info)) return bad;
                return {};
            case 0x2:
                if ((info != 2 && info != 3) || !inside(pos, std::size_t{1} << info)) return bad;
                return {};
            case 0x3: {
                if (marker != 0x33 || !inside(pos, 8)) return bad;
                const std::uint64_t bits = be(bytes_.data() + pos, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                // Refused already here, before the reader casts the seconds to 32 bits.
                if (!dateInRange(d)) return "binary property list date out of range";
                return {};
            }
            case 0x4:
            case 0x5:
            case 0x6: {
                std::size_t c;
                if (!count(pos, info, c)) return bad;
                // UTF-16 strings count two-byte units, data and ASCII strings bytes. For all three
                // the body size goes into the expansion total.
                const std::size_t len = type == 0x6 ? c * 2 : c;
                if (!inside(pos, len)) return bad;
                o.ownBytes = len;
                return {};
            }
            case 0x8:
                // A UID stores its byte count less one, so info 7 means 8 bytes.
                if (info > 7 || !inside(pos, info + 1)) return bad;
                return {};
            case 0xA:
            case 0xD: {
                std::size_t c;
                if (!count(pos, info, c)) return bad;
                const std::size_t refs = type == 0xD ? c * 2 : c;
                // The reference count is compared with the quotient first, so that multiplying by
                // refSize_ in the last test cannot wrap.
                if (c > offsetTable_ || refs > offsetTable_ / refSize_ || !inside(pos, refs * refSize_)) return bad;
                o.container = true;
                o.refsPos = pos;
                o.refCount = refs;
                // A dictionary of c entries holds c key references followed by c value references;
                // an array has no key part.
                o.keyCount = type == 0xD ? c : 0;
                return {};
            }
            default: return "unsupported binary property list object type";
        }
    }

    // libplist asserts (and so aborts) on a dictionary key with a NUL character, and expects
    // keys to be strings.
    std::string checkKey(std::size_t index) const {
        // Works from the object index alone, because it runs before the key object itself is
        // entered and may meet one that parse() has not seen.
        const std::uint64_t off = be(bytes_.data() + offsetTable_ + index * offsetSize_, offsetSize_);
        if (off < 8 || off >= offsetTable_) return "malformed binary property list: object offset out of range";
        std::size_t pos = static_cast<std::size_t>(off);
        const std::uint8_t marker = bytes_[pos++];
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6) return "binary property list dictionary key is not a string";
        std::size_t count = marker & 0x0F;
        if (count == 0x0F) {
            if (!inside(pos, 1)) return "malformed binary property list object";
            const std::uint8_t m = bytes_[pos++];
            const std::size_t size = std::size_t{1} << (m & 0x03);
            if ((m >> 4) != 0x1 || (m & 0x0F) > 3 || !inside(pos, size)) return "malformed binary property list object";
            count = static_cast<std::size_t>(be(bytes_.data() + pos, size));
            pos += size;
        }
        // One byte a character for ASCII strings, two for UTF-16.
        const std::size_t unit = type == 0x6 ? 2 : 1;
        if (count > offsetTable_ || !inside(pos, count * unit)) return "malformed binary property list object";
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* c = bytes_.data() + pos + i * unit;
            // In UTF-16 both bytes must be zero. U+0100 is stored as 01 00 and is a legal
            // character although one of its bytes is zero.
            if (unit == 1 ? c[0] == 0 : (c[0] == 0 && c[1] == 0))
                return "binary property list dictionary key contains a NUL character";
        }
        return {};
    }

    // Depth-first walk with a stack of its own, so deep input costs heap memory, not call stack.
    // Each object is entered once; a later reference to it only adds its finished totals.
    std::string walk(std::size_t top) {
        std::vector<Info> info(numObjects_);
        // One container or scalar on the current path; next is the reference to handle when the
        // frame is on top again.
        struct Frame {
            std::size_t index;
            Object object;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        auto enter = [&](std::size_t index) -> std::string {
            Frame f{index, {}, 0};
            if (std::string e = parse(index, f.object); !e.empty()) return e;
            info[index].state = 1;
            // An object starts as one node, with its body plus a flat 16 bytes, so that masses of
            // tiny objects also count against the byte limit.
            info[index].nodes = 1;
            info[index].bytes = saturatingAdd(f.object.ownBytes, 16);
            stack.push_back(f);
            // The top object is at depth 0, so maxDepth + 1 frames are allowed: with a limit of 2,
            // the top and two levels below it. The reader counts the same way.
            if (stack.size() > limits_.maxDepth + 1) return "property list nested too deeply";
            return {};
        };
        if (std::string e = enter(top); !e.empty()) return e;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.object.container && f.next < f.object.refCount) {
                std::size_t child;
                if (!ref(f.object.refsPos + f.next * refSize_, child))
                    return "malformed binary property list: reference out of range";
                // Done for every key reference, even when the object was visited before, because
                // the same object may first have been reached as a value.
                if (f.next < f.object.keyCount)
                    if (std::string e = checkKey(child); !e.empty()) return e;
                // Must come before enter(), which pushes onto the stack and may move its frames;
                // the reference f is not to be used after that call.
                ++f.next;
                // State 1 means that the child is still on the path from the top, so following it
                // would lead back to itself.
                if (info[child].state == 1) return "binary property list contains a reference cycle";
                if (info[child].state == 0) {
                    if (std::string e = enter(child); !e.empty()) return e;
                    continue;
                }
                Info& me = info[f.index];
                // The child is finished but is expanded again for this reference. An array with
                // three references to a child of 10 nodes counts 1 + 3 * 10 = 31. A few objects
                // can multiply enormously this way, which is what the limits stop.
                me.nodes = saturatingAdd(me.nodes, info[child].nodes);
                me.bytes = saturatingAdd(me.bytes, info[child].bytes);
                me.height = std::max(me.height, info[child].height + 1);
                if (me.nodes > limits_.maxExpandedObjects || me.bytes > limits_.maxExpandedBytes)
                    return "property list expands beyond the size limit";
                continue;
            }
            const std::size_t done = f.index;
            info[done].state = 2;
            stack.pop_back();
            if (!stack.empty()) {
                Info& parent = info[stack.back().index];
                // The totals of a child entered for the first time reach its parent only now, when
                // they are complete.
                parent.nodes = saturatingAdd(parent.nodes, info[done].nodes);
                parent.bytes = saturatingAdd(parent.bytes, info[done].bytes);
                parent.height = std::max(parent.height, info[done].height + 1);
                if (parent.nodes > limits_.maxExpandedObjects || parent.bytes > limits_.maxExpandedBytes)
                    return "property list expands beyond the size limit";
                // The stack limit alone would miss depth that comes from finished objects: those
                // are not entered again, but their height still adds to that of the new parent.
                if (parent.height > limits_.maxDepth) return "property list nested too deeply";
            }
        }
        // A top object without children never passes through the parent checks above, so it is
        // tested here.
        if (info[top].nodes > limits_.maxExpandedObjects || info[top].bytes > limits_.maxExpandedBytes)
            return "property list expands beyond the size limit";
        return {};
    }

    const PlistReadLimits& limits_;
    std::size_t trailerStart_ = 0;
};

// Turns a binary property list that BinaryPlistChecker accepted into values. Data objects become
// views into the input when an owner keeps it alive, else copies. Values follow what libplist
// made of the same bytes (integers, dates, strings), so a file reads the same as it always did.
class BinaryPlistReader : BinaryPlistLayout {
public:
    BinaryPlistReader(std::shared_ptr<const void> owner, std::span<const std::uint8_t> b, const PlistReadLimits& l)
        : BinaryPlistLayout(b), owner_(std::move(owner)), limits_(l) {}

    std::string read(PlistValue& out) {
        // The trailer is read again without any test. The bytes must be the same ones that check()
        // accepted.
        const std::uint8_t* t = bytes_.data() + bytes_.size() - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = static_cast<std::size_t>(be(t + 8, 8));
        offsetTable_ = static_cast<std::size_t>(be(t + 24, 8));
        // The top object's index comes from the trailer and is at depth 0.
        return object(static_cast<std::size_t>(be(t + 16, 8)), out, 0);
    }

private:
    static constexpr const char* kMalformed = "malformed binary property list";



    // The object's marker position, and for objects with a length the length and where the body starts.
    bool locate(std::size_t index, std::size_t& pos) const {
        // Indices are read straight from reference blocks, so each one is tested again here; after
        // that the table entry is readable.
        if (index >= numObjects_) return false;
        const std::uint64_t off = be(bytes_.data() + offsetTable_ + index * offsetSize_, offsetSize_);
        if (off < 8 || off >= offsetTable_) return false;
        pos = static_cast<std::size_t>(off);
        return true;
    }


    // Strings end at their first NUL, as they did as C strings in libplist.
    bool text(std::size_t index, std::string& out) const {
        std::size_t pos;
        if (!locate(index, pos)) return false;
        const std::uint8_t marker = bytes_[pos++];
        const unsigned type = marker >> 4;
        std::size_t c;
        // Serves string values and dictionary keys alike; anything that is not a string fails.
        if ((type != 0x5 && type != 0x6) || !count(pos, marker & 0x0F, c)) return false;
        if (type == 0x5) {
            if (!inside(pos, c)) return false;
            const auto* p = reinterpret_cast<const char*>(bytes_.data() + pos);
            // The body has no terminator, so strnlen() bounds the search by the stored length.
            // Bytes of 0x80 and above are copied as they are; the callers run validUTF8() on the
            // result.
            out.assign(p, strnlen(p, c));
            return true;
        }
        // Compares with half the area first, so that c * 2 cannot wrap.
        if (c > offsetTable_ / 2 || !inside(pos, c * 2)) return false;
        out.clear();
        out.reserve(c);
        const std::uint8_t* p = bytes_.data() + pos;
        for (std::size_t i = 0; i < c; ++i) {
            std::uint32_t cp = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
            if (cp == 0) break;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // A high surrogate as the last unit has no partner, and reading one would go past
                // the string.
                if (i + 1 >= c) return false;
                const std::uint32_t low = (std::uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
                if (low < 0xDC00 || low > 0xDFFF) return false;
                // Joins a surrogate pair, ten bits from each half: D83D DE00 gives 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600. The extra step of i skips the second unit.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return false;
            }
            // Encodes as UTF-8 in the shortest form. 0x1F600 takes the last branch and becomes F0
            // 9F 98 80.
            if (cp < 0x80) {
                out.push_back(static_cast<char>(cp));
            } else if (cp < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
        }
        return true;
    }

    // Recurses once per level, with the depth bounded by the same limit as in the checker. A
    // shared object is built anew for every reference, and the checker's expansion limits keep
    // that total in bounds. On an error the output may be partly filled, so the caller resets it.
    std::string object(std::size_t index, PlistValue& out, std::size_t depth) {
        if (depth > limits_.maxDepth) return "property list nested too deeply";
        std::size_t pos;
        if (!locate(index, pos)) return kMalformed;
        const std::uint8_t marker = bytes_[pos++];
        const unsigned type = marker >> 4, info = marker & 0x0F;
        switch (type) {
            case 0x0:
                // Only false and true become values. A null marker passes the checker but ends the
                // read with an error here.
                if (marker != 0x08 && marker != 0x09) return kMalformed;
                out = PlistValue::boolean(marker == 0x09);
                return {};
            case 0x1: {
                if (info > 4) return kMalformed;
                const std::size_t size = std::size_t{1} << info;
                if (!inside(pos, size)) return kMalformed;
                // 128-bit integers keep their low 64 bits and are unsigned; 64-bit ones are signed.
                const std::uint64_t v = size == 16 ? be(bytes_.data() + pos + 8, 8) : be(bytes_.data() + pos, size);
                // Shorter integers are zero-extended, so the single byte FF reads as 255, while
                // eight FF bytes read as -1. A 16-byte integer whose low half fits a signed 64-bit
                // value becomes a plain integer.
                if (size == 16 && v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    out = PlistValue::unsignedInteger(v);
                else
                    out = PlistValue::integer(static_cast<std::int64_t>(v));
                return {};
            }
            case 0x2: {
                if ((info != 2 && info != 3) || !inside(pos, std::size_t{1} << info)) return kMalformed;
                if (info == 2) {
                    // be() yields the IEEE bit pattern as a number in host order, so copying it
                    // into the float is right on any byte order.
                    const auto bits = static_cast<std::uint32_t>(be(bytes_.data() + pos, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    out = PlistValue::real(f);
                } else {
                    const std::uint64_t bits = be(bytes_.data() + pos, 8);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    out = PlistValue::real(d);
                }
                return {};
            }
            case 0x3: {
                if (marker != 0x33 || !inside(pos, 8)) return kMalformed;
                const std::uint64_t bits = be(bytes_.data() + pos, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                // Must stand before the cast below: converting a double outside the 32-bit range
                // to an integer is undefined.
                if (!dateInRange(d)) return "binary property list date out of range";
                // Whole seconds and microseconds, as libplist hands them out (the fraction's
                // magnitude, truncated).
                const auto sec = static_cast<std::int32_t>(d);
                // The cast truncates toward zero. For -1.5, sec is -1 and usec 500000, and the
                // fraction is subtracted again to give -1.5. Anything finer than a microsecond is
                // dropped.
                const auto usec = static_cast<std::int32_t>(std::fabs((d - static_cast<double>(sec)) * 1e6));
                const double fraction = static_cast<double>(usec) / 1e6;
                out = PlistValue::date(sec < 0 ? static_cast<double>(sec) - fraction
                                               : static_cast<double>(sec) + fraction);
                return {};
            }
            case 0x4: {
                std::size_t c;
                if (!count(pos, info, c) || !inside(pos, c)) return kMalformed;
                const std::span<const std::uint8_t> body(bytes_.data() + pos, c);
                // With an owner the value shares the input's memory, so one small blob kept alive
                // keeps the owner's whole buffer alive. Without an owner the bytes are copied.
                out = PlistValue::sharedData(owner_ ? PlistData::shared(owner_, body) : PlistData(body.data(), c));
                return {};
            }
            case 0x5:
            case 0x6: {
                std::string s;
                if (!text(index, s)) return kMalformed;
                if (!validUTF8(s)) return "property list string is not valid UTF-8";
                out = PlistValue::string(std::move(s));
                return {};
            }
            case 0x8:
                if (info > 7 || !inside(pos, info + 1)) return kMalformed;
                out = PlistValue::uid(be(bytes_.data() + pos, info + 1));
                return {};
            case 0xA: {
                std::size_t c;
                // refSize_ is at least 1 once the checker has passed, so the division is valid.
                // The bound also keeps the reserve() below in proportion to the file.
                if (!count(pos, info, c) || c > offsetTable_ / refSize_ || !inside(pos, c * refSize_)) return kMalformed;
                PlistValue::Array items;
                items.reserve(c);
                for (std::size_t i = 0; i < c; ++i) {
                    PlistValue v;
                    const auto child = static_cast<std::size_t>(be(bytes_.data() + pos + i * refSize_, refSize_));
                    if (std::string e = object(child, v, depth + 1); !e.empty()) return e;
                    items.push_back(std::move(v));
                }
                out = PlistValue::array(std::move(items));
                return {};
            }
            case 0xD: {
                std::size_t c;
                // Dividing by refSize_ and then by 2 bounds both reference blocks together without
                // a product that could wrap.
                if (!count(pos, info, c) || c > offsetTable_ / refSize_ / 2 || !inside(pos, 2 * c * refSize_))
                    return kMalformed;
                PlistDictionary dict;
                // A file can repeat a key; as with set(), the last value wins, in the place of the first.
                std::unordered_map<std::string, std::size_t> seen;
                for (std::size_t i = 0; i < c; ++i) {
                    std::string key;
                    const auto keyIndex = static_cast<std::size_t>(be(bytes_.data() + pos + i * refSize_, refSize_));
                    if (!text(keyIndex, key)) return kMalformed;
                    if (!validUTF8(key)) return "property list key is not valid UTF-8";
                    PlistValue v;
                    // Value references follow all the key references. With 3 entries of 2-byte
                    // references, the value of entry 1 is at (3 + 1) * 2 = 8 bytes into the block.
                    const auto child =
                        static_cast<std::size_t>(be(bytes_.data() + pos + (c + i) * refSize_, refSize_));
                    if (std::string e = object(child, v, depth + 1); !e.empty()) return e;
                    // emplace() records the slot that the entry is about to take and changes
                    // nothing for a repeated key. It copies the key, which is why the key can
                    // still be moved into the dictionary below.
                    if (auto [at, fresh] = seen.emplace(key, dict.size()); !fresh) {
                        PlistAccess::mutableEntries(dict)[at->second].second = std::move(v);
                        continue;
                    }
                    PlistAccess::append(dict, std::move(key), std::move(v));
                }
                out = PlistValue::dictionary(std::move(dict));
                return {};
            }
            default: return kMalformed;
        }
    }

    std::shared_ptr<const void> owner_;
    const PlistReadLimits& limits_;
};

// libplist's XML reader recurses once per nesting level; count the levels first. Comments and
// text that merely look like tags can only make this count higher, never lower.
bool xmlNestingWithin(std::span<const std::uint8_t> bytes, std::size_t maxDepth) {
    std::size_t depth = 0;
    const std::size_t n = bytes.size();
    auto startsWith = [&](std::size_t pos, const char* word) {
        const std::size_t len = std::strlen(word);
        return pos + len <= n && std::memcmp(bytes.data() + pos, word, len) == 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != '<') continue;
        const bool closing = i + 1 < n && bytes[i + 1] == '/';
        const std::size_t nameAt = closing ? i + 2 : i + 1;
        std::size_t after = 0;
        // Only these two elements can hold others, so they alone add nesting.
        if (startsWith(nameAt, "array")) after = nameAt + 5;
        else if (startsWith(nameAt, "dict")) after = nameAt + 4;
        else continue;
        // The name must end here: "<dictionary>" also begins with "<dict" but is another element.
        if (after < n && bytes[after] != '>' && bytes[after] != '/' && bytes[after] != ' ' && bytes[after] != '\t' &&
            bytes[after] != '\r' && bytes[after] != '\n')
            continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        // "<array/>" opens and closes at once.
        std::size_t end = after;
        while (end < n && bytes[end] != '>') ++end;
        // Also covers a blank before the slash, as in "<dict />", because the byte just before the
        // closing bracket is tested.
        if (end > after && bytes[end - 1] == '/') continue;
        // A depth equal to the limit passes and one more fails. Scanning stops at the first level
        // too many.
        if (++depth > maxDepth) return false;
    }
    return true;
}

// libplist asserts on dictionary keys with a NUL character; XML allows no NUL at all, neither
// as a byte nor as a character reference.
bool xmlHasNul(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) return true;
        // Needs at least one byte after "&#"; anything else is no character reference.
        if (bytes[i] != '&' || i + 2 >= n || bytes[i + 1] != '#') continue;
        std::size_t j = i + 2;
        const bool hex = j < n && (bytes[j] == 'x' || bytes[j] == 'X');
        if (hex) ++j;
        bool digits = false, nonZero = false;
        for (; j < n; ++j) {
            const std::uint8_t c = bytes[j];
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit) break;
            digits = true;
            if (c != '0') nonZero = true;
        }
        // Only zeros makes a NUL, in any length or base: "&#0;", "&#x0;" and "&#000;" all match,
        // "&#10;" does not. A missing semicolon is not looked at, so an unfinished reference to
        // zero is refused as well.
        if (digits && !nonZero) return true;
    }
    return false;
}

// libplist reads XML reals with the C library's locale-dependent conversion; under a locale
// with a decimal comma (the application takes the user's locale) "0.5" would read as 0. The C
// locale is set for the calling thread only, for the duration of one conversion.
class ScopedCNumericLocale {
public:
    ScopedCNumericLocale() {
        c_ = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        // uselocale() returns the thread's former locale, which the destructor has to put back.
        // When newlocale() fails the thread is left as it was.
        if (c_) previous_ = uselocale(c_);
    }
    ~ScopedCNumericLocale() {
        if (!c_) return;
        // The old locale must be installed before the new one is freed, since a locale in use by a
        // thread may not be freed.
        uselocale(previous_);
        freelocale(c_);
    }
    ScopedCNumericLocale(const ScopedCNumericLocale&) = delete;
    ScopedCNumericLocale& operator=(const ScopedCNumericLocale&) = delete;

private:
    locale_t c_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

// An integer node above INT64_MAX is unsigned only when the file stored it in 128 bits; libplist
// hands out the same 64 bits for both, but prints them according to the stored width.
bool storedAsUnsigned(plist_t node) {
    char* xml = nullptr;
    uint32_t len = 0;
    // Serialises the one node and looks at the first character of the number: a minus sign shows
    // that it was stored as signed. This is costly, so the caller asks only about values above
    // INT64_MAX.
    plist_to_xml(node, &xml, &len);
    if (!xml) return false;
    const std::string_view text(xml, len);
    const std::size_t at = text.find("<integer>");
    const bool unsignedValue = at != std::string_view::npos && at + 9 < text.size() && text[at + 9] != '-';
    plist_to_xml_free(xml);
    return unsignedValue;
}

// Copies one libplist node and all below it into a value. The node stays owned by the caller. On
// false the error is set and the output is not to be used. With xmlUIDs, dictionaries in the form
// of a UID are turned back into one.
bool fromNode(plist_t node, PlistValue& out, std::size_t depth, bool xmlUIDs, const PlistReadLimits& limits,
              std::string& error) {
    if (depth > limits.maxDepth) {
        error = "property list nested too deeply";
        return false;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            out = PlistValue::boolean(v != 0);
            return true;
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // The range test comes first, so that ordinary integers never pay for the
            // serialisation. A negative number arrives here as large unsigned bits and regains its
            // sign in the cast.
            if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) && storedAsUnsigned(node))
                out = PlistValue::unsignedInteger(v);
            else
                out = PlistValue::integer(static_cast<int64_t>(v));
            return true;
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            out = PlistValue::real(v);
            return true;
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t len = 0;
            // The pointer belongs to the node, so the text is copied out, with the length given by
            // libplist.
            const char* s = plist_get_string_ptr(node, &len);
            std::string text = s ? std::string(s, static_cast<std::size_t>(len)) : std::string();
            if (!validUTF8(text)) {
                error = "property list string is not valid UTF-8";
                return false;
            }
            out = PlistValue::string(std::move(text));
            return true;
        }
        case PLIST_DATA: {
            uint64_t len = 0;
            const char* d = plist_get_data_ptr(node, &len);
            // Copies the bytes, because the node tree is freed when finish() returns.
            out = PlistValue::data(d, d ? static_cast<std::size_t>(len) : 0);
            return true;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // libplist splits the stored seconds by truncation and hands out the fraction's
            // magnitude, so before 2001 the fraction counts backwards. (Within the one second
            // before 2001 the sign is lost in libplist already.)
            const double fraction = static_cast<double>(usec) / 1e6;
            out = PlistValue::date(sec < 0 ? static_cast<double>(sec) - fraction : static_cast<double>(sec) + fraction);
            return true;
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            out = PlistValue::uid(v);
            return true;
        }
        case PLIST_ARRAY: {
            const uint32_t n = plist_array_get_size(node);
            PlistValue::Array items;
            items.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                plist_t item = plist_array_get_item(node, i);
                PlistValue v;
                if (!item || !fromNode(item, v, depth + 1, xmlUIDs, limits, error)) {
                    // An error set deeper down is more exact than this one, so it is kept.
                    if (error.empty()) error = "malformed property list array";
                    return false;
                }
                items.push_back(std::move(v));
            }
            out = PlistValue::array(std::move(items));
            return true;
        }
        case PLIST_DICT: {
            PlistDictionary dict;
            // A binary file can repeat a key; as with set(), the last value wins, in the place
            // of the first.
            std::unordered_map<std::string, std::size_t> seen;
            plist_dict_iter it = nullptr;
            // The iterator and each key come from libplist's allocator and are freed here. Errors
            // leave the loop through break, not return, so that the iterator is freed on those
            // paths too.
            plist_dict_new_iter(node, &it);
            bool ok = true;
            while (it) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                // A null key marks the end of the dictionary.
                if (!key) break;
                std::string k(key);
                std::free(key);
                if (!validUTF8(k)) {
                    error = "property list key is not valid UTF-8";
                    ok = false;
                    break;
                }
                PlistValue v;
                if (!value || !fromNode(value, v, depth + 1, xmlUIDs, limits, error)) {
                    if (error.empty()) error = "malformed property list dictionary";
                    ok = false;
                    break;
                }
                if (auto [at, fresh] = seen.emplace(k, dict.size()); !fresh) {
                    PlistAccess::mutableEntries(dict)[at->second].second = std::move(v);
                    continue;
                }
                PlistAccess::append(dict, std::move(k), std::move(v));
            }
            std::free(it);
            if (!ok) return false;
            // XML has no UID type: it writes a UID as a dictionary holding only "CF$UID".
            const auto& entries = PlistAccess::entries(dict);
            // {"CF$UID": 5} becomes uid(5). integerValue() alone could not decide this, because it
            // answers 0 for values that are not integers.
            if (xmlUIDs && entries.size() == 1 && entries[0].first == "CF$UID" && entries[0].second.fitsInt64() &&
                entries[0].second.integerValue() >= 0) {
                out = PlistValue::uid(static_cast<uint64_t>(entries[0].second.integerValue()));
                return true;
            }
            out = PlistValue::dictionary(std::move(dict));
            return true;
        }
        default: error = "unsupported property list node"; return false;
    }
}

PlistReadResult finish(plist_t root, PlistFormat format, const PlistReadLimits& limits) {
    PlistReadResult r;
    r.format = format;
    // Takes ownership before anything else, so the node tree is freed on every path out.
    PlistPtr owner(root);
    if (!root) {
        r.error = format == PlistFormat::Binary ? "malformed binary property list" : "malformed XML property list";
        return r;
    }
    if (!fromNode(root, r.value, 0, format == PlistFormat::XML, limits, r.error)) {
        // Throws away whatever was copied before the failure, so that callers never see half a
        // tree.
        r.value = PlistValue();
        if (r.error.empty()) r.error = "malformed property list";
    }
    return r;
}

bool sizeAcceptable(std::span<const std::uint8_t> bytes, const PlistReadLimits& limits, PlistReadResult& r) {
    if (bytes.empty()) {
        r.error = "empty property list";
        return false;
    }
    // The second bound is there because the parser takes its length as 32 bits, and a larger size
    // would be cut by the cast.
    if (bytes.size() > limits.maxBytes || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        r.error = "property list larger than the size limit";
        return false;
    }
    return true;
}

}  // namespace

// With an owner, data values point into the input instead of copying it. The bytes must then stay
// valid and unchanged for as long as any value refers to them.
PlistReadResult readBinaryPlist(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                                const PlistReadLimits& limits) {
    PlistReadResult r;
    r.format = PlistFormat::Binary;
    if (!sizeAcceptable(bytes, limits, r)) return r;
    if (std::string e = BinaryPlistChecker(bytes, limits).check(); !e.empty()) {
        r.error = e;
        return r;
    }
    // The reader runs only on accepted bytes. It can still fail, for instance on text that is not
    // valid UTF-8, and the partial value is then dropped.
    r.error = BinaryPlistReader(std::move(owner), bytes, limits).read(r.value);
    if (!r.error.empty()) r.value = PlistValue();
    return r;
}

PlistReadResult readBinaryPlist(std::span<const std::uint8_t> bytes, const PlistReadLimits& limits) {
    // Without an owner nothing promises that the input outlives the result, so data is copied.
    return readBinaryPlist(nullptr, bytes, limits);
}

PlistReadResult readXMLPlist(std::span<const std::uint8_t> bytes, const PlistReadLimits& limits) {
    PlistReadResult r;
    r.format = PlistFormat::XML;
    if (!sizeAcceptable(bytes, limits, r)) return r;
    // This and the NUL test must precede the parse, since they keep away input on which libplist
    // would recurse too far or abort.
    if (!xmlNestingWithin(bytes, limits.maxDepth)) {
        r.error = "property list nested too deeply";
        return r;
    }
    if (xmlHasNul(bytes)) {
        r.error = "XML property list contains a NUL character";
        return r;
    }
    // Stays in force through finish() as well, and the destructor restores the thread's locale on
    // return.
    ScopedCNumericLocale cLocale;
    plist_t root = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    return finish(root, PlistFormat::XML, limits);
}

PlistReadResult readPlist(std::span<const std::uint8_t> bytes, const PlistReadLimits& limits) {
    // Decides by the eight header bytes alone. Everything else is tried as XML, so unknown formats
    // and empty input report their error from there.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0) return readBinaryPlist(bytes, limits);
    return readXMLPlist(bytes, limits);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// libplist 2.2 has no constructor for a 128-bit integer; parsing a one-object binary list that
// holds one yields a node that libplist writes back in 128 bits.
plist_t newUnsigned128(std::uint64_t v) {
    // Header, one marker with 16 bytes of integer, a one-entry offset table and the trailer: 58
    // bytes. All fields not set below, such as the top object index, stay zero.
    std::uint8_t b[8 + 17 + 1 + 32] = {};
    std::memcpy(b, "bplist00", 8);
    b[8] = 0x14;
    // Fills the low half, bytes 17 to 24, most significant first; the high half at 9 to 16 remains
    // zero.
    for (int i = 0; i < 8; ++i) b[17 + i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
    b[25] = 8;  // offset table: the object sits at offset 8
    std::uint8_t* t = b + 26;
    t[6] = 1;   // offset size
    t[7] = 1;   // reference size
    t[15] = 1;  // one object
    t[31] = 25; // offset table position
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(b), sizeof b, &node);
    return node;
}

constexpr std::size_t kMaxWriteDepth = 1024;

// Builds the libplist tree for the XML writer. The caller owns the returned node. The budget is
// shared by the whole tree and only goes down. Null means failure, and when libplist itself gave
// no node the error can still be empty.
plist_t toNode(const PlistValue& v, std::size_t depth, std::size_t& budget, std::string& error) {
    if (depth > kMaxWriteDepth) {
        error = "property list nested too deeply to write";
        return nullptr;
    }
    auto spend = [&](std::size_t n) {
        if (n > budget) {
            error = "property list too large to write";
            return false;
        }
        budget -= n;
        return true;
    };
    // Every node costs a flat 16, so huge arrays of tiny values also reach the limit.
    if (!spend(16)) return nullptr;
    switch (v.type()) {
        case PlistValue::Type::Null: error = "a null value cannot be stored in a property list"; return nullptr;
        case PlistValue::Type::Boolean: return plist_new_bool(v.boolValue() ? 1 : 0);
        case PlistValue::Type::Integer:
            if (v.isUnsignedInteger()) {
                // A plain libplist integer of these bits would print as negative, hence the
                // 128-bit node.
                plist_t n = newUnsigned128(v.unsignedValue());
                if (!n) error = "cannot store an unsigned integer";
                return n;
            }
            // Negative numbers are passed as their 64-bit pattern, which fromNode() casts back on
            // reading.
            return plist_new_uint(static_cast<uint64_t>(v.integerValue()));
        case PlistValue::Type::Real: return plist_new_real(v.realValue());
        case PlistValue::Type::String: {
            const std::string& s = v.stringValue();
            // Tested first because plist_new_string() takes a C string and would silently stop at
            // the NUL.
            if (s.find('\0') != std::string::npos) {
                error = "a property list string cannot contain a NUL character";
                return nullptr;
            }
            if (!validUTF8(s)) {
                error = "a property list string must be valid UTF-8";
                return nullptr;
            }
            if (!spend(s.size())) return nullptr;
            return plist_new_string(s.c_str());
        }
        case PlistValue::Type::Data: {
            PlistValue::Bytes holder;
            // Uses the bytes in place when they are one piece and gathers them into the holder
            // otherwise. The holder has to live until the node has been made.
            const auto d = v.dataContents().contiguous(holder);
            if (!spend(d.size())) return nullptr;
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        case PlistValue::Type::Date: {
            const double t = v.dateValue();
            if (!dateInRange(t)) {
                error = "date out of the range a property list can store";
                return nullptr;
            }
            // floor() keeps the microseconds positive also before 2001: -1.5 becomes -2 seconds
            // and 500000 microseconds.
            double whole = std::floor(t);
            int64_t usec = std::llround((t - whole) * 1e6);
            // Rounding can reach a full second: 3.9999999 gives 1000000 microseconds and is
            // carried over to 4 seconds and 0.
            if (usec >= 1000000) {
                whole += 1;
                usec -= 1000000;
            }
            return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(usec));
        }
        case PlistValue::Type::UID: return plist_new_uid(v.uidValue());
        case PlistValue::Type::Array: {
            // The array stays in a PlistPtr until it is complete, so a failing member frees
            // everything attached so far. release() then hands it to the caller.
            PlistPtr arr(plist_new_array());
            for (const PlistValue& item : v.arrayValue()) {
                plist_t n = toNode(item, depth + 1, budget, error);
                if (!n) return nullptr;
                // The array takes over the node, so it must not be freed separately.
                plist_array_append_item(arr.get(), n);
            }
            return arr.release();
        }
        case PlistValue::Type::Dictionary: {
            PlistPtr dict(plist_new_dict());
            for (const auto& [key, item] : v.dictionaryValue()) {
                if (key.find('\0') != std::string::npos || !validUTF8(key)) {
                    error = "a property list key must be valid UTF-8 without NUL characters";
                    return nullptr;
                }
                if (!spend(key.size())) return nullptr;
                plist_t n = toNode(item, depth + 1, budget, error);
                if (!n) return nullptr;
                plist_dict_set_item(dict.get(), key.c_str(), n);
            }
            return dict.release();
        }
    }
    error = "unknown property list value";
    return nullptr;
}


// The binary form is written here rather than by libplist: libplist merges equal data objects
// only when their node addresses happen to hash alike, so its output for the same value could
// differ from run to run. Here every scalar is merged by value (data up to a size), containers
// never, and objects are numbered in depth-first order, so equal values give equal bytes.
class BinaryPlistWriter {
public:
    // Two passes are needed because the width of references depends on the number of objects,
    // known only after collecting. A writer keeps its tables and budget afterwards, so each
    // write() needs a fresh one. The value must not change meanwhile, since objects_ points into
    // it.
    std::string write(const PlistValue& root, PlistData& out) {
        if (std::string e = collect(root, 0); !e.empty()) return e;
        const std::size_t count = objects_.size();
        // Must be set before any emit(). The count itself is measured, so 256 objects already use
        // 2-byte references.
        refSize_ = bytesFor(count);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(count);
        out_.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        for (const Item& item : objects_) {
            // Recorded just before the object is written; entry i of the table belongs to object
            // i.
            offsets.push_back(position());
            emit(item);
        }
        const std::uint64_t tableAt = position();
        // Each object lies before the table, so a width that holds the table's position holds all
        // the offsets.
        const std::size_t offsetSize = bytesFor(tableAt);
        for (std::uint64_t o : offsets) be(o, offsetSize);
        // The trailer is 6 zero bytes, the two sizes and three 8-byte numbers, 32 bytes in all, at
        // the positions where check() reads them.
        for (int i = 0; i < 6; ++i) out_.push_back(0);
        out_.push_back(static_cast<std::uint8_t>(offsetSize));
        out_.push_back(static_cast<std::uint8_t>(refSize_));
        be(count, 8);
        be(0, 8);  // the root is the first object
        be(tableAt, 8);
        flush();
        out = std::move(result_);
        return {};
    }

private:
    // One numbered object; its place in objects_ is its reference number. The pointers borrow from
    // the value being written. Scalars leave refs empty.
    struct Item {
        const PlistValue* value;
        std::vector<std::uint64_t> refs;  // arrays: members; dictionaries: keys then values
        const std::string* key = nullptr;  // set for dictionary keys (strings without a PlistValue)
    };

    static constexpr std::size_t kMergeDataUpTo = 4096;
    // Data from this size on is referenced in the output rather than copied into it.
    static constexpr std::size_t kShareDataFrom = std::size_t{1} << 16;

    // The place in the finished output, counting what has already moved to result_. Offsets must
    // come from here and not from the buffer's size.
    std::uint64_t position() const { return flushed_ + out_.size(); }

    void flush() {
        if (out_.empty()) return;
        flushed_ += out_.size();
        // The buffer becomes a piece of the result without being copied. Assigning a new vector
        // afterwards gives the moved-from one a defined empty state.
        result_.append(std::move(out_));
        out_ = {};
    }
    static constexpr std::size_t kMaxDepth = 1024;

    static std::size_t bytesFor(std::uint64_t v) {
        // Only widths of 1, 2, 4 and 8 are given, because integer markers can express powers of
        // two only. Zero still takes one byte.
        if (v <= 0xFF) return 1;
        if (v <= 0xFFFF) return 2;
        if (v <= 0xFFFFFFFFull) return 4;
        return 8;
    }

    void be(std::uint64_t v, std::size_t size) {
        for (std::size_t i = size; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    static std::string bits(double d) {
        // Compares doubles by bits, so 0.0 and -0.0 remain separate objects and equal NaN patterns
        // merge.
        std::string k(8, '\0');
        std::memcpy(k.data(), &d, 8);
        return k;
    }

    // The merge key of a scalar; empty when it is not merged.
    static std::string mergeKey(const PlistValue& v) {
        switch (v.type()) {
            // The first letter differs for each type, so an integer and a string whose bytes
            // happen to agree cannot be merged. It also makes the key of an empty string
            // non-empty, so that one merges too.
            case PlistValue::Type::Boolean: return v.boolValue() ? "b1" : "b0";
            case PlistValue::Type::Integer: {
                std::string k = v.isUnsignedInteger() ? "u" : "i";
                const std::uint64_t raw = v.isUnsignedInteger() ? v.unsignedValue()
                                                                : static_cast<std::uint64_t>(v.integerValue());
                k.append(reinterpret_cast<const char*>(&raw), 8);
                return k;
            }
            case PlistValue::Type::Real: return "r" + bits(v.realValue());
            case PlistValue::Type::Date: return "t" + bits(v.dateValue());
            case PlistValue::Type::UID: {
                const std::uint64_t raw = v.uidValue();
                return "U" + std::string(reinterpret_cast<const char*>(&raw), 8);
            }
            case PlistValue::Type::String: return "s" + v.stringValue();
            case PlistValue::Type::Data: {
                // An empty key means that the data is written each time it occurs. This bounds the
                // memory taken by the table, which holds a full copy of every merged blob.
                if (v.dataContents().size() > kMergeDataUpTo) return {};
                const PlistValue::Bytes bytes = v.dataContents().toVector();
                return "d" + std::string(bytes.begin(), bytes.end());
            }
            default: return {};
        }
    }

    static std::string checkString(const std::string& s, bool isKey) {
        if (s.find('\0') != std::string::npos)
            return isKey ? "a property list key cannot contain a NUL character"
                         : "a property list string cannot contain a NUL character";
        if (!validUTF8(s)) return isKey ? "a property list key must be valid UTF-8" : "a property list string must be valid UTF-8";
        return {};
    }

    std::string spend(std::size_t n) {
        // The budget only decreases and is charged while collecting, so an oversized value fails
        // before any output is made.
        if (n > budget_) return "property list too large to write";
        budget_ -= n;
        return {};
    }

    std::string keyRef(const std::string& key, std::uint64_t& ref) {
        if (std::string e = checkString(key, true); !e.empty()) return e;
        // The same prefix as for string values: a key "name" and a string "name" become one
        // object.
        std::string mk = "s" + key;
        if (auto it = merged_.find(mk); it != merged_.end()) {
            ref = it->second;
            return {};
        }
        // Twice the length covers UTF-16, where each ASCII character takes two bytes. Merged keys
        // returned above cost nothing.
        if (std::string e = spend(key.size() * 2 + 16); !e.empty()) return e;
        ref = objects_.size();
        objects_.push_back(Item{nullptr, {}, &key});
        merged_.emplace(std::move(mk), ref);
        return {};
    }

    // Entry point for the root, whose number is always 0 because it is collected first.
    std::string collect(const PlistValue& v, std::size_t depth) {
        std::uint64_t unused;
        return collect(v, depth, unused);
    }

    // Numbers v and everything below it, and returns v's number in ref. Whatever cannot be stored
    // is refused here, which lets emit() go without error returns.
    std::string collect(const PlistValue& v, std::size_t depth, std::uint64_t& ref) {
        if (depth > kMaxDepth) return "property list nested too deeply to write";
        switch (v.type()) {
            case PlistValue::Type::Null: return "a null value cannot be stored in a property list";
            case PlistValue::Type::String:
                if (std::string e = checkString(v.stringValue(), false); !e.empty()) return e;
                break;
            case PlistValue::Type::Date:
                if (!dateInRange(v.dateValue())) return "date out of the range a property list can store";
                break;
            default: break;
        }
        if (!v.isArray() && !v.isDictionary()) {
            std::string mk = mergeKey(v);
            if (!mk.empty())
                if (auto it = merged_.find(mk); it != merged_.end()) {
                    ref = it->second;
                    return {};
                }
            // Scalars other than strings and data count as 0 plus the flat 16.
            const std::size_t size = v.isString() ? v.stringValue().size() * 2 : v.isData() ? v.dataContents().size() : 0;
            if (std::string e = spend(size + 16); !e.empty()) return e;
            ref = objects_.size();
            objects_.push_back(Item{&v, {}});
            if (!mk.empty()) merged_.emplace(std::move(mk), ref);
            return {};
        }
        // The container takes its number before its members do, which puts the root at 0.
        // Containers are never looked up in merged_, so equal ones stay separate.
        ref = objects_.size();
        objects_.push_back(Item{&v, {}});
        std::vector<std::uint64_t> refs;
        if (v.isArray()) {
            // Allows 8 bytes per reference, the widest possible, since the real width is not yet
            // known.
            if (std::string e = spend(v.arrayValue().size() * 8 + 16); !e.empty()) return e;
            refs.reserve(v.arrayValue().size());
            for (const PlistValue& item : v.arrayValue()) {
                std::uint64_t r;
                if (std::string e = collect(item, depth + 1, r); !e.empty()) return e;
                refs.push_back(r);
            }
        } else {
            const auto& entries = v.dictionaryValue().entries();
            if (std::string e = spend(entries.size() * 16 + 16); !e.empty()) return e;
            refs.reserve(entries.size() * 2);
            // All keys are collected before the first value, matching the layout of the key and
            // value reference blocks.
            for (const auto& entry : entries) {
                std::uint64_t r;
                if (std::string e = keyRef(entry.first, r); !e.empty()) return e;
                refs.push_back(r);
            }
            for (const auto& entry : entries) {
                std::uint64_t r;
                if (std::string e = collect(entry.second, depth + 1, r); !e.empty()) return e;
                refs.push_back(r);
            }
        }
        // Addressed by index again, because collecting the members has grown objects_ and may have
        // moved its items.
        objects_[ref].refs = std::move(refs);
        return {};
    }

    void marker(std::uint8_t type, std::uint64_t count) {
        // Counts to 14 fit in the marker: 14 array members give AE. With 15 the nibble is needed
        // as the sign of an extended count, giving AF 10 0F.
        if (count < 15) {
            out_.push_back(static_cast<std::uint8_t>((type << 4) | count));
            return;
        }
        out_.push_back(static_cast<std::uint8_t>((type << 4) | 0x0F));
        const std::size_t size = bytesFor(count);
        // The low nibble is the power of two of the count's width. 300 is written as 11 01 2C.
        out_.push_back(static_cast<std::uint8_t>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        be(count, size);
    }

    void text(const std::string& s) {
        // A single character outside ASCII moves the whole string to two bytes a character.
        const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            marker(0x5, s.size());
            out_.insert(out_.end(), s.begin(), s.end());
            return;
        }
        // Valid UTF-8 (checked when collected) to UTF-16 big-endian.
        std::vector<std::uint16_t> units;
        // A code point never needs more UTF-16 units than it has UTF-8 bytes, so this reserve is
        // always enough.
        units.reserve(s.size());
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        for (std::size_t i = 0; i < s.size();) {
            std::uint32_t cp;
            if (p[i] < 0x80) {
                cp = p[i];
                i += 1;
            } else if (p[i] < 0xE0) {
                cp = ((p[i] & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
                i += 2;
            } else if (p[i] < 0xF0) {
                cp = ((p[i] & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
                i += 3;
            } else {
                cp = ((p[i] & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                     (p[i + 3] & 0x3Fu);
                i += 4;
            }
            // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving D800 + 3D =
            // D83D and DC00 + 200 = DE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
                units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                units.push_back(static_cast<std::uint16_t>(cp));
            }
        }
        // The length counts UTF-16 units, not bytes or characters; the pair above counts as 2.
        marker(0x6, units.size());
        for (std::uint16_t u : units) be(u, 2);
    }

    // Writes exactly one object at the current position, for which write() has just recorded the
    // offset.
    void emit(const Item& item) {
        if (item.key) {
            text(*item.key);
            return;
        }
        const PlistValue& v = *item.value;
        switch (v.type()) {
            case PlistValue::Type::Boolean: out_.push_back(v.boolValue() ? 0x09 : 0x08); break;
            case PlistValue::Type::Integer:
                if (v.isUnsignedInteger()) {
                    // A 16-byte integer with a zero upper half. In 8 bytes the value would read
                    // back as negative.
                    out_.push_back(0x14);
                    be(0, 8);
                    be(v.unsignedValue(), 8);
                } else if (v.integerValue() < 0) {
                    // Negative numbers always take 8 bytes, because shorter ones are read without
                    // a sign: -1 in one byte would come back as 255.
                    out_.push_back(0x13);
                    be(static_cast<std::uint64_t>(v.integerValue()), 8);
                } else {
                    const std::uint64_t u = static_cast<std::uint64_t>(v.integerValue());
                    // The shortest width that holds the number: 255 gives 10 FF and 256 gives 11
                    // 01 00.
                    const std::size_t size = bytesFor(u);
                    out_.push_back(static_cast<std::uint8_t>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
                    be(u, size);
                }
                break;
            case PlistValue::Type::Real: {
                const double d = v.realValue();
                const float f = static_cast<float>(d);
                // 0.5 survives the round trip and takes 4 bytes, 0.1 does not and takes 8. NaN
                // never compares equal, so it is written as a double.
                if (static_cast<double>(f) == d) {  // exact in single precision (never NaN)
                    std::uint32_t b;
                    std::memcpy(&b, &f, 4);
                    out_.push_back(0x22);
                    be(b, 4);
                } else {
                    std::uint64_t b;
                    std::memcpy(&b, &d, 8);
                    out_.push_back(0x23);
                    be(b, 8);
                }
                break;
            }
            case PlistValue::Type::Date: {
                const double d = v.dateValue();
                std::uint64_t b;
                std::memcpy(&b, &d, 8);
                out_.push_back(0x33);
                be(b, 8);
                break;
            }
            case PlistValue::Type::Data: {
                const PlistData& data = v.dataContents();
                marker(0x4, data.size());
                if (data.size() >= kShareDataFrom) {
                    // What is buffered so far must go first, or the data would land ahead of its
                    // own marker.
                    flush();
                    result_.append(data);
                    // This data bypassed out_, so its size is added by hand; otherwise every later
                    // offset would be too small.
                    flushed_ += data.size();
                } else {
                    for (const PlistData::Piece& p : data.pieces()) out_.insert(out_.end(), p.bytes, p.bytes + p.size);
                }
                break;
            }
            case PlistValue::Type::String: text(v.stringValue()); break;
            case PlistValue::Type::UID: {
                const std::size_t size = bytesFor(v.uidValue());
                // The nibble holds the byte count less one: UID 300 gives 81 01 2C.
                out_.push_back(static_cast<std::uint8_t>(0x80 | (size - 1)));
                be(v.uidValue(), size);
                break;
            }
            case PlistValue::Type::Array:
                marker(0xA, item.refs.size());
                for (std::uint64_t r : item.refs) be(r, refSize_);
                break;
            case PlistValue::Type::Dictionary:
                // refs holds keys and values, while the stored count is that of the entries.
                marker(0xD, item.refs.size() / 2);
                for (std::uint64_t r : item.refs) be(r, refSize_);
                break;
            case PlistValue::Type::Null: break;  // refused when collected
        }
    }

    std::vector<Item> objects_;
    std::unordered_map<std::string, std::uint64_t> merged_;
    std::vector<std::uint8_t> out_;  // the part after the last flush
    PlistData result_;
    std::uint64_t flushed_ = 0;
    std::size_t refSize_ = 1;
    std::size_t budget_ = std::numeric_limits<std::uint32_t>::max() - 4096;  // readers take 32-bit lengths
};

}  // namespace

// Gives the output as pieces. Large blobs are shared with the value instead of copied, so their
// bytes must not change while the result is in use.
PlistDataWriteResult writeBinaryPlistData(const PlistValue& value) {
    PlistDataWriteResult r;
    r.error = BinaryPlistWriter().write(value, r.data);
    if (!r.error.empty()) r.data = PlistData();
    return r;
}

PlistWriteResult writePlist(const PlistValue& value, PlistFormat format) {
    PlistWriteResult r;
    if (format == PlistFormat::Binary) {
        PlistData data;
        r.error = BinaryPlistWriter().write(value, data);
        // Moves the buffer out when the output is one unshared piece; with large shared blobs in
        // it, everything is copied into a single vector.
        if (r.error.empty()) r.bytes = std::move(data).take();
        return r;
    }
    // libplist reports lengths in 32 bits; leave room for the XML text's growth of data.
    std::size_t budget = 0x90000000u;
    // If the whole budget went on data, base64 would turn 0x90000000 bytes into 0xC0000000, which
    // still fits 32 bits with room for tags and indentation.
    PlistPtr root(toNode(value, 0, budget, r.error));
    if (!root) {
        // Covers the case where libplist gave no node and toNode() had nothing to say about it.
        if (r.error.empty()) r.error = "cannot build the property list";
        return r;
    }
    char* out = nullptr;
    uint32_t len = 0;
    {
        // The block ends the C locale as soon as the text is made. Without it a real could be
        // printed with a decimal comma.
        ScopedCNumericLocale cLocale;
        plist_to_xml(root.get(), &out, &len);
    }
    if (!out) {
        r.error = "libplist could not serialise the property list";
        return r;
    }
    // The text belongs to libplist, so it is copied before being released with libplist's own
    // function.
    r.bytes.assign(reinterpret_cast<const std::uint8_t*>(out), reinterpret_cast<const std::uint8_t*>(out) + len);
    plist_to_xml_free(out);
    return r;
}

}  // namespace qv
