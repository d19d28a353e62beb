#pragma once
// Pieces several legacy effects share: the guided-filter brightness lift, the tonal-zone bells and
// the luminance micro-contrast method, and the sampling of a mask made at another size through the
// crop geometry. Row loops and clamps come from QVLayerGroupsSupport.h.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/QVParameters.h"
#include "effects/QVPreprocessor.h"
#include "layergroups/QVLayerGroupsSupport.h"

namespace qvlegacy {

// An ARGB scratch image of the pass's size borrowed from the preprocessor's recycled set, so the
// memory one render has touched serves the next instead of fresh pages every time (touching them
// costs more than most filters); given back when it goes. An image of another size gets a plane
// of its own. The pixels start undefined.
class ScratchImage {
public:
    ScratchImage(QVPreprocessor& pre, const QVImage& like);
    ~ScratchImage();
    ScratchImage(const ScratchImage&) = delete;
    ScratchImage& operator=(const ScratchImage&) = delete;
    float* get() const { return data_; }

private:
    QVPreprocessor& pre_;
    QVImage::Ref image_;
    qvlg::Plane plane_;
    float* data_ = nullptr;
};

// VLFX_FastGaussianBlurPlanarF of a width x height plane, its three box blurs each from one plane
// into the other (a wide box blur in place costs many times more, for the same values). `spare`
// is a second plane of the size; returns the one that holds the result.
float* fastGaussianBlurPlanar(float* plane, float* spare, int width, int height, int radius);

// u(v) = (v + 100) * 0.005: a slider of -100..100 onto 0..1.
inline float unitValue(float v) { return (v + 100.0f) * 0.005f; }

// A slider whose value is applied only when the drag ends.
inline QVParameter::Ref stepSlider(std::string name, float minValue, float maxValue, float defaultValue,
                                   std::string identifier, bool onGroupBackground = false) {
    auto p = QVParameter::parameterWithName(std::move(name), minValue, maxValue, defaultValue, std::move(identifier),
                                            onGroupBackground);
    p->setNotContinuous(true);
    return p;
}

// How the lift gain m acts where the lift brightens (strength > 0).
enum class LiftGain {
    Plain,          // R, G, B times m
    TowardsFilter,  // R, G, B times m + F (1 - m), F the filtered luma
};

// Local brightness lift through a self-guided filter of the luma (strength -1..1, 0 copies
// nothing: callers decide what 0 means). Negative strengths work on the inverted picture and
// change only the JFIF luma. The picture is shifted by its most negative finite channel value
// before the luma and the gain and shifted back afterwards; results are clamped to [0, 1].
// Writes R, G, B of dst (dst may equal src); A is not written.
// Without `shift` the values are used as they are (the current Smart Tone effect).
void adaptiveLift(const float* src, float* dst, std::uint64_t width, std::uint64_t height, float strength, float ratio,
                  LiftGain gain, bool shift = true);

// R, G, B through the exposure curve at `factor` (scale 0.9, offset 0.5); A is not written.
void exposeRGB(const float* src, float* dst, std::uint64_t width, std::uint64_t height, float factor);

// Tonal-zone bells of a base value b. The products b e, (b - 0.5) e 1.25 and (b - 1) e are formed in
// double precision and rounded to float before they are squared.
float shadowsBell(float b);     // 2.5 exp(-(b e)^2), clamped
float midtonesBell(float b);    // 2 exp(-((b - 0.5) e 1.25)^2), clamped
float highlightsBell(float b);  // 2 exp(-((b - 1) e)^2), clamped

// Zone weight max(S s(b), H h(b), M m(b)) and the contrast step b + (x - b)(4 w + 1).
struct ZoneValues {
    float highlights = 0, midtones = 0, shadows = 0;
};
float zoneWeight(const ZoneValues& zones, float b);
inline float contrastStep(float x, float b, float w) { return b + (x - b) * (4.0f * w + 1.0f); }

// Slider maps of the luminance micro method: softness 0.05..1 (0.1 at 50), strength 0.1..3 (2 at 50).
float microSoftness(float slider);
float microStrength(float slider);

// The luminance micro-contrast method. P0 = luma of src, P1 = its truncated-kernel bilateral base
// (spatial sigma softness * 100 / 1024 * scale * W, range sigma strength * 0.03); T = the contrast
// step of P0 against P1 with the zone weight at P1 (clamped to [0, 1] when clampT); an edge plane
// of the central-difference gradient of P0 (x 12.8, clamped, Gaussian-blurred by
// scale * W * 0.5 / 1024 + 1) keeps strong edges at their luminance. dst gets A = 1 and src's
// R, G, B times (L' + 0.001) / (P0 + 0.001). dst may equal src. When `keep` is given, P0 and P1
// are moved into it instead of being freed.
//   Zones: weight max(S s(b), H h(b), M m(b)) with the bells above.
//   SingleAmount: weight A max(s, m, h) with the bells in single precision (e = 2.71828175).
enum class MicroWeight { Zones, SingleAmount };
struct MicroPlanes {
    qvlg::Plane luma, base;
};
void microContrast(const float* src, float* dst, std::uint64_t width, std::uint64_t height, float scale, float softness,
                   float strength, bool clampT, MicroWeight kind, const ZoneValues& zones, MicroPlanes* keep = nullptr);

// Maps column i and buffer row a of a W x H pass onto a mask of wm x hm made from the whole view
// of the pass (its thumbnail), through the preprocessor's crop rectangle and original size, in
// truncating integer arithmetic (crop origin at the bottom left). Indexes are limited to the mask.
struct CropSampler {
    CropSampler(const QVPreprocessor& pre, std::int64_t W, std::int64_t H, std::int64_t wm, std::int64_t hm);
    std::int64_t column(std::int64_t i) const;
    std::int64_t row(std::int64_t a) const;
    // column(i) for every column of the pass, computed once.
    std::vector<std::size_t> columns() const;

private:
    std::int64_t W_, H_, wm_, hm_, x0_, y0_, cw_, ch_, ow_, oh_;
};

}  // namespace qvlegacy
