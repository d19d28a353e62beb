/*
 * Reads, writes and lists files for the rest of the program, returning failures as a false or
 * empty result, with a reason where the caller passes a string for one. File contents come in
 * through readFile, which caps their size, and readPlistDictionary builds on it by parsing the
 * bytes and insisting on a dictionary root. Folder listings come from a recursive walk that sorts
 * as it goes.
 */
#include "presets/QVFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/RegularFile.h"
#include "services/QVAtomicFile.h"

namespace fs = std::filesystem;

namespace {
void setError(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}
}  // namespace

namespace {
// The starting folder is depth 0, so a maxDepth of 0 lists only its own files and 1 adds those of
// its direct sub-folders. A folder that cannot be opened yields no entries and the walk goes on
// without it.
void walk(const fs::path& dir, const std::function<bool(const fs::path&)>& keep, int depth, int maxDepth,
          std::vector<fs::path>& out) {
    if (depth > maxDepth) return;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // The file system returns entries in no fixed order; sorting makes repeated walks agree. With
    // a.txt, folder b and c.txt, the files of b come between the other two.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        std::error_code e2;
        // Only links to folders are skipped; a link to a regular file goes on to the test below,
        // which follows it.
        if (e.is_symlink(e2) && e.is_directory(e2)) continue;
        if (e.is_directory(e2))
            walk(e.path(), keep, depth + 1, maxDepth, out);
        else if (e.is_regular_file(e2) && !QVAtomicFile::isPartialFileName(e.path().filename().string()) &&
                 keep(e.path()))
            out.push_back(e.path());
    }
}
}  // namespace

std::vector<fs::path> QVFileUtils::filesBelow(const fs::path& dir, const std::function<bool(const fs::path&)>& keep,
                                              int maxDepth) {
    std::vector<fs::path> out;
    walk(dir, keep, 0, maxDepth, out);
    return out;
}

bool QVFileUtils::isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool QVFileUtils::isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<std::vector<std::uint8_t>> QVFileUtils::readFile(const fs::path& path, std::string* error,
                                                               std::size_t maxBytes) {
    std::string why;
    auto bytes = qv::readRegularFile(path.string(), maxBytes, &why);
    if (!bytes) setError(error, "cannot read " + path.string() + ": " + why);
    return bytes;
}

bool QVFileUtils::writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes,
                                      std::string* error) {
    return QVAtomicFile::write(path, bytes, error);
}

std::optional<qv::PlistDictionary> QVFileUtils::readPlistDictionary(const fs::path& path, std::string* error) {
    std::string why;
    auto bytes = readFile(path, &why, std::size_t{16} << 20);
    if (!bytes) {
        // The reason already names the path, so it is passed on unchanged.
        setError(error, why);
        return std::nullopt;
    }
    // The 16 MiB cap on the file does not bound the parsed result, because a binary property list
    // can refer to one object many times. Nesting, object count and expanded size therefore have
    // limits of their own.
    qv::PlistReadLimits limits;
    limits.maxDepth = 32;
    limits.maxExpandedObjects = std::size_t{1} << 20;
    limits.maxExpandedBytes = std::size_t{64} << 20;
    qv::PlistReadResult r = qv::readPlist(*bytes, limits);
    if (!r.ok()) {
        setError(error, path.string() + " is not a property list: " + r.error);
        return std::nullopt;
    }
    if (!r.value.isDictionary()) {
        setError(error, path.string() + " does not hold a dictionary");
        return std::nullopt;
    }
    return r.value.dictionaryValue();
}
