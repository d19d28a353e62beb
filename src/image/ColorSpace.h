#pragma once
// Colour spaces and colour-managed conversion on Little CMS 2.
//
// A colour space is an immutable ICC profile. The working space "MelissaRGB" has ProPhoto
// primaries (D50) and a tone curve that is the exact inverse of the RAW tone curve, so RAW
// pixels written through that curve are already working-space values. The profiles are made
// by our own code (deterministic bytes) and also shipped as resources by a build step.
//
// Conversions between matrix-shaper profiles (every profile we make, and nearly every
// embedded camera or scanner profile) run through a precomputed converter: per-channel
// linearisation tables, a 3x3 matrix and per-channel encoding tables, evaluated in float.
// Other profiles go through a Little CMS 16-bit transform.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class ColorProfile {
public:
    // nullptr when Little CMS cannot read the bytes as an ICC profile.
    static std::shared_ptr<const ColorProfile> fromICC(std::vector<std::uint8_t> icc);

    const std::vector<std::uint8_t>& icc() const { return icc_; }
    const std::string& description() const { return description_; }
    // Colour model of the profile's data: "RGB", "Gray", "CMYK", "Lab" or "Unknown".
    const std::string& model() const { return model_; }
    bool sameProfile(const ColorProfile& o) const { return icc_ == o.icc_; }

private:
    ColorProfile() = default;
    std::vector<std::uint8_t> icc_;
    std::string description_;
    std::string model_;
};

using ColorSpaceRef = std::shared_ptr<const ColorProfile>;

// Export colour-space types.
enum ColorSpaceType : int {
    kColorSpaceWorking = 0,
    kColorSpaceSRGB = 1,
    kColorSpaceAdobeRGB = 2,
    kColorSpaceProPhoto = 3,
};

// Shared instances, made once per process (thread-safe).
ColorSpaceRef workingColorSpace();   // "MelissaRGB"
ColorSpaceRef proPhotoColorSpace();  // "ProPhoto" (plain ProPhoto RGB, gamma 1.8)
ColorSpaceRef sRGBColorSpace();
ColorSpaceRef adobeRGBColorSpace();  // Adobe RGB (1998) compatible
ColorSpaceRef graySRGBColorSpace();  // grey with the sRGB tone curve, for untagged grey files
// Target of an export colour-space type 0..3; nullptr for any other value.
ColorSpaceRef colorSpaceForType(int type);

// The ICC bytes of the profiles we make; deterministic (fixed creation date, profile ID set).
std::vector<std::uint8_t> makeMelissaRGBProfile();
std::vector<std::uint8_t> makeProPhotoProfile();

// Writes "MelissaRGB.icc" and "ProPhoto.icc" into `dir`; false on a write error.
bool writeProfileResources(const std::string& dir);

// A profile with the colorants and white point of an RGB matrix-shaper profile and linear tone
// curves, for writing linear light (OpenEXR); `chromaticities` gets the xy of red, green, blue
// and white as the profile states them (D50-adapted). nullptr for any other profile.
ColorSpaceRef linearVariant(const ColorProfile& profile, std::array<float, 8>* chromaticities = nullptr);

// Tone curve of the working space from encoded value to linear light and back, exact
// (the parametric curve), for values in 0..1.
double workingCurveToLinear(double v);
double workingCurveFromLinear(double l);

// A conversion from one RGB or grey colour space into an RGB colour space, usable from many
// threads at once. Inputs are clamped to 0..1; outputs lie in 0..1.
class ColorConverter {
public:
    virtual ~ColorConverter() = default;
    // `n` pixels of 3 components each, strided by `srcStep` / `dstStep` floats per pixel.
    virtual void convertRGB(const float* src, std::size_t srcStep, float* dst, std::size_t dstStep,
                            std::size_t n) const = 0;
    // 8-bit and 16-bit sources: components at `src`, `srcStep` components apart per pixel.
    virtual void convertRGB8(const std::uint8_t* src, std::size_t srcStep, float* dst,
                             std::size_t dstStep, std::size_t n) const = 0;
    virtual void convertRGB16(const std::uint16_t* src, std::size_t srcStep, float* dst,
                              std::size_t dstStep, std::size_t n) const = 0;
    // Grey sources (one value per pixel) give R = G = B.
    virtual void convertGray(const float* src, std::size_t srcStep, float* dst, std::size_t dstStep,
                             std::size_t n) const = 0;
    virtual bool sourceIsGray() const = 0;
};

// Converter between two colour spaces (perceptual intent, as matrix-shaper profiles map it
// relative-colorimetrically). nullptr when the pair cannot be converted (e.g. CMYK source).
// Converters are cached; the pointer stays valid for the process's life.
std::shared_ptr<const ColorConverter> colorConverter(const ColorProfile& src, const ColorProfile& dst);

// Converts an ARGBFFFF buffer in place or into `dst` (which may equal `src`), rows in parallel:
// R, G, B converted, clamped to 0..1; A copied. False when no converter exists.
bool convertARGBBuffer(const float* src, float* dst, std::size_t width, std::size_t height,
                       const ColorProfile& from, const ColorProfile& to);

}  // namespace qv
