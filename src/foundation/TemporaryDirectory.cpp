/*
 * Creates uniquely named folders and files for temporary data and deletes each folder when its
 * owner is destroyed. The path doubles as the ownership mark: an empty path_ means there is
 * nothing to remove and no place to create files. Moving hands the path over, so one object at a
 * time is responsible for the folder.
 */
#include "foundation/TemporaryDirectory.h"

#include "foundation/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

constexpr std::size_t kMaxNamePart = 200;

// A slash would let the name point into another folder, and a NUL would cut the C string short
// before the X's that the system call has to replace.
bool plainNamePart(std::string_view s) {
    return s.size() <= kMaxNamePart && s.find('/') == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
}

// TMPDIR counts only when it is an absolute path to an existing folder; otherwise, also when the
// check itself fails, /tmp is used.
fs::path temporaryRoot() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
        fs::path p(env);
        std::error_code ec;
        if (p.is_absolute() && fs::is_directory(p, ec)) return p;
    }
    return fs::path("/tmp");
}

}  // namespace

std::optional<TemporaryDirectory> TemporaryDirectory::create(std::string_view prefix) {
    if (prefix.empty() || !plainNamePart(prefix)) {
        QV_LOG_ERROR("temporary folder prefix refused");
        return std::nullopt;
    }
    std::string pattern = (temporaryRoot() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        QV_LOG_ERROR("cannot create a temporary folder in %s: %s", temporaryRoot().c_str(), std::strerror(errno));
        return std::nullopt;
    }
    return TemporaryDirectory(fs::path(buffer.data()));
}

// call_once also settles a failed attempt: `dir` stays null and later calls return nullptr without
// trying again.
TemporaryDirectory* TemporaryDirectory::shared() {
    static std::once_flag once;
    static std::unique_ptr<TemporaryDirectory> dir;
    std::call_once(once, [] {
        if (auto made = create()) dir = std::make_unique<TemporaryDirectory>(std::move(*made));
    });
    return dir.get();
}

// Emptying the source path keeps the source's destructor from deleting the folder that now belongs
// to this object.
TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})), keep_(other.keep_) {}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
    if (this != &other) {
        // The folder held so far must go before its path is overwritten, or nothing would remember
        // to delete it.
        removeNow();
        path_ = std::exchange(other.path_, {});
        keep_ = other.keep_;
    }
    return *this;
}

TemporaryDirectory::~TemporaryDirectory() { removeNow(); }

// Runs from the destructor and from move assignment, so failures come back through the error code
// and are logged. The path is cleared even then, and no second attempt follows.
void TemporaryDirectory::removeNow() {
    if (path_.empty() || keep_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) QV_LOG_WARNING("cannot remove temporary folder %s: %s", path_.c_str(), ec.message().c_str());
    path_.clear();
}

std::optional<TemporaryDirectory::File> TemporaryDirectory::createFile(std::string_view stem,
                                                                       std::string_view suffix) const {
    if (path_.empty()) return std::nullopt;
    if (!plainNamePart(stem) || !plainNamePart(suffix)) {
        QV_LOG_ERROR("temporary file name refused");
        return std::nullopt;
    }
    std::string pattern = (path_ / (std::string(stem) + "XXXXXX" + std::string(suffix))).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The suffix length tells mkostemps where the X's end: with stem "a" and suffix ".tif" the
    // pattern ends in "aXXXXXX.tif", and the 4 makes it skip the last four characters.
    int fd = mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        QV_LOG_ERROR("cannot create a file in %s: %s", path_.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    return File{fs::path(buffer.data()), fd};
}

// The file stays on disk after the close, which reserves the name for the writer. An empty path
// means creation failed.
fs::path TemporaryDirectory::createFilePath(std::string_view stem, std::string_view suffix) const {
    auto file = createFile(stem, suffix);
    if (!file) return {};
    close(file->fd);
    return file->path;
}

}  // namespace qv
