/*
 * Builds ICC profiles with Little CMS and converts pixels between them. A profile is held as its
 * ICC bytes, and a converter is built from two such byte blocks and then cached. When both
 * profiles consist of curves and a matrix, the converter uses lookup tables: source curve to
 * linear light, a 3x3 matrix to the destination's linear light, then the inverse destination
 * curve. Other RGB or grey sources go through a Little CMS transform. The built-in profiles are
 * created on first use and kept, and buffers are converted in parallel by rows that share one
 * converter.
 */
#include "image/ColorSpace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <lcms2.h>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "kernels/PixelMath.h"

namespace qv {

namespace {

// The working tone curve, parametric type 5: Y = (aX + b)^g + e for X >= d, else cX + f.
constexpr double kWorkingCurve[7] = {2.459017, 0.990169, 0.0, 0.212842, 0.190047, 0.024, 0.0};

// Chromaticities x and y of red, green and blue. The third number is a nominal luminance: the real
// weight of each primary follows from the condition that the three add up to the white point.
constexpr cmsCIExyYTRIPLE kProPhotoPrimaries = {
    {0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
constexpr cmsCIExyYTRIPLE kAdobePrimaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// The tag gets its own copy of the text on writing, so the text object is freed here.
void setText(cmsHPROFILE h, cmsTagSignature sig, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(h, sig, mlu);
    cmsMLUfree(mlu);
}

// Saves in two passes: the call with a null buffer reports the size, the second one fills the
// buffer. An empty result means failure.
std::vector<std::uint8_t> saveProfile(cmsHPROFILE h) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &size) || size == 0) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(h, bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

// Saves a profile with a fixed creation date and its profile ID, so the bytes are the same on
// every run and every machine.
std::vector<std::uint8_t> finishProfile(cmsHPROFILE h, const char* description) {
    setText(h, cmsSigProfileDescriptionTag, description);
    setText(h, cmsSigCopyrightTag, "No copyright, use freely");
    // The handle is closed here on success and on failure alike, so callers must not use or close
    // it afterwards.
    std::vector<std::uint8_t> bytes = saveProfile(h);
    cmsCloseProfile(h);
    if (bytes.size() < 128) return {};
    // Creation date/time (big-endian 16-bit year, month, day, hour, minute, second).
    const std::uint16_t date[6] = {2024, 1, 1, 0, 0, 0};
    // Each number takes two bytes, high byte first, so the six fill bytes 24 to 35 of the header.
    for (int i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = std::uint8_t(date[i] >> 8);
        bytes[25 + 2 * i] = std::uint8_t(date[i] & 0xff);
    }
    // The ID field is bytes 84 to 99. It is cleared and computed after the date is set, because
    // the ID is a digest of the profile's contents and the date is part of them.
    std::memset(bytes.data() + 84, 0, 16);
    cmsHPROFILE again = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (!again) return {};
    cmsMD5computeID(again);
    bytes = saveProfile(again);
    cmsCloseProfile(again);
    return bytes;
}

// Takes ownership of the curve and frees it once the profile holds its own copies, so callers pass
// a newly built one. The same curve serves all three channels.
std::vector<std::uint8_t> makeRGBProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                                         cmsToneCurve* curve, const char* description) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!h) return {};
    return finishProfile(h, description);
}

std::vector<std::uint8_t> makeSRGBProfile() {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    if (!h) return {};
    return finishProfile(h, "sRGB IEC61966-2.1");
}

std::vector<std::uint8_t> makeAdobeRGBProfile() {
    return makeRGBProfile(kD65, kAdobePrimaries, cmsBuildGamma(nullptr, 563.0 / 256.0),
                          "Adobe RGB (1998)");
}

std::vector<std::uint8_t> makeGraySRGBProfile() {
    // Parametric type 4 in the order g, a, b, c, d: Y = (aX + b)^g for X >= d, else cX. Both
    // branches give about 0.00313 at X = 0.04045, so the curve has no visible step there.
    const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    if (!h) return {};
    return finishProfile(h, "Gray sRGB tone curve");
}

// Takes the signature as a plain number: a profile may name any four bytes there, and a value
// outside the enumeration must never be held in its type.
std::string modelName(std::uint32_t s) {
    if (s == std::uint32_t(cmsSigRgbData)) return "RGB";
    if (s == std::uint32_t(cmsSigGrayData)) return "Gray";
    if (s == std::uint32_t(cmsSigCmykData)) return "CMYK";
    if (s == std::uint32_t(cmsSigLabData)) return "Lab";
    return "Unknown";
}

// A maker that fails returns no bytes, which fromICC rejects, so both kinds of failure end in the
// one null check and log line.
ColorSpaceRef makeShared(std::vector<std::uint8_t> (*maker)(), const char* what) {
    ColorSpaceRef p = ColorProfile::fromICC(maker());
    if (!p) QV_LOG_ERROR("could not make the %s colour profile", what);
    return p;
}

// ---- converters ----------------------------------------------------------------------------

constexpr int kInSize = 65536;    // linearisation table at i / 65535
constexpr int kOutSize = 65537;   // encoding table at (k / 65536)^2, indexed by sqrt(linear)

using qv::kern::clamp01;

// Tables and matrix of one conversion. Rows of m are destination channels and columns are source
// channels. For a grey source the three input tables are the same and m is not used.
struct Shaper {
    std::array<std::vector<float>, 3> in;   // source encoded -> linear
    std::array<std::vector<float>, 3> out;  // destination linear -> encoded
    float m[3][3] = {};
    bool gray = false;
};

// Interpolates between neighbouring entries: v = 0.5 gives t = 32767.5, halfway between entries
// 32767 and 32768. The check on the last index keeps i + 1 inside the table when v is 1.
inline float lookupIn(const std::vector<float>& lut, float v) {
    float t = clamp01(v) * 65535.f;
    int i = int(t);
    if (i >= kInSize - 1) return lut[kInSize - 1];
    float f = t - float(i);
    return lut[i] + f * (lut[i + 1] - lut[i]);
}

// Indexing by the square root spends more entries on the dark end, where encoding curves are
// steep: linear 0.0001 lands at index 655, whereas even spacing would put it near 6.5. The extra
// entry in kOutSize makes linear 1 hit the last index exactly.
inline float lookupOut(const std::vector<float>& lut, float lin) {
    float t = std::sqrt(clamp01(lin)) * 65536.f;
    int i = int(t);
    if (i >= kOutSize - 1) return lut[kOutSize - 1];
    float f = t - float(i);
    return lut[i] + f * (lut[i + 1] - lut[i]);
}

// Converts through precomputed tables. Its members do not change after construction, so several
// threads can use one converter at the same time.
class MatrixShaperConverter final : public ColorConverter {
public:
    explicit MatrixShaperConverter(Shaper s) : s_(std::move(s)) {
        for (int c = 0; c < 3; ++c) {
            lut8_[c].resize(256);
            // v / 255 equals v * 257 / 65535, so each 8-bit value falls exactly on a table entry
            // and needs no interpolation: 255 maps to 65535 and 128 to 32896.
            for (int v = 0; v < 256; ++v) lut8_[c][v] = s_.in[c][v * 257];
        }
    }

    bool sourceIsGray() const override { return s_.gray; }

    // The strides ss and ds count array elements, not pixels or bytes. A grey source reads one
    // element per pixel, while three are written in either case.
    void convertRGB(const float* src, std::size_t ss, float* dst, std::size_t ds, std::size_t n) const override {
        for (std::size_t i = 0; i < n; ++i, src += ss, dst += ds) {
            if (s_.gray) {
                finishGray(lookupIn(s_.in[0], src[0]), dst);
            } else {
                finish(lookupIn(s_.in[0], src[0]), lookupIn(s_.in[1], src[1]), lookupIn(s_.in[2], src[2]), dst);
            }
        }
    }
    void convertRGB8(const std::uint8_t* src, std::size_t ss, float* dst, std::size_t ds,
                     std::size_t n) const override {
        for (std::size_t i = 0; i < n; ++i, src += ss, dst += ds) {
            if (s_.gray) {
                finishGray(lut8_[0][src[0]], dst);
            } else {
                finish(lut8_[0][src[0]], lut8_[1][src[1]], lut8_[2][src[2]], dst);
            }
        }
    }
    // The input table has one entry per 16-bit value, so the sample is the index itself.
    void convertRGB16(const std::uint16_t* src, std::size_t ss, float* dst, std::size_t ds,
                      std::size_t n) const override {
        for (std::size_t i = 0; i < n; ++i, src += ss, dst += ds) {
            if (s_.gray) {
                finishGray(s_.in[0][src[0]], dst);
            } else {
                finish(s_.in[0][src[0]], s_.in[1][src[1]], s_.in[2][src[2]], dst);
            }
        }
    }
    void convertGray(const float* src, std::size_t ss, float* dst, std::size_t ds, std::size_t n) const override {
        for (std::size_t i = 0; i < n; ++i, src += ss, dst += ds) finishGray(lookupIn(s_.in[0], src[0]), dst);
    }

private:
    // The matrix can give values outside 0 to 1 for colours the destination cannot represent;
    // lookupOut clamps them channel by channel, so -0.02 is encoded like 0.
    inline void finish(float r, float g, float b, float* dst) const {
        const auto& m = s_.m;
        float x = m[0][0] * r + m[0][1] * g + m[0][2] * b;
        float y = m[1][0] * r + m[1][1] * g + m[1][2] * b;
        float z = m[2][0] * r + m[2][1] * g + m[2][2] * b;
        dst[0] = lookupOut(s_.out[0], x);
        dst[1] = lookupOut(s_.out[1], y);
        dst[2] = lookupOut(s_.out[2], z);
    }
    // A neutral source stays exactly neutral.
    inline void finishGray(float lin, float* dst) const {
        dst[0] = lookupOut(s_.out[0], lin);
        dst[1] = lookupOut(s_.out[1], lin);
        dst[2] = lookupOut(s_.out[2], lin);
    }

    Shaper s_;
    std::array<std::vector<float>, 3> lut8_;
};

// Profiles that are not matrix-shaper: Little CMS float transforms (slower, exact).
class LcmsConverter final : public ColorConverter {
public:
    // Takes ownership of the transform, which the destructor deletes.
    LcmsConverter(cmsHTRANSFORM t, bool gray) : t_(t), gray_(gray) {}
    ~LcmsConverter() override { cmsDeleteTransform(t_); }
    bool sourceIsGray() const override { return gray_; }

    void convertRGB(const float* src, std::size_t ss, float* dst, std::size_t ds, std::size_t n) const override {
        run(n, dst, ds, [&](float* row) {
            int ch = gray_ ? 1 : 3;
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < ch; ++c) row[i * ch + c] = clamp01(src[i * ss + c]);
        });
    }
    void convertRGB8(const std::uint8_t* src, std::size_t ss, float* dst, std::size_t ds,
                     std::size_t n) const override {
        // The transform's float formats expect 0 to 1, hence the division by the largest integer
        // value. The samples are packed without gaps, one or three per pixel.
        run(n, dst, ds, [&](float* row) {
            int ch = gray_ ? 1 : 3;
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < ch; ++c) row[i * ch + c] = src[i * ss + c] / 255.f;
        });
    }
    void convertRGB16(const std::uint16_t* src, std::size_t ss, float* dst, std::size_t ds,
                      std::size_t n) const override {
        run(n, dst, ds, [&](float* row) {
            int ch = gray_ ? 1 : 3;
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < ch; ++c) row[i * ch + c] = src[i * ss + c] / 65535.f;
        });
    }
    void convertGray(const float* src, std::size_t ss, float* dst, std::size_t ds, std::size_t n) const override {
        convertRGB(src, ss, dst, ds, n);
    }

private:
    // Collects the pixels in a packed buffer, transforms them in one call and spreads the result
    // over dst. All of the source is read before dst is written, so the two may be the same
    // memory. A grey source fills just the first n values of the input buffer.
    template <typename Fill>
    void run(std::size_t n, float* dst, std::size_t ds, Fill fill) const {
        std::vector<float> in(n * 3), out(n * 3);
        fill(in.data());
        cmsDoTransform(t_, in.data(), out.data(), cmsUInt32Number(n));
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) dst[i * ds + c] = clamp01(out[i * 3 + c]);
    }
    cmsHTRANSFORM t_;
    bool gray_;
};

// Inverts by cofactors divided by the determinant. A matrix whose determinant is not finite or is
// practically zero, as when the primaries lie on one line, is refused before out is touched.
bool invert3(const double a[3][3], double out[3][3]) {
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                 a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    return true;
}

// Colorant matrix (linear RGB -> PCS XYZ) of an RGB matrix-shaper profile.
bool colorants(cmsHPROFILE h, double m[3][3]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        // The tag data belongs to the profile and must not be freed; the numbers are copied, so m
        // stays valid after the profile is closed.
        auto* xyz = static_cast<cmsCIEXYZ*>(cmsReadTag(h, tags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

// Returns null when a needed tag is missing or the destination matrix cannot be inverted, and
// buildConverter then tries a Little CMS transform. Neither profile is closed here.
std::shared_ptr<const ColorConverter> buildShaper(cmsHPROFILE src, cmsHPROFILE dst) {
    Shaper s;
    s.gray = cmsGetColorSpace(src) == cmsSigGrayData;
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    double msrc[3][3] = {}, mdst[3][3] = {}, mdstInv[3][3] = {};
    if (!s.gray && !colorants(src, msrc)) return nullptr;
    if (!colorants(dst, mdst) || !invert3(mdst, mdstInv)) return nullptr;
    for (int c = 0; c < 3; ++c) {
        auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(src, s.gray ? cmsSigGrayTRCTag : trcs[c]));
        auto* dcurve = static_cast<cmsToneCurve*>(cmsReadTag(dst, trcs[c]));
        if (!curve || !dcurve) return nullptr;
        // Unlike the two curves read from the tags, the reversed curve is owned here and must be
        // freed after its table is filled.
        cmsToneCurve* rev = cmsReverseToneCurve(dcurve);
        if (!rev) return nullptr;
        s.in[c].resize(kInSize);
        for (int i = 0; i < kInSize; ++i) s.in[c][i] = cmsEvalToneCurveFloat(curve, float(i / 65535.0));
        s.out[c].resize(kOutSize);
        for (int k = 0; k < kOutSize; ++k) {
            // The entries sit at t squared to match the square root in lookupOut: k = 32768 gives
            // t = 0.5 and holds the encoded value of linear 0.25.
            double t = double(k) / 65536.0;
            s.out[c][k] = clamp01(cmsEvalToneCurveFloat(rev, float(t * t)));
        }
        cmsFreeToneCurve(rev);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            // Product of the inverted destination matrix and the source matrix: source linear RGB
            // goes to the connection space's XYZ and from there to destination linear RGB, in one
            // step per pixel.
            for (int k = 0; k < 3; ++k) v += mdstInv[i][k] * msrc[k][j];
            s.m[i][j] = float(v);
        }
    return std::make_shared<MatrixShaperConverter>(std::move(s));
}

// Returns null when a profile cannot be opened, the destination is not RGB, the source is neither
// RGB nor grey, or no transform can be made.
std::shared_ptr<const ColorConverter> buildConverter(const ColorProfile& from, const ColorProfile& to) {
    cmsHPROFILE src = cmsOpenProfileFromMem(from.icc().data(), cmsUInt32Number(from.icc().size()));
    cmsHPROFILE dst = cmsOpenProfileFromMem(to.icc().data(), cmsUInt32Number(to.icc().size()));
    std::shared_ptr<const ColorConverter> result;
    if (src && dst && cmsGetColorSpace(dst) == cmsSigRgbData &&
        (cmsGetColorSpace(src) == cmsSigRgbData || cmsGetColorSpace(src) == cmsSigGrayData)) {
        bool gray = cmsGetColorSpace(src) == cmsSigGrayData;
        if (cmsIsMatrixShaper(src) && cmsIsMatrixShaper(dst)) result = buildShaper(src, dst);
        if (!result) {
            // Without the no-cache flag the transform would remember the last pixel it converted,
            // a state that threads sharing the converter would overwrite for each other.
            cmsHTRANSFORM t = cmsCreateTransform(src, gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT, dst, TYPE_RGB_FLT,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
            if (t) result = std::make_shared<LcmsConverter>(t, gray);
        }
    }
    // A finished converter no longer needs the profiles: the tables are copies, and a Little CMS
    // transform outlives the profiles it was made from.
    if (src) cmsCloseProfile(src);
    if (dst) cmsCloseProfile(dst);
    return result;
}

}  // namespace

namespace {

// Does no bounds check: the caller must make sure that four bytes exist at the position.
std::uint32_t bigEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// lcms sizes the tables of some tag types by a count read from the tag and fills them before it
// reads a single entry, so a tag of a few bytes that claims millions of entries costs gigabytes.
// Those counts must fit inside their tag. (A tag that reaches past the profile's end is skipped
// by lcms itself, as here.)
bool tagsFitTheProfile(const std::vector<std::uint8_t>& icc) {
    // The 128-byte header is followed by a 4-byte tag count and then 12 bytes per tag, so ten tags
    // need at least 252 bytes. The sums use 64 bits, so even the largest count cannot wrap around.
    if (icc.size() < 132) return false;
    const std::uint64_t tags = bigEndian32(icc, 128);
    if (132 + tags * 12 > icc.size()) return false;
    for (std::uint64_t t = 0; t < tags; ++t) {
        // A directory entry holds signature, offset and size, four bytes each.
        const std::uint64_t offset = bigEndian32(icc, 132 + t * 12 + 4), size = bigEndian32(icc, 132 + t * 12 + 8);
        // Type, reserved bytes and count take the first 12 bytes of a tag, so a shorter one has no
        // count to check.
        if (offset + size > icc.size() || size < 12) continue;
        const std::uint32_t type = bigEndian32(icc, offset);
        const std::uint64_t count = bigEndian32(icc, offset + 8);
        // Text records of 12 bytes each follow a 16-byte start, so two records need 40 bytes.
        // Curve entries take 2 bytes each after the first 12, so 1024 of them need 2060.
        if (type == 0x6D6C7563 /* mluc */ && size >= 16) {
            const std::uint64_t record = bigEndian32(icc, offset + 12);
            if (record != 12 || 16 + count * 12 > size) return false;
        } else if (type == 0x63757276 /* curv */ && 12 + count * 2 > size) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Checks the tag counts before Little CMS sees the bytes, since opening and querying the profile
// is what the check protects. The bytes are moved into the result last, after the handle opened on
// them is closed.
std::shared_ptr<const ColorProfile> ColorProfile::fromICC(std::vector<std::uint8_t> icc) {
    if (icc.size() < 128 || !tagsFitTheProfile(icc)) return nullptr;
    cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!h) return nullptr;
    auto p = std::shared_ptr<ColorProfile>(new ColorProfile());
    // Starts zeroed, so a profile without a readable description gets an empty one; longer text is
    // cut to fit.
    char buf[256] = {};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", buf, sizeof buf);
    p->description_ = buf;
    p->model_ = modelName(static_cast<std::uint32_t>(cmsGetColorSpace(h)));
    cmsCloseProfile(h);
    p->icc_ = std::move(icc);
    return p;
}

std::vector<std::uint8_t> makeMelissaRGBProfile() {
    return makeRGBProfile(*cmsD50_xyY(), kProPhotoPrimaries, cmsBuildParametricToneCurve(nullptr, 5, kWorkingCurve),
                          "MelissaRGB");
}

std::vector<std::uint8_t> makeProPhotoProfile() {
    return makeRGBProfile(*cmsD50_xyY(), kProPhotoPrimaries, cmsBuildGamma(nullptr, 1.8), "ProPhoto RGB");
}

// The static local is initialised once even when several threads arrive together. A failed attempt
// is kept too, so callers get null from then on without another try.
ColorSpaceRef workingColorSpace() {
    static const ColorSpaceRef p = makeShared(&makeMelissaRGBProfile, "working");
    return p;
}
ColorSpaceRef proPhotoColorSpace() {
    static const ColorSpaceRef p = makeShared(&makeProPhotoProfile, "ProPhoto");
    return p;
}
ColorSpaceRef sRGBColorSpace() {
    static const ColorSpaceRef p = makeShared(&makeSRGBProfile, "sRGB");
    return p;
}
ColorSpaceRef adobeRGBColorSpace() {
    static const ColorSpaceRef p = makeShared(&makeAdobeRGBProfile, "Adobe RGB");
    return p;
}

ColorSpaceRef graySRGBColorSpace() {
    static const ColorSpaceRef p = makeShared(&makeGraySRGBProfile, "grey");
    return p;
}

ColorSpaceRef colorSpaceForType(int type) {
    switch (type) {
        case kColorSpaceWorking: return workingColorSpace();
        case kColorSpaceSRGB: return sRGBColorSpace();
        case kColorSpaceAdobeRGB: return adobeRGBColorSpace();
        case kColorSpaceProPhoto: return proPhotoColorSpace();
        default: return nullptr;
    }
}

// Stops at the first failure, so the first file may already be written when false is returned.
bool writeProfileResources(const std::string& dir) {
    struct Item { const char* name; std::vector<std::uint8_t> bytes; };
    Item items[2] = {{"MelissaRGB.icc", makeMelissaRGBProfile()}, {"ProPhoto.icc", makeProPhotoProfile()}};
    for (auto& it : items) {
        if (it.bytes.empty()) return false;
        std::string path = dir + "/" + it.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(it.bytes.data(), 1, it.bytes.size(), f) == it.bytes.size();
        // Closing flushes buffered data and can fail even if every write succeeded, so its result
        // counts. fclose stands first in the expression so that it runs even when the write was
        // short.
        ok = (std::fclose(f) == 0) && ok;
        if (!ok) return false;
    }
    return true;
}

// Makes a profile with the same primaries but a straight tone curve. Returns null for a profile
// that is not RGB with curves and a matrix, in which case the chromaticities are not written.
ColorSpaceRef linearVariant(const ColorProfile& profile, std::array<float, 8>* chromaticities) {
    cmsHPROFILE h = cmsOpenProfileFromMem(profile.icc().data(), cmsUInt32Number(profile.icc().size()));
    if (!h) return nullptr;
    double m[3][3] = {};
    const bool shaper = cmsGetColorSpace(h) == cmsSigRgbData && cmsIsMatrixShaper(h) && colorants(h, m);
    cmsCloseProfile(h);
    if (!shaper) return nullptr;
    // The colorants are already adapted to the D50 white of the connection space: primaries at
    // their xy with a D50 white give the same matrix back, without a second adaptation.
    cmsCIExyYTRIPLE primaries;
    cmsCIExyY* xyY[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ xyz{m[0][c], m[1][c], m[2][c]};
        cmsXYZ2xyY(xyY[c], &xyz);
    }
    const cmsCIExyY white = *cmsD50_xyY();
    if (chromaticities) {
        *chromaticities = {float(primaries.Red.x),   float(primaries.Red.y),  float(primaries.Green.x),
                           float(primaries.Green.y), float(primaries.Blue.x), float(primaries.Blue.y),
                           float(white.x),           float(white.y)};
    }
    auto bytes = makeRGBProfile(white, primaries, cmsBuildGamma(nullptr, 1.0),
                                ("Linear " + profile.description()).c_str());
    return bytes.empty() ? nullptr : ColorProfile::fromICC(std::move(bytes));
}

// The two branches meet at v = 0.190047, where both give about 0.04045. The top end maps 1 to
// almost exactly 1, since 0.990169^2.459017 + 0.024 is about 0.99999.
double workingCurveToLinear(double v) {
    const double* p = kWorkingCurve;
    if (v >= p[4]) return std::pow(p[1] * v + p[2], p[0]) + p[5];
    return p[3] * v + p[6];
}

double workingCurveFromLinear(double l) {
    const double* p = kWorkingCurve;
    // The knee is the linear value at the curve's branch point, 0.212842 * 0.190047, about
    // 0.04045. Below it the straight part is inverted, which carries negative values along the
    // same line.
    double knee = p[3] * p[4] + p[6];
    if (l < knee) return (l - p[6]) / p[3];
    double t = l - p[5];
    if (t <= 0) return 0;
    return (std::pow(t, 1.0 / p[0]) - p[2]) / p[1];
}

// The key is the full content of both profiles in order, so separate objects with equal bytes
// share a converter. The lock covers the build as well, so a second thread waits instead of
// building the same tables again. Failures are not stored and are tried again on the next call.
// Entries stay until the program ends, at about 1.5 MB for a table-based converter.
std::shared_ptr<const ColorConverter> colorConverter(const ColorProfile& src, const ColorProfile& dst) {
    static std::mutex mutex;
    static std::map<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>,
                    std::shared_ptr<const ColorConverter>>
        cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(src.icc(), dst.icc());
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    auto conv = buildConverter(src, dst);
    if (conv) cache.emplace(std::move(key), conv);
    return conv;
}

bool convertARGBBuffer(const float* src, float* dst, std::size_t width, std::size_t height,
                       const ColorProfile& from, const ColorProfile& to) {
    // Fetched once before the rows are split, so the worker threads never wait for the cache's
    // lock.
    auto conv = colorConverter(from, to);
    if (!conv) return false;
    parallel_rows(height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float* s = src + y * width * 4;
            float* d = dst + y * width * 4;
            // Alpha is the first of the four floats and is copied unchanged. When source and
            // destination are the same buffer it is already in place.
            if (s != d)
                for (std::size_t x = 0; x < width; ++x) d[x * 4] = s[x * 4];
            // Starting at element 1 with a stride of 4 steps over alpha. A grey source profile
            // reads the red element and writes all three colours.
            conv->convertRGB(s + 1, 4, d + 1, 4, width);
        }
    });
    return true;
}

}  // namespace qv
