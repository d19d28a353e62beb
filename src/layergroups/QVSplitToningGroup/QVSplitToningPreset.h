#pragma once
// Swatch presets: a swatch colour (or a pair, left for highlights and right for shadows) and the
// values the preset gives parameters of one effect, by identifier. They are the values of a
// custom-cell parameter; the swatch cell applies them and marks the ones matching the effect's
// current values as selected. The effect reference is weak and never archived. Presets compare
// by identity. Numbers are stored in double precision and read back as floats. The swatch cell
// observes "selected": every set notifies, as key-value observing does.
//
// Archive keys: "_color" (a colour object), "_parametersWithValues", "_selected";
// "_gradientColors" (colour objects) for the two-colour kind. Files written when the colours were
// kept as four numbers (r, g, b, a) still read.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/QVCustomCellParameter.h"
#include "effects/QVEffect.h"
#include "foundation/Archivable.h"

// A colour as the platform archives its colour objects ("NSColor"): the colour space's number
// and the components as text.
class QVColorObject : public qv::Archivable {
public:
    static constexpr const char* kClassName = "NSColor";
    static constexpr std::int32_t kCalibratedRGB = 1, kDeviceRGB = 2, kCalibratedWhite = 3, kDeviceWhite = 4;
    explicit QVColorObject(QVColor c = {}) : color(c) {}
    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    // None for a colour space other than the four above or components that do not read.
    static std::optional<QVColor> decode(qv::KeyedUnarchiver& unarchiver);
    QVColor color;
};

class QVColorFilterPreset : public qv::Archivable, public QVValueObject, public QVObservable {
public:
    using Ref = std::shared_ptr<QVColorFilterPreset>;
    using Values = std::map<std::string, double>;
    static constexpr const char* kClassName = "QVColorFilterPreset";

    static Ref presetWithColor(QVColor color, const std::shared_ptr<QVEffect>& effect, Values values);

    QVColor color() const { return color_; }
    std::shared_ptr<QVEffect> effect() const { return effect_.lock(); }
    void setEffect(const std::shared_ptr<QVEffect>& e) { effect_ = e; }
    const Values& parametersWithValues() const { return values_; }
    bool selected() const { return selected_; }
    void setSelected(bool v) {
        selected_ = v;
        notifyObservers("selected");
    }

    // YES when the preset names at least one parameter and each holds exactly the stored value
    // (read as a float). The swatch cell's matching.
    bool matchesEffectValues() const;
    // Sets each named parameter of the effect (undoable); nothing without an effect.
    void apply() const;

    std::shared_ptr<qv::Archivable> copyValue() const override;
    bool isEqualToValue(const qv::Archivable& other) const override { return &other == this; }
    // From the content (colour, values, kind), not the identity: a preset that stores a swatch
    // list keeps its favourite key when it is copied or read back from its file.
    std::uint64_t valueHash() const override;
    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    static void registerArchiveClasses();

protected:
    void decodeBase(qv::KeyedUnarchiver& u);
    QVColor color_{};
    std::weak_ptr<QVEffect> effect_;
    Values values_;
    bool selected_ = false;
};

class QVSplitToningPreset : public QVColorFilterPreset {
public:
    using Ref = std::shared_ptr<QVSplitToningPreset>;
    static constexpr const char* kClassName = "QVSplitToningPreset";

    static Ref presetWithGradientColors(std::vector<QVColor> colors, const std::shared_ptr<QVEffect>& effect, Values values);
    const std::vector<QVColor>& gradientColors() const { return gradientColors_; }

    // Keeps the source's effect, unlike the single-colour kind (the copying effect re-points it).
    std::shared_ptr<qv::Archivable> copyValue() const override;
    std::uint64_t valueHash() const override;
    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;

private:
    friend class QVColorFilterPreset;
    std::vector<QVColor> gradientColors_;
};

// The calibrated colour of hue (fraction of a turn), saturation and brightness.
QVColor QVColorWithHSB(float hue, float saturation, float brightness, float alpha = 1.0f);
