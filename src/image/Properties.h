#pragma once
// Image property dictionaries keyed like the platform's image reader: a top level with
// "PixelWidth", "PixelHeight", "Depth", "Orientation"... and sub-dictionaries "{Exif}",
// "{TIFF}", "{GPS}". A small value type with value semantics; copies are deep.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv {

struct PropValue;
using PropDict = std::map<std::string, PropValue>;
using PropArray = std::vector<PropValue>;
using PropData = std::vector<std::uint8_t>;

struct PropValue {
    std::variant<std::monostate, bool, std::int64_t, double, std::string, PropData, PropArray, PropDict> v;

    PropValue() = default;
    PropValue(bool b) : v(b) {}
    PropValue(int i) : v(std::int64_t(i)) {}
    PropValue(std::int64_t i) : v(i) {}
    PropValue(double d) : v(d) {}
    PropValue(const char* s) : v(std::string(s)) {}
    PropValue(std::string s) : v(std::move(s)) {}
    PropValue(PropData d) : v(std::move(d)) {}
    PropValue(PropArray a) : v(std::move(a)) {}
    PropValue(PropDict d) : v(std::move(d)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v); }
    bool isNumber() const {
        return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v) ||
               std::holds_alternative<bool>(v);
    }
    // Numbers read as doubles whatever their stored kind; anything else gives `fallback`.
    double toDouble(double fallback = 0.0) const {
        if (auto p = std::get_if<double>(&v)) return *p;
        if (auto p = std::get_if<std::int64_t>(&v)) return double(*p);
        if (auto p = std::get_if<bool>(&v)) return *p ? 1.0 : 0.0;
        return fallback;
    }
    std::int64_t toInt(std::int64_t fallback = 0) const {
        if (auto p = std::get_if<std::int64_t>(&v)) return *p;
        if (auto p = std::get_if<double>(&v)) return std::int64_t(*p);
        if (auto p = std::get_if<bool>(&v)) return *p ? 1 : 0;
        return fallback;
    }
    const std::string* string() const { return std::get_if<std::string>(&v); }
    const PropDict* dict() const { return std::get_if<PropDict>(&v); }
    PropDict* dict() { return std::get_if<PropDict>(&v); }
    const PropArray* array() const { return std::get_if<PropArray>(&v); }
    const PropData* data() const { return std::get_if<PropData>(&v); }

    bool operator==(const PropValue& o) const { return v == o.v; }
};

// Looks up a key; nullptr when absent.
inline const PropValue* propFind(const PropDict& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}
inline const PropDict* propSubDict(const PropDict& d, const std::string& key) {
    const PropValue* v = propFind(d, key);
    return v ? v->dict() : nullptr;
}

// Keys of the dictionaries, spelt as the platform's image reader spells them.
namespace prop {
inline constexpr const char* kPixelWidth = "PixelWidth";
inline constexpr const char* kPixelHeight = "PixelHeight";
inline constexpr const char* kDepth = "Depth";
inline constexpr const char* kOrientation = "Orientation";
inline constexpr const char* kColorModel = "ColorModel";
inline constexpr const char* kHasAlpha = "HasAlpha";
inline constexpr const char* kIsFloat = "IsFloat";
inline constexpr const char* kProfileName = "ProfileName";
inline constexpr const char* kDPIWidth = "DPIWidth";
inline constexpr const char* kDPIHeight = "DPIHeight";
inline constexpr const char* kExif = "{Exif}";
inline constexpr const char* kTIFF = "{TIFF}";
inline constexpr const char* kGPS = "{GPS}";
inline constexpr const char* kSoftware = "Software";
}  // namespace prop

}  // namespace qv
