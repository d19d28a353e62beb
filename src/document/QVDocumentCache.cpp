/*
 * Creates the files that hold documents' temporary source copies and deletes image files left in a
 * folder tree. The two jobs share no state, and both report failure through their return value
 * instead of throwing filesystem errors.
 */
#include "document/QVDocumentCache.h"

#include <chrono>
#include <cstdio>

#include "document/QVDocumentFile.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/TemporaryDirectory.h"
#include "image/ImageIO.h"

namespace fs = std::filesystem;

fs::path QVDocumentCache::cachesPath() { return qv::Paths::cacheDir(); }

fs::path QVDocumentCache::generateTempPath(const std::string& extension) {
    auto* folder = qv::TemporaryDirectory::shared();
    if (!folder) {
        QV_LOG_ERROR("no private temporary folder for a document's source copy");
        return {};
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char stem[64];
    // With six decimals, 1700000000.25 seconds becomes "1700000000.250000_tmp", and after the loop
    // below "1700000000-250000_tmp".
    std::snprintf(stem, sizeof stem, "%f_tmp", seconds);
    // The time's decimal point would read as an extension.
    for (char* c = stem; *c; ++c)
        if (*c == '.') *c = '-';
    const std::string suffix = QVDocumentFile::isValidExtension(extension) ? "." + extension : std::string();
    return folder->createFilePath(stem, suffix);
}

std::size_t QVDocumentCache::clearCaches(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return 0;
    std::size_t removed = 0;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which ends the walk: a file that cannot be examined or removed is
        // passed over and the rest are still visited.
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        if (qv::typeForExtension(qv::extensionOf(it->path().string())).empty()) continue;
        if (fs::remove(it->path(), fileError)) ++removed;
    }
    return removed;
}
