#pragma once
// The Export command without its save panel: the chosen depth and colour space go to the
// document's image, the chosen denoise preset is applied to the active layer for this render
// only, the full-size picture is rendered and written with the chosen type and properties.
//
// Main thread (the layers' main queue); the render runs where the document renders and the
// completion comes back on the main queue.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "document/QVDocument.h"
#include "document/QVExportOptions.h"
#include "presets/QVPreset.h"

class QVDocumentExporter {
public:
    // `written` false with a message when the render failed or the file could not be written.
    using Completion = std::function<void(bool written, const std::string& error)>;

    // `denoisePresets` are the presets the options' denoise choice counts in (choice n is
    // preset n - 1); the preset library's denoise presets when null. A choice outside the list
    // exports without denoising. The export-only denoise values are cleared again when the
    // render ends, whether it succeeded or not.
    static void exportDocument(const QVDocument::Ref& document, const QVExportOptions& options,
                               const std::filesystem::path& path, Completion completion,
                               const std::vector<QVPreset::Ref>* denoisePresets = nullptr, bool silent = false,
                               const void* window = nullptr);

    // The preset the choice names in `presets`, or null for none or a choice outside the list.
    static QVPreset::Ref denoisePresetForIndex(int index, const std::vector<QVPreset::Ref>& presets);
};
