#pragma once
// Symbolic links an export must refuse before any work (a merge, a render), each with the words
// that follow the quoted name in the refusal.

#include <filesystem>
#include <string>
#include <vector>

namespace badlinks {

struct BadLink {
    const char* name;  // for messages
    std::filesystem::path path;
    std::string says;
};

// Made in `dir`, named with `extension` (".jpg"): a loop, a link into a missing folder, a chain of
// 41 links (one more than the system follows) and a link to `other`, a file in `dir` whose name
// says another type of picture than `typeName` ("JPEG image"), the type `extension` names.
inline std::vector<BadLink> make(const std::filesystem::path& dir, const std::string& extension,
                                 const std::string& other, const std::string& typeName) {
    namespace fs = std::filesystem;
    fs::create_symlink("loop-b" + extension, dir / ("loop-a" + extension));
    fs::create_symlink("loop-a" + extension, dir / ("loop-b" + extension));
    fs::create_symlink(dir / "missing" / ("out" + extension), dir / ("dangling" + extension));
    fs::path next = other;
    for (int i = 41; i >= 1; --i) {
        const std::string name = "chain" + std::to_string(i) + extension;
        fs::create_symlink(next, dir / name);
        next = name;
    }
    fs::create_symlink(other, dir / ("typed" + extension));
    const std::string loop = "is a symbolic link that does not end at a file (Too many levels of symbolic links)";
    return {
        {"a link loop", dir / ("loop-a" + extension), loop},
        {"a link into a missing folder", dir / ("dangling" + extension),
         "is a symbolic link to \"" + (dir / "missing" / ("out" + extension)).string() + "\", whose folder does not exist"},
        {"a chain of 41 links", dir / ("chain1" + extension), loop},
        {"a link to a file named as another type", dir / ("typed" + extension),
         "is a symbolic link to \"" + (dir / other).string() + "\", whose name says another type of picture than " +
             typeName},
    };
}

}  // namespace badlinks
