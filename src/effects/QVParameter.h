#pragma once
// QVParameter: one adjustable value of an effect. A float with a display name, a range, a
// default, an identifier by which documents, presets and copied layer settings find it again,
// and flags for the adjustment panel.
//
// Identifiers: normally "<EffectClassName>_<key>" (QVEffect::identifierForKey builds it), three
// bare words ("Saturation", "SplitToningPreset", "FinalEffectCustomParameter"), and the empty
// string for panel-only entries and custom cells made without one. Compared as exact strings.
//
// Observation: observers register for a key (QVObservable::addObserver) and are called
// synchronously on the thread that made the change. Keys are the kQVParameterKeyValue* constants.
//
// Undo: setUndoableValue registers its inverse (itself with the old value) with the undo manager
// found through the parameter's own injected manager, else its owning effect's chain
// (QVChild::undoManager), else the current document (QVCurrentUndoManager).
//
// Threads: values, flags and undo change on the main thread; the image-processing queue reads
// value, defaultValue, minValue and maxValue at any time (each is one atomic float).
//
// Always hold parameters by std::shared_ptr (the factories do).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "effects/QVEffectsSupport.h"
#include "foundation/Archivable.h"

namespace qv {
class KeyedArchiver;
class KeyedUnarchiver;
class UndoManager;
}  // namespace qv

class QVChild;

inline constexpr const char* kQVParameterKeyValueValue = "value";
inline constexpr const char* kQVParameterKeyValueDefaultValue = "defaultValue";
inline constexpr const char* kQVParameterKeyValueGradientColors = "gradientColors";
inline constexpr const char* kQVParameterKeyValueRepresentedColor = "representedColor";
inline constexpr const char* kQVParameterKeyValueColorPickerColor = "colorPickerColor";
inline constexpr const char* kQVParameterKeyValueModifying = "modifying";
inline constexpr const char* kQVParameterKeyValueValuesForLayerIndx = "valuesForLayerIndex";
// Keys of the other plain setters (observers of the panel may watch them too).
inline constexpr const char* kQVParameterKeyValueMinValue = "minValue";
inline constexpr const char* kQVParameterKeyValueMaxValue = "maxValue";
inline constexpr const char* kQVParameterKeyValueEnabled = "enabled";

// Declares the archive class name and the plain-initialiser factory of a parameter class. Put it
// first in the class body; it leaves the access at public.
#define QV_PARAMETER_CLASS(Name)                                                                \
public:                                                                                         \
    static constexpr const char* ClassName = #Name;                                            \
    std::string archiveClassName() const override { return ClassName; }                        \
                                                                                                \
protected:                                                                                      \
    std::shared_ptr<QVParameter> newInstance() const override { return std::make_shared<Name>(); } \
                                                                                                \
public:

// Layer index -> value, the per-layer defaults of a few tone-mapping parameters.
using QVLayerValues = std::map<std::int64_t, float>;

struct QVParameterOptions {
    bool onGroupBackground = false;
    bool hidden = false;
    bool onlyForExport = false;  // the export-only factory also hides: set hidden too
    QVLayerValues valuesForLayerIndex;
    std::vector<QVColor> gradientColors;  // empty: the default grey track
};

class QVParameter : public qv::Archivable, public QVObservable, public std::enable_shared_from_this<QVParameter> {
public:
    static constexpr const char* ClassName = "QVParameter";
    using Ref = std::shared_ptr<QVParameter>;

    // The plain initialiser: empty name and identifier, range, default and value 0, grey track,
    // every flag NO.
    QVParameter();
    ~QVParameter() override = default;

    // ---- factories (value = default) ----
    // parameterWithName:minValue:maxValue:defaultValue:identifier:[onGroupBackground:]
    static Ref parameterWithName(std::string name, float minValue, float maxValue, float defaultValue,
                                 std::string identifier, bool onGroupBackground = false);
    // ...identifier:hidden:onGroupBackground:
    static Ref parameterWithNameHidden(std::string name, float minValue, float maxValue, float defaultValue,
                                       std::string identifier, bool hidden, bool onGroupBackground);
    // ...identifier:onlyForExport:onGroupBackground: (hidden follows onlyForExport)
    static Ref parameterWithNameOnlyForExport(std::string name, float minValue, float maxValue, float defaultValue,
                                              std::string identifier, bool onlyForExport, bool onGroupBackground);
    // ...identifier:onlyForExport:hidden:onGroupBackground:defaultValuesForLayersIndex:
    static Ref parameterWithNameForLayers(std::string name, float minValue, float maxValue, float defaultValue,
                                          std::string identifier, bool onlyForExport, bool hidden,
                                          bool onGroupBackground, QVLayerValues valuesForLayerIndex);
    // ...identifier:gradientColors:[onGroupBackground:]
    static Ref parameterWithNameGradientColors(std::string name, float minValue, float maxValue, float defaultValue,
                                               std::string identifier, std::vector<QVColor> gradientColors,
                                               bool onGroupBackground = false);
    // All of the above in one (fields left out keep their defaults).
    static Ref parameterWithName(std::string name, float minValue, float maxValue, float defaultValue,
                                 std::string identifier, const QVParameterOptions& options);

    // initWithName:minValue:maxValue:defaultValue:identifier:onGroupBackground: on a fresh object.
    void initWithName(std::string name, float minValue, float maxValue, float defaultValue, std::string identifier,
                      bool onGroupBackground);

    // ---- fields ----
    const std::string& name() const { return name_; }
    const std::string& identifier() const { return identifier_; }
    // NO only for a parameter read from an archive without "_identifier" (it matches nothing).
    bool hasIdentifier() const { return hasIdentifier_; }

    float minValue() const { return minValue_.load(std::memory_order_relaxed); }
    float maxValue() const { return maxValue_.load(std::memory_order_relaxed); }
    float value() const { return value_.load(std::memory_order_relaxed); }
    float defaultValue() const { return defaultValue_.load(std::memory_order_relaxed); }
    void setMinValue(float v);      // notifies "minValue"
    void setMaxValue(float v);      // notifies "maxValue"
    void setDefaultValue(float v);  // notifies "defaultValue"

    // No undo; nothing happens when v equals the current value, else one "value" notice.
    virtual void setValue(float v);
    // Registers the inverse (setUndoableValue with the old value) first, then as setValue.
    virtual void setUndoableValue(float v);
    virtual void reset();        // setUndoableValue(defaultValue)
    virtual void resetNoUndo();  // setValue(defaultValue)

    bool isHidden() const { return isHidden_; }
    void setHidden(bool v) { isHidden_ = v; }
    bool onlyForExport() const { return onlyForExport_; }
    void setOnlyForExport(bool v) { onlyForExport_ = v; }
    bool onGroupBackground() const { return onGroupBackground_; }
    void setOnGroupBackground(bool v) { onGroupBackground_ = v; }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool v);  // notifies "enabled"
    bool modifying() const { return modifying_.load(std::memory_order_relaxed); }
    void setModifying(bool v);  // notifies "modifying"
    bool notContinuous() const { return notContinuous_; }
    void setNotContinuous(bool v) { notContinuous_ = v; }

    QVLayerValues valuesForLayerIndex() const;  // a copy
    void setValuesForLayerIndex(QVLayerValues v);  // notifies "valuesForLayerIndex"
    std::vector<QVColor> gradientColors() const;
    void setGradientColors(std::vector<QVColor> colors);  // notifies "gradientColors"
    static std::vector<QVColor> defaultGradientColors();  // greys 27/255 and 75/255

    // ---- queries ----
    virtual bool isModified() const { return value() != defaultValue(); }
    // NO when the identifier contains "QVFinalEffect" or "ColorFilterPreset".
    virtual bool canBeAddedToPreset() const;
    // Equal identifier, name, minimum and maximum.
    bool isEqual(const QVParameter& other) const;
    virtual std::uint64_t hash() const;
    virtual std::string description() const;

    // A new instance of the same class with value, range, default, name, identifier, enabled,
    // hidden, export-only and background flags, per-layer table and track colours (not modifying
    // or notContinuous; no observers, no owner).
    Ref copy() const;

    // ---- owner and undo ----
    // The effect (or other tree object) whose undo chain this parameter uses.
    void setOwner(std::weak_ptr<const QVChild> owner) { owner_ = std::move(owner); }
    std::shared_ptr<const QVChild> owner() const { return owner_.lock(); }
    qv::UndoManager* undoManager() const;
    void setUndoManager(qv::UndoManager* manager) { undoManager_ = manager; }  // not owned

    // ---- archive ----
    std::string archiveClassName() const override { return ClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    // Applies the archived keys to a fresh (plain-initialised) object; absent keys give 0, NO, nil.
    virtual void initWithCoder(qv::KeyedUnarchiver& coder);

protected:
    virtual Ref newInstance() const { return std::make_shared<QVParameter>(); }
    // Copies this class's fields into `to` (same class); subclasses call their base first.
    virtual void copyInto(QVParameter& to) const;
    // Stores and notifies "value" without the equality check (subclasses that signal a change
    // of something the value stands for).
    void notifyValueChanged() const { notifyObservers(kQVParameterKeyValueValue); }
    friend class QVEffect;

private:
    std::string name_;
    std::string identifier_;
    bool hasIdentifier_ = true;
    std::atomic<float> minValue_{0}, maxValue_{0}, value_{0}, defaultValue_{0};
    std::atomic<bool> enabled_{false}, modifying_{false};
    bool isHidden_ = false, onlyForExport_ = false, onGroupBackground_ = false, notContinuous_ = false;
    mutable std::mutex fieldsMutex_;
    QVLayerValues valuesForLayerIndex_;
    std::vector<QVColor> gradientColors_;
    std::weak_ptr<const QVChild> owner_;
    qv::UndoManager* undoManager_ = nullptr;
};
