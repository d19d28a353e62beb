#pragma once
// The presets that ship with the application: a few per built-in group, authored here from the
// parameters of our own adjustment groups. They are written into <resources>/Presets/<group>/
// with a "PresetsInfo.plist" giving their order, and the denoise presets into
// <resources>/Denoise Presets/; the files in the source tree are this output.
//
// Groups are made by class name through the effects' class registry, so the groups named below
// must be registered (the layer groups module does it) before write() runs.

#include <filesystem>
#include <string>
#include <vector>

#include "presets/QVPreset.h"

class QVBuiltInPresets {
public:
    struct Setting {
        const char* groupClass;  // "QVToneGroup"
        const char* identifier;  // "QVContrastEffect_Contrast"
        float value;
    };
    struct Definition {
        const char* group;  // built-in group (folder) name
        const char* name;   // preset name
        std::vector<Setting> settings;
    };

    static const std::vector<Definition>& definitions();
    // The denoise presets the export options offer ("vxk" files of <resources>/Denoise Presets);
    // their `group` is unused.
    static const std::vector<Definition>& denoiseDefinitions();

    // The parameters of one definition: copies of the groups' own parameters with the values set,
    // keeping only those that differ from their defaults. Empty with `error` when a group or a
    // parameter is unknown or a value lies outside its range.
    static std::optional<QVPresetParameterMap> parametersFor(const Definition& definition, std::string* error = nullptr);

    // Writes every built-in preset and each group's "PresetsInfo.plist" below `presetsRoot`.
    static bool write(const std::filesystem::path& presetsRoot, std::string* error = nullptr);
    // Writes the denoise presets and their "PresetsInfo.plist" into `folder`.
    static bool writeDenoise(const std::filesystem::path& folder, std::string* error = nullptr);
};
