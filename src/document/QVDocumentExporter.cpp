/*
 * Turns a document and a set of export choices into an image file. What can be refused early comes
 * first and is reported at once through the completion; the render is then queued on the layers'
 * main queue, and its success callback writes the file. The denoise preset is set in the shared
 * layer coordinator, not in the document, so activating it, rendering and clearing it must happen
 * in that order.
 */
#include "document/QVDocumentExporter.h"

#include "document/QVImageExporter.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "presets/QVPresetManager.h"
#include "services/QVSLocalization.h"

QVPreset::Ref QVDocumentExporter::denoisePresetForIndex(int index, const std::vector<QVPreset::Ref>& presets) {
    // With three presets, choice 3 gives presets[2], while 0 and 4 give null. The test against 1
    // runs first, so a negative choice never reaches the cast to an unsigned type, where it would
    // become a huge number.
    if (index < 1 || static_cast<std::size_t>(index) > presets.size()) return nullptr;
    return presets[static_cast<std::size_t>(index - 1)];
}

void QVDocumentExporter::exportDocument(const QVDocument::Ref& document, const QVExportOptions& options,
                                        const std::filesystem::path& path, Completion completion,
                                        const std::vector<QVPreset::Ref>* denoisePresets, bool silent,
                                        const void* window) {
    if (!document) {
        if (completion) completion(false, "There is no document to export");
        return;
    }
    // Said before the picture is rendered for a file that could not take it.
    if (const std::string problem = QVImageExporter::writeProblem(path, options.type()); !problem.empty()) {
        if (completion)
            completion(false, QVSLocalization::localizedStringForKey("Image cannot be saved") + ": \"" + path.string() +
                                  "\" " + problem);
        return;
    }
    if (QVImage::Ref image = document->layerController()->image()) {
        image->setExportDepth(options.depth());
        image->setColorSpaceType(options.colorSpaceType());
    }
    const auto& presets = denoisePresets ? *denoisePresets : QVPresetManager::sharedManager().denoisePresets();
    const QVPreset::Ref denoise = denoisePresetForIndex(options.denoisePresetIndex(), presets);
    if (denoise) {
        QVLayerCoordinator::sharedCoordinator().activateDenoisePreset(denoise);
        // A picture kept from an earlier export was made without these values.
        document->dropExportImage();
    }
    // The denoised picture belongs to this export only: the values are cleared and the picture
    // is not kept for the next export, which may choose no denoising.
    auto finish = [document, denoise] {
        // Without a preset nothing was activated, so the picture kept for the next export can
        // stay.
        if (!denoise) return;
        QVLayerCoordinator::sharedCoordinator().activateDenoisePreset(nullptr);
        document->dropExportImage();
    };
    // Read now and copied into the block, which runs after this call has returned and the caller's
    // options may be gone.
    const std::string type = options.type();
    const qv::PropDict properties = options.imageProperties();
    QVLayersMainQueue().async([=] {
        document->generateImageForExport(
            [=](qv::BitmapRef image) {
                // Clearing comes before the write, so a file that cannot be saved does not leave
                // the preset active.
                finish();
                std::string error;
                const bool written = QVImageExporter::saveImage(image.get(), path, type, &properties, &error);
                if (completion) completion(written, error);
            },
            [=](const std::string& error) {
                finish();
                if (completion) completion(false, error);
            },
            silent, window);
    });
}
