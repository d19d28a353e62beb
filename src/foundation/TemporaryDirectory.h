#pragma once
// A folder of our own for exchange and swap files: made with mkdtemp (mode 0700, so other users
// can neither read the files nor plant their own), under $TMPDIR or /tmp, and removed with its
// contents when the object goes. Files inside get unique names from mkstemp, so two writers
// never share a file and nobody can predict a name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class TemporaryDirectory {
public:
    // A new private folder named <prefix>-XXXXXX; none when it cannot be made (logged). The prefix
    // must be a plain name (no "/").
    static std::optional<TemporaryDirectory> create(std::string_view prefix = "orvane-hdr-pro");
    // One folder for the whole process, made on first use and removed at exit; nullptr when it
    // cannot be made.
    static TemporaryDirectory* shared();

    TemporaryDirectory(TemporaryDirectory&& other) noexcept;
    TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::filesystem::path& path() const { return path_; }

    struct File {
        std::filesystem::path path;
        int fd = -1;  // open read-write, close-on-exec; the caller closes it
    };
    // A new empty file <stem>XXXXXX<suffix> (mode 0600). Stem and suffix must be plain names
    // (no "/", at most 200 bytes each); none when refused or when creation fails (logged).
    std::optional<File> createFile(std::string_view stem, std::string_view suffix = {}) const;
    // The same, closed: for writers that open files by name.
    std::filesystem::path createFilePath(std::string_view stem, std::string_view suffix = {}) const;

    // Leaves the folder on disk when the object goes.
    void keep() { keep_ = true; }

private:
    explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    void removeNow();

    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace qv
