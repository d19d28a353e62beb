#pragma once
// Image property dictionaries keyed like the platform's image reader: a top level with
// "PixelWidth", "PixelHeight", "Depth", "Orientation"... and sub-dictionaries "{Exif}",
// "{TIFF}", "{GPS}". They are property-list values, so they archive as they are.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/NumberCast.h"
#include "foundation/Plist.h"

namespace qv {

using PropValue = PlistValue;
using PropDict = PlistDictionary;
using PropArray = PlistValue::Array;

inline const PlistValue* propFind(const PlistDictionary& d, std::string_view key) { return d.find(key); }
inline const PlistDictionary* propSubDict(const PlistDictionary& d, std::string_view key) {
    const PlistValue* v = d.find(key);
    return v && v->isDictionary() ? &v->dictionaryValue() : nullptr;
}
// A number as an integer (reals truncated, beyond the range its nearest end, NaN 0); 0 for
// anything else.
inline std::int64_t propInteger(const PlistValue& v) {
    return v.isInteger() ? v.integerValue() : saturatingCast<std::int64_t>(v.numberAsDouble());
}
// The same within the range of an int, for values such as an orientation.
inline int propInt(const PlistValue& v) { return saturatingCast<int>(propInteger(v)); }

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
// Camera RAW files in DNG form: the versions (four numbers each) of their first directory.
inline constexpr const char* kDNG = "{DNG}";
inline constexpr const char* kDNGVersion = "DNGVersion";
inline constexpr const char* kDNGBackwardVersion = "DNGBackwardVersion";
inline constexpr const char* kSoftware = "Software";
// Writing only: the TIFF compression tag value inside "{TIFF}", and the JPEG quality 0..1.
inline constexpr const char* kTIFFCompression = "Compression";
inline constexpr const char* kLossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";
}  // namespace prop

}  // namespace qv
