#pragma once
// Presets-export mode: the presets information a host's bridge reads to offer the application's
// presets (an XML property list alternating a group name and the group's presets).
//
// The preset library is not part of this build yet, so every group is written with an empty list,
// in the fixed group order, followed by the user group.

#include <string>

class QVPresetsExport {
public:
    // Written in one atomic write; false with a message when nothing was written.
    static bool storePresetsInfoToPath(const std::string& path, std::string* error = nullptr);
};
