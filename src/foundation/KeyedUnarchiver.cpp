/*
 * Rebuilds a graph of values and objects from a keyed archive, checking its layout and size limits
 * before decoding anything. The constructor parses the property list into archive_, and later
 * steps point into it. Decode calls look up a key in the dictionary on top of stack_; a UID found
 * there goes through decodeReference to decodeEntry, which may run a registered factory that calls
 * the decode methods of this same unarchiver. The first error is kept and makes later lookups act
 * as if the key were missing, so a caller can decode several fields and check for failure once at
 * the end.
 */
#include "foundation/KeyedUnarchiver.h"

#include <cstring>
#include <cmath>
#include <limits>
#include <new>

namespace qv {

namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

const char* typeOf(const PlistValue& v) { return PlistValue::typeName(v.type()); }

const char* kindName(ArchiveValue::Kind k) {
    switch (k) {
        case ArchiveValue::Kind::Nil: return "nil";
        case ArchiveValue::Kind::Null: return "null";
        case ArchiveValue::Kind::Number: return "number";
        case ArchiveValue::Kind::String: return "string";
        case ArchiveValue::Kind::Data: return "data";
        case ArchiveValue::Kind::Date: return "date";
        case ArchiveValue::Kind::Object: return "object";
        case ArchiveValue::Kind::Array: return "array";
        case ArchiveValue::Kind::Dictionary: return "dictionary";
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new kind is added without a name.
    return "value";
}

// Bytes a conversion of v to a property list would copy; stops counting once above limit.
std::size_t weigh(const ArchiveValue& v, std::size_t limit) {
    // Every node costs 16 bytes, so a collection of many empty strings still has weight.
    std::size_t total = 16;
    switch (v.kind()) {
        case ArchiveValue::Kind::String: total += v.stringValue().size(); break;
        case ArchiveValue::Kind::Data: total += v.dataContents().size(); break;
        case ArchiveValue::Kind::Array:
            for (const ArchiveValue& item : v.arrayValue()) {
                // Each child gets only what is left of the limit. With a limit of 100 and an array
                // of 50-byte strings, the first string brings the total to 16 + 66 = 82 and the
                // second to 148, where the walk stops. The result is then exact only up to the
                // limit; above it, it just says "too much".
                total += weigh(item, limit - std::min(limit, total));
                if (total > limit) return total;
            }
            break;
        case ArchiveValue::Kind::Dictionary:
            for (const auto& [k, item] : v.dictionaryValue()) {
                // Keys count as well as values, since both end up in the converted dictionary.
                total += weigh(k, limit - std::min(limit, total));
                if (total > limit) return total;
                total += weigh(item, limit - std::min(limit, total));
                if (total > limit) return total;
            }
            break;
        default: break;
    }
    return total;
}

}  // namespace

KeyedUnarchiver::KeyedUnarchiver(std::span<const std::uint8_t> archive, const Limits& limits,
                                 const ArchiveClassRegistry* registry)
    : KeyedUnarchiver(nullptr, archive, limits, registry) {}

KeyedUnarchiver::KeyedUnarchiver(std::shared_ptr<const void> owner, std::span<const std::uint8_t> archive,
                                 const Limits& limits, const ArchiveClassRegistry* registry)
    : limits_(limits), registry_(registry ? registry : &ArchiveClassRegistry::shared()) {
    // Checked before any parsing, so an oversized input costs no work. Each early return in this
    // constructor leaves stack_ empty and an error set, and lookup() tests for both.
    if (archive.size() > limits_.maxBytes) {
        fail("archive of " + std::to_string(archive.size()) + " bytes exceeds the limit of " +
             std::to_string(limits_.maxBytes));
        return;
    }
    decodedBudget_ = limits_.maxDecodedBytes;
    // A limit of zero means "derive it from the input": four times the archive size, but at least
    // 64 MiB. A 10 MiB archive gets 64 MiB and a 100 MiB archive gets 400 MiB.
    if (decodedBudget_ == 0) {
        // The multiplication saturates at the largest size_t; a wrapped product could turn a huge
        // archive's budget into a tiny one.
        const std::size_t four = archive.size() > std::numeric_limits<std::size_t>::max() / 4
                                     ? std::numeric_limits<std::size_t>::max()
                                     : archive.size() * 4;
        decodedBudget_ = std::max<std::size_t>(four, std::size_t{64} << 20);
    }

    PlistReadLimits plistLimits;
    plistLimits.maxBytes = limits_.maxBytes;
    plistLimits.maxDepth = 16;  // the layout itself is shallow: objects refer to each other by UID
    // The parser gets the full decoding budget as its own limit. What it expands is not added to
    // decodedBytes_, which counts only what the decode calls hand out.
    plistLimits.maxExpandedBytes = decodedBudget_;
    plistLimits.maxExpandedObjects = limits_.maxObjects * 4 + 1024;
    // The size test comes first so that memcmp never reads past a shorter input. Only the binary
    // reader takes the owner; other formats go to the general reader without it.
    const bool binary = archive.size() >= 8 && std::memcmp(archive.data(), "bplist00", 8) == 0;
    PlistReadResult parsed =
        binary ? readBinaryPlist(std::move(owner), archive, plistLimits) : readPlist(archive, plistLimits);
    if (!parsed) {
        fail("not a readable keyed archive: " + parsed.error);
        return;
    }
    // The value must reach its final place before the find() calls below, because objects_ and
    // stack_ keep pointers into archive_. Replacing or changing it later would leave them
    // dangling.
    archive_ = std::move(parsed.value);
    if (!archive_.isDictionary()) {
        fail(std::string("not a keyed archive: the top level is a ") + typeOf(archive_) + ", not a dictionary");
        return;
    }
    const PlistValue* archiver = archive_.find("$archiver");
    if (!archiver || !archiver->isString() || archiver->stringValue() != "NSKeyedArchiver") {
        fail("not a keyed archive: \"$archiver\" is missing or not \"NSKeyedArchiver\"");
        return;
    }
    const PlistValue* version = archive_.find("$version");
    if (!version || !version->isInteger()) {
        fail("not a keyed archive: \"$version\" is missing or not an integer");
        return;
    }
    const PlistValue* objects = archive_.find("$objects");
    // An empty array is refused because index 0 is reserved for the "$null" entry.
    if (!objects || !objects->isArray() || objects->arrayValue().empty()) {
        fail("not a keyed archive: \"$objects\" is missing or not a non-empty array");
        return;
    }
    if (objects->arrayValue().size() > limits_.maxObjects) {
        fail("archive has " + std::to_string(objects->arrayValue().size()) + " objects, more than the limit of " +
             std::to_string(limits_.maxObjects));
        return;
    }
    const PlistValue* top = archive_.find("$top");
    if (!top || !top->isDictionary()) {
        fail("not a keyed archive: \"$top\" is missing or not a dictionary");
        return;
    }
    objects_ = &objects->arrayValue();
    // One state per entry, with the same index as objects_. countDataReferences also sizes its
    // table from objects_, so objects_ has to be set before both.
    states_.assign(objects_->size(), State::NotStarted);
    countDataReferences(top->dictionaryValue());
    // The bottom of the stack is "$top", so decode calls made outside any factory, such as the one
    // for "root", read its keys. The counters are pushed and popped together with the
    // dictionaries.
    stack_.push_back(&top->dictionaryValue());
    unkeyedCounters_.push_back(0);
}

// A data entry named by exactly one reference can be handed out by moving it, which saves a copy
// of the largest buffers (image pixels).
void KeyedUnarchiver::countDataReferences(const PlistDictionary& top) {
    singleUse_.assign(objects_->size(), 0);
    // Counts stop at 2, which is enough to mean "more than one". An 8-bit count left to run would
    // wrap, and an entry with 257 references would look as if it had one.
    auto count = [&](const PlistValue& v) {
        if (!v.isUID() || v.uidValue() >= objects_->size()) return;
        std::uint8_t& n = singleUse_[static_cast<std::size_t>(v.uidValue())];
        if (n < 2) ++n;
    };
    // References are looked for in the two places decoding follows them from: directly under a
    // key, and as elements of an array under a key, as in "NS.objects" and "NS.keys".
    auto countIn = [&](const PlistValue& v) {
        count(v);
        for (const PlistValue& item : v.arrayValue()) count(item);
    };
    for (const auto& entry : top) countIn(entry.second);
    for (const PlistValue& object : *objects_)
        for (const auto& entry : object.dictionaryValue()) countIn(entry.second);
    // The table changes meaning here, from a count to a flag. An entry stays 1 only if it is data
    // and was counted exactly once; a data entry with two references, or a string with one,
    // becomes 0.
    for (std::size_t i = 0; i < singleUse_.size(); ++i)
        singleUse_[i] = singleUse_[i] == 1 && (*objects_)[i].isData() ? 1 : 0;
}

KeyedUnarchiver::ObjectResult KeyedUnarchiver::unarchiveObjectWithData(std::span<const std::uint8_t> archive,
                                                                       const Limits& limits,
                                                                       const ArchiveClassRegistry* registry) {
    KeyedUnarchiver u(archive, limits, registry);
    return u.rootObjectResult();
}

KeyedUnarchiver::ObjectResult KeyedUnarchiver::unarchiveObjectWithSharedData(const PlistData& archive, const Limits& limits,
                                                                       const ArchiveClassRegistry* registry) {
    // Only the layout is read here: data bodies still on disk stay there until they are used.
    std::shared_ptr<const void> owner;
    // The span is only a view, so the owner must travel with it into the unarchiver.
    std::span<const std::uint8_t> bytes = archive.layoutInPlace(&owner);
    // An empty view of a non-empty archive means the layout is not available in place. The whole
    // archive is then gathered into one buffer.
    if (bytes.empty() && archive.size() > 0) {
        auto gathered = std::make_shared<const std::vector<std::uint8_t>>(archive.toVector());
        // The span is taken from the vector on the heap, so moving the shared pointer on the next
        // line does not invalidate it.
        bytes = *gathered;
        owner = std::move(gathered);
    }
    KeyedUnarchiver u(std::move(owner), bytes, limits, registry);
    return u.rootObjectResult();
}

KeyedUnarchiver::ObjectResult KeyedUnarchiver::rootObjectResult() {
    ObjectResult r;
    if (!failed()) {
        r.object = decodeObject("root");
        // A missing or nil root is an error here, so a result without an error has an object.
        // unarchiveValueWithData differs: there a nil root is a valid value.
        if (!failed() && !r.object) fail("the archive has no root object");
    }
    if (failed()) {
        // Drops an object that was built before the failure was noticed, so that callers never
        // receive a half-decoded graph next to an error.
        r.object = nullptr;
        r.error = error();
    }
    return r;
}

KeyedUnarchiver::ValueResult KeyedUnarchiver::unarchiveValueWithData(std::span<const std::uint8_t> archive,
                                                                     const Limits& limits,
                                                                     const ArchiveClassRegistry* registry) {
    ValueResult r;
    KeyedUnarchiver u(archive, limits, registry);
    if (!u.failed()) r.value = u.decodeValue("root");
    // Checked again because decoding can fail after the constructor succeeded. The partial value
    // is replaced by nil.
    if (u.failed()) {
        r.value = ArchiveValue();
        r.error = u.error();
    }
    return r;
}

void KeyedUnarchiver::failWithError(std::string message) {
    // An empty error_ means "no failure", so an empty message must be replaced by some text or the
    // refusal would be lost. Later messages are dropped because they are often only consequences
    // of the first.
    if (error_.empty()) error_ = message.empty() ? std::string("archive refused") : std::move(message);
}

const PlistValue* KeyedUnarchiver::lookup(std::string_view key) const {
    // After a failure every key looks absent. Factories therefore get defaults and can run to
    // their end without checking after each call.
    if (failed() || stack_.empty()) return nullptr;
    return stack_.back()->find(key);
}

// Also false once decoding has failed, so false alone does not prove that the archive lacks the
// key.
bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return lookup(key) != nullptr; }

bool KeyedUnarchiver::charge(std::size_t bytes) {
    // Compares with the remaining budget rather than adding first, which could overflow. With a
    // budget of 100 and 90 used, a request for 20 exceeds the remaining 10 and fails. Charges are
    // never given back, so the budget covers the whole life of the unarchiver.
    if (bytes > decodedBudget_ - std::min(decodedBudget_, decodedBytes_)) {
        fail("archive content expands beyond the size limit");
        return false;
    }
    decodedBytes_ += bytes;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Inline values

const PlistValue* KeyedUnarchiver::numberFor(std::string_view key, const char* wanted) {
    const PlistValue* v = lookup(key);
    // A missing key is not an error: the caller returns its zero value. Only a value of the wrong
    // type fails the archive.
    if (!v) return nullptr;
    if (!v->isNumber()) {
        fail("key " + quoted(key) + " holds a " + typeOf(*v) + ", not " + wanted);
        return nullptr;
    }
    return v;
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    const PlistValue* v = numberFor(key, "a boolean");
    if (!v) return false;
    if (v->isBoolean()) return v->boolValue();
    // An unsigned integer here is one too large for int64_t, hence not zero, and it must not be
    // read through integerValue().
    if (v->isInteger()) return v->isUnsignedInteger() || v->integerValue() != 0;
    // Any non-zero real is true, so 0.5 decodes as true here but as 0 in decodeInt64.
    return v->realValue() != 0.0;
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    const PlistValue* v = numberFor(key, "an integer");
    if (!v) return 0;
    // Numbers convert between kinds, so a key written as a boolean can be read as an integer,
    // giving 1 or 0.
    if (v->isBoolean()) return v->boolValue() ? 1 : 0;
    if (v->isInteger()) {
        if (v->isUnsignedInteger()) {
            fail("value for key " + quoted(key) + " is too large for a 64-bit integer");
            return 0;
        }
        return v->integerValue();
    }
    const double d = v->realValue();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        fail("value for key " + quoted(key) + " does not fit a 64-bit integer");
        return 0;
    }
    // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. Casting a value
    // that failed the range test above would be undefined behaviour.
    return static_cast<std::int64_t>(d);
}

std::int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
    const PlistValue* v = numberFor(key, "an integer");
    if (!v) return 0;
    // Goes through the 64-bit decoder so that booleans, reals and oversized values follow the same
    // rules, then narrows.
    const std::int64_t wide = decodeInt64(key);
    if (failed()) return 0;
    // Refuses rather than wraps: 3000000000 would otherwise come out as -1294967296.
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        fail("value " + std::to_string(wide) + " for key " + quoted(key) + " does not fit a 32-bit integer");
        return 0;
    }
    return static_cast<std::int32_t>(wide);
}

// Returns 0.0 for a missing key as well as for a stored zero; a caller that must tell them apart
// asks containsValueForKey first.
double KeyedUnarchiver::decodeDouble(std::string_view key) {
    const PlistValue* v = numberFor(key, "a number");
    return v ? v->numberAsDouble() : 0.0;
}

float KeyedUnarchiver::decodeFloat(std::string_view key) {
    const PlistValue* v = numberFor(key, "a number");
    return v ? static_cast<float>(v->numberAsDouble()) : 0.0f;
}

std::vector<std::uint8_t> KeyedUnarchiver::decodeBytes(std::string_view key) {
    const PlistValue* v = lookup(key);
    if (!v) return {};
    // These bytes sit inline in the object's dictionary. A UID under the key is an error here;
    // decodeData is the method that follows references.
    if (!v->isData()) {
        fail("key " + quoted(key) + " holds a " + typeOf(*v) + ", not bytes");
        return {};
    }
    // Charged before the copy is made, and again on each call, since every call makes a new copy.
    if (!charge(v->dataContents().size())) return {};
    return v->dataContents().toVector();
}

// ---------------------------------------------------------------------------------------------
// Referenced values

ArchiveValue KeyedUnarchiver::decodeValue(std::string_view key) {
    const PlistValue* v = lookup(key);
    if (!v) return {};
    // Inline numbers and bytes are refused here; they have their own accessors above. A missing
    // key gives nil without an error.
    if (!v->isUID()) {
        fail("key " + quoted(key) + " holds a " + typeOf(*v) + ", not an object reference");
        return {};
    }
    return decodeReference(*v, key);
}

ArchiveValue KeyedUnarchiver::decodeReference(const PlistValue& ref, std::string_view key) {
    if (failed()) return {};
    const std::uint64_t id = ref.uidValue();
    // The range check protects every index into objects_, states_ and singleUse_ below.
    if (id >= objects_->size()) {
        fail("reference " + std::to_string(id) + " under key " + quoted(key) + " is outside the " +
             std::to_string(objects_->size()) + " archived objects");
        return {};
    }
    if (id == 0) return {};  // "$null"
    const std::size_t index = static_cast<std::size_t>(id);
    const PlistValue& entry = (*objects_)[index];
    switch (entry.type()) {
        case PlistValue::Type::String:
            // Strings are copied out on each use and charged each time, so many references to one
            // long string cannot multiply past the budget. The extra 16 bytes give even an empty
            // string a cost.
            if (!charge(entry.stringValue().size() + 16)) return {};
            return ArchiveValue::string(entry.stringValue());
        case PlistValue::Type::Data:
            if (!charge(entry.dataContents().size() + 16)) return {};
            if (singleUse_[index]) {
                singleUse_[index] = 0;
                return ArchiveValue::sharedData(std::move(const_cast<PlistValue&>(entry)).takeDataContents());
            }
            return ArchiveValue::sharedData(entry.dataContents());
        case PlistValue::Type::Integer:
        case PlistValue::Type::Real:
        case PlistValue::Type::Boolean: return ArchiveValue::number(entry);
        default: break;
    }
    // Only entries that are not plain values get here. Each is decoded at most once, and its state
    // tells whether to build it, reuse it or refuse it.
    switch (states_[index]) {
        // If object 3 refers to 5 and 5 refers back to 3, the second visit to 3 lands here. An
        // object exists only after its factory returns, so there is nothing yet to hand out, and
        // going on would recurse without end.
        case State::InProgress:
            fail("object " + std::to_string(index) + " refers back to itself while it is being decoded (key " +
                 quoted(key) + ")");
            return {};
        case State::Done: break;
        case State::NotStarted: decodeEntry(index); break;
    }
    if (failed()) return {};
    auto it = decoded_.find(index);
    // Two references to one entry get the same object, which restores the sharing the archive
    // recorded.
    return it == decoded_.end() ? ArchiveValue() : it->second;  // collections and objects are shared
}

bool KeyedUnarchiver::className(const PlistDictionary& dict, std::size_t index, std::string& out) {
    const PlistValue* cls = dict.find("$class");
    if (!cls || !cls->isUID()) {
        fail("archived object " + std::to_string(index) + " has no \"$class\" reference");
        return false;
    }
    const std::uint64_t id = cls->uidValue();
    // Index 0 is "$null" and cannot describe a class, so it is refused along with indexes past the
    // end.
    if (id == 0 || id >= objects_->size()) {
        fail("class reference " + std::to_string(id) + " of object " + std::to_string(index) + " is out of range");
        return false;
    }
    const PlistValue& entry = (*objects_)[static_cast<std::size_t>(id)];
    // Only "$classname" is read. The superclass list is not consulted, so an unknown subclass is
    // not decoded as one of its parents.
    const PlistValue* name = entry.find("$classname");
    if (!name || !name->isString() || name->stringValue().empty()) {
        fail("class entry " + std::to_string(id) + " has no \"$classname\"");
        return false;
    }
    out = name->stringValue();
    return true;
}

bool KeyedUnarchiver::collectionRefs(const PlistDictionary& dict, const char* key, std::size_t index,
                                     const PlistValue::Array*& out) {
    const PlistValue* refs = dict.find(key);
    if (!refs || !refs->isArray()) {
        fail(std::string("collection ") + std::to_string(index) + " has no \"" + key + "\" array");
        return false;
    }
    const auto& items = refs->arrayValue();
    // Count and element types are checked for the whole array before any member is decoded, so a
    // bad collection fails without running factories for its first members.
    if (items.size() > limits_.maxCollectionCount) {
        fail("collection " + std::to_string(index) + " has " + std::to_string(items.size()) +
             " members, more than the limit of " + std::to_string(limits_.maxCollectionCount));
        return false;
    }
    for (const PlistValue& item : items) {
        if (!item.isUID()) {
            fail(std::string("collection ") + std::to_string(index) + " holds a " + typeOf(item) + " in \"" + key +
                 "\", not an object reference");
            return false;
        }
    }
    // Pays for the slots that decodeCollection is about to reserve; the members' own contents are
    // charged as they are decoded.
    if (!charge(items.size() * sizeof(ArchiveValue))) return false;
    // Points into archive_ and is set only on success, so callers must test the return value
    // before using it.
    out = &items;
    return true;
}

ArchiveValue KeyedUnarchiver::decodeCollection(std::size_t index, const PlistDictionary& dict,
                                               const std::string& cls) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    const bool isMutable = cls.rfind("NSMutable", 0) == 0;
    // Sets take the same path as arrays and come out as arrays in stored order; nothing in the
    // result marks them as sets.
    if (cls == "NSArray" || cls == "NSMutableArray" || cls == "NSSet" || cls == "NSMutableSet") {
        const PlistValue::Array* refs = nullptr;
        if (!collectionRefs(dict, "NS.objects", index, refs)) return {};
        ArchiveValue::Array items;
        items.reserve(refs->size());
        for (const PlistValue& ref : *refs) {
            items.push_back(decodeReference(ref, "NS.objects"));
            // Tested before the nil check, because a failed reference also returns nil and should
            // keep its own error.
            if (failed()) return {};
            // A nil member cannot exist in a platform collection.
            if (items.back().isNil()) {
                fail("collection " + std::to_string(index) + " holds a nil member");
                return {};
            }
        }
        return ArchiveValue::array(std::move(items), isMutable);
    }
    const PlistValue::Array* keys = nullptr;
    const PlistValue::Array* values = nullptr;
    if (!collectionRefs(dict, "NS.keys", index, keys) || !collectionRefs(dict, "NS.objects", index, values))
        return {};
    // Keys and values are two parallel arrays matched by position, so unequal lengths would leave
    // a key without a value.
    if (keys->size() != values->size()) {
        fail("dictionary " + std::to_string(index) + " has " + std::to_string(keys->size()) + " keys but " +
             std::to_string(values->size()) + " values");
        return {};
    }
    ArchiveValue::Dictionary pairs;
    pairs.reserve(keys->size());
    for (std::size_t i = 0; i < keys->size(); ++i) {
        ArchiveValue k = decodeReference((*keys)[i], "NS.keys");
        ArchiveValue v = decodeReference((*values)[i], "NS.objects");
        if (failed()) return {};
        if (k.isNil() || v.isNil()) {
            fail("dictionary " + std::to_string(index) + " holds a nil key or value");
            return {};
        }
        // Pairs are appended in archive order, and equal keys are neither merged nor refused here.
        pairs.emplace_back(std::move(k), std::move(v));
    }
    return ArchiveValue::dictionary(std::move(pairs), isMutable);
}

ArchiveValue KeyedUnarchiver::decodeEntry(std::size_t index) {
    // Must be set before anything below recurses, because this mark is what reveals a cycle. On
    // failure it stays as it is, which has no effect since nothing is decoded after an error.
    states_[index] = State::InProgress;
    ArchiveValue result;
    const PlistValue& entry = (*objects_)[index];
    switch (entry.type()) {
        case PlistValue::Type::String:
        case PlistValue::Type::Integer:
        case PlistValue::Type::Real:
        case PlistValue::Type::Boolean:
        case PlistValue::Type::Data:
            // Plain values have no identity to keep; decodeReference copies them out on each use.
            states_[index] = State::NotStarted;
            return {};
        case PlistValue::Type::Dictionary: {
            const PlistDictionary& dict = entry.dictionaryValue();
            std::string cls;
            if (!className(dict, index, cls)) return {};
            // Counts objects and collections being decoded inside one another. With a maximum of
            // 2, the third nested level is refused. This bounds the recursion and so the use of
            // the call stack.
            if (depth_ >= limits_.maxDepth) {
                fail("archived objects nested more than " + std::to_string(limits_.maxDepth) + " levels deep");
                return {};
            }
            // The branches below return early in many places; the destructor restores the depth on
            // all of those paths.
            struct DepthGuard {
                std::size_t& depth;
                explicit DepthGuard(std::size_t& d) : depth(d) { ++depth; }
                ~DepthGuard() { --depth; }
            } guard(depth_);
            if (cls == "NSArray" || cls == "NSMutableArray" || cls == "NSSet" || cls == "NSMutableSet" ||
                cls == "NSDictionary" || cls == "NSMutableDictionary") {
                result = decodeCollection(index, dict, cls);
            } else if (cls == "NSNull") {
                // A stored NSNull becomes a value of kind Null, distinct from the nil that
                // reference 0 gives, so it may be a member of a collection.
                result = ArchiveValue::null();
            } else if (cls == "NSDate") {
                const PlistValue* t = dict.find("NS.time");
                if (!t || !(t->isReal() || t->isInteger())) {
                    fail("date object " + std::to_string(index) + " has no \"NS.time\" number");
                    return {};
                }
                result = ArchiveValue::date(t->numberAsDouble());
            } else if (cls == "NSData" || cls == "NSMutableData") {
                const PlistValue* d = dict.find("NS.data");
                if (!d || !d->isData()) {
                    fail("data object " + std::to_string(index) + " has no \"NS.data\" bytes");
                    return {};
                }
                // Charged once however often the object is referenced, because the finished value
                // is kept in decoded_. Bare data entries are charged on each use instead.
                if (!charge(d->dataContents().size() + 16)) return {};
                result = ArchiveValue::sharedData(d->dataContents());
            } else if (cls == "NSString" || cls == "NSMutableString") {
                const PlistValue* s = dict.find("NS.string");
                if (!s || !s->isString()) {
                    fail("string object " + std::to_string(index) + " has no \"NS.string\" text");
                    return {};
                }
                result = ArchiveValue::string(s->stringValue());
            } else {
                // The registry acts as the list of permitted classes: a name without a factory
                // fails the whole archive instead of being skipped.
                ArchiveClassRegistry::Factory factory = registry_->factory(cls);
                if (!factory) {
                    fail("class \"" + cls + "\" is not allowed in this archive");
                    return {};
                }
                // From here until the pop, the factory's decode calls read this object's keys. Its
                // counter starts at 0, so its unkeyed objects are numbered from "$0" independently
                // of the enclosing object.
                stack_.push_back(&dict);
                unkeyedCounters_.push_back(0);
                std::shared_ptr<Archivable> object;
                // No exception may leave this block, or the two pops below would be skipped and
                // the enclosing object would go on reading the wrong dictionary. bad_alloc comes
                // first because the std::exception handler would also catch it.
                try {
                    object = factory(*this);
                } catch (const std::bad_alloc&) {
                    fail("out of memory while decoding an object of class \"" + cls + "\"");
                } catch (const std::exception& e) {
                    fail("decoding an object of class \"" + cls + "\" failed: " + e.what());
                } catch (...) {
                    fail("decoding an object of class \"" + cls + "\" failed");
                }
                stack_.pop_back();
                unkeyedCounters_.pop_back();
                // A factory may return an object even though one of its decode calls failed, so
                // the error is tested before the object is looked at.
                if (failed()) return {};
                if (!object) {
                    // Covers a factory that returns null without recording a reason, so that a
                    // refusal does not pass for a nil value.
                    fail("class \"" + cls + "\" refused its archived object " + std::to_string(index));
                    return {};
                }
                result = ArchiveValue::object(object);
            }
            break;
        }
        default:
            fail(std::string("archived object ") + std::to_string(index) + " is a " + typeOf(entry) +
                 ", which no archived value can be");
            return {};
    }
    if (failed()) return {};
    // Marked done only with a complete result, which is stored next; decodeReference fetches it
    // from decoded_ for this and later uses.
    states_[index] = State::Done;
    decoded_[index] = result;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Typed accessors

std::shared_ptr<Archivable> KeyedUnarchiver::decodeObject(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    // Nil covers a missing key, a "$null" reference and an earlier failure. The first two are not
    // errors, so a class that requires the object has to refuse it itself.
    if (v.isNil()) return nullptr;
    if (!v.isObject()) {
        fail("key " + quoted(key) + " holds a " + kindName(v.kind()) + ", not an object");
        return nullptr;
    }
    return v.objectValue();
}

std::shared_ptr<Archivable> KeyedUnarchiver::decodeObject() {
    if (failed() || unkeyedCounters_.empty()) return nullptr;
    // The counter advances even when the key is absent, so calls must come in the order used for
    // encoding: the first reads "$0", the next "$1".
    const std::string key = "$" + std::to_string(unkeyedCounters_.back()++);
    return decodeObject(key);
}

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    // An empty optional means missing, nil or failed; an empty string that was stored comes back
    // as a present, empty value.
    if (v.isNil()) return std::nullopt;
    if (!v.isString()) {
        fail("key " + quoted(key) + " holds a " + kindName(v.kind()) + ", not a string");
        return std::nullopt;
    }
    return std::move(v).takeString();
}

std::optional<std::vector<std::uint8_t>> KeyedUnarchiver::decodeData(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    if (v.isNil()) return std::nullopt;
    if (!v.isData()) {
        fail("key " + quoted(key) + " holds a " + kindName(v.kind()) + ", not data");
        return std::nullopt;
    }
    // Gives the bytes as one contiguous vector. For large buffers decodeDataContents hands on the
    // PlistData instead, without gathering it.
    return std::move(v).takeData();
}

std::optional<PlistData> KeyedUnarchiver::decodeDataContents(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    if (v.isNil()) return std::nullopt;
    if (!v.isData()) {
        fail("key " + quoted(key) + " holds a " + kindName(v.kind()) + ", not data");
        return std::nullopt;
    }
    return v.dataContents();
}

std::optional<PlistValue> KeyedUnarchiver::decodeNumber(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    if (v.isNil()) return std::nullopt;
    if (!v.isNumber()) {
        fail("key " + quoted(key) + " holds a " + kindName(v.kind()) + ", not a number");
        return std::nullopt;
    }
    return v.scalar();
}

std::optional<ArchiveValue::Array> KeyedUnarchiver::decodeArray(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    if (v.isNil()) return std::nullopt;
    if (!v.isArray()) {
        fail("key " + quoted(key) + " holds a " + kindName(v.kind()) + ", not an array");
        return std::nullopt;
    }
    // The caller gets its own copy of the element list, so the slots are charged again on each
    // call, in addition to the charge made when the collection was decoded.
    if (!charge(v.arrayValue().size() * sizeof(ArchiveValue))) return std::nullopt;
    return v.arrayValue();
}

std::optional<ArchiveValue::Dictionary> KeyedUnarchiver::decodeDictionary(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    if (v.isNil()) return std::nullopt;
    if (!v.isDictionary()) {
        fail("key " + quoted(key) + " holds a " + kindName(v.kind()) + ", not a dictionary");
        return std::nullopt;
    }
    // Twice the number of pairs, because each pair holds a key and a value.
    if (!charge(v.dictionaryValue().size() * 2 * sizeof(ArchiveValue))) return std::nullopt;
    return v.dictionaryValue();
}

std::optional<PlistValue> KeyedUnarchiver::decodePropertyList(std::string_view key) {
    ArchiveValue v = decodeValue(key);
    if (v.isNil()) return std::nullopt;
    // The remaining budget is passed to weigh() as its limit. If the content is too large, weigh()
    // returns more than this and charge() then fails, before toPlist() has copied anything.
    const std::size_t remaining = decodedBudget_ - std::min(decodedBudget_, decodedBytes_);
    if (!charge(weigh(v, remaining))) return std::nullopt;
    std::optional<PlistValue> p = v.toPlist();
    if (!p) {
        fail("key " + quoted(key) + " holds objects or non-string keys, not property-list content");
        return std::nullopt;
    }
    return p;
}

std::optional<ArchivePoint> KeyedUnarchiver::decodePoint(std::string_view key) {
    std::optional<std::string> s = decodeString(key);
    if (!s) return std::nullopt;
    auto p = pointFromString(*s);
    // Text that does not parse fails the archive, while a missing key only gives an empty
    // optional. decodeSize and decodeRect follow the same rule.
    if (!p) fail("key " + quoted(key) + " does not hold a point: \"" + *s + "\"");
    return p;
}

std::optional<ArchiveSize> KeyedUnarchiver::decodeSize(std::string_view key) {
    std::optional<std::string> s = decodeString(key);
    if (!s) return std::nullopt;
    auto z = sizeFromString(*s);
    if (!z) fail("key " + quoted(key) + " does not hold a size: \"" + *s + "\"");
    return z;
}

std::optional<ArchiveRect> KeyedUnarchiver::decodeRect(std::string_view key) {
    std::optional<std::string> s = decodeString(key);
    if (!s) return std::nullopt;
    auto r = rectFromString(*s);
    if (!r) fail("key " + quoted(key) + " does not hold a rectangle: \"" + *s + "\"");
    return r;
}

}  // namespace qv
