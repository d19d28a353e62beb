/*
 * Opens and reads files by path, letting through only regular ones. openRegularFile checks the
 * type by path and again on the descriptor, and readRegularFile builds on it, adding a byte limit
 * applied before and during the read. Failures travel as -1 or nullopt, with text put into the
 * caller's optional reason string.
 */
#include "foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

namespace {
// A null `reason` means the caller does not want the text, so the functions below pass theirs
// through unchecked.
void say(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}
}  // namespace

std::string notRegularFileKind(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a named pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

std::string notRegularFileReason(mode_t mode) {
    const std::string kind = notRegularFileKind(mode);
    return kind.empty() ? kind : "it " + kind;
}

int openRegularFile(const std::string& path, std::string* reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        say(reason, std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        say(reason, notRegularFileReason(st.st_mode));
        return -1;
    }
    // Without O_NONBLOCK, opening a FIFO swapped in after the stat would wait for a writer;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        say(reason, std::strerror(errno));
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        say(reason, S_ISREG(st.st_mode) ? std::string(std::strerror(e)) : notRegularFileReason(st.st_mode));
        return -1;
    }
    // A regular file reads the same either way; the flag only stood guard over the open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::optional<std::vector<std::uint8_t>> readRegularFile(const std::string& path, std::size_t maxBytes,
                                                         std::string* reason) {
    const int fd = openRegularFile(path, reason);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        say(reason, std::strerror(err));
        return std::nullopt;
    }
    // Refusing by the reported size avoids reserving memory for a file that would be rejected
    // anyway.
    if (std::uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        say(reason, "it is too large (" + std::to_string(st.st_size) + " bytes)");
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(st.st_size));
    std::uint8_t chunk[65536];
    // The loop trusts read rather than st_size: it ends at n == 0, so a file that shrank yields
    // fewer bytes. With maxBytes 100000, a file that grew passes the first 65536 bytes and is
    // refused when a second full chunk would make 131072.
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            say(reason, std::strerror(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (bytes.size() + std::size_t(n) > maxBytes) {
            // The file grew while it was read.
            say(reason, "it is too large");
            ::close(fd);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace qv
