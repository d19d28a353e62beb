#pragma once
// QVGroup: one collapsible section of the adjustment panel, one unit of presets and of copied
// layer settings, one unit of the render walk. A subclass supplies a display name and its effects.
//
//   class QVToneGroup : public QVGroup {
//       QV_GROUP_CLASS(QVToneGroup)
//   public:
//       std::string name() const override { return QVLocalizedString("Tone"); }
//       std::vector<QVEffect::Ref> defaultEffects() const override {
//           return {std::make_shared<QVToneEffect>(), std::make_shared<QVSmartToneEffect>()};
//       }
//   };
//   QVRegisterGroupClass<QVToneGroup>();   // and each of its effect classes
//
// Make groups with std::make_shared (or QVMakeGroup by class name): the effects' weak parent
// reference needs the group to be owned by a shared_ptr.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/QVChild.h"
#include "effects/QVEffect.h"
#include "effects/QVEffectsSupport.h"
#include "effects/QVParameter.h"

namespace qv {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace qv

// Declares the archive class name (the group identifier) and the plain-initialiser factory of a
// group class. Put it first in the class body; it leaves the access at public.
#define QV_GROUP_CLASS(Name)                                                                \
public:                                                                                     \
    static constexpr const char* ClassName = #Name;                                        \
    std::string archiveClassName() const override { return ClassName; }                    \
                                                                                            \
protected:                                                                                  \
    std::shared_ptr<QVGroup> newInstance() const override { return std::make_shared<Name>(); } \
                                                                                            \
public:

inline constexpr const char* kQVGroupKeyEnabled = "enabled";

class QVGroup : public QVChild, public QVChildDelegate, public QVObservable {
public:
    using Ref = std::shared_ptr<QVGroup>;

    QVGroup() = default;
    ~QVGroup() override = default;

    // ---- what a subclass provides ----
    // The localized display name.
    virtual std::string name() const = 0;
    // New effects in processing order.
    virtual std::vector<QVEffect::Ref> defaultEffects() const = 0;
    // YES: a layer whose source is the layers below skips the group (the tone-mapping groups).
    virtual bool skipForNonOriginalImage() const { return false; }
    // YES when an effect refuses the bypass, or when an effect has changed values and the group is
    // enabled.
    virtual bool needsProcessingForData(const QVCamData& camData) const;
    // Undo registration, "enabled" notice, parent's groupDidToggleEnabled, parameter states; nothing
    // when the value does not change. An override calls the base first.
    virtual void setEnabled(bool enabled);
    // The parameter in the form stored in presets (base: unchanged).
    virtual QVParameter::Ref presetParameterWithParameter(const QVParameter::Ref& parameter) const { return parameter; }
    // Copies a preset parameter onto a target: a custom-cell target takes the preset's value list,
    // any other target its value (with undo when prepareUndo). Range, default and flags stay.
    virtual void applyPresetParameter(const QVParameter::Ref& preset, const QVParameter::Ref& target, bool prepareUndo);

    // ---- lists ----
    // Built once, on first read, from defaultEffects(); each effect's parent is the group.
    const std::vector<QVEffect::Ref>& effects() const;
    // Every parameter of every effect in order; a snapshot built on first read.
    const std::vector<QVParameter::Ref>& parameters() const;
    // The non-hidden parameters of that snapshot (empty until parameters() was first read).
    std::vector<QVParameter::Ref> showingParameters() const;
    // Position of an effect in effects(); -1 when it is not there.
    std::int64_t indexOfEffect(const QVEffect& effect) const;

    // ---- state ----
    std::string identifier() const { return archiveClassName(); }
    bool hasTabs() const;
    bool enabled() const { return enabled_.load(); }
    bool expanded() const { return expanded_.load(); }
    void setExpanded(bool v) { expanded_ = v; }
    std::uint64_t hash() const;

    // Resets (with undo) every modified parameter; YES when one of them can go into presets.
    bool resetParametersToDefault();
    void setupEffectsToDefaultValuesForLayerIndex(std::int64_t layerIndex);

    // ---- QVChildDelegate (from the effects) ----
    void childDidChangeState(QVChild& child, const qv::UserInfo* info) override;
    void childDidToggleModifying(QVChild& child) override;
    qv::UndoManager* undoManagerForChild() const override { return undoManager(); }

    // ---- copying and archive ----
    // Same class, enabled and expanded copied, copies of every effect parented to the copy.
    Ref copy() const;
    void encode(qv::KeyedArchiver& archiver) const override;
    // "_enabled" and "_expanded" (NO when absent); "_effects" as archived (default effects when
    // absent). Subclasses with keys of their own call the base first.
    virtual void initWithCoder(qv::KeyedUnarchiver& coder);

    // A keyed archive with the group as root, and back (only registered classes are read).
    std::vector<std::uint8_t> archivedData(std::string* error = nullptr) const;
    static Ref unarchive(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

protected:
    virtual Ref newInstance() const = 0;
    // copy() calls this on the new instance for fields of a subclass beyond flags and effects.
    virtual void copyExtraInto(QVGroup& copy) const {}
    std::shared_ptr<QVGroupDelegate> groupDelegate() const { return std::dynamic_pointer_cast<QVGroupDelegate>(parent()); }

private:
    void adoptEffects(std::vector<QVEffect::Ref> list) const;

    std::atomic<bool> enabled_{true};
    std::atomic<bool> expanded_{true};
    mutable std::recursive_mutex buildMutex_;
    mutable std::atomic<bool> effectsBuilt_{false};
    mutable bool buildingEffects_ = false;
    mutable std::vector<QVEffect::Ref> effects_;
    mutable std::atomic<bool> parametersBuilt_{false};
    mutable std::vector<QVParameter::Ref> parameters_;
};
