#pragma once
// Where a document keeps the temporary copy of its source: a file of the process's private
// temporary folder (mode 0700, removed at exit) with a unique name, "<seconds>_tmp<unique>.<ext>".
// The extension comes from files and documents, so only a plain one (1 to 8 letters and digits)
// is used; anything else gives a name without extension.
//
// The cache folder is the user's cache folder of the application; image files left there by
// an earlier run are removed at launch.

#include <filesystem>
#include <string>

class QVDocumentCache {
public:
    static std::filesystem::path cachesPath();
    // A new empty file for a source copy; empty (logged) when none can be made.
    static std::filesystem::path generateTempPath(const std::string& extension);
    // Removes every image file below `folder` (sub-folders included); errors are ignored. Returns
    // the number removed.
    static std::size_t clearCaches(const std::filesystem::path& folder = cachesPath());
};
