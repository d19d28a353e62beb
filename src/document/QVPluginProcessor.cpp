#include "document/QVPluginProcessor.h"

#include "document/QVDefaultLayerRender.h"
#include "document/QVImageExporter.h"
#include "document/QVMergeOptions.h"
#include "foundation/Log.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"

int QVPluginProcessor::run(QVSPluginModeManager& manager, QVPluginModeSession& session, std::string* error) {
    std::string reason;
    QVImage::Ref image;
    if (manager.HDRPaths().size() > 1) {
        const auto options = QVMergeOptions::hiddenProcessing(manager.alignment(), manager.ghostsReduction(),
                                                              manager.chromaticAberrationReduction());
        image = QVHDRProcessor::makeHDRImageFromPaths(manager.HDRPaths(), options.processorSettings(), {}, &reason);
    } else if (manager.imagePath()) {
        image = QVImage::withPath(*manager.imagePath(), &reason);
    } else {
        reason = "No image was handed over";
    }
    if (!image) return session.fail(reason.empty() ? "The image could not be opened" : reason, error);

    if (manager.presetName() || manager.presetID())
        QV_LOG_ERROR("Error: Could not find preset with name %s.", manager.presetName().value_or("").c_str());

    if (!QVRenderDefaultLayer(image, &reason)) return session.fail(reason, error);
    // The host gets its own colour space layout back: sRGB, with the source's alpha arrangement.
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    image->setRestoreAlpha(true);
    const auto bitmap = image->newCGImageForExport();
    if (!bitmap) return session.fail("The picture could not be converted for the host", error);

    return session.apply({}, image->type(),
                         [&](const std::string& path, const std::string& type, std::string* why) {
                             return QVImageExporter::saveImage(bitmap.get(), path, type, image->imageProperties(), why);
                         },
                         error);
}
