/*
 * Turns twelve sliders, a saturation and a luminance for each of six hue bands, into factors and
 * applies them to the picture. process runs each slider through bandFactor, builds the lookup
 * tables once and then lets channelsRow handle the rows, all reading the same tables.
 */
#include "layergroups/QVColorFilterGroup/QVChannelsEffect.h"

#include <string>

#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVColorFilterGroup/QVChannelsLanes.h"

using namespace qvlg;

namespace {

struct Band {
    const char* name;
    const char* key;
    int r, g, b;
};
// The order matters: entry i sits at hue 60 * i degrees, and the tables blend neighbours, from
// violet back to red. Hue 90 lies halfway between yellow and green. The colours only paint the
// sliders.
constexpr Band kBands[6] = {{"Red", "Red", 145, 20, 20},    {"Yellow", "Yellow", 152, 129, 26},
                            {"Green", "Green", 47, 145, 20}, {"Cyan", "Cyan", 18, 149, 135},
                            {"Blue", "Blue", 20, 47, 144},   {"Violet", "Violet", 70, 20, 144}};

}  // namespace

std::vector<QVParameter::Ref> QVChannelsEffect::defaultParameters() {
    std::vector<QVParameter::Ref> list = {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin)};
    for (int tab = 0; tab < 2; ++tab) {
        list.push_back(QVSepparatorParameter::parameterWithName(QVLocalizedString(tab ? "Luminance" : "Saturation"), true));
        for (const Band& band : kBands)
            list.push_back(QVParameter::parameterWithNameGradientColors(
                QVLocalizedString(band.name), -100, 100, 0,
                identifierForKey(std::string(tab ? "" : "s") + band.key),
                {rgb255(33, 33, 33), rgb255(band.r, band.g, band.b)}, true));
    }
    list.push_back(QVSepparatorParameter::parameterWithName("", false));
    list.push_back(QVGroupingParameter::parameterWithType(QVGroupingParameter::End));
    return list;
}

// Both halves meet at 1 for a slider at 0, and K steepens only the upper one: 50 gives 1.5 with K
// = 2 and 2 with K = 4, while -50 gives 0.5 with either.
float QVChannelsEffect::bandFactor(float v, float K) {
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 2.0f * t : 1.0f + K * (t - 0.5f);
}

void QVChannelsEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor&) {
    float L[6], S[6];
    for (int i = 0; i < 6; ++i) {
        const std::string key = kBands[i].key;
        const float K = key == "Yellow" ? 1.4f : (key == "Blue" ? 4.0f : 2.0f);
        L[i] = bandFactor(parameterValue(key), K);
        S[i] = bandFactor(parameterValue("s" + key));
    }
    const ChannelsTables tables = channelsTables(L, S);
    const std::size_t W = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    forEachRow(input->imageHeight(), [&](std::size_t y) { channelsRow(tables, src + y * W * 4, dst + y * W * 4, W); });
}
