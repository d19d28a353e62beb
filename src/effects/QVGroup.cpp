/*
 * Builds a group's effects and the flattened list of their parameters on first read, and carries
 * changes between the effects below and the group delegate above. A change in an effect arrives
 * through the child callbacks and goes up with the effect's index; a change of the enabled flag
 * goes to the delegate and down to the effects as a refresh of their parameter states. Copying and
 * unarchiving install a ready effect list through the same adoption step as the lazy build. Both
 * lists share one recursive mutex, and an atomic flag for each lets later reads skip it.
 */
#include "effects/QVGroup.h"

#include <algorithm>

#include "effects/QVCustomCellParameter.h"
#include "effects/QVSepparatorParameter.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/UndoManager.h"

const std::vector<QVEffect::Ref>& QVGroup::effects() const {
    // Pairs with the release store in adoptEffects: a reader that sees the flag set also sees the
    // finished vector.
    if (effectsBuilt_.load(std::memory_order_acquire)) return effects_;
    std::lock_guard lock(buildMutex_);
    // The mutex is recursive, so a defaultEffects() that itself reads effects() arrives here again
    // on the same thread; it gets the still empty list instead of recursing without end.
    if (effectsBuilt_.load(std::memory_order_relaxed) || buildingEffects_) return effects_;
    buildingEffects_ = true;
    std::vector<QVEffect::Ref> list = defaultEffects();
    // Null entries must go, since the loops over the effects dereference every entry unchecked.
    std::erase(list, nullptr);
    adoptEffects(std::move(list));
    buildingEffects_ = false;
    return effects_;
}

void QVGroup::adoptEffects(std::vector<QVEffect::Ref> list) const {
    effects_ = std::move(list);
    // The lazy build is const, but the effects need a mutable parent, hence the cast. When no
    // shared_ptr owns the group, lock() gives null and the effects get an empty parent, so their
    // changes do not reach it.
    auto self = std::static_pointer_cast<QVGroup>(const_cast<QVGroup*>(this)->weak_from_this().lock());
    std::weak_ptr<QVChildDelegate> parent;
    if (self) parent = std::static_pointer_cast<QVChildDelegate>(self);
    for (const auto& e : effects_) e->setParent(parent);
    effectsBuilt_.store(true, std::memory_order_release);
}

const std::vector<QVParameter::Ref>& QVGroup::parameters() const {
    if (parametersBuilt_.load(std::memory_order_acquire)) return parameters_;
    const auto& list = effects();
    std::lock_guard lock(buildMutex_);
    if (parametersBuilt_.load(std::memory_order_relaxed)) return parameters_;
    std::vector<QVParameter::Ref> all;
    for (const auto& e : list)
        for (const auto& p : e->parameters()) all.push_back(p);
    parameters_ = std::move(all);
    parametersBuilt_.store(true, std::memory_order_release);
    return parameters_;
}

std::vector<QVParameter::Ref> QVGroup::showingParameters() const {
    std::vector<QVParameter::Ref> out;
    if (!parametersBuilt_.load(std::memory_order_acquire)) return out;
    for (const auto& p : parameters_)
        if (!p->isHidden()) out.push_back(p);
    return out;
}

std::int64_t QVGroup::indexOfEffect(const QVEffect& effect) const {
    const auto& list = effects();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == &effect) return static_cast<std::int64_t>(i);
    return -1;
}

bool QVGroup::hasTabs() const {
    for (const auto& p : parameters()) {
        auto* sep = dynamic_cast<const QVSepparatorParameter*>(p.get());
        if (sep && sep->representsTab()) return true;
    }
    return false;
}

std::uint64_t QVGroup::hash() const {
    std::uint64_t h = QVStringHash(name());
    for (const auto& p : parameters()) h ^= p->hash();
    return h;
}

bool QVGroup::needsProcessingForData(const QVCamData& camData) const {
    bool changed = false;
    for (const auto& e : effects()) {
        // Each effect is asked this even after a change was found, because a refusal outweighs a
        // disabled group. With a modified first effect and a refusing second one in a disabled
        // group the answer is true; stopping at the first change would give false.
        if (!e->bypassOnDefaultParametersForCamData(camData)) return true;
        if (!changed && e->hasChangedValues()) changed = true;
    }
    return changed && enabled();
}

void QVGroup::setEnabled(bool enabled) {
    const bool old = enabled_.load();
    if (enabled == old) return;
    if (qv::UndoManager* undo = undoManager()) {
        std::weak_ptr<QVChild> weak = weak_from_this();
        // The action holds the group weakly, so the undo stack does not keep it alive and undoing
        // after its death does nothing. Undo runs through setEnabled, which registers the opposite
        // change in turn.
        undo->registerUndo(
            [weak, old] {
                if (auto self = std::static_pointer_cast<QVGroup>(weak.lock())) self->setEnabled(old);
            },
            this);
    }
    // Stored before anyone is told: observers, the delegate and updateParameterState, which
    // depends on the group's flag, must all read the new value.
    enabled_ = enabled;
    notifyObservers(kQVGroupKeyEnabled);
    if (auto d = groupDelegate()) d->groupDidToggleEnabled(*this, enabled);
    for (const auto& e : effects()) e->updateParameterState();
}

void QVGroup::applyPresetParameter(const QVParameter::Ref& preset, const QVParameter::Ref& target, bool prepareUndo) {
    if (!preset || !target) return;
    if (auto cell = std::dynamic_pointer_cast<QVCustomCellParameter>(target)) {
        // A plain preset parameter has no list to give; emptying the cell's would lose its
        // settings, so it stays as it is.
        auto presetCell = std::dynamic_pointer_cast<QVCustomCellParameter>(preset);
        if (presetCell)
            cell->updateValues(presetCell->values(), prepareUndo);
        else
            QV_LOG_WARNING("preset parameter \"%s\" is not a list; \"%s\" keeps its values",
                           preset->identifier().c_str(), target->identifier().c_str());
        return;
    }
    if (prepareUndo)
        target->setUndoableValue(preset->value());
    else
        target->setValue(preset->value());
}

bool QVGroup::resetParametersToDefault() {
    bool presettable = false;
    for (const auto& p : parameters()) {
        if (!p->isModified()) continue;
        p->reset();
        if (p->canBeAddedToPreset()) presettable = true;
    }
    return presettable;
}

void QVGroup::setupEffectsToDefaultValuesForLayerIndex(std::int64_t layerIndex) {
    for (const auto& e : effects()) e->setupParamsValuesToDefaultForLayerIndex(layerIndex);
}

void QVGroup::childDidChangeState(QVChild& child, const qv::UserInfo*) {
    auto* effect = dynamic_cast<QVEffect*>(&child);
    if (!effect) return;
    const std::int64_t index = indexOfEffect(*effect);
    if (index < 0) return;  // not (or no longer) one of ours
    if (auto d = groupDelegate()) d->groupDidChangeEffectAtIndex(*this, index);
}

void QVGroup::childDidToggleModifying(QVChild& child) {
    auto* effect = dynamic_cast<QVEffect*>(&child);
    if (!effect) return;
    if (auto d = groupDelegate()) d->groupEffectDidChangeModifyingState(*this, *effect);
}

QVGroup::Ref QVGroup::copy() const {
    Ref g = newInstance();
    // Flags are written directly, so making a copy registers no undo and sends no notice.
    g->enabled_ = enabled();
    g->expanded_ = expanded();
    std::vector<QVEffect::Ref> list;
    for (const auto& e : effects()) list.push_back(e->copy());
    {
        std::lock_guard lock(g->buildMutex_);
        // Adoption marks the list as built, so the copy does not call defaultEffects(). It comes
        // before copyExtraInto, whose overrides thus find the copied effects in place.
        g->adoptEffects(std::move(list));
    }
    copyExtraInto(*g);
    return g;
}

void QVGroup::encode(qv::KeyedArchiver& a) const {
    a.encodeBool(enabled(), "_enabled");
    a.encodeBool(expanded(), "_expanded");
    qv::ArchiveValue::Array list;
    // effects() builds the defaults when nobody has read them yet, so a fresh group archives its
    // full list too.
    for (const auto& e : effects()) list.push_back(qv::ArchiveValue::object(e));
    a.encodeArray(list, "_effects");
}

void QVGroup::initWithCoder(qv::KeyedUnarchiver& u) {
    enabled_ = u.decodeBool("_enabled");
    expanded_ = u.decodeBool("_expanded");
    auto list = u.decodeArray("_effects");
    // Without the array the effect list is left alone, and a new group builds its defaults on the
    // first read.
    if (u.failed() || !list) return;
    std::vector<QVEffect::Ref> archived;
    for (const auto& item : *list) {
        auto e = item.isObject() ? std::dynamic_pointer_cast<QVEffect>(item.objectValue()) : nullptr;
        if (!e) {
            u.failWithError(archiveClassName() + ": \"_effects\" holds something that is not an effect");
            return;
        }
        // indexOfEffect stops at the first match, so in a list A, B, A a change of the last entry
        // would be reported as index 0.
        if (std::find(archived.begin(), archived.end(), e) != archived.end()) {
            u.failWithError(archiveClassName() + ": \"_effects\" lists one effect twice");
            return;
        }
        archived.push_back(std::move(e));
    }
    {
        std::lock_guard lock(buildMutex_);
        // Reached only when every item passed, so a bad entry leaves the effect list as it was,
        // although both flags have already been replaced.
        adoptEffects(std::move(archived));
    }
    // Runs after adoption because the parameter states depend on the parent group's enabled flag,
    // which was just decoded.
    for (const auto& e : effects_) e->updateParameterState();
}

std::vector<std::uint8_t> QVGroup::archivedData(std::string* error) const {
    std::shared_ptr<const QVChild> owned = weak_from_this().lock();
    if (!owned) {
        if (error) *error = "a group must be owned by a shared_ptr to be archived";
        return {};
    }
    auto self = std::static_pointer_cast<const QVGroup>(owned);
    qv::ArchiveResult r = qv::KeyedArchiver::archivedDataWithRootObject(self);
    if (!r) {
        if (error) *error = r.error;
        return {};
    }
    return std::move(r.bytes);
}

QVGroup::Ref QVGroup::unarchive(const std::vector<std::uint8_t>& bytes, std::string* error) {
    auto r = qv::KeyedUnarchiver::unarchiveObjectWithData(bytes);
    if (!r) {
        if (error) *error = r.error;
        return nullptr;
    }
    // An archive can decode without error and still have another registered class as its root,
    // such as a single effect.
    auto g = std::dynamic_pointer_cast<QVGroup>(r.object);
    if (!g) {
        if (error) *error = "the archive's root object is not a group";
        return nullptr;
    }
    return g;
}
