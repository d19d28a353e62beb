/*
 * Passes a picture through the effects of three newly built layer groups, each effect reading and
 * writing the same buffer, so the order of the groups decides the result. The exported function
 * wraps the worker to turn a standard exception into the same kind of failure as an effect's own:
 * false, plus a message if the caller gave a place for it. A failure part way does not undo the
 * effects that already ran, so the picture is then neither the input nor a finished render.
 */
#include "document/QVDefaultLayerRender.h"

#include <algorithm>
#include <vector>

#include "effects/QVGroup.h"
#include "foundation/MemoryLimits.h"
#include "foundation/ResourceFailure.h"
#include "effects/QVPreprocessor.h"
#include "hdr/core/QVHDRProcessor.h"
#include "layergroups/QVLayerGroups.h"
#include "layergroups/QVNewHDRCompressionGroup/QVNewHDRCompressionGroup.h"
#include "layergroups/QVStructureGroup/QVStructureGroup.h"
#include "layergroups/QVToneGroup/QVToneGroup.h"

namespace {

// What a tone mapping that ran out of memory says: what its working planes needed beside the
// picture, and what there is.
std::string toneMapRanOut(const QVImage& image) {
    return qv::memoryRanOut(image.imageWidth() * image.imageHeight() * QVHDRProcessor::kToneMapWorkBytesPerPixel,
                            "tone-map the picture", "it needs");
}

bool renderDefaultLayer(const QVImage::Ref& image, std::string* error) {
    if (!image || !image->data()) {
        if (error) *error = "There is no image to render";
        return false;
    }
    QVRegisterLayerGroupClasses();
    auto structure = std::make_shared<QVStructureGroup>();
    // Only this group has its values set for a layer index; the other two run with what their
    // constructors give them.
    structure->setupEffectsToDefaultValuesForLayerIndex(0);
    const std::vector<QVGroup::Ref> groups{std::make_shared<QVNewHDRCompressionGroup>(),
                                           std::make_shared<QVToneGroup>(), structure};
    const double w = static_cast<double>(image->imageWidth()), h = static_cast<double>(image->imageHeight());
    QVPreprocessor pre;
    pre.setImage(image, nullptr, qv::Size{w, h}, qv::Rect{0, 0, w, h}, image->camData());
    const QVCamData cam = image->camData();
    for (const auto& group : groups) {
        if (!group->needsProcessingForData(cam)) continue;
        for (const auto& effect : group->effects()) {
            // An effect is skipped only when it counts as idle at its defaults and still has them;
            // a changed value makes it run.
            if (effect->bypassOnDefaultParametersForCamData(cam) && !effect->hasChangedValues()) continue;
            std::string why;
            if (!effect->processImage(image, image, nullptr, pre, &why)) {
                // The out-of-memory marker is swapped for a message with the picture's needs; any
                // other reason follows the class name, as in "X failed: reason", or just "X
                // failed" when none was given.
                if (error)
                    *error = why == qv::kNotEnoughMemory
                                 ? toneMapRanOut(*image)
                                 : effect->archiveClassName() + " failed" + (why.empty() ? "" : ": " + why);
                return false;
            }
        }
    }
    // The display range ends here.
    const std::size_t n = image->imageWidth() * image->imageHeight() * 4;
    // Fetched after the effects have run, not before, so it is the picture's current buffer. All
    // four floats of a pixel are clamped: 2.5 becomes 1 and -0.1 becomes 0.
    float* p = image->data();
    for (std::size_t i = 0; i < n; ++i) p[i] = std::clamp(p[i], 0.0f, 1.0f);
    return true;
}

}  // namespace

bool QVRenderDefaultLayer(const QVImage::Ref& image, std::string* error) {
    try {
        return renderDefaultLayer(image, error);
    } catch (const std::exception& e) {
        // The size message dereferences the picture, so a null one gets the general text.
        if (error)
            *error = qv::isOutOfResources(e) && image ? toneMapRanOut(*image)
                                                      : std::string("The picture could not be tone-mapped: ") + e.what();
        return false;
    }
}
