/*
 * Holds the tables of built-in presets and writes them out as preset files. Each definition is
 * checked by parametersFor against freshly made groups, turned into a parameter map, archived
 * through a QVPreset and written to its folder. When all presets are written, each folder gets a
 * list that records their order. The two public writers share this path and differ in table,
 * folder and file extension. The first error stops the run, and files written before it stay on
 * disk.
 */
#include "presets/QVBuiltInPresets.h"

#include <functional>
#include <map>

#include "effects/QVClassRegistry.h"
#include "foundation/Paths.h"
#include "presets/QVFileUtils.h"
#include "presets/QVPresetGroup.h"

namespace fs = std::filesystem;

namespace {
// These names are used twice: to make the group that a setting is checked against, and as the
// group's key in the preset's parameter map. They must therefore be names that QVMakeGroup can
// resolve.
constexpr const char* kHDR = "QVNewHDRCompressionGroup";
constexpr const char* kTone = "QVToneGroup";
constexpr const char* kStructure = "QVStructureGroup";
}  // namespace

// The order within a group matters, since it becomes the priority in the folder's list: in
// "Basic", Natural gets 1, Balanced 2 and Bright and Clear 3. The group becomes a folder name and
// the preset name a file name, so both must be valid in a path, and a name repeated within a group
// would overwrite the earlier file. A value outside its parameter's range makes the whole write
// fail.
const std::vector<QVBuiltInPresets::Definition>& QVBuiltInPresets::definitions() {
    // Values are in the sliders' own units (-100..100 or 0..100).
    static const std::vector<Definition> list = {
        {"Basic", "Natural", {{kTone, "QVNewHDRCompressionShadowsEffect_Shadows", 15}, {kTone, "QVNewHDRCompressionHSEffect_Highlights", -10}}},
        {"Basic", "Balanced", {{kHDR, "QVNewHDRCompressionEffect_Compression", 20}, {kTone, "QVContrastEffect_Contrast", 10}, {kStructure, "QVNewHDRCompressionClarityEffect_Clarity", 10}}},
        {"Basic", "Bright and Clear", {{kTone, "QVDynBrightnessEffect_DynBrightness", 25}, {kTone, "QVBlackWhiteClippingEffect_White", 10}, {kStructure, "QVNewHDRCompressionClarityEffect_Clarity", 15}}},
        {"Architecture", "Facade", {{kStructure, "QVNewHDRCompressionStructureEffect_Structure", 35}, {kStructure, "QVNewHDRCompressionMStructureEffect_MicroStructure", 30}, {kTone, "QVContrastEffect_Contrast", 15}}},
        {"Architecture", "Concrete", {{kStructure, "QVNewHDRCompressionStructureEffect_Structure", 50}, {kTone, "QVBlackWhiteClippingEffect_Black", -15}, {kHDR, "QVNewHDRCompressionEffect_Compression", 30}}},
        {"Architecture", "Glass and Steel", {{kTone, "QVNewHDRCompressionHSEffect_Highlights", -30}, {kStructure, "QVNewHDRCompressionClarityEffect_Clarity", 25}, {kTone, "QVContrastEffect_Contrast", 20}}},
        {"Landscape", "Open Sky", {{kTone, "QVNewHDRCompressionHSEffect_Highlights", -40}, {kTone, "QVNewHDRCompressionShadowsEffect_Shadows", 20}, {kHDR, "QVNewHDRCompressionEffect_Compression", 35}}},
        {"Landscape", "Valley Light", {{kHDR, "QVNewHDRCompressionEffect_Radius", 30}, {kTone, "QVDynBrightnessEffect_DynBrightness", 15}, {kStructure, "QVNewHDRCompressionStructureEffect_Structure", 20}}},
        {"Landscape", "Rock Detail", {{kStructure, "QVNewHDRCompressionMStructureEffect_MicroStructure", 45}, {kStructure, "QVNewHDRCompressionClarityEffect_Clarity", 30}, {kTone, "QVBlackWhiteClippingEffect_Black", -10}}},
        {"Artistic", "Painterly", {{kHDR, "QVNewHDRCompressionEffect_Compression", 70}, {kStructure, "QVNewHDRCompressionStructureEffect_Structure", 60}, {kTone, "QVContrastEffect_Contrast", -20}}},
        {"Artistic", "Soft Dream", {{kStructure, "QVNewHDRCompressionStructureEffect_Structure", -40}, {kTone, "QVDynBrightnessEffect_DynBrightness", 30}, {kTone, "QVNewHDRCompressionHSEffect_Midtones", 15}}},
        {"Artistic", "Etched", {{kStructure, "QVNewHDRCompressionMStructureEffect_MicroStructure", 80}, {kStructure, "QVNewHDRCompressionClarityEffect_Clarity", 60}, {kTone, "QVBlackWhiteClippingEffect_Black", -30}}},
        {"Indoor", "Window Light", {{kTone, "QVNewHDRCompressionHSEffect_Highlights", -50}, {kTone, "QVNewHDRCompressionShadowsEffect_Shadows", 40}, {kHDR, "QVNewHDRCompressionEffect_Compression", 25}}},
        {"Indoor", "Warm Room", {{kTone, "QVDynBrightnessEffect_DynBrightness", 20}, {kTone, "QVNewHDRCompressionHSEffect_Midtones", 10}, {kStructure, "QVNewHDRCompressionStructureEffect_Structure", -10}}},
        {"Indoor", "Even Interior", {{kHDR, "QVNewHDRCompressionEffect_Compression", 45}, {kTone, "QVNewHDRCompressionShadowsEffect_Shadows", 25}, {kTone, "QVContrastEffect_Contrast", -10}}},
        {"Dramatic", "Storm", {{kTone, "QVContrastEffect_Contrast", 40}, {kStructure, "QVNewHDRCompressionStructureEffect_Structure", 45}, {kTone, "QVBlackWhiteClippingEffect_Black", -25}}},
        {"Dramatic", "Deep Shadows", {{kTone, "QVNewHDRCompressionShadowsEffect_Shadows", -35}, {kTone, "QVContrastEffect_Contrast", 30}, {kStructure, "QVNewHDRCompressionClarityEffect_Clarity", 35}}},
        {"Dramatic", "Grit", {{kStructure, "QVNewHDRCompressionMStructureEffect_MicroStructure", 65}, {kStructure, "QVNewHDRCompressionStructureEffect_Structure", 55}, {kHDR, "QVNewHDRCompressionEffect_Compression", 50}}},
        {"Halvardine Presets", "Halvardine Classic", {{kHDR, "QVNewHDRCompressionEffect_Compression", 40}, {kTone, "QVNewHDRCompressionShadowsEffect_Shadows", 20}, {kStructure, "QVNewHDRCompressionStructureEffect_Structure", 25}}},
        {"Halvardine Presets", "Halvardine Fine Art", {{kTone, "QVContrastEffect_Contrast", 25}, {kStructure, "QVNewHDRCompressionClarityEffect_Clarity", 20}, {kTone, "QVBlackWhiteClippingEffect_White", 15}}},
        {"Halvardine Presets", "Halvardine Muted", {{kTone, "QVContrastEffect_Contrast", -25}, {kTone, "QVDynBrightnessEffect_DynBrightness", 10}, {kStructure, "QVNewHDRCompressionStructureEffect_Structure", -15}}},
    };
    return list;
}

// The group field is not read for these, because writeDenoise puts them all into one folder. When
// such values are applied through activateDenoisePreset, the parameter identifier decides, not the
// group class given here.
const std::vector<QVBuiltInPresets::Definition>& QVBuiltInPresets::denoiseDefinitions() {
    static const std::vector<Definition> list = {
        {"", "Light", {{kHDR, "QVDenoiseEffect_Amount", 20}, {kHDR, "QVDenoiseCoarseEffect_Amount", 10}, {kHDR, "QVRawDenoiseColorEffect_AmountColor", 20}}},
        {"", "Medium", {{kHDR, "QVDenoiseEffect_Amount", 40}, {kHDR, "QVDenoiseCoarseEffect_Amount", 25}, {kHDR, "QVRawDenoiseColorEffect_AmountColor", 40}}},
        {"", "Strong", {{kHDR, "QVDenoiseEffect_Amount", 70}, {kHDR, "QVDenoiseCoarseEffect_Amount", 45}, {kHDR, "QVRawDenoiseColorEffect_AmountColor", 60}}},
    };
    return list;
}

std::optional<QVPresetParameterMap> QVBuiltInPresets::parametersFor(const Definition& definition, std::string* error) {
    // Groups are made once per class and shared by the settings of this definition. "Natural" has
    // two settings of the tone group and makes one group; "Balanced" makes three. They serve as a
    // reference for identifiers, ranges and defaults and are dropped on return.
    std::map<std::string, std::shared_ptr<QVGroup>> groups;
    QVPresetParameterMap map;
    for (const Setting& s : definition.settings) {
        // The lookup inserts a null entry for a new class, and the reference lets the next line
        // fill that entry in place.
        auto& group = groups[s.groupClass];
        if (!group) group = QVMakeGroup(s.groupClass);
        if (!group) {
            if (error) *error = std::string("no group class ") + s.groupClass;
            return std::nullopt;
        }
        QVParameter::Ref found;
        for (const auto& p : group->parameters())
            if (p->identifier() == s.identifier) found = p;
        // A value equal to either limit passes. One beyond it is refused rather than clamped, so a
        // mistake in the tables shows up as an error instead of a slightly different preset.
        if (!found || !found->canBeAddedToPreset() || s.value < found->minValue() || s.value > found->maxValue()) {
            if (error) *error = std::string("no presettable parameter ") + s.identifier + " in the range given";
            return std::nullopt;
        }
        // Works on a copy, so the group's own parameter keeps its default for the rest of the loop
        // and the map owns its values alone.
        QVParameter::Ref copy = group->presetParameterWithParameter(found)->copy();
        copy->setValue(s.value);
        // A setting equal to the default is left out, as applyPreset gives parameters missing from
        // a preset their default anyway. A definition made only of defaults thus yields an empty
        // map, which is a success and not the same as nullopt.
        if (copy->isModified()) map[s.groupClass][s.identifier] = std::move(copy);
    }
    return map;
}

namespace {

// Writes each definition into folderOf(definition) with `extension`, and one "PresetsInfo.plist"
// per folder listing the presets in definition order.
bool writeAll(const std::vector<QVBuiltInPresets::Definition>& definitions,
              const std::function<fs::path(const QVBuiltInPresets::Definition&)>& folderOf, const char* extension,
              std::string* error) {
    // Collects the list entries by folder while the presets are written, so definitions of one
    // folder need not stand next to each other in the table.
    std::map<fs::path, qv::PlistValue::Array> order;
    for (const auto& d : definitions) {
        // Each definition is checked just before it is written, so a bad one late in the table
        // leaves the earlier preset files in place but no folder list, as the lists come after
        // this loop.
        auto params = QVBuiltInPresets::parametersFor(d, error);
        if (!params) return false;
        const fs::path folder = folderOf(d);
        if (!qv::Paths::makeDirectories(folder)) {
            if (error) *error = "cannot make " + folder.string();
            return false;
        }
        auto preset = QVPreset::withName(d.name);
        preset->setParameters(params);
        std::string why;
        const auto bytes = preset->archivedData(&why);
        // archivedData tells of a failure through the text in `why`. That is tested first, so
        // bytes from a failed archive never reach the disk.
        if (!why.empty() ||
            !QVFileUtils::writeFileAtomically(folder / (std::string(d.name) + "." + extension), bytes, &why)) {
            if (error) *error = why;
            return false;
        }
        auto& list = order[folder];
        qv::PlistDictionary entry;
        entry.set("Name", qv::PlistValue::string(d.name));
        // Counts from 1, using the list's length before this entry is added: the first preset gets
        // 0 + 1 = 1 and the third 2 + 1 = 3. Each folder counts for itself.
        entry.set("Priority", qv::PlistValue::integer(std::int64_t(list.size()) + 1));
        list.push_back(qv::PlistValue::dictionary(std::move(entry)));
    }
    // Runs after all the preset files are written, so a list names only presets whose files were
    // written. The arrays can be moved out because nothing reads `order` afterwards.
    for (auto& [folder, list] : order) {
        qv::PlistDictionary info;
        info.set("Presets", qv::PlistValue::array(std::move(list)));
        auto xml = qv::writeXMLPlist(qv::PlistValue::dictionary(std::move(info)));
        // Starts with the serializer's error, which is reported if the conversion failed;
        // otherwise the file write can put its own message there.
        std::string why = xml.error;
        if (!xml.ok() || !QVFileUtils::writeFileAtomically(folder / kQVPresetsInfoFileName, xml.bytes, &why)) {
            if (error) *error = why;
            return false;
        }
    }
    return true;
}

}  // namespace

bool QVBuiltInPresets::write(const fs::path& presetsRoot, std::string* error) {
    // One folder per group below the root, so the presets of "Basic" go to presetsRoot/Basic with
    // a list of their own.
    return writeAll(definitions(), [&](const Definition& d) { return presetsRoot / d.group; }, kQVPresetFileExtension,
                    error);
}

bool QVBuiltInPresets::writeDenoise(const fs::path& folder, std::string* error) {
    // The same folder for each definition, so there is a single list, with Light, Medium and
    // Strong at priorities 1 to 3.
    return writeAll(denoiseDefinitions(), [&](const Definition&) { return folder; }, kQVDenoisePresetFileExtension,
                    error);
}
