/*
 * Turns the sliders into one micro-contrast pass and keeps that pass's planes for later readers. A
 * pass empties the stored set, computes into a local one without holding the lock, then moves it
 * in under the lock, so readers get null while a pass is running.
 */
#include "layergroups/QVTonalContrastGroup/QVTonalContrastEffect.h"

namespace {
constexpr const char* kZoneKeys[] = {"Highlights", "Midtones", "Shadows"};
}

std::vector<QVParameter::Ref> QVTonalContrastEffect::defaultParameters() {
    auto slider = [this](const char* key, float def) {
        return QVParameter::parameterWithName(QVLocalizedString(key), 0, 100, def, identifierForKey(key));
    };
    return {slider("Highlights", 0), slider("Midtones", 0),
            slider("Shadows", 0),    QVSepparatorParameter::parameterWithName("", false),
            slider("Softness", 50),  slider("Amount", 50)};
}

// Softness and Amount report a change only while a zone is modified, since they have nothing to
// act on otherwise.
void QVTonalContrastEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    bool anyZone = false;
    for (const char* key : kZoneKeys) {
        const QVParameter::Ref zone = parameterForKey(key);
        if (!zone) continue;
        if (zone.get() == &parameter) {
            *notifyParent = true;
            return;
        }
        anyZone = anyZone || zone->isModified();
    }
    if (parameter.identifier() == identifierForKey("Softness") || parameter.identifier() == identifierForKey("Amount"))
        *notifyParent = anyZone;
}

// The lock covers the pointer lookup only. The planes belong to the effect and the next pass drops
// them, so finish reading before it starts. Plane numbers other than 0 and 1 give null.
const float* QVTonalContrastEffect::pixelsDetails(int plane) const {
    std::lock_guard lock(detailsMutex_);
    return plane == 0 ? details_.luma.get() : plane == 1 ? details_.base.get() : nullptr;
}

void QVTonalContrastEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                                    QVPreprocessor& pre) {
    {
        std::lock_guard lock(detailsMutex_);
        details_ = {};
    }
    qvlegacy::ZoneValues zones;
    // A slider at 50 gives 0.477, and 100 gives 0.954.
    zones.highlights = 0.954f * parameterValue("Highlights") / 100.0f;
    zones.midtones = 0.954f * parameterValue("Midtones") / 100.0f;
    zones.shadows = 0.954f * parameterValue("Shadows") / 100.0f;
    qvlegacy::MicroPlanes planes;
    qvlegacy::microContrast(input->data(), output->data(), input->imageWidth(), input->imageHeight(),
                            qvlg::renderRatio(pre), qvlegacy::microSoftness(parameterValue("Softness")),
                            qvlegacy::microStrength(parameterValue("Amount")), false, qvlegacy::MicroWeight::Zones,
                            zones, &planes);
    std::lock_guard lock(detailsMutex_);
    details_ = std::move(planes);
}
