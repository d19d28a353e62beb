/*
 * Finds the program to start and decides whether it may be used. findApplication gathers
 * candidates in a fixed order and hands each to checkedApplication, which turns a folder into a
 * program path, resolves links and runs the checks. The first candidate to pass ends the search.
 * Reasons for refusal travel back through optional string pointers, and findApplication joins them
 * into one message. Nothing is cached, so each call reads the environment and the settings again.
 */
#include "QVApplicationLocator.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "services/QVApplicationMark.h"

namespace fs = std::filesystem;

namespace QVApplicationLocator {
namespace {

bool refuse(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

// A folder stands for the program inside it, as an install prefix or as the program's folder.
fs::path programIn(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return path;
    // For /opt/x this tries /opt/x/bin/orvane-hdr-pro, then /opt/x/orvane-hdr-pro. When neither
    // exists, the bin path is returned anyway, so that the later stat fails and the reason names a
    // full program path.
    for (const fs::path& candidate : {path / "bin" / kProgramName, path / kProgramName})
        if (fs::exists(candidate, ec)) return candidate;
    return path / "bin" / kProgramName;
}

bool passesChecks(const fs::path& program, std::string* why) {
    const std::string name = "\"" + program.string() + "\"";
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return refuse(why, name + " does not exist");
    if (!S_ISREG(st.st_mode)) return refuse(why, name + " is not a program file");
    if (::access(program.c_str(), X_OK) != 0) return refuse(why, name + " may not be run");
    if (st.st_uid != ::getuid() && st.st_uid != 0) return refuse(why, name + " belongs to another user");
    // Mode 0755 passes because 0755 & 0022 is 0; 0775 leaves 0020 and is refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse(why, name + " may be changed by other users");
    // This check comes last because it may have to search the whole file.
    if (!carriesMark(program)) return refuse(why, name + " is not " + kApplicationName);
    return true;
}

}  // namespace

bool carriesMark(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool found = false;
    // Mapping zero bytes fails, so an empty file is ruled out first. A file that cannot be opened
    // or mapped gives the same false as one without the mark.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            const std::string mark = QVApplicationMark::bytes();
            found = ::memmem(map, std::size_t(st.st_size), mark.data(), mark.size()) != nullptr;
            ::munmap(map, std::size_t(st.st_size));
        }
    }
    ::close(fd);
    return found;
}

std::optional<fs::path> checkedApplication(const fs::path& path, std::string* why) {
    if (path.empty() || !path.is_absolute()) {
        refuse(why, "\"" + path.string() + "\" is not an absolute path");
        return std::nullopt;
    }
    std::error_code ec;
    fs::path program = fs::canonical(programIn(path), ec);
    // canonical() fails for a path that does not exist. The unresolved path is then checked
    // instead, so that passesChecks can supply the reason.
    if (ec) program = programIn(path);
    if (!passesChecks(program, why)) return std::nullopt;
    return program;
}

std::optional<fs::path> findApplication(std::string* why) {
    std::string reasons;
    auto tried = [&](const std::string& source, const fs::path& path) -> std::optional<fs::path> {
        std::string reason;
        if (auto found = checkedApplication(path, &reason)) return found;
        QV_LOG_WARNING("%s: %s", source.c_str(), reason.c_str());
        reasons += (reasons.empty() ? "" : "; ") + source + ": " + reason;
        return std::nullopt;
    };
    if (const char* env = std::getenv(kEnvironmentVariable); env && *env)
        if (auto found = tried(kEnvironmentVariable, env)) return found;
    {
        qv::UserDefaults settings(qv::UserDefaults::defaultsFilePath());
        const std::string setting = settings.stringForKey(kSettingKey, "");
        if (!setting.empty())
            if (auto found = tried(std::string("setting ") + kSettingKey, setting)) return found;
    }
    // Relative entries of PATH (".", "") would make the answer depend on the host's folder.
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        for (std::size_t start = 0; start <= list.size();) {
            // Without a further colon, find() gives npos and min() cuts at the end of the list.
            // "/usr/bin::/opt" yields "/usr/bin", an empty entry that is skipped as relative, and
            // "/opt"; start is then 15, past the size of 14, and the loop ends.
            const std::size_t end = std::min(list.find(':', start), list.size());
            const fs::path folder = list.substr(start, end - start);
            start = end + 1;
            std::error_code ec;
            // Folders without the program are passed over silently, so they add nothing to the log
            // or the reasons.
            if (!folder.is_absolute() || !fs::exists(folder / kProgramName, ec)) continue;
            if (auto found = tried("PATH", folder / kProgramName)) return found;
        }
    }
    if (why) *why = reasons.empty() ? std::string(kProgramName) + " is not on PATH and no other place is set" : reasons;
    return std::nullopt;
}

}  // namespace QVApplicationLocator
