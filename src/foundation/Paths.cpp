/*
 * Works out folders from environment variables, the password database and the executable's
 * location. The data, cache and config folders share one route: userFolder() takes an absolute
 * path from the variable or falls back to the home folder, then has makeDirectories() create the
 * result. Resources are only looked up, so shareDir() creates nothing. Nothing is cached, and an
 * empty path means failure, so test for it before joining anything to it.
 */
#include "foundation/Paths.h"

#include "foundation/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool isDirectory(const fs::path& p) {
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

fs::path userFolder(const char* variable, const char* fallbackUnderHome) {
    fs::path base;
    std::string value = environment(variable);
    if (!value.empty()) {
        fs::path p(value);
        if (p.is_absolute())
            base = p;
        else
            QV_LOG_WARNING("%s is not an absolute path; ignored", variable);
    }
    if (base.empty()) {
        fs::path home = Paths::homeDir();
        if (home.empty()) {
            QV_LOG_ERROR("no home folder: cannot place %s", variable);
            return {};
        }
        base = home / fallbackUnderHome;
    }
    fs::path dir = base / Paths::kAppFolder;
    if (!Paths::makeDirectories(dir)) return {};
    return dir;
}

}  // namespace

fs::path Paths::executablePath() {
    std::vector<char> buffer(4096);
    // readlink() writes no terminating NUL, so the path is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

fs::path Paths::homeDir() {
    std::string home = environment("HOME");
    if (!home.empty()) return fs::path(home);
    return userDatabaseHomeDir();
}

fs::path Paths::userDatabaseHomeDir() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() answers -1 when it knows no limit, hence the fallback size. The entry's strings
    // live in this buffer, so the path must be copied out before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return {};
}

fs::path Paths::shareDir() {
    std::string overridden = environment("ORVANE_SHARE_DIR");
    if (!overridden.empty()) {
        fs::path p(overridden);
        if (!isDirectory(p)) QV_LOG_WARNING("ORVANE_SHARE_DIR %s is not a folder", overridden.c_str());
        return p;
    }
    fs::path exe = executablePath();
    if (!exe.empty()) {
        // For example /opt/x/bin/app gives /opt/x/share/orvane-hdr-pro.
        fs::path installed = exe.parent_path().parent_path() / "share" / kAppFolder;
        if (isDirectory(installed)) return installed;
    }
#ifdef ORVANE_SOURCE_SHARE_DIR
    if (isDirectory(ORVANE_SOURCE_SHARE_DIR)) return fs::path(ORVANE_SOURCE_SHARE_DIR);
#endif
    QV_LOG_ERROR("resource folder not found (set ORVANE_SHARE_DIR)");
    return {};
}

fs::path Paths::resource(std::string_view relative) {
    fs::path rel(relative);
    if (rel.empty() || rel.is_absolute()) return {};
    // Compares whole components, so "a..b" passes while "a/../b" is refused even though it would
    // stay inside.
    for (const fs::path& part : rel)
        if (part == "..") {
            QV_LOG_WARNING("resource path %.*s leaves the resource folder", static_cast<int>(relative.size()),
                           relative.data());
            return {};
        }
    fs::path share = shareDir();
    if (share.empty()) return {};
    return share / rel;
}

fs::path Paths::dataDir() { return userFolder("XDG_DATA_HOME", ".local/share"); }

fs::path Paths::cacheDir() { return userFolder("XDG_CACHE_HOME", ".cache"); }

fs::path Paths::configDir() { return userFolder("XDG_CONFIG_HOME", ".config"); }

bool Paths::makeDirectories(const fs::path& dir) {
    if (dir.empty()) return false;
    fs::path sofar;
    for (const fs::path& part : dir) {
        sofar /= part;
        if (part == "/" || part.empty()) continue;
        // EEXIST counts as success because parents usually exist and another process may create
        // the same folder meanwhile. What exists may still be a plain file, which the check after
        // the loop catches.
        if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
            QV_LOG_ERROR("cannot create folder %s: %s", sofar.c_str(), std::strerror(errno));
            return false;
        }
    }
    if (!isDirectory(dir)) {
        QV_LOG_ERROR("%s exists but is not a folder", dir.c_str());
        return false;
    }
    return true;
}

}  // namespace qv
