#include "presets/QVFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/RegularFile.h"

namespace fs = std::filesystem;

namespace {
void setError(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}
}  // namespace

namespace {
void walk(const fs::path& dir, const std::function<bool(const fs::path&)>& keep, int depth, int maxDepth,
          std::vector<fs::path>& out) {
    if (depth > maxDepth) return;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        std::error_code e2;
        if (e.is_symlink(e2) && e.is_directory(e2)) continue;
        if (e.is_directory(e2))
            walk(e.path(), keep, depth + 1, maxDepth, out);
        else if (e.is_regular_file(e2) && keep(e.path()))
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
    if (path.empty() || !path.has_filename()) {
        setError(error, "no file name to write");
        return false;
    }
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        setError(error, "cannot write in " + dir.string() + ": " + std::strerror(errno));
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    int savedErrno = ok ? 0 : errno;
    // Readable like any file the user makes (mkstemp gives 0600).
    if (ok) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        setError(error, "cannot write " + path.string() + ": " + std::strerror(savedErrno ? savedErrno : EIO));
    }
    return ok;
}

std::optional<qv::PlistDictionary> QVFileUtils::readPlistDictionary(const fs::path& path, std::string* error) {
    std::string why;
    auto bytes = readFile(path, &why, std::size_t{16} << 20);
    if (!bytes) {
        setError(error, why);
        return std::nullopt;
    }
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
