/*
 * Applies zone-weighted local contrast in up to two stages that share one working plane. The first
 * stage filters the plane into the output, uses that as the base and writes the stretched channels
 * back to the plane; the second reads the plane and writes the result to the output. A stage whose
 * three zone sliders are all 0 is left out, and with both left out the input's pixels come through
 * unchanged.
 */
#include "layergroups/QVTonalContrastGlobalGroup/QVTonalContrastGlobalEffect.h"

#include "kernels/guided_filter.h"
#include "layergroups/QVLegacyEffectsSupport.h"

using namespace qvlg;

namespace {
// Per tab: its three zone sliders, then the two sliders they gate.
constexpr const char* kTabs[2][5] = {{"Highlights", "Midtones", "Shadows", "Softness", "Strength"},
                                     {"HighlightsM", "MidtonesM", "ShadowsM", "SoftnessM", "StrengthM"}};
}  // namespace

std::vector<QVParameter::Ref> QVTonalContrastGlobalEffect::defaultParameters() {
    auto slider = [this](const char* name, const char* key, float def) {
        return QVParameter::parameterWithName(QVLocalizedString(name), 0, 100, def, identifierForKey(key), true);
    };
    std::vector<QVParameter::Ref> list = {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin)};
    const char* names[5] = {"Highlights", "Midtones", "Shadows", "Softness", "Strength"};
    const char* tabs[2] = {"Global", "Micro"};
    for (int t = 0; t < 2; ++t) {
        list.push_back(QVSepparatorParameter::parameterWithName(QVLocalizedString(tabs[t]), true));
        // With every zone at 0 neither stage runs by default. The gated sliders start at 50, which
        // globalSoftness and globalStrength both map to 1.
        for (int i = 0; i < 5; ++i) list.push_back(slider(names[i], kTabs[t][i], i < 3 ? 0.0f : 50.0f));
    }
    list.push_back(QVGroupingParameter::parameterWithType(QVGroupingParameter::End));
    return list;
}

// A zone slider reports its change whatever its value; a gated slider does so only while a zone of
// its own tab is modified. For other parameters *notifyParent keeps the caller's value.
void QVTonalContrastGlobalEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    for (const auto& tab : kTabs) {
        bool anyZone = false;
        for (int i = 0; i < 3; ++i) {
            const QVParameter::Ref zone = parameterForKey(tab[i]);
            if (!zone) continue;
            if (zone.get() == &parameter) {
                *notifyParent = true;
                return;
            }
            anyZone = anyZone || zone->isModified();
        }
        for (int i = 3; i < 5; ++i)
            if (parameter.identifier() == identifierForKey(tab[i])) {
                *notifyParent = anyZone;
                return;
            }
    }
}

float QVTonalContrastGlobalEffect::globalSoftness(float v) { return 2.0f * v * 0.01f; }

// Two straight pieces meet at 1: 25 gives 0.55 and 75 gives 1.5. The 0.1 floor keeps the filter's
// last argument at 0.004 or more.
float QVTonalContrastGlobalEffect::globalStrength(float v) {
    const float x = v * 0.01f;
    return x <= 0.5f ? 1.8f * x + 0.1f : 2.0f * (x - 0.5f) + 1.0f;
}

void QVTonalContrastGlobalEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                          QVPreprocessor& pre) {
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    const std::size_t n = pixelCount(*input);
    const float scale = renderRatio(pre);
    float* out = output->data();
    // The copy frees the output to hold the base, even when input and output are the same image.
    Plane C = needImagePlane(*input);
    copyPixels(input->data(), C.get(), n);

    qvlegacy::ZoneValues global{parameterValue("Highlights") / 100.0f, parameterValue("Midtones") / 100.0f,
                                parameterValue("Shadows") / 100.0f};
    if (global.highlights > 0 || global.midtones > 0 || global.shadows > 0) {
        const float gsf = globalSoftness(parameterValue("Softness")), gst = globalStrength(parameterValue("Strength"));
        // The size follows the image width: Softness 50, W 1024 and scale 1 give 23.04.
        guided_filter_argb(C.get(), out, W, H, gsf * 2.0f * 0.09f * 128.0f * static_cast<float>(W) * scale / 1024.0f,
                           gst * 0.04f);
        forEachRow(H, [&](std::size_t y) {
            for (std::size_t i = y * W * 4; i < (y + 1) * W * 4; i += 4)
                for (int c = 1; c < 4; ++c) {
                    const float b = out[i + c];
                    // The weight comes from the base b, not from the pixel, so fine detail does
                    // not shift its own zone. Index 0 (A) is skipped and stays the input's.
                    C[i + c] = clamp01(qvlegacy::contrastStep(C[i + c], b, qvlegacy::zoneWeight(global, b)));
                }
        });
    }
    const float hm = parameterValue("HighlightsM") / 100.0f, mm = parameterValue("MidtonesM") / 100.0f,
                sm = parameterValue("ShadowsM") / 100.0f;
    if (hm > 0 || mm > 0 || sm > 0) {
        const qvlegacy::ZoneValues micro{0.954f * hm, 0.954f * mm, 0.954f * sm};
        qvlegacy::microContrast(C.get(), out, W, H, scale, qvlegacy::microSoftness(parameterValue("SoftnessM")),
                                qvlegacy::microStrength(parameterValue("StrengthM")), true,
                                qvlegacy::MicroWeight::Zones, micro);
    } else {
        // The output may still hold the first stage's base here, so the plane has to replace it.
        copyPixels(C.get(), out, n);
    }
}
