/*
 * Builds swatch presets, compares and applies their parameter values against an effect, hashes
 * them by content, and moves them to and from keyed archives. Colours travel as QVColorObject,
 * which turns components into text and back; a preset wraps its colours on encode and unwraps them
 * on decode. Reading depends on registerArchiveClasses, whose factories create an empty preset and
 * fill it through decodeBase. The effect is held weakly and is not archived, so a preset just read
 * matches nothing and applies nothing until setEffect gives it one.
 */
#include "layergroups/QVSplitToningGroup/QVSplitToningPreset.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <mutex>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "effects/QVHashCombine.h"

namespace {

// Integers are widened and reals taken as they are; a value of another kind reads as 0.
double number(const qv::ArchiveValue& v) {
    if (!v.isNumber()) return 0;
    const auto& s = v.scalar();
    return s.isReal() ? s.realValue() : static_cast<double>(s.integerValue());
}

}  // namespace

// Calibrated RGB colours are colour space 1 with their components as text ("r g b", alpha
// appended when it is not 1); the calibrated greys, space 3, as "w" or "w a" under "NSWhite".
// Device spaces (2 and 4) read the same way.
void QVColorObject::encode(qv::KeyedArchiver& a) const {
    std::string text;
    std::vector<float> parts{color.red, color.green, color.blue};
    if (color.alpha != 1.0f) parts.push_back(color.alpha);
    for (float v : parts) {
        char buffer[32];
        // Without a precision, to_chars writes the shortest text that from_chars reads back to the
        // same float, with a point whatever the locale. Components 0.5, 0.25, 1 and alpha 1 give
        // "0.5 0.25 1", stored as 11 bytes.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        if (!text.empty()) text += ' ';
        text.append(buffer, end);
    }
    a.encodeInt32(kCalibratedRGB, "NSColorSpace");
    a.encodeBytes(text.c_str(), text.size() + 1, "NSRGB");  // with its terminating zero
}

std::optional<QVColor> QVColorObject::decode(qv::KeyedUnarchiver& u) {
    const std::int32_t space = u.decodeInt32("NSColorSpace");
    const bool rgb = space == kCalibratedRGB || space == kDeviceRGB, grey = space == kCalibratedWhite || space == kDeviceWhite;
    if (!rgb && !grey) return std::nullopt;
    const std::vector<std::uint8_t> bytes = u.decodeBytes(rgb ? "NSRGB" : "NSWhite");
    std::vector<float> parts;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* end = p + bytes.size();
    // Stops at the terminating zero or at the end of the bytes, so text stored without a zero is
    // not overrun. Empty data skips the loop and fails the count check below.
    while (p < end && *p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        float v = 0;
        const auto [next, error] = std::from_chars(p, end, v);
        // from_chars also accepts "inf" and "nan", which isfinite turns away.
        if (error != std::errc() || !std::isfinite(v)) return std::nullopt;
        parts.push_back(v);
        p = next;
    }
    const std::size_t channels = rgb ? 3 : 1;
    // One part beyond the channels is alpha. "0.2 0.4" is therefore a grey of 0.2 with alpha 0.4
    // in a white space, but is refused in an RGB one.
    if (parts.size() != channels && parts.size() != channels + 1) return std::nullopt;
    const float alpha = parts.size() > channels ? parts[channels] : 1.0f;
    if (grey) return QVColor{parts[0], parts[0], parts[0], alpha};
    return QVColor{parts[0], parts[1], parts[2], alpha};
}

namespace {

qv::ArchiveValue colorValue(QVColor c) { return qv::ArchiveValue::object(std::make_shared<QVColorObject>(c)); }

// A colour object, or the four numbers (r, g, b, a) that files written before colour objects hold.
QVColor colorFrom(const qv::ArchiveValue& v) {
    if (v.isObject()) {
        // An object of another class casts to null and gives the default colour.
        const auto object = std::dynamic_pointer_cast<QVColorObject>(v.objectValue());
        return object ? object->color : QVColor{};
    }
    if (!v.isArray() || v.arrayValue().size() != 4) return {};
    const auto& a = v.arrayValue();
    return {static_cast<float>(number(a[0])), static_cast<float>(number(a[1])), static_cast<float>(number(a[2])),
            static_cast<float>(number(a[3]))};
}

}  // namespace

// Hue wraps, so -0.25 reads as 0.75. For h = 0.5 with s = v = 1, h6 is 3, i is 3 and f is 0, which
// gives p = 0 and q = 1: the colour {0, 1, 1}.
QVColor QVColorWithHSB(float h, float s, float v, float alpha) {
    h = h - std::floor(h);
    const float h6 = h * 6.0f;
    // A tiny negative hue can round to exactly 1 after wrapping, making h6 equal to 6; the
    // remainder brings that back to sector 0.
    const int i = static_cast<int>(h6) % 6;
    const float f = h6 - std::floor(h6);
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: return {v, t, p, alpha};
        case 1: return {q, v, p, alpha};
        case 2: return {p, v, t, alpha};
        case 3: return {p, q, v, alpha};
        case 4: return {t, p, v, alpha};
        default: return {v, p, q, alpha};
    }
}

QVColorFilterPreset::Ref QVColorFilterPreset::presetWithColor(QVColor color, const std::shared_ptr<QVEffect>& effect, Values values) {
    auto p = std::make_shared<QVColorFilterPreset>();
    p->color_ = color, p->effect_ = effect, p->values_ = std::move(values);
    return p;
}

QVSplitToningPreset::Ref QVSplitToningPreset::presetWithGradientColors(std::vector<QVColor> colors,
                                                                        const std::shared_ptr<QVEffect>& effect, Values values) {
    auto p = std::make_shared<QVSplitToningPreset>();
    // color_ keeps its default here, yet it is still hashed and archived along with the gradient
    // colours.
    p->gradientColors_ = std::move(colors), p->effect_ = effect, p->values_ = std::move(values);
    return p;
}

bool QVColorFilterPreset::matchesEffectValues() const {
    const auto e = effect();
    // Without the empty check, a preset that names no parameters would pass the loop and count as
    // matching.
    if (!e || values_.empty()) return false;
    for (const auto& [identifier, value] : values_) {
        const auto p = e->parameterWithIdentifier(identifier);
        // The stored double is narrowed first, because 0.1 as a double differs from 0.1 as a float
        // and would not compare equal. A parameter the effect lacks fails the match.
        if (!p || p->value() != static_cast<float>(value)) return false;
    }
    return true;
}

void QVColorFilterPreset::apply() const {
    const auto e = effect();
    if (!e) return;
    // Names the effect lacks are skipped here, so a preset can be applied in part and still not
    // match afterwards.
    for (const auto& [identifier, value] : values_)
        if (const auto p = e->parameterWithIdentifier(identifier)) p->setUndoableValue(static_cast<float>(value));
}

std::shared_ptr<qv::Archivable> QVColorFilterPreset::copyValue() const {
    auto p = std::make_shared<QVColorFilterPreset>();
    // effect_ is left out, so the copy does nothing in apply until setEffect is called on it.
    p->color_ = color_, p->values_ = values_, p->selected_ = selected_;
    return p;
}

std::shared_ptr<qv::Archivable> QVSplitToningPreset::copyValue() const {
    auto p = std::make_shared<QVSplitToningPreset>();
    p->color_ = color_, p->values_ = values_, p->selected_ = selected_;
    p->gradientColors_ = gradientColors_, p->effect_ = effect_;
    return p;
}

namespace {

// Values are read back from a file as floats, so they are hashed as floats.
std::uint64_t numberHash(float v) {
    const double normal = v == 0 ? 0.0 : double(v);  // -0 and 0 alike
    std::uint64_t bits = 0;
    std::memcpy(&bits, &normal, sizeof bits);
    return bits;
}

std::uint64_t colorHash(std::uint64_t h, const QVColor& c) {
    for (float v : {c.red, c.green, c.blue, c.alpha}) h = QVHashCombine(h, numberHash(v));
    return h;
}

}  // namespace

std::uint64_t QVColorFilterPreset::valueHash() const {
    // The class name comes from the virtual call, so the two-colour kind starts from its own seed
    // even in this base part.
    std::uint64_t h = colorHash(QVStringHash(archiveClassName()), color_);
    // The map iterates in identifier order, so the order in which values were added does not
    // affect the hash. selected_ is left out as well: picking a swatch must not change its key.
    for (const auto& [identifier, value] : values_) h = QVHashCombine(QVHashCombine(h, QVStringHash(identifier)), numberHash(static_cast<float>(value)));
    return h;
}

std::uint64_t QVSplitToningPreset::valueHash() const {
    std::uint64_t h = QVColorFilterPreset::valueHash();
    for (const auto& c : gradientColors_) h = colorHash(h, c);
    return h;
}

void QVColorFilterPreset::encode(qv::KeyedArchiver& a) const {
    a.encodeValue(colorValue(color_), "_color");
    qv::ArchiveValue::Dictionary d;
    // Values go out as doubles, unrounded; the narrowing to float happens where they are compared,
    // applied or hashed.
    for (const auto& [k, v] : values_) d.emplace_back(qv::ArchiveValue::string(k), qv::ArchiveValue::real(v));
    a.encodeDictionary(d, "_parametersWithValues");
    a.encodeBool(selected_, "_selected");
}

void QVSplitToningPreset::encode(qv::KeyedArchiver& a) const {
    QVColorFilterPreset::encode(a);
    qv::ArchiveValue::Array colors;
    for (const auto& c : gradientColors_) colors.push_back(colorValue(c));
    a.encodeArray(colors, "_gradientColors");
}

void QVColorFilterPreset::decodeBase(qv::KeyedUnarchiver& u) {
    color_ = colorFrom(u.decodeValue("_color"));
    // Entries whose key is not a string or whose value is not a number are dropped one by one.
    // With no dictionary, values_ stays empty and the preset matches no effect.
    if (auto d = u.decodeDictionary("_parametersWithValues"))
        for (const auto& [k, v] : *d)
            if (k.isString() && v.isNumber()) values_[k.stringValue()] = number(v);
    // Assigned directly rather than through setSelected, so reading a preset sends no
    // notification.
    selected_ = u.decodeBool("_selected");
}

void QVColorFilterPreset::registerArchiveClasses() {
    static std::once_flag once;
    // call_once lets several callers, even on different threads, ask for registration while the
    // classes are registered a single time.
    std::call_once(once, [] {
        auto& r = qv::ArchiveClassRegistry::shared();
        // A colour that does not read is no colour object: the preset keeps its default colour.
        r.registerClass(QVColorObject::kClassName, {"NSObject"}, [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
            const auto color = QVColorObject::decode(u);
            return std::make_shared<QVColorObject>(color.value_or(QVColor{}));
        });
        r.registerClass(kClassName, {"NSObject"}, [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
            auto p = std::make_shared<QVColorFilterPreset>();
            p->decodeBase(u);
            return p;
        });
        // The names list the ancestors from nearest to furthest, following the C++ inheritance.
        r.registerClass(QVSplitToningPreset::kClassName, {kClassName, "NSObject"},
                        [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
                            auto p = std::make_shared<QVSplitToningPreset>();
                            p->decodeBase(u);
                            // An entry that does not read still adds a default colour, so the ones
                            // after it keep their positions: left for highlights, right for
                            // shadows.
                            if (auto colors = u.decodeArray("_gradientColors"))
                                for (const auto& c : *colors) p->gradientColors_.push_back(colorFrom(c));
                            return p;
                        });
    });
}
