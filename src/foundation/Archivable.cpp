/*
 * Provides the values an archive is made of, a registry of archivable classes and the text form of
 * points, sizes and rectangles. An ArchiveValue holds a kind plus a plist scalar, an object
 * pointer or a shared container, and converts to and from PlistValue recursively. The registry
 * maps a class name to its superclass chain and factory under one mutex. The geometry functions
 * write braces and numbers, and a small scanner reads them back, rejecting text that does not
 * match as a whole.
 */
#include "foundation/Archivable.h"

#include <charconv>
#include <cmath>

namespace qv {

// ---------------------------------------------------------------------------------------------
// ArchiveValue

ArchiveValue ArchiveValue::null() {
    ArchiveValue v;
    v.kind_ = Kind::Null;
    return v;
}

ArchiveValue ArchiveValue::integer(std::int64_t n) { return number(PlistValue::integer(n)); }
ArchiveValue ArchiveValue::real(double n) { return number(PlistValue::real(n)); }
ArchiveValue ArchiveValue::boolean(bool b) { return number(PlistValue::boolean(b)); }

ArchiveValue ArchiveValue::number(PlistValue n) {
    ArchiveValue v;
    // Anything but a boolean, integer or real gives a default-constructed value, so Kind::Number
    // is set only together with a numeric scalar.
    if (!n.isNumber()) return v;
    v.kind_ = Kind::Number;
    v.scalar_ = std::move(n);
    return v;
}

ArchiveValue ArchiveValue::string(std::string s) {
    ArchiveValue v;
    v.kind_ = Kind::String;
    v.scalar_ = PlistValue::string(std::move(s));
    return v;
}

ArchiveValue ArchiveValue::data(std::vector<std::uint8_t> d) { return sharedData(PlistData(std::move(d))); }

ArchiveValue ArchiveValue::sharedData(PlistData d) {
    ArchiveValue v;
    v.kind_ = Kind::Data;
    v.scalar_ = PlistValue::sharedData(std::move(d));
    return v;
}

ArchiveValue ArchiveValue::date(double secondsSince2001) {
    ArchiveValue v;
    v.kind_ = Kind::Date;
    v.scalar_ = PlistValue::date(secondsSince2001);
    return v;
}

ArchiveValue ArchiveValue::object(std::shared_ptr<const Archivable> o) {
    ArchiveValue v;
    // A null pointer gives the default value, so a Kind::Object made here has an object behind it.
    if (!o) return v;
    v.kind_ = Kind::Object;
    // The object is shared, not copied. Constness is cast away because the field is a non-const
    // pointer, so changes made through it reach the caller's object.
    v.object_ = std::const_pointer_cast<Archivable>(std::move(o));
    return v;
}

ArchiveValue ArchiveValue::array(Array items, bool mutableContainer) {
    ArchiveValue v;
    v.kind_ = Kind::Array;
    v.mutable_ = mutableContainer;
    // The items sit behind a pointer to const and are not edited in place. The mutable flag is
    // only recorded: equality ignores it and toPlist drops it.
    v.array_ = std::make_shared<const Array>(std::move(items));
    return v;
}

ArchiveValue ArchiveValue::dictionary(Dictionary pairs, bool mutableContainer) {
    ArchiveValue v;
    v.kind_ = Kind::Dictionary;
    v.mutable_ = mutableContainer;
    v.dict_ = std::make_shared<const Dictionary>(std::move(pairs));
    return v;
}

// Converts depth first, one level of recursion for each level of nesting, and keeps the order of
// items and pairs.
ArchiveValue ArchiveValue::fromPlist(const PlistValue& p) {
    switch (p.type()) {
        case PlistValue::Type::Null: return null();
        case PlistValue::Type::Boolean:
        case PlistValue::Type::Integer:
        case PlistValue::Type::Real: return number(p);
        case PlistValue::Type::String: return string(p.stringValue());
        case PlistValue::Type::Data: return sharedData(p.dataContents());
        case PlistValue::Type::Date: return date(p.dateValue());
        // A UID has no counterpart here and becomes a default value; inside an array it still
        // takes its place, so later indexes do not shift.
        case PlistValue::Type::UID: return {};
        case PlistValue::Type::Array: {
            Array items;
            items.reserve(p.arrayValue().size());
            for (const PlistValue& item : p.arrayValue()) items.push_back(fromPlist(item));
            return array(std::move(items));
        }
        case PlistValue::Type::Dictionary: {
            Dictionary pairs;
            pairs.reserve(p.dictionaryValue().size());
            for (const auto& [key, item] : p.dictionaryValue()) pairs.emplace_back(string(key), fromPlist(item));
            return dictionary(std::move(pairs));
        }
    }
    return {};
}

const ArchiveValue::Array& ArchiveValue::arrayValue() const {
    // Any other kind gets this shared empty array, so callers can loop without testing the kind,
    // and the reference never dangles.
    static const Array empty;
    return kind_ == Kind::Array && array_ ? *array_ : empty;
}

const ArchiveValue::Dictionary& ArchiveValue::dictionaryValue() const {
    static const Dictionary empty;
    return kind_ == Kind::Dictionary && dict_ ? *dict_ : empty;
}

const ArchiveValue* ArchiveValue::find(std::string_view key) const {
    // A linear search: with duplicate keys the first wins, and keys that are not strings are
    // passed over. The pointer refers into the dictionary and is good only while that storage
    // lives.
    for (const auto& [k, v] : dictionaryValue())
        if (k.isString() && k.stringValue() == key) return &v;
    return nullptr;
}

// All or nothing: a single object or Nil value at any depth makes the whole result nullopt, never
// a container with gaps.
std::optional<PlistValue> ArchiveValue::toPlist() const {
    switch (kind_) {
        case Kind::Nil:
        case Kind::Object: return std::nullopt;
        // Null converts successfully to an empty PlistValue, unlike the nullopt of the kinds
        // above.
        case Kind::Null: return PlistValue();
        case Kind::Number:
        case Kind::String:
        case Kind::Data:
        case Kind::Date: return scalar_;
        case Kind::Array: {
            PlistValue::Array items;
            items.reserve(arrayValue().size());
            for (const ArchiveValue& item : arrayValue()) {
                auto p = item.toPlist();
                if (!p) return std::nullopt;
                items.push_back(std::move(*p));
            }
            return PlistValue::array(std::move(items));
        }
        case Kind::Dictionary: {
            PlistDictionary dict;
            for (const auto& [k, v] : dictionaryValue()) {
                // Plist keys are strings, so one key of another kind fails the whole dictionary.
                if (!k.isString()) return std::nullopt;
                auto p = v.toPlist();
                if (!p) return std::nullopt;
                dict.set(k.stringValue(), std::move(*p));
            }
            return PlistValue::dictionary(std::move(dict));
        }
    }
    return std::nullopt;
}

bool ArchiveValue::operator==(const ArchiveValue& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case Kind::Nil:
        case Kind::Null: return true;
        case Kind::Number:
        case Kind::String:
        case Kind::Data:
        case Kind::Date: return scalar_ == o.scalar_;
        // Objects are equal only if they are the same instance, while containers compare by
        // content. Dictionary pairs compare in order, so the same pairs in another order are
        // unequal.
        case Kind::Object: return object_ == o.object_;
        case Kind::Array: return arrayValue() == o.arrayValue();
        case Kind::Dictionary: return dictionaryValue() == o.dictionaryValue();
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// ArchiveClassRegistry

ArchiveClassRegistry& ArchiveClassRegistry::shared() {
    static ArchiveClassRegistry registry;
    return registry;
}

void ArchiveClassRegistry::registerClass(std::string name, std::vector<std::string> superclasses, Factory factory) {
    Entry e;
    e.chain.reserve(superclasses.size() + 1);
    // The chain starts with the class itself: "B" with superclasses "A" and "NSObject" is stored
    // as B, A, NSObject. The name is copied here because it is moved into the map key below.
    e.chain.push_back(name);
    for (auto& s : superclasses) e.chain.push_back(std::move(s));
    e.factory = std::move(factory);
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering a name again replaces its chain and factory.
    classes_[std::move(name)] = std::move(e);
}

bool ArchiveClassRegistry::isRegistered(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return classes_.count(std::string(name)) > 0;
}

std::vector<std::string> ArchiveClassRegistry::classChain(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(std::string(name));
    // An unregistered class is treated as a direct subclass of NSObject, so the chain is never
    // empty here.
    if (it == classes_.end()) return {std::string(name), "NSObject"};
    return it->second.chain;
}

// Returns a copy, so the caller runs the factory after the lock is released; the mutex is not
// recursive, and a factory that used the registry under it would deadlock. An unknown name gives a
// default-constructed Factory, which must be tested before use.
ArchiveClassRegistry::Factory ArchiveClassRegistry::factory(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(std::string(name));
    return it == classes_.end() ? Factory() : it->second.factory;
}

// ---------------------------------------------------------------------------------------------
// Geometry strings

namespace {

std::string number(double v) {
    if (v == 0) v = 0;  // no "-0"
    char buf[64];
    // Writes the shortest text that reads back as the same double, whatever the locale: 0.1 gives
    // "0.1". That always fits in 64 characters.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// A cursor over borrowed text, which must outlive it. Its steps skip blanks first. A failed pair
// may already have moved the cursor, so callers give up instead of trying another form.
class Scanner {
public:
    explicit Scanner(std::string_view t) : text_(t) {}

    void blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n')) ++pos_;
    }
    bool literal(char c) {
        blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool number(double& out) {
        blanks();
        const char* begin = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        if (begin < end && *begin == '+') ++begin;  // from_chars takes no leading '+'
        auto res = std::from_chars(begin, end, out);
        // Text with no number fails, and so does one too large for a double, such as 1e999; the
        // cursor then stays before it.
        if (res.ec != std::errc() || res.ptr == begin) return false;
        pos_ = static_cast<std::size_t>(res.ptr - text_.data());
        return true;
    }
    // The order of the calls is the grammar, and the first mismatch stops the rest.
    bool pair(double& a, double& b) { return literal('{') && number(a) && literal(',') && number(b) && literal('}'); }
    bool atEnd() {
        blanks();
        return pos_ == text_.size();
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// A point at 10 and 20.5 becomes "{10, 20.5}".
std::string stringFromPoint(ArchivePoint p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }

std::string stringFromSize(ArchiveSize s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }

// Nests the two pairs, as in "{{0, 0}, {100, 50}}", the shape rectFromString expects.
std::string stringFromRect(ArchiveRect r) {
    return "{" + stringFromPoint(r.origin) + ", " + stringFromSize(r.size) + "}";
}

std::optional<ArchivePoint> pointFromString(std::string_view text) {
    Scanner s(text);
    ArchivePoint p;
    // " { 1,2 } " is accepted, since blanks are free between tokens, but "{1, 2}x" fails at atEnd.
    if (!s.pair(p.x, p.y) || !s.atEnd()) return std::nullopt;
    return p;
}

std::optional<ArchiveSize> sizeFromString(std::string_view text) {
    Scanner s(text);
    ArchiveSize z;
    if (!s.pair(z.width, z.height) || !s.atEnd()) return std::nullopt;
    return z;
}

std::optional<ArchiveRect> rectFromString(std::string_view text) {
    Scanner s(text);
    ArchiveRect r;
    // Reads the outer brace, the origin, a comma, the size and the closing brace; a bare "{1, 2}"
    // fails at the inner brace.
    if (!s.literal('{') || !s.pair(r.origin.x, r.origin.y) || !s.literal(',') || !s.pair(r.size.width, r.size.height) ||
        !s.literal('}') || !s.atEnd())
        return std::nullopt;
    return r;
}

}  // namespace qv
