/*
 * Implements a parameter's creation, change notices, undo, copying and archiving. The factories
 * all end in initWithName, and those with extra settings lay them over its result. The setters
 * here store first and notify afterwards, so an observer that reads the parameter sees the new
 * state. The numbers are atomics, while the per-layer table and the track colours share one mutex,
 * which must not be held while observers run.
 */
#include "effects/QVParameter.h"

#include <cmath>
#include <cstdio>

#include "effects/QVChild.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/UndoManager.h"

QVParameter::QVParameter() : gradientColors_(defaultGradientColors()) {}

std::vector<QVColor> QVParameter::defaultGradientColors() {
    return {QVColor::white(27.0f / 255.0f), QVColor::white(75.0f / 255.0f)};
}

QVParameter::Ref QVParameter::parameterWithName(std::string name, float minValue, float maxValue, float defaultValue,
                                                std::string identifier, bool onGroupBackground) {
    auto p = std::make_shared<QVParameter>();
    p->initWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier), onGroupBackground);
    return p;
}

// The plain factory runs first because it resets the flags, table and colours that the options
// then overwrite. The fields are written directly, with no notice or lock, as nobody else can hold
// the new object yet.
QVParameter::Ref QVParameter::parameterWithName(std::string name, float minValue, float maxValue, float defaultValue,
                                                std::string identifier, const QVParameterOptions& options) {
    auto p = parameterWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier),
                               options.onGroupBackground);
    p->isHidden_ = options.hidden;
    p->onlyForExport_ = options.onlyForExport;
    p->valuesForLayerIndex_ = options.valuesForLayerIndex;
    if (!options.gradientColors.empty()) p->gradientColors_ = options.gradientColors;
    return p;
}

QVParameter::Ref QVParameter::parameterWithNameHidden(std::string name, float minValue, float maxValue,
                                                      float defaultValue, std::string identifier, bool hidden,
                                                      bool onGroupBackground) {
    QVParameterOptions o;
    o.onGroupBackground = onGroupBackground;
    o.hidden = hidden;
    return parameterWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier), o);
}

QVParameter::Ref QVParameter::parameterWithNameOnlyForExport(std::string name, float minValue, float maxValue,
                                                             float defaultValue, std::string identifier,
                                                             bool onlyForExport, bool onGroupBackground) {
    QVParameterOptions o;
    o.onGroupBackground = onGroupBackground;
    o.hidden = onlyForExport;
    o.onlyForExport = onlyForExport;
    return parameterWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier), o);
}

// Unlike the export-only factory, this one takes hidden by itself, so a parameter can be
// export-only and still visible.
QVParameter::Ref QVParameter::parameterWithNameForLayers(std::string name, float minValue, float maxValue,
                                                         float defaultValue, std::string identifier,
                                                         bool onlyForExport, bool hidden, bool onGroupBackground,
                                                         QVLayerValues valuesForLayerIndex) {
    QVParameterOptions o;
    o.onGroupBackground = onGroupBackground;
    o.hidden = hidden;
    o.onlyForExport = onlyForExport;
    o.valuesForLayerIndex = std::move(valuesForLayerIndex);
    return parameterWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier), o);
}

QVParameter::Ref QVParameter::parameterWithNameGradientColors(std::string name, float minValue, float maxValue,
                                                              float defaultValue, std::string identifier,
                                                              std::vector<QVColor> gradientColors,
                                                              bool onGroupBackground) {
    QVParameterOptions o;
    o.onGroupBackground = onGroupBackground;
    o.gradientColors = std::move(gradientColors);
    return parameterWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier), o);
}

// Stores directly and so sends no notices. Value starts equal to the default, which makes a new
// parameter count as unmodified. The range is neither checked nor applied to the default.
void QVParameter::initWithName(std::string name, float minValue, float maxValue, float defaultValue,
                               std::string identifier, bool onGroupBackground) {
    name_ = std::move(name);
    identifier_ = std::move(identifier);
    // An empty identifier still counts as present; initWithCoder is what clears this flag, when
    // the archive yields none.
    hasIdentifier_ = true;
    minValue_ = minValue;
    maxValue_ = maxValue;
    defaultValue_ = defaultValue;
    value_ = defaultValue;
    std::lock_guard lock(fieldsMutex_);
    gradientColors_ = defaultGradientColors();
    isHidden_ = false;
    onlyForExport_ = false;
    onGroupBackground_ = onGroupBackground;
    valuesForLayerIndex_.clear();
}

void QVParameter::setMinValue(float v) {
    minValue_ = v;
    notifyObservers(kQVParameterKeyValueMinValue);
}
void QVParameter::setMaxValue(float v) {
    maxValue_ = v;
    notifyObservers(kQVParameterKeyValueMaxValue);
}
void QVParameter::setDefaultValue(float v) {
    defaultValue_ = v;
    notifyObservers(kQVParameterKeyValueDefaultValue);
}
void QVParameter::setEnabled(bool v) {
    enabled_ = v;
    notifyObservers(kQVParameterKeyValueEnabled);
}
void QVParameter::setModifying(bool v) {
    modifying_ = v;
    notifyObservers(kQVParameterKeyValueModifying);
}

// The value is not clamped to the range, so callers must keep to it themselves.
void QVParameter::setValue(float v) {
    if (v == value()) return;
    value_ = v;
    notifyObservers(kQVParameterKeyValueValue);
}

// The inverse goes through this same method, so undoing registers a step of its own. After a
// change from 20 to 50, undo calls it with 20, and that call registers the way back to 50.
void QVParameter::setUndoableValue(float v) {
    const float old = value();
    if (v == old) return;
    if (qv::UndoManager* undo = undoManager()) {
        // A weak pointer keeps the undo entry from prolonging the parameter's life; if the
        // parameter is gone by then, the step does nothing. It needs an object held by shared_ptr,
        // otherwise the pointer is empty from the start.
        std::weak_ptr<QVParameter> weak = weak_from_this();
        undo->registerUndo(
            [weak, old] {
                if (auto self = weak.lock()) self->setUndoableValue(old);
            },
            this);
    }
    // Reached without an undo manager too: the change then still happens and is only not undoable.
    value_ = v;
    notifyObservers(kQVParameterKeyValueValue);
}

// At the default already, the equality check in the setter ends the call, so no empty undo step is
// registered.
void QVParameter::reset() { setUndoableValue(defaultValue()); }
void QVParameter::resetNoUndo() { setValue(defaultValue()); }

QVLayerValues QVParameter::valuesForLayerIndex() const {
    std::lock_guard lock(fieldsMutex_);
    return valuesForLayerIndex_;
}

void QVParameter::setValuesForLayerIndex(QVLayerValues v) {
    {
        // The inner block releases the mutex before the notice. Observers run synchronously, and
        // one that calls valuesForLayerIndex() would otherwise lock the same non-recursive mutex
        // again and hang.
        std::lock_guard lock(fieldsMutex_);
        valuesForLayerIndex_ = std::move(v);
    }
    notifyObservers(kQVParameterKeyValueValuesForLayerIndx);
}

std::vector<QVColor> QVParameter::gradientColors() const {
    std::lock_guard lock(fieldsMutex_);
    return gradientColors_;
}

void QVParameter::setGradientColors(std::vector<QVColor> colors) {
    {
        // Released before the notice for the same reason as in setValuesForLayerIndex, here for
        // observers that read gradientColors().
        std::lock_guard lock(fieldsMutex_);
        gradientColors_ = std::move(colors);
    }
    notifyObservers(kQVParameterKeyValueGradientColors);
}

// Searches anywhere in the identifier, so "QVFinalEffect_" with any key is refused.
// "FinalEffectCustomParameter" lacks the "QV" and passes, as does an empty identifier.
bool QVParameter::canBeAddedToPreset() const {
    return identifier_.find("QVFinalEffect") == std::string::npos &&
           identifier_.find("ColorFilterPreset") == std::string::npos;
}

// Value and default are left out, so a parameter remains equal to its copy after either one's
// value changes. Comparing hasIdentifier_ keeps a missing identifier apart from an empty one.
bool QVParameter::isEqual(const QVParameter& other) const {
    return identifier_ == other.identifier_ && hasIdentifier_ == other.hasIdentifier_ && name_ == other.name_ &&
           maxValue() == other.maxValue() && minValue() == other.minValue();
}

// Adds the scaled sum of the four numbers to the name's hash. With range 0 to 100, default 0 and
// value 50 the sum is 150, which contributes 1500000000. Negative sums wrap as unsigned numbers,
// which is well defined.
std::uint64_t QVParameter::hash() const {
    const float sum = ((minValue() + maxValue()) + defaultValue()) + value();
    const double scaled = static_cast<double>(sum) * 10000000.0;
    // Truncation toward zero; values a 64-bit integer cannot hold (and NaN) count as 0 instead of
    // being undefined.
    std::int64_t part = 0;
    // The limit lies just under 2^63, about 9.223e18, so the cast cannot overflow.
    if (std::isfinite(scaled) && std::fabs(scaled) < 9.2e18) part = static_cast<std::int64_t>(scaled);
    return QVStringHash(name_) + static_cast<std::uint64_t>(part);
}

std::string QVParameter::description() const {
    // Large enough for any float: the longest has a sign, 39 digits, the point and 6 decimals, 48
    // bytes with the terminator.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value()));
    return "<" + archiveClassName() + " " + identifier_ + "> :: " + name_ + " :: " + buf;
}

// Both calls are virtual: newInstance picks the object's real class and copyInto fills it level by
// level. A subclass with fields of its own must override copyInto, or its copies lose them.
QVParameter::Ref QVParameter::copy() const {
    Ref p = newInstance();
    copyInto(*p);
    return p;
}

void QVParameter::copyInto(QVParameter& to) const {
    to.defaultValue_ = defaultValue();
    to.minValue_ = minValue();
    to.maxValue_ = maxValue();
    to.value_ = value();
    to.name_ = name_;
    to.identifier_ = identifier_;
    to.hasIdentifier_ = hasIdentifier_;
    to.enabled_ = enabled();
    to.isHidden_ = isHidden_;
    to.onlyForExport_ = onlyForExport_;
    to.onGroupBackground_ = onGroupBackground_;
    // Takes both mutexes in one step without risk of deadlock when two threads copy in opposite
    // directions. The target must be another object, since one mutex cannot be locked twice.
    std::scoped_lock lock(fieldsMutex_, to.fieldsMutex_);
    to.valuesForLayerIndex_ = valuesForLayerIndex_;
    to.gradientColors_ = gradientColors_;
}

qv::UndoManager* QVParameter::undoManager() const {
    if (undoManager_) return undoManager_;
    // A living owner's answer is final, even if null; the current document is asked only when
    // there is no owner or it has been destroyed.
    if (auto o = owner()) return o->undoManager();
    return QVCurrentUndoManager();
}

// ---- archive -------------------------------------------------------------------------------------

void QVParameter::encode(qv::KeyedArchiver& a) const {
    // A missing identifier is written as a null value, because an empty string would stand for one
    // that is present but blank.
    if (hasIdentifier_)
        a.encodeString(identifier_, "_identifier");
    else
        a.encodeValue(qv::ArchiveValue(), "_identifier");
    a.encodeString(name_, "_name");
    a.encodeFloat(minValue(), "_minValue");
    a.encodeFloat(maxValue(), "_maxValue");
    a.encodeFloat(value(), "_value");
    a.encodeFloat(defaultValue(), "_defaultValue");
    a.encodeBool(isHidden_, "_isHidden");
    a.encodeBool(onlyForExport_, "_onlyForExport");
    // Works on a copy, so the mutex is not held during encoding. An empty table writes no key at
    // all.
    const QVLayerValues table = valuesForLayerIndex();
    if (!table.empty()) {
        qv::ArchiveValue::Dictionary pairs;
        for (const auto& [index, v] : table)
            pairs.emplace_back(qv::ArchiveValue::integer(index), qv::ArchiveValue::real(v));
        a.encodeDictionary(pairs, "_valuesForLayerIndex", true);
    }
    a.encodeBool(onGroupBackground_, "_onGroupBackground");
}

void QVParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    std::optional<std::string> identifier = u.decodeString("_identifier");
    hasIdentifier_ = identifier.has_value();
    identifier_ = identifier.value_or("");
    name_ = u.decodeString("_name").value_or("");
    minValue_ = u.decodeFloat("_minValue");
    maxValue_ = u.decodeFloat("_maxValue");
    value_ = u.decodeFloat("_value");
    defaultValue_ = u.decodeFloat("_defaultValue");
    isHidden_ = u.decodeBool("_isHidden");
    onlyForExport_ = u.decodeBool("_onlyForExport");
    // Filled aside and moved in whole under the lock, so a reader on another thread never sees a
    // half-read table. Without the key it stays empty, which clears any earlier table.
    QVLayerValues table;
    if (auto pairs = u.decodeDictionary("_valuesForLayerIndex")) {
        for (const auto& [key, v] : *pairs) {
            // Entries that are not integer -> number are skipped; the rest of the table stays usable.
            if (!key.isNumber() || !v.isNumber()) {
                QV_LOG_WARNING("parameter %s: per-layer value with a key or value that is not a number skipped",
                               identifier_.c_str());
                continue;
            }
            const double k = key.scalar().numberAsDouble();
            // Accepts whole numbers only: 3.0 becomes index 3, while 2.5, NaN and infinity are
            // skipped. The bound lies just below 2^53, about 9.007e15, up to which a double holds
            // every integer exactly.
            if (!std::isfinite(k) || k != std::trunc(k) || std::fabs(k) > 9.0e15) continue;
            // If two entries have the same index, the later one wins.
            table[static_cast<std::int64_t>(k)] = static_cast<float>(v.scalar().numberAsDouble());
        }
    }
    {
        std::lock_guard lock(fieldsMutex_);
        valuesForLayerIndex_ = std::move(table);
        gradientColors_.clear();  // track colours are not archived
    }
    onGroupBackground_ = u.decodeBool("_onGroupBackground");
    // Not part of the archive, so a parameter read back starts switched off until something
    // enables it.
    enabled_ = false;
}
