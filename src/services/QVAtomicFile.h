#pragma once
// Writing files so that a failure never costs the previous version: the new contents go to a
// fresh file beside the target (same folder, so the final rename stays on one file system), are
// flushed to disk, and only then replace the target by rename. A failed write, a full disk, a
// folder without permission or an encoder that reports failure all leave the target untouched
// and remove the partial file. Once renamed, the folder is flushed too; should that fail, the
// write is reported as failed (it may not survive a crash) although the new contents are in place.
//
// The partial file has a short name of fixed length (a hidden name made of a digest of the
// target's name and a random part), so that any name the folder accepts can be saved; it stays
// locked while it is written, and a write or an open of the target removes the unlocked ones a
// killed write left behind (and those of the earlier ".NAME.saving-XXXXXX.ext" naming).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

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

    // Removes the partial files killed writes of `target` left beside it; one another write is
    // still writing is kept.
    static void removeLeftovers(const std::filesystem::path& target);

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
