#pragma once
// Writing files so that a failure never costs the previous version: the new contents go to a
// fresh file beside the file they replace (same folder, so the final rename stays on one file
// system), are flushed to disk, and only then replace it by rename. A failed write, a full disk, a
// folder without permission or an encoder that reports failure all leave the file untouched and
// remove the partial file. Once renamed, the folder is flushed too; should that fail, the write is
// reported as failed (it may not survive a crash) although the new contents are in place.
//
// What the user named is what changes: a symbolic link is followed, link by link, to the file it
// ends at, which is replaced in its own folder while the link stays a link (a link to a file not
// yet there makes it, when its folder exists). Anything else found there (a folder, a named pipe,
// a device, a socket) is never opened nor replaced: the write is refused before anything is
// written. A file with other hard links loses them, as with any save by rename: the name written
// gets the new contents, the other names keep the previous ones.
//
// The partial file has a short name of fixed length (a hidden name made of a digest of the
// replaced file's name and a random part), so that any name the folder accepts can be saved; it
// stays locked while it is written, and carries a mark (an extended attribute holding its name)
// from before it has a name where the file system allows. A write removes the unlocked, marked
// ones killed writes left in the folder it writes to, an open of a document those of that
// document, and the program at its start those of its own folders. A file that only has the name
// of one stays, whatever its extension: it is a person's. On a file system that keeps no marks,
// only the partial files of the file written or opened go, named as its writes name them (its
// name's digest and its extension); so do those of the earlier ".NAME.saving-XXXXXX.ext" naming,
// which were never marked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class QVAtomicFile {
public:
    // Writes the bytes; false with a message naming the file and the cause.
    static bool write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                      std::string* error = nullptr);
    static bool write(const std::filesystem::path& target, std::string_view text, std::string* error = nullptr);
    // Writes the pieces one after another, as one file.
    static bool write(const std::filesystem::path& target, std::span<const std::span<const std::uint8_t>> pieces,
                      std::string* error = nullptr);

    // For encoders that write by name: `encode` gets the temporary path (with the target's
    // extension, as encoders pick the format from it) and answers whether it wrote a whole file.
    using Encoder = std::function<bool(const std::filesystem::path& temporary, std::string* error)>;
    static bool writeWith(const std::filesystem::path& target, const Encoder& encode, std::string* error = nullptr);

    // Why a write to `target` is refused before anything is written, as words that follow the
    // quoted name ("is a device, not a file", "is a symbolic link to \"/x/y\", whose folder does
    // not exist"); empty when the write may go ahead (it may still fail, saying why).
    static std::string refusal(const std::filesystem::path& target);
    // The file a write to `target` replaces or makes: the target, or where its links end.
    static std::filesystem::path destination(const std::filesystem::path& target);
    // Why the folder that file is made in cannot take it, as words that follow "cannot be
    // written: " ("its folder does not exist", "its folder \"/x\" cannot be written in (Permission
    // denied)"); empty when it exists and may be written in as far as can be told beforehand.
    static std::string folderProblem(const std::filesystem::path& target);

    // Whether a file of this name is named as the partial files of a write are (this naming or
    // the earlier ".NAME.saving-XXXXXX.ext"): no list of the user's files shows one.
    static bool isPartialFileName(std::string_view name);

    // Removes the partial files killed writes of `target` left beside the file it names (a link
    // followed); one another write is still writing is kept.
    static void removeLeftovers(const std::filesystem::path& target);
    // Removes every partial file killed writes left in `folder` (and in its sub-folders to
    // `depth` levels, links to folders not followed); ones still being written are kept.
    static void removeLeftoversIn(const std::filesystem::path& folder, int depth = 0);
    // The same in the program's own folders (its data, with the presets and textures, its
    // settings and its cache), for the program's start.
    static void removeLeftoversInOwnFolders();

    // A write beyond the process's file-size limit then fails with EFBIG instead of the system
    // ending the process. Every write asks for this; a program asks once more at its start, for
    // whatever else it writes.
    static void keepRunningPastFileSizeLimit();

    // A file a write replaced is let go in the background (freeing a large file's space takes a
    // while); this waits until every such file is, for a tidy exit or a test.
    static void waitForReplacedFiles();

    // Test hook: asked before each stretch of data is written, answers an errno value to fail the
    // write with there (0: no fault).
    static void setFaultForTesting(std::function<int()> fault);
};
