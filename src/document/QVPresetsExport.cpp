/*
 * Builds a flat property list of group names, each followed by an empty array, serializes it in
 * memory and then writes it to the given path.
 */
#include "document/QVPresetsExport.h"

#include "foundation/Plist.h"
#include "services/QVAtomicFile.h"

namespace {
// Built-in groups in the order hosts show them, then the user's own group.
constexpr const char* kExportedGroups[] = {"Basic",  "Architecture", "Landscape",          "Artistic",
                                           "Indoor", "Dramatic",     "Halvardine Presets", "User Presets"};
}  // namespace

bool QVPresetsExport::storePresetsInfoToPath(const std::string& path, std::string* error) {
    qv::PlistValue::Array root;
    // Name and array must stay adjacent and in this order: eight groups give sixteen elements,
    // with names at even indexes.
    for (const char* group : kExportedGroups) {
        root.push_back(qv::PlistValue::string(group));
        root.push_back(qv::PlistValue::array());
    }
    const auto written = qv::writeXMLPlist(qv::PlistValue::array(std::move(root)));
    // A serialization failure returns before the destination is touched.
    if (!written) {
        if (error) *error = written.error;
        return false;
    }
    return QVAtomicFile::write(path, std::span(written.bytes), error);
}
