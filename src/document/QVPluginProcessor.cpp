#include "document/QVPluginProcessor.h"

#include <chrono>
#include <thread>

#include "document/QVDocument.h"
#include "document/QVImageExporter.h"
#include "document/QVMergeOptions.h"
#include "foundation/Log.h"
#include "image/ColorSpace.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
#include "presets/QVPresetManager.h"

namespace {

// Turns of the main queue until `done`; the work itself runs on other queues.
void runMainQueueUntil(const bool& done) {
    qv::MainQueue& main = QVLayersMainQueue();
    while (!done) {
        if (main.runPending() == 0) {
            const auto next = main.secondsUntilNextTimer();
            const double wait = next ? std::min(*next, 0.005) : 0.005;
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }
}

}  // namespace

bool QVPluginProcessor::applyHostPreset(QVDocument& document, const QVSPluginModeManager& manager,
                                        const QVPresetManager& library, std::string* error) {
    auto fail = [error](std::string reason) {
        QV_LOG_ERROR("%s", reason.c_str());
        if (error) *error = std::move(reason);
        return false;
    };
    if (!manager.presetName()) return fail("Error: Preset name does not specified.");
    if (!manager.presetID()) return fail("Error: Preset id does not specified.");
    const std::string& name = *manager.presetName();
    const QVPreset::Ref preset = library.presetWithName(name, *manager.presetID());
    if (!preset) return fail("Error: Could not find preset with name " + name + ".");
    const auto& layers = document.layerController()->layers();
    if (layers.size() != 1) return fail("Error: number of layers at this state should be 1.");
    QVLayerCoordinator::sharedCoordinator().applyPreset(preset, layers.front());
    return true;
}

int QVPluginProcessor::run(QVSPluginModeManager& manager, QVPluginModeSession& session, std::string* error,
                           const QVPresetManager* library) {
    std::string reason;
    auto document = QVDocument::make();
    const auto data = manager.smartPressetData(&reason);
    // A preset path naming no file we can read (a folder, a pipe) would also be where Apply writes.
    if (!data && !reason.empty()) return session.fail(reason, error);
    if (data) {
        // The host's earlier layer stack; one it cannot give back intact is reported and the
        // image is processed with a new stack rather than not at all.
        if (!document->setDocumentData(*data, &reason)) QV_LOG_ERROR("%s", reason.c_str());
    }
    if (manager.HDRPaths().size() > 1) {
        document->setHDRPaths(manager.HDRPaths());
        document->mergeOptions() = QVMergeOptions::hiddenProcessing(
            manager.alignment(), manager.ghostsReduction(), manager.chromaticAberrationReduction());
    } else if (!manager.imagePath()) {
        return session.fail("No image was handed over", error);
    } else if (!document->setURL(*manager.imagePath(), &reason)) {
        return session.fail(reason, error);
    }
    // Only the owner that names presets by name and identifier asks for one; the other owner
    // hands its own layer stack back instead. A look the host asked for and we cannot give is no
    // result to hand back: the host is told the edit was cancelled, and why.
    if (manager.pluginOwner() == 0 && (manager.presetName() || manager.presetID()) &&
        !applyHostPreset(*document, manager, library ? *library : QVPresetManager::sharedManager(), &reason))
        return session.fail("The preset \"" + manager.presetName().value_or("") +
                                "\" the host asked for cannot be applied, so nothing was changed (" + reason + ")",
                            error);

    bool loaded = false;
    QVImage::Ref image;
    document->loadSettleSeconds = 0;
    document->load(
        [&](QVImage::Ref got, const std::string& why) {
            image = got;
            reason = why;
            loaded = true;
        },
        /*silent*/ true);
    runMainQueueUntil(loaded);
    if (!image) return session.fail(reason.empty() ? "The image could not be opened" : reason, error);

    // The host gets sRGB back, in the alpha layout it handed over.
    image->setColorSpaceType(qv::kColorSpaceSRGB);
    bool rendered = false;
    qv::BitmapRef bitmap;
    document->generateImageForExport(
        [&](qv::BitmapRef got) {
            bitmap = got;
            rendered = true;
        },
        [&](const std::string& why) {
            reason = why;
            rendered = true;
        },
        /*silent*/ true, nullptr, /*pluginMode*/ true);
    runMainQueueUntil(rendered);
    if (!bitmap) return session.fail(reason, error);

    const auto documentData = document->documentData(&reason);
    const int status = session.apply(documentData, image->type(),
                                     [&](const std::string& path, const std::string& type, std::string* why) {
                                         return QVImageExporter::saveImage(bitmap.get(), path, type,
                                                                           image->imageProperties(), why);
                                     },
                                     error);
    document->close();
    return status;
}
