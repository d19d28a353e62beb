#pragma once
// Helpers of the tone-mapping, tone and structure group tests: generated HDR fixtures, a render
// walk that runs groups the way a layer does, the final clamp, merged shared brackets and PNG
// output for people to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "effects/QVClassRegistry.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "layergroups/QVLayerGroups.h"

namespace lgtest {

// A deterministic scene of width x height with the dynamic range of a merged bracket: a dark
// interior (values around 0.002..0.02) with textured objects, a bright window (0.3..1) with
// detail, a smooth sky gradient and some colour. A follows the merge: the luminance of the
// brightest frame, here the scene's luma x 8 limited to 1.
inline QVImage::Ref makeScene(std::size_t width, std::size_t height, unsigned seed = 1) {
    auto* buf = static_cast<float*>(std::malloc(width * height * 16));
    unsigned state = seed * 2654435761u + 12345u;
    auto noise = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    };
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(width);
            const float fy = static_cast<float>(y) / static_cast<float>(height);
            const bool window = fx > 0.55f && fx < 0.9f && fy > 0.1f && fy < 0.55f;
            const float texture = 0.5f + 0.5f * std::sin(fx * 60.0f) * std::cos(fy * 45.0f);
            float r, g, b;
            if (window) {
                const float sky = 0.35f + 0.6f * (1.0f - (fy - 0.1f) / 0.45f);
                const bool branch = std::fabs(std::sin(fx * 40.0f + fy * 25.0f)) < 0.15f;
                const float v = branch ? sky * 0.35f : sky;
                r = v * 0.85f, g = v * 0.95f, b = v;
            } else {
                const float base = 0.004f + 0.012f * texture * (1.0f - fy * 0.5f);
                const bool object = (fx - 0.25f) * (fx - 0.25f) + (fy - 0.65f) * (fy - 0.65f) < 0.02f;
                r = base * (object ? 2.2f : 1.0f);
                g = base * (object ? 0.9f : 1.0f);
                b = base * (object ? 0.6f : 1.1f);
            }
            float* p = buf + (y * width + x) * 4;
            const float grain = 1.0f + 0.06f * noise();
            p[1] = r * grain, p[2] = g * grain, p[3] = b * grain;
            const float l = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
            p[0] = std::min(1.0f, l * 8.0f);
        }
    return QVImage::withBuffer(buf, width, height);
}

// A small display-range picture (0..1) with edges, gradients, colour and shadows.
inline QVImage::Ref makeDisplayImage(std::size_t width, std::size_t height, float alpha = 0.6f) {
    auto* buf = static_cast<float*>(std::malloc(width * height * 16));
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(width);
            const float fy = static_cast<float>(y) / static_cast<float>(height);
            float* p = buf + (y * width + x) * 4;
            const float ring = 0.5f + 0.5f * std::sin((fx * fx + fy * fy) * 30.0f);
            p[0] = alpha;
            p[1] = fx < 0.5f ? 0.05f + 0.3f * ring * fy : 0.6f + 0.35f * ring;
            p[2] = 0.1f + 0.8f * fx * fy + 0.05f * ring;
            p[3] = fy < 0.3f ? 0.02f + 0.05f * ring : 0.4f * (1.0f - fx) + 0.3f * ring;
        }
    return QVImage::withBuffer(buf, width, height);
}

inline QVImage::Ref copyOf(const QVImage::Ref& image) { return image->copy(); }

// A preprocessor for a full-size pass over `image` (no crop), optionally with an image below.
inline void preparePass(QVPreprocessor& pre, const QVImage::Ref& image, QVImage::Ref below = nullptr) {
    const double w = static_cast<double>(image->imageWidth()), h = static_cast<double>(image->imageHeight());
    pre.setImage(image, std::move(below), qv::Size{w, h}, qv::Rect{0, 0, w, h}, QVDefaultCamData());
}

// Runs the groups over a copy of `input` in place, as a layer's uncached render does: a group
// runs when it needs processing; inside it, each effect that refuses the bypass or has changed
// values.
inline QVImage::Ref render(const std::vector<QVGroup::Ref>& groups, const QVImage::Ref& input) {
    QVImage::Ref image = input->copy();
    QVPreprocessor pre;
    preparePass(pre, image);
    const QVCamData cam = QVDefaultCamData();
    for (const auto& g : groups) {
        if (!g->needsProcessingForData(cam)) continue;
        for (const auto& e : g->effects()) {
            if (e->bypassOnDefaultParametersForCamData(cam) && !e->hasChangedValues()) continue;
            EXPECT_TRUE(e->processImage(image, image, nullptr, pre)) << e->archiveClassName();
        }
    }
    return image;
}

// One effect into a separate output over a full-size pass, or over the part `crop` of a larger
// `original` when one is given.
inline QVImage::Ref runEffect(const QVEffect::Ref& e, const QVImage::Ref& input, qv::Size original = {}, qv::Rect crop = {}) {
    QVImage::Ref out = input->copy();
    QVPreprocessor pre;
    if (original.width > 0) pre.setImage(input, nullptr, original, crop, QVDefaultCamData());
    else preparePass(pre, input);
    EXPECT_TRUE(e->processImage(input, out, nullptr, pre)) << e->archiveClassName();
    return out;
}

// The pixels of the one-row `row` laid out in rows of each width that sends the pointwise
// effects down another path (one pixel at a time, four, eight, sixteen, and the whole row; the
// last row padded with the last pixel), run through `e`; each result comes back as one row in the
// order of `row`.
inline std::vector<QVImage::Ref> runAtEveryRowWidth(const QVEffect::Ref& e, const QVImage::Ref& row) {
    const std::size_t n = row->imageWidth() * row->imageHeight();
    std::vector<QVImage::Ref> results;
    for (std::size_t w : {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{16}, n}) {
        const std::size_t h = (n + w - 1) / w;
        auto laid = QVImage::withBuffer(static_cast<float*>(std::malloc(w * h * 16)), w, h);
        for (std::size_t i = 0; i < w * h; ++i) std::memcpy(laid->data() + i * 4, row->data() + std::min(i, n - 1) * 4, 16);
        const QVImage::Ref out = runEffect(e, laid);
        auto back = QVImage::withBuffer(static_cast<float*>(std::malloc(n * 16)), n, 1);
        std::memcpy(back->data(), out->data(), n * 16);
        results.push_back(back);
    }
    return results;
}

// The archive of group `name` with its class name changed into one nobody registered is refused.
inline void expectRenamedClassRefused(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    std::vector<std::uint8_t> hostile = bytes;
    const std::string to = std::string(name).replace(2, 1, "X");
    auto it = std::search(hostile.begin(), hostile.end(), name.begin(), name.end());
    ASSERT_NE(it, hostile.end());
    std::copy(to.begin(), to.end(), it);
    std::string error;
    EXPECT_FALSE(QVGroup::unarchive(hostile, &error)) << name;
}

inline void clampImage(const QVImage::Ref& image) {
    const std::size_t n = image->imageWidth() * image->imageHeight() * 4;
    float* p = image->data();
    for (std::size_t i = 0; i < n; ++i) p[i] = p[i] > 0.0f ? (p[i] < 1.0f ? p[i] : 1.0f) : 0.0f;
}

inline float meanAbsDifference(const QVImage::Ref& a, const QVImage::Ref& b) {
    const std::size_t n = a->imageWidth() * a->imageHeight();
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 1; c < 4; ++c) sum += std::fabs(a->data()[i * 4 + c] - b->data()[i * 4 + c]);
    return static_cast<float>(sum / (3.0 * static_cast<double>(n)));
}

inline bool bitIdentical(const QVImage::Ref& a, const QVImage::Ref& b) {
    return a->imageWidth() == b->imageWidth() && a->imageHeight() == b->imageHeight() &&
           std::memcmp(a->data(), b->data(), a->imageWidth() * a->imageHeight() * 16) == 0;
}

// Saves the picture as an sRGB PNG under the test output folder for a person to look at.
inline void savePNG(const QVImage::Ref& image, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "layergroups";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    qv::BitmapRef bitmap = image->newCGImageForExportWithColorspace(qv::kColorSpaceSRGB);
    ASSERT_TRUE(bitmap);
    std::string error;
    EXPECT_TRUE(qv::writeImageFile(*bitmap, "public.png", nullptr, (dir / (name + ".png")).string(), &error)) << error;
}

inline std::string bracketDir(const std::string& set) {
    return std::string(ORVANE_SHARED_DATA) + "/brackets/" + set;
}

inline bool haveBracket(const std::string& set) {
    for (int i = 1; i <= 3; ++i)
        if (!std::filesystem::exists(bracketDir(set) + "/" + set + std::to_string(i) + ".jpg")) return false;
    return true;
}

// The merged bracket of a shared set, reduced to at most `maxSide` pixels; merged once per run.
inline QVImage::Ref mergedBracket(const std::string& set, double maxSide = 540) {
    static std::mutex mutex;
    static std::map<std::string, QVImage::Ref> cache;
    std::lock_guard lock(mutex);
    auto& slot = cache[set];
    if (!slot) {
        std::vector<std::string> paths;
        for (int i = 1; i <= 3; ++i) paths.push_back(bracketDir(set) + "/" + set + std::to_string(i) + ".jpg");
        std::string error;
        QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(
            paths, QVHDRProcessor::defaultQVHDRProcessorSettings(), [](const std::string&, double) {}, &error);
        EXPECT_TRUE(merged) << error;
        if (!merged) return nullptr;
        slot = merged->QVImageConstrainedToSize(qv::Size{maxSide, maxSide});
    }
    return slot;
}

}  // namespace lgtest
