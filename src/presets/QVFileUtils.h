#pragma once
// File helpers shared by presets and textures: bounded reads of files that come from outside
// (a user's preset, a property list of a resource folder) and atomic replacement of a file, so a
// failed write never leaves a half-written file or removes the previous one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Plist.h"

class QVFileUtils {
public:
    // Files larger than this are refused by readFile unless a smaller limit is given.
    static constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;

    // The whole file; nullopt with a reason in `error` when it is missing, not a regular file,
    // unreadable or larger than maxBytes.
    static std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path,
                                                             std::string* error = nullptr,
                                                             std::size_t maxBytes = kDefaultMaxBytes);

    // Writes the bytes through the program's one atomic write (QVAtomicFile): on failure any
    // previous file at `path` stays, and `error` says why.
    static bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                    std::string* error = nullptr);

    // A property list file whose root must be a dictionary; nullopt with a reason otherwise.
    static std::optional<qv::PlistDictionary> readPlistDictionary(const std::filesystem::path& path,
                                                                  std::string* error = nullptr);

    // Regular files below `dir` (sub-folders included, to `maxDepth` levels) that `keep` accepts,
    // in a walk that lists each folder sorted by name and enters a sub-folder where it sorts.
    // Symbolic links to folders are not followed, so a link cannot make the walk loop. The partial
    // files of writes (a preset being saved, one a killed save left) are never among them.
    static std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& dir,
                                                         const std::function<bool(const std::filesystem::path&)>& keep,
                                                         int maxDepth = 16);

    static bool isRegularFile(const std::filesystem::path& path);
    static bool isDirectory(const std::filesystem::path& path);
};
