/*
 * Flattens a graph of objects and values into the table of a keyed archive, where entries refer to
 * each other by UID, the index in the table. Encoding an object reserves its slot, pushes a
 * dictionary on a stack, lets the object write its keys into the top of that stack, then pops it
 * and fills the slot. The bottom dictionary of the stack collects the top-level keys. Errors do
 * not interrupt encoding: the first is remembered and handed out by the finish methods, which need
 * the stack back at its bottom level.
 */
#include "foundation/KeyedArchiver.h"

#include <cstring>
#include <exception>

namespace qv {

namespace {

constexpr std::uint64_t kArchiverVersion = 100000;

// Describes a class by its name and the chain of names the registry gives for it; instances point
// here through "$class".
PlistValue classEntry(const std::string& name, const std::vector<std::string>& chain) {
    PlistValue::Array classes;
    for (const auto& c : chain) classes.push_back(PlistValue::string(c));
    PlistDictionary d;
    d.set("$classes", PlistValue::array(std::move(classes)));
    d.set("$classname", PlistValue::string(name));
    return PlistValue::dictionary(std::move(d));
}

}  // namespace

// Slot 0 holds "$null", so UID 0 stands for nil everywhere. The first dictionary on the stack
// becomes "$top", and its counter numbers unkeyed top-level objects. A null registry selects the
// shared one.
KeyedArchiver::KeyedArchiver(const ArchiveClassRegistry* registry)
    : registry_(registry ? registry : &ArchiveClassRegistry::shared()) {
    objects_.push_back(PlistValue::string("$null"));
    stack_.emplace_back();
    unkeyedCounters_.push_back(0);
}

ArchiveResult KeyedArchiver::archivedDataWithRootObject(const std::shared_ptr<const Archivable>& root,
                                                        PlistFormat format) {
    KeyedArchiver a;
    a.encodeObject(root, "root");
    return a.finishEncoding(format);
}

ArchiveDataResult KeyedArchiver::archivedPiecesWithRootObject(const std::shared_ptr<const Archivable>& root) {
    KeyedArchiver a;
    a.encodeObject(root, "root");
    return a.finishEncodingPieces();
}

ArchiveResult KeyedArchiver::archivedDataWithRootValue(const ArchiveValue& root, PlistFormat format) {
    KeyedArchiver a;
    a.encodeValue(root, "root");
    return a.finishEncoding(format);
}

// Keeps the first message only, as later ones are often consequences of it. Callers carry on with
// a harmless value, and withArchive() then refuses to write.
void KeyedArchiver::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

// Writes into the dictionary on top of the stack, that is, the object being encoded now or the top
// level.
void KeyedArchiver::setKey(std::string_view key, PlistValue v) {
    if (key.empty() || key[0] == '$') {
        // "$class" and the other "$" keys belong to the layout; unkeyed objects use "$<n>" directly.
        fail("archive keys must not be empty or start with '$': \"" + std::string(key) + "\"");
        return;
    }
    stack_.back().set(std::string(key), std::move(v));
}

// Returns the index of the new entry: the first call gives 1, as "$null" already takes slot 0.
std::uint64_t KeyedArchiver::append(PlistValue v) {
    objects_.push_back(std::move(v));
    return objects_.size() - 1;
}

// Equal strings share one entry, unlike numbers and data, which get a new one each time.
std::uint64_t KeyedArchiver::stringReference(const std::string& s) {
    if (auto it = strings_.find(s); it != strings_.end()) return it->second;
    const std::uint64_t id = append(PlistValue::string(s));
    strings_.emplace(s, id);
    return id;
}

// One entry per class name, added when the first instance needs it.
std::uint64_t KeyedArchiver::classReference(const std::string& name) {
    if (auto it = classes_.find(name); it != classes_.end()) return it->second;
    const std::uint64_t id = append(classEntry(name, registry_->classChain(name)));
    classes_.emplace(name, id);
    return id;
}

// Objects are told apart by address, so one reached twice is written once. An object whose only
// member is a new string, encoded first, gets slot 1, its string slot 2 and its class entry slot
// 3.
std::uint64_t KeyedArchiver::objectReference(const std::shared_ptr<const Archivable>& object) {
    if (!object) return 0;
    const Archivable* key = object.get();
    // The id is known as soon as encoding starts, so finding it is not enough: encoding_ tells a
    // finished object, which may be shared, from one still open further up, which means a cycle.
    if (auto it = objectIds_.find(key); it != objectIds_.end()) {
        // Our reader refuses cycles, so the writer must not produce them.
        if (encoding_.count(key)) fail("the object graph has a cycle through class " + object->archiveClassName());
        return it->second;
    }
    const std::string name = object->archiveClassName();
    if (name.empty()) {
        fail("an archived object has no class name");
        return 0;
    }
    // The stack has size 1 when the root arrives and grows by one for each open object or
    // collection, so its size measures the nesting. The limit also bounds the recursion.
    if (stack_.size() > kArchiveMaxDepth) {
        fail("objects nested too deeply to archive");
        return 0;
    }
    // Reserves the slot before the members are written, so an object comes ahead of what it refers
    // to.
    const std::uint64_t id = append(PlistValue());
    objectIds_.emplace(key, id);
    // Keeps the object alive as long as the archiver. A temporary freed early could have its
    // address reused by another object, which would then be taken for this one.
    retained_.push_back(object);
    encoding_.emplace(key, true);

    PlistDictionary dict;
    dict.set("$class", PlistValue::uid(0));  // placeholder keeps "$class" first
    stack_.push_back(std::move(dict));
    unkeyedCounters_.push_back(0);
    // Catching here guarantees that the stack, the counters and encoding_ are unwound below even
    // when encode() throws.
    try {
        object->encode(*this);
    } catch (const std::exception& e) {
        fail("encoding an object of class " + name + " failed: " + e.what());
    } catch (...) {
        fail("encoding an object of class " + name + " failed");
    }
    PlistDictionary done = std::move(stack_.back());
    stack_.pop_back();
    unkeyedCounters_.pop_back();
    encoding_.erase(key);

    // The class is looked up last, which puts a new class entry after the members. The slot is
    // reached by index, which stays valid while the table grows.
    done.set("$class", PlistValue::uid(classReference(name)));
    objects_[id] = PlistValue::dictionary(std::move(done));
    return id;
}

std::uint64_t KeyedArchiver::reference(const ArchiveValue& value) {
    switch (value.kind()) {
        case ArchiveValue::Kind::Nil: return 0;
        case ArchiveValue::Kind::Null: {
            // Zero can mean "not made yet" because slot 0 is taken by "$null". All null values
            // share this one entry.
            if (nullObject_ == 0) {
                PlistDictionary d;
                d.set("$class", PlistValue::uid(classReference("NSNull")));
                nullObject_ = append(PlistValue::dictionary(std::move(d)));
            }
            return nullObject_;
        }
        case ArchiveValue::Kind::Number: return append(value.scalar());
        case ArchiveValue::Kind::String: return stringReference(value.stringValue());
        case ArchiveValue::Kind::Data: return append(value.scalar());
        case ArchiveValue::Kind::Date: {
            // The slot is taken before the class lookup, so the date precedes its class entry when
            // that is new.
            const std::uint64_t id = append(PlistValue());
            PlistDictionary d;
            d.set("$class", PlistValue::uid(classReference("NSDate")));
            d.set("NS.time", PlistValue::real(value.scalar().dateValue()));
            objects_[id] = PlistValue::dictionary(std::move(d));
            return id;
        }
        case ArchiveValue::Kind::Object: return objectReference(value.objectValue());
        case ArchiveValue::Kind::Array:
        case ArchiveValue::Kind::Dictionary: {
            if (stack_.size() > kArchiveMaxDepth) {
                fail("collections nested too deeply to archive");
                return 0;
            }
            // The collection takes its place before its members, as objects do.
            const std::uint64_t id = append(PlistValue());
            // Only the depth matters here: members go into the local dictionary d, and no unkeyed
            // counter is pushed because a collection numbers nothing itself.
            stack_.emplace_back();  // counts the nesting level while members are written
            PlistDictionary d;
            d.set("$class", PlistValue::uid(0));
            if (value.isArray()) {
                PlistValue::Array refs;
                refs.reserve(value.arrayValue().size());
                for (const ArchiveValue& item : value.arrayValue()) refs.push_back(PlistValue::uid(reference(item)));
                d.set("NS.objects", PlistValue::array(std::move(refs)));
            } else {
                PlistValue::Array keys, objects;
                keys.reserve(value.dictionaryValue().size());
                objects.reserve(value.dictionaryValue().size());
                // Each key is followed in the table by its value, while the two reference arrays
                // stay parallel: the entry at i in one belongs to the entry at i in the other.
                for (const auto& [k, v] : value.dictionaryValue()) {
                    keys.push_back(PlistValue::uid(reference(k)));
                    objects.push_back(PlistValue::uid(reference(v)));
                }
                d.set("NS.keys", PlistValue::array(std::move(keys)));
                d.set("NS.objects", PlistValue::array(std::move(objects)));
            }
            stack_.pop_back();
            // Mutability survives only in the class name; the stored layout is the same for both.
            const char* cls = value.isArray() ? (value.isMutableContainer() ? "NSMutableArray" : "NSArray")
                                              : (value.isMutableContainer() ? "NSMutableDictionary" : "NSDictionary");
            d.set("$class", PlistValue::uid(classReference(cls)));
            objects_[id] = PlistValue::dictionary(std::move(d));
            return id;
        }
    }
    return 0;
}

// Scalars sit directly in the dictionary of the enclosing object and take no table entry;
// encodeNumber() is the variant that makes one.
void KeyedArchiver::encodeBool(bool v, std::string_view key) { setKey(key, PlistValue::boolean(v)); }
void KeyedArchiver::encodeInt32(std::int32_t v, std::string_view key) { setKey(key, PlistValue::integer(v)); }
void KeyedArchiver::encodeInt64(std::int64_t v, std::string_view key) { setKey(key, PlistValue::integer(v)); }
void KeyedArchiver::encodeFloat(float v, std::string_view key) { setKey(key, PlistValue::real(v)); }
void KeyedArchiver::encodeDouble(double v, std::string_view key) { setKey(key, PlistValue::real(v)); }

// The bytes are stored inline under the key, whereas encodeData() gives them a table entry and
// stores its UID. A null pointer is written as empty data, whatever the length.
void KeyedArchiver::encodeBytes(const void* bytes, std::size_t length, std::string_view key) {
    setKey(key, PlistValue::data(bytes, bytes ? length : 0));
}

// The object is encoded before the key is set, because objectReference() pushes and pops the
// stack; afterwards the top is the caller's dictionary again. A null object stores UID 0.
void KeyedArchiver::encodeObject(const std::shared_ptr<const Archivable>& object, std::string_view key) {
    const std::uint64_t id = objectReference(object);
    setKey(key, PlistValue::uid(id));
}

// Numbers unkeyed objects "$0", "$1" and so on, separately for each enclosing object. It writes to
// the dictionary directly, since setKey() refuses keys starting with '$'.
void KeyedArchiver::encodeObject(const std::shared_ptr<const Archivable>& object) {
    const std::uint64_t id = objectReference(object);
    const std::string key = "$" + std::to_string(unkeyedCounters_.back()++);
    stack_.back().set(key, PlistValue::uid(id));
}

void KeyedArchiver::encodeString(std::string_view v, std::string_view key) {
    setKey(key, PlistValue::uid(stringReference(std::string(v))));
}

void KeyedArchiver::encodeData(std::span<const std::uint8_t> bytes, std::string_view key) {
    setKey(key, PlistValue::uid(append(PlistValue::data(bytes.data(), bytes.size()))));
}

void KeyedArchiver::encodeSharedData(PlistData bytes, std::string_view key) {
    setKey(key, PlistValue::uid(append(PlistValue::sharedData(std::move(bytes)))));
}

// Gives the number an entry of its own, even when an equal one exists. Other types are refused and
// leave the key unset.
void KeyedArchiver::encodeNumber(const PlistValue& number, std::string_view key) {
    if (!number.isNumber()) {
        fail(std::string("encodeNumber needs a number, not a ") + PlistValue::typeName(number.type()) + " (key \"" +
             std::string(key) + "\")");
        return;
    }
    setKey(key, PlistValue::uid(append(number)));
}

void KeyedArchiver::encodeValue(const ArchiveValue& value, std::string_view key) {
    const std::uint64_t id = reference(value);
    setKey(key, PlistValue::uid(id));
}

void KeyedArchiver::encodeArray(const ArchiveValue::Array& items, std::string_view key, bool mutableContainer) {
    encodeValue(ArchiveValue::array(items, mutableContainer), key);
}

void KeyedArchiver::encodeDictionary(const ArchiveValue::Dictionary& pairs, std::string_view key,
                                     bool mutableContainer) {
    encodeValue(ArchiveValue::dictionary(pairs, mutableContainer), key);
}

// A UID is refused because in the archive it would read as a reference into the object table.
void KeyedArchiver::encodePropertyList(const PlistValue& value, std::string_view key) {
    if (value.isUID()) {
        fail("a UID is not archivable content (key \"" + std::string(key) + "\")");
        return;
    }
    encodeValue(ArchiveValue::fromPlist(value), key);
}

// Geometry is stored as text, so equal points, sizes or rectangles share one string entry.
void KeyedArchiver::encodePoint(ArchivePoint p, std::string_view key) { encodeString(stringFromPoint(p), key); }
void KeyedArchiver::encodeSize(ArchiveSize s, std::string_view key) { encodeString(stringFromSize(s), key); }
void KeyedArchiver::encodeRect(ArchiveRect r, std::string_view key) { encodeString(stringFromRect(r), key); }

// Copies the table and the top-level keys, so the archiver keeps its state, at the price of a
// second copy that withArchive() avoids.
PlistValue KeyedArchiver::archivePlist() const {
    PlistDictionary top;
    top.set("$version", PlistValue::integer(kArchiverVersion));
    top.set("$archiver", PlistValue::string("NSKeyedArchiver"));
    top.set("$top", PlistValue::dictionary(stack_.front()));
    top.set("$objects", PlistValue::array(objects_));
    return PlistValue::dictionary(std::move(top));
}

// Binary output is built as pieces and then joined into one byte buffer; other formats go through
// writePlist(). On error the bytes stay empty for binary.
ArchiveResult KeyedArchiver::finishEncoding(PlistFormat format) const {
    ArchiveResult r;
    if (format == PlistFormat::Binary) {
        ArchiveDataResult pieces = finishEncodingPieces();
        r.error = std::move(pieces.error);
        if (r.error.empty()) r.bytes = std::move(pieces.data).take();
        return r;
    }
    withArchive([&](const PlistValue& archive) {
        PlistWriteResult w = writePlist(archive, format);
        r.error = std::move(w.error);
        r.bytes = std::move(w.bytes);
    }, r.error);
    return r;
}

ArchiveDataResult KeyedArchiver::finishEncodingPieces() const {
    ArchiveDataResult r;
    withArchive([&](const PlistValue& archive) {
        PlistDataWriteResult w = writeBinaryPlistData(archive);
        r.error = std::move(w.error);
        r.data = std::move(w.data);
    }, r.error);
    return r;
}

// Lends the archiver's content to `write` for the length of the call. Although const, it empties
// stack_.front() and objects_ meanwhile, so `write` must not call back into this archiver, nor may
// another thread use it.
void KeyedArchiver::withArchive(const std::function<void(const PlistValue&)>& write, std::string& error) const {
    if (!error_.empty()) {
        error = error_;
        return;
    }
    // A size other than 1 means the call came from inside an object's encode(), whose dictionary
    // is not in the table yet.
    if (stack_.size() != 1) {
        error = "finishEncoding called while an object is being encoded";
        return;
    }
    // Move the objects into the archive dictionary for writing and back afterwards: image data
    // is large, and a copy here would double the memory an archive needs.
    PlistDictionary top;
    top.set("$version", PlistValue::integer(kArchiverVersion));
    top.set("$archiver", PlistValue::string("NSKeyedArchiver"));
    top.set("$top", PlistValue::dictionary(std::move(stack_.front())));
    top.set("$objects", PlistValue::array(std::move(objects_)));
    PlistValue archive = PlistValue::dictionary(std::move(top));
    write(archive);
    PlistDictionary& lent = archive.dictionaryValue();
    // Moving both parts back lets the archiver be finished again, for instance in another format,
    // or go on encoding.
    stack_.front() = std::move(lent.find("$top")->dictionaryValue());
    objects_ = std::move(lent.find("$objects")->arrayValue());
}

}  // namespace qv
