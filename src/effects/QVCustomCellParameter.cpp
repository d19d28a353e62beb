/*
 * Copies, compares and hashes archivable values by content, and builds on that a parameter whose
 * content is a list of such values. An update deep-copies the incoming list, registers the old one
 * for undo, swaps the new one in under valuesMutex_ and then notifies. The modified flag is worked
 * out again whenever the list is replaced, by comparing it with the defaults. The defaults sit
 * behind a shared pointer to a const list, so copies of a parameter can share them. Work that may
 * call other code, such as copying objects, encoding or notifying, is mostly kept outside the
 * lock.
 */
#include "effects/QVCustomCellParameter.h"

#include <cmath>
#include <cstring>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/UndoManager.h"
#include "effects/QVHashCombine.h"

qv::ArchiveValue QVDeepCopyValue(const qv::ArchiveValue& v) {
    switch (v.kind()) {
        case qv::ArchiveValue::Kind::Object: {
            const auto& o = v.objectValue();
            if (auto* vo = dynamic_cast<const QVValueObject*>(o.get())) {
                if (auto c = vo->copyValue()) return qv::ArchiveValue::object(std::move(c));
            }
            // Reached for an object that is no QVValueObject, or whose copyValue() gave null: the
            // result then shares the original object.
            return v;
        }
        case qv::ArchiveValue::Kind::Array: {
            qv::ArchiveValue::Array items;
            items.reserve(v.arrayValue().size());
            for (const auto& item : v.arrayValue()) items.push_back(QVDeepCopyValue(item));
            // The mutable flag is carried over, so a copied container archives as the same kind as
            // its source.
            return qv::ArchiveValue::array(std::move(items), v.isMutableContainer());
        }
        case qv::ArchiveValue::Kind::Dictionary: {
            qv::ArchiveValue::Dictionary pairs;
            pairs.reserve(v.dictionaryValue().size());
            for (const auto& [k, item] : v.dictionaryValue())
                pairs.emplace_back(QVDeepCopyValue(k), QVDeepCopyValue(item));
            return qv::ArchiveValue::dictionary(std::move(pairs), v.isMutableContainer());
        }
        default:
            return v;
    }
}

QVValueList QVDeepCopyValues(const QVValueList& list) {
    QVValueList out;
    out.reserve(list.size());
    for (const auto& v : list) out.push_back(QVDeepCopyValue(v));
    return out;
}

bool QVValuesEqual(const qv::ArchiveValue& a, const qv::ArchiveValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case qv::ArchiveValue::Kind::Number:
            // Numbers compare as doubles, so an integer 1 equals a floating 1.0. A NaN differs
            // even from itself, so a list holding one counts as unequal to its own copy.
            return a.scalar().numberAsDouble() == b.scalar().numberAsDouble();
        case qv::ArchiveValue::Kind::Object: {
            const auto& oa = a.objectValue();
            const auto& ob = b.objectValue();
            if (oa == ob) return true;
            if (!oa || !ob) return false;
            if (auto* va = dynamic_cast<const QVValueObject*>(oa.get())) return va->isEqualToValue(*ob);
            return false;
        }
        case qv::ArchiveValue::Kind::Array: {
            const auto& x = a.arrayValue();
            const auto& y = b.arrayValue();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!QVValuesEqual(x[i], y[i])) return false;
            return true;
        }
        case qv::ArchiveValue::Kind::Dictionary: {
            const auto& x = a.dictionaryValue();
            const auto& y = b.dictionaryValue();
            if (x.size() != y.size()) return false;
            // Pairs are matched by position, not looked up by key: {a:1, b:2} and {b:2, a:1} are
            // unequal. QVValueHash walks the pairs in the same order, so the two functions agree.
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!QVValuesEqual(x[i].first, y[i].first) || !QVValuesEqual(x[i].second, y[i].second)) return false;
            return true;
        }
        default:
            return a == b;
    }
}

bool QVValueListsEqual(const QVValueList& a, const QVValueList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!QVValuesEqual(a[i], b[i])) return false;
    return true;
}

std::uint64_t QVValueHash(const qv::ArchiveValue& v) {
    switch (v.kind()) {
        case qv::ArchiveValue::Kind::Number: {
            const double d = v.scalar().numberAsDouble();
            // Infinities and NaN share the hash 0; QVValuesEqual still tells them apart.
            if (!std::isfinite(d)) return 0;
            std::uint64_t bits = 0;
            const double normal = d == 0 ? 0.0 : d;  // -0 and 0 hash alike
            static_assert(sizeof bits == sizeof normal);
            std::memcpy(&bits, &normal, sizeof bits);
            return bits * 0x9E3779B97F4A7C15ull;
        }
        case qv::ArchiveValue::Kind::String:
            return QVStringHash(v.stringValue());
        case qv::ArchiveValue::Kind::Object: {
            const auto& o = v.objectValue();
            if (auto* vo = dynamic_cast<const QVValueObject*>(o.get())) return vo->valueHash();
            // Objects without content comparison are equal only by identity, so the address is the
            // hash. It is valid only while the program runs and must not be stored.
            return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(o.get()));
        }
        case qv::ArchiveValue::Kind::Array: {
            std::uint64_t h = v.arrayValue().size();
            // Starting from the size and multiplying at each step makes length and order count. An
            // array of two empty arrays starts at 2, becomes 2 * 31 + 0 = 62, then 62 * 31 + 0 =
            // 1922, while an empty array gives 0.
            for (const auto& item : v.arrayValue()) h = h * 31 + QVValueHash(item);
            return h;
        }
        case qv::ArchiveValue::Kind::Dictionary: {
            std::uint64_t h = v.dictionaryValue().size();
            for (const auto& [k, item] : v.dictionaryValue()) h = h * 31 + (QVValueHash(k) ^ QVValueHash(item));
            return h;
        }
        default:
            return static_cast<std::uint64_t>(v.kind());
    }
}

std::shared_ptr<QVCustomCellParameter> QVCustomCellParameter::parameterWithCellClass(std::string cellClass,
                                                                                     QVValueList values,
                                                                                     std::string identifier,
                                                                                     bool onGroupBackground) {
    auto p = std::make_shared<QVCustomCellParameter>();
    p->initWithName("", 0, 0, 0, std::move(identifier), onGroupBackground);
    p->cellClass_ = std::move(cellClass);
    // Must come before the move below, which empties `values`. The deep copy also keeps later
    // edits of a QVValueObject in the live list from reaching the defaults.
    p->defaultValues_ = std::make_shared<const QVValueList>(QVDeepCopyValues(values));
    p->values_ = std::move(values);
    // Compared rather than assumed false: a value that does not equal its own copy makes the
    // parameter modified from the start.
    p->modified_ = !QVValueListsEqual(p->values_, *p->defaultValues_);
    return p;
}

QVValueList QVCustomCellParameter::values() const {
    std::lock_guard lock(valuesMutex_);
    return values_;
}

QVValueList QVCustomCellParameter::defaultValues() const {
    std::lock_guard lock(valuesMutex_);
    return *defaultValues_;
}

void QVCustomCellParameter::updateValues(const QVValueList& values, bool prepareUndo) {
    if (virtual_) return;
    // Copied before the lock is taken, because copyValue() is code of the value's own class and
    // should not run under valuesMutex_.
    QVValueList copied = QVDeepCopyValues(values);
    if (prepareUndo) {
        // Registered outside the list's lock: the undo manager posts its checkpoint synchronously,
        // and an observer of it may read the values.
        if (qv::UndoManager* undo = undoManager()) {
            // A weak pointer keeps the undo entry from holding the parameter alive; once the
            // parameter is gone, the entry does nothing. Undoing calls updateValues with undo on,
            // which registers the list of that moment and so gives redo. After a change from A to
            // B the entry holds A, and running it registers B.
            std::weak_ptr<QVParameter> weak = weak_from_this();
            undo->registerUndo(
                [weak, old = this->values()] {
                    if (auto self = std::static_pointer_cast<QVCustomCellParameter>(weak.lock()))
                        self->updateValues(old, true);
                },
                this);
        }
    }
    {
        std::lock_guard lock(valuesMutex_);
        values_ = std::move(copied);
        modified_ = !QVValueListsEqual(values_, *defaultValues_);
    }
    // Sent after the lock is released, since an observer is likely to call values(), which takes
    // the same mutex.
    notifyValueChanged();
}

void QVCustomCellParameter::reset() { updateValues(defaultValues(), true); }
void QVCustomCellParameter::resetNoUndo() { updateValues(defaultValues(), false); }

bool QVCustomCellParameter::isModified() const {
    std::lock_guard lock(valuesMutex_);
    return modified_;
}

std::uint64_t QVCustomCellParameter::hash() const {
    // In order: a list whose elements swapped places is another list.
    std::uint64_t h = QVParameter::hash();
    // values() hands back a copy, so the hashing itself runs without the lock.
    for (const auto& v : values()) h = QVHashCombine(h, QVValueHash(v));
    return h;
}

void QVCustomCellParameter::copyInto(QVParameter& to) const {
    QVParameter::copyInto(to);
    auto& t = static_cast<QVCustomCellParameter&>(to);
    QVValueList copied;
    std::shared_ptr<const QVValueList> defaults;
    {
        // The source's lock is dropped before the target's is taken. The two are not held together
        // here, so opposite copies cannot deadlock.
        std::lock_guard lock(valuesMutex_);
        copied = QVDeepCopyValues(values_);
        defaults = defaultValues_;
    }
    std::lock_guard lock(t.valuesMutex_);
    t.values_ = std::move(copied);
    t.defaultValues_ = defaults;
    t.cellClass_ = cellClass_;
    t.virtual_ = virtual_;
    // Worked out from the copied values instead of taken from the source, because a copied object
    // need not compare equal to its default.
    t.modified_ = !QVValueListsEqual(t.values_, *t.defaultValues_);
}

void QVCustomCellParameter::encode(qv::KeyedArchiver& a) const {
    // Returns before the base class encodes, so not even the common parameter keys are written.
    if (virtual_) return;
    QVParameter::encode(a);
    QVValueList vals;
    std::shared_ptr<const QVValueList> defaults;
    {
        std::lock_guard lock(valuesMutex_);
        vals = values_;
        defaults = defaultValues_;
    }
    // Encoding runs on the snapshot, so the list can be read or replaced meanwhile.
    a.encodeArray(vals, "_values");
    a.encodeArray(*defaults, "_defaultValues");
    if (!cellClass_.empty()) a.encodeString(cellClass_, "_cellClass");
}

void QVCustomCellParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    QVParameter::initWithCoder(u);
    // A missing key gives an empty list, not an error. With both keys missing, the two empty lists
    // compare equal and the parameter is unmodified.
    QVValueList vals = u.decodeArray("_values").value_or(QVValueList{});
    QVValueList defaults = u.decodeArray("_defaultValues").value_or(QVValueList{});
    // The panel resolves the cell class by name; a name it does not know leaves the parameter
    // without a cell.
    cellClass_ = u.decodeString("_cellClass").value_or("");
    std::lock_guard lock(valuesMutex_);
    values_ = std::move(vals);
    defaultValues_ = std::make_shared<const QVValueList>(std::move(defaults));
    modified_ = !QVValueListsEqual(values_, *defaultValues_);
}
