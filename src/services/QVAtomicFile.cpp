#include "services/QVAtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "foundation/Dispatch.h"
#include "foundation/Paths.h"
#include "foundation/RegularFile.h"
#include "foundation/ResourceFailure.h"
#include "foundation/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

std::mutex faultMutex;
std::function<int()> faultHook;

int injectedFault() {
    std::lock_guard lock(faultMutex);
    return faultHook ? faultHook() : 0;
}

void setError(std::string* error, const fs::path& target, const std::string& cause) {
    if (error) *error = "Could not save \"" + target.string() + "\": " + cause;
}

fs::path folderOf(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// A partial file keeps the target's extension, for encoders that choose a format by it, unless
// that would make its name long.
constexpr std::size_t kLongestKeptExtension = 16;

std::string keptExtension(const fs::path& target) {
    const std::string ext = target.extension().string();
    return ext.size() <= kLongestKeptExtension ? ext : std::string();
}

// ".qv" and a digest of the replaced file's name (FNV-1a, fixed here: leftovers of earlier runs
// must be found by it): the partial files of one file, whatever the length of its name.
constexpr std::size_t kDigestLength = 8;
std::string partialPrefix(const fs::path& file) {
    std::uint32_t h = 2166136261u;
    for (const unsigned char c : file.filename().string()) h = (h ^ c) * 16777619u;
    char digest[kDigestLength + 1];
    std::snprintf(digest, sizeof digest, "%08x", h);
    return std::string(".qv") + digest + "-";
}

constexpr std::size_t kRandomPart = 6;  // as mkstemps' XXXXXX

bool isRandomPart(std::string_view s) {
    return s.size() == kRandomPart && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

std::string randomPart() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = (std::uint64_t(now.tv_sec) << 30) ^ std::uint64_t(now.tv_nsec) ^ (std::uint64_t(::getpid()) << 40);
    }
    std::string part;
    for (std::size_t i = 0; i < kRandomPart; ++i, bits /= 62) part += kLetters[bits % 62];
    return part;
}

// What path::extension() gives: nothing, or a dot and no other.
bool isExtension(std::string_view s) { return s.empty() || (s[0] == '.' && s.find('.', 1) == std::string_view::npos); }

// After a prefix of this naming: the random part and a kept extension.
bool endsAsPartial(std::string_view rest) {
    return rest.size() >= kRandomPart && isRandomPart(rest.substr(0, kRandomPart)) &&
           rest.size() - kRandomPart <= kLongestKeptExtension && isExtension(rest.substr(kRandomPart));
}

// A name alone proves nothing: a person may call a file anything, ".qvdeadbeef-summer.jpg"
// included. What proves a file of this naming to be a partial file is this extended attribute,
// which a write gives its partial file before the file has a name where the file system allows
// (else at once after), holding the name it is given. A leftover of a killed write carries it
// under that name; a person's file does not; the finished file, from which it is taken off after
// the rename (it may stay where that fails), carries a name that is no longer its own.
constexpr const char* kPartialMark = "user.orvane-hdr-pro.partial-file";

void mark(int fd, const std::string& name) { ::fsetxattr(fd, kPartialMark, name.data(), name.size(), 0); }

enum class Mark { Ours, None, NotKept };

// Whether the open file carries the mark with `name`; NotKept where its file system keeps no
// extended attributes of this kind (FAT, NFS 3, ramfs).
Mark markOf(int fd, const std::string& name) {
    char value[256];
    const ssize_t n = ::fgetxattr(fd, kPartialMark, value, sizeof value);
    if (n < 0) return errno == ENOTSUP ? Mark::NotKept : Mark::None;
    return std::string_view(value, std::size_t(n)) == name ? Mark::Ours : Mark::None;
}

// How a partial file that cannot be made in `folder` says why: the folder is the cause.
std::string folderWords(const fs::path& folder, int err) {
    switch (err) {
        case ENOENT: return "its folder does not exist";
        case ENOTDIR: {
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return "\"" + folder.string() + "\" is not a folder";
            return "its folder does not exist (a part of its path is not a folder)";
        }
        case EACCES:
        case EPERM:
        case EROFS: {
            std::error_code ec;
            fs::path shown = fs::absolute(folder, ec).lexically_normal();
            if (ec) shown = folder;
            if (shown.has_filename() == false && shown != shown.root_path()) shown = shown.parent_path();
            return "its folder \"" + shown.string() + "\" cannot be written in (" + std::strerror(err) + ")";
        }
        default: return std::strerror(err);
    }
}

// Keeps the permissions an existing file had, else the usual ones for documents.
void keepPermissions(int fd, const fs::path& file) {
    struct stat st {};
    ::fchmod(fd, ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
}

// A new empty file in `file`'s folder, named after it with `extension`, marked, and locked for as
// long as `fd` stays open.
bool makeSibling(const fs::path& file, const std::string& extension, const fs::path& target, fs::path* temporary,
                 int* fd, std::string* error) {
    const fs::path folder = folderOf(file);
    const std::string prefix = partialPrefix(file);
    // Where the file system can, the file is made without a name, marked and locked, and only
    // then linked under its name: a kill at any moment leaves a marked leftover or nothing.
    const int anonymous = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (anonymous >= 0) {
        while (::flock(anonymous, LOCK_EX) != 0 && errno == EINTR) {
        }
        const std::string self = "/proc/self/fd/" + std::to_string(anonymous);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = prefix + randomPart() + extension;
            mark(anonymous, name);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (folder / name).c_str(), AT_SYMLINK_FOLLOW) == 0) {
                keepPermissions(anonymous, file);
                *temporary = folder / name;
                *fd = anonymous;
                return true;
            }
            if (errno != EEXIST) break;
        }
        ::close(anonymous);
    }
    // Elsewhere (no unnamed files, or no /proc to link one from) the file is named as it is made
    // and marked right after.
    for (;;) {
        const std::string name = (folder / (prefix + "XXXXXX" + extension)).string();
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int handle = ::mkstemps(buffer.data(), static_cast<int>(extension.size()));
        if (handle < 0) {
            setError(error, target, folderWords(folder, errno));
            return false;
        }
        ::fcntl(handle, F_SETFD, FD_CLOEXEC);
        // A cleanup may have taken the new file for a leftover between its making and the lock:
        // then it is gone, and another is made. (On a file system without locks the file stays
        // unlocked, and no cleanup takes it.)
        while (::flock(handle, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (::fstat(handle, &st) == 0 && st.st_nlink == 0) {
            ::close(handle);
            continue;
        }
        *temporary = buffer.data();
        mark(handle, temporary->filename().string());
        keepPermissions(handle, file);
        *fd = handle;
        return true;
    }
}

// Whether `name` is of the naming of `file`'s partial files: its digest, a random part and a kept
// extension (whatever extension the name written through had; with `ownExtension`, only the one
// a write of `file` by its own name gives).
bool isPartialNameOf(const std::string& name, const fs::path& file, bool ownExtension = false) {
    const std::string prefix = partialPrefix(file);
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (!ownExtension) return endsAsPartial(rest);
    return rest.size() >= kRandomPart && isRandomPart(rest.substr(0, kRandomPart)) &&
           rest.substr(kRandomPart) == keptExtension(file);
}

// Whether `name` is of the earlier naming of `file`'s partial files, ".NAME.saving-XXXXXX.ext",
// made by earlier versions before partial files were marked.
bool isEarlierPartialNameOf(const std::string& name, const fs::path& file) {
    const std::string old = "." + file.stem().string() + ".saving-", suffix = file.extension().string();
    return name.size() == old.size() + kRandomPart + suffix.size() && name.compare(0, old.size(), old) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           isRandomPart(std::string_view(name).substr(old.size(), kRandomPart));
}

// What proves a file of a partial file's name to be a leftover: the mark; where the file system
// keeps none, the name as the write of the one file it is beside gives it; for the earlier naming,
// which never had one, that name alone.
enum class Proof { Mark, MarkWhereKept, Name };

// Removes a leftover of a killed write, a regular file with the proof asked for, unless a write
// still holds it. Never blocks (a FIFO of that name) nor follows a link.
void removeIfStale(const fs::path& path, Proof proof = Proof::Mark) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {}, now {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const Mark m = markOf(fd, path.filename().string());
        const bool proven = m == Mark::Ours || proof == Proof::Name || (proof == Proof::MarkWhereKept && m == Mark::NotKept);
        // Taken only if the name still names the file looked at.
        if (proven && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlink(path.c_str());
    }
    ::close(fd);
}

// How many links a write follows before it gives up, as the system does.
constexpr int kMostLinks = 40;

struct Resolved {
    fs::path file;        // what the write replaces (or makes): the target, or where its links end
    std::string refusal;  // why it may not, after the target's quoted name; empty when it may
};

// Follows the target's links, each relative one from the folder of the link that holds it.
Resolved resolve(const fs::path& target) {
    fs::path at = target;
    for (int links = 0;; ++links) {
        const std::string linked = "is a symbolic link to \"" + at.string() + "\"";
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            const int e = errno;
            // No link: the write itself says what the system says.
            if (links == 0) return {at, {}};
            if (e == ENOENT) {
                // A link to a file not yet there: the file is made, if it can be.
                struct stat folder {};
                if (at.filename().empty()) return {at, linked + ", which names no file"};
                if (::stat(folderOf(at).c_str(), &folder) == 0)
                    return {at, S_ISDIR(folder.st_mode) ? std::string() : linked + ", whose folder is not a folder"};
                if (errno == ENOENT) return {at, linked + ", whose folder does not exist"};
                return {at, linked + ", whose folder cannot be reached (" + std::strerror(errno) + ")"};
            }
            return {at, linked + ", which cannot be reached (" + std::strerror(e) + ")"};
        }
        if (S_ISREG(st.st_mode)) return {at, {}};
        if (!S_ISLNK(st.st_mode)) {
            const std::string kind = qv::notRegularFileKind(st.st_mode);
            return {at, links == 0 ? kind : linked + ", which " + kind};
        }
        if (links == kMostLinks)
            return {at, "is a symbolic link that does not end at a file (" + std::string(std::strerror(ELOOP)) + ")"};
        std::vector<char> buffer(std::size_t(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(at.c_str(), buffer.data(), buffer.size());
        if (n < 0 || std::size_t(n) >= buffer.size()) {
            // Changed meanwhile; asked again.
            if (n >= 0 || errno == EINVAL) continue;
            return {at, linked + ", which cannot be read (" + std::strerror(errno) + ")"};
        }
        const fs::path to(std::string(buffer.data(), std::size_t(n)));
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
}

// The cause of an encoder's failure that its own words may hide: encoders report a failed
// write as they see fit, often naming the partial file. Asked before the partial file goes.
std::string causeOfFailedEncoding(const fs::path& temporary) {
    std::error_code ec;
    const auto size = fs::file_size(temporary, ec);
    struct rlimit limit {};
    if (!ec && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size >= limit.rlim_cur)
        return std::strerror(EFBIG);
    struct statvfs space {};
    if (::statvfs(folderOf(temporary).c_str(), &space) == 0 && (space.f_bavail == 0 || space.f_bfree == 0))
        return std::strerror(ENOSPC);
    return {};
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The memory that holds the version about to be replaced is given back before the new version is
// written, so that the new one is cached in memory just used instead of memory the system has to
// hand out fresh (slow on virtual machines). Only pages already on disk are dropped; the file
// itself stays as it is until the rename. A file with other names, or a link, is left alone.
void dropCachedPagesOfPrevious(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Flushes a directory's entries, so that a rename in it survives a crash. File systems that
// cannot flush a directory answer EINVAL; their renames are as durable as they can be.
bool syncFolder(const fs::path& file, const fs::path& target, std::string* error) {
    const int fd = ::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = fd < 0 ? errno : (::fsync(fd) != 0 ? errno : 0);
    if (fd >= 0) ::close(fd);
    if (e == EINVAL || e == ENOTSUP) e = 0;
    if (e) setError(error, target, std::string("the saved file may not survive a crash: ") + std::strerror(e));
    return e == 0;
}

// The version a save replaces is let go in the background: when its last name goes, the system
// frees its blocks (and whatever of it is still cached), which for a large document takes longer
// than the rename itself. Holding the old file open moves that work to a background thread, after
// the save has answered.
struct Releases {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
};

Releases& releases() {
    static Releases* r = new Releases;  // outlives every queue thread at exit
    return *r;
}

void releaseInBackground(int fd) {
    if (fd < 0) return;
    Releases& r = releases();
    {
        std::lock_guard lock(r.mutex);
        ++r.pending;
    }
    auto release = [fd, &r] {
        ::close(fd);
        std::lock_guard lock(r.mutex);
        if (--r.pending == 0) r.done.notify_all();
    };
    try {
        qv::globalQueue(qv::QueuePriority::Background).async(release);
    } catch (const std::system_error&) {
        release();  // no thread to be had: here, then
    }
}

// `file` is what `target` named when the write began; `partial` is the partial file, open.
bool syncAndReplace(const fs::path& temporary, int partial, const fs::path& file, const fs::path& target,
                    std::string* error) {
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        setError(error, target, std::strerror(e));
        return false;
    }
    ::close(fd);
    // Something else put there while the file was written (a pipe, a link) is not replaced either.
    const Resolved now = resolve(target);
    if (!now.refusal.empty() || now.file != file) {
        setError(error, target, now.refusal.empty() ? "it was replaced by something else while it was written"
                                                     : "it " + now.refusal);
        return false;
    }
    // A handle on the file about to be replaced (none when there is none): O_PATH needs no read
    // permission.
    const int previous = ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        setError(error, target, std::strerror(errno));
        if (previous >= 0) ::close(previous);
        return false;
    }
    ::fremovexattr(partial, kPartialMark);
    // Let go of the old version only once the rename is on disk, so that freeing its space joins a
    // later commit of the file system's journal instead of the one the save waits for.
    const bool synced = syncFolder(file, target, error);
    releaseInBackground(previous);
    return synced;
}

}  // namespace

bool QVAtomicFile::write(const fs::path& target, std::span<const std::uint8_t> bytes, std::string* error) {
    const std::span<const std::uint8_t> one[] = {bytes};
    return write(target, std::span<const std::span<const std::uint8_t>>(one), error);
}

bool QVAtomicFile::write(const fs::path& target, std::span<const std::span<const std::uint8_t>> pieces,
                         std::string* error) {
    return writeWith(
        target,
        [&](const fs::path& temporary, std::string* err) {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) {
                setError(err, target, std::strerror(errno));
                return false;
            }
            int failure = 0;
            // The disk starts writing each stretch as soon as it is written, while the next is
            // copied, so the flush before the rename only waits for the last one.
            constexpr std::size_t kStretch = std::size_t{8} << 20;
            off_t written = 0, started = 0;
            for (const auto& bytes : pieces) {
                std::size_t done = 0;
                while (!failure && done < bytes.size()) {
                    if ((failure = injectedFault())) break;
                    const ssize_t n = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, kStretch));
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        failure = errno;
                    } else {
                        done += static_cast<std::size_t>(n);
                        written += n;
                        if (written - started >= off_t(kStretch)) {
                            ::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
                            started = written;
                        }
                    }
                }
            }
            if (::close(fd) != 0 && !failure) failure = errno;
            if (failure) setError(err, target, std::strerror(failure));
            return failure == 0;
        },
        error);
}

bool QVAtomicFile::write(const fs::path& target, std::string_view text, std::string* error) {
    return write(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

bool QVAtomicFile::writeWith(const fs::path& target, const Encoder& encode, std::string* error) {
    if (target.empty() || target.filename().empty()) {
        setError(error, target, "no file name");
        return false;
    }
    const Resolved resolved = resolve(target);
    if (!resolved.refusal.empty()) {
        setError(error, target, "it " + resolved.refusal);
        return false;
    }
    const fs::path& file = resolved.file;
    keepRunningPastFileSizeLimit();
    removeLeftovers(file);
    removeLeftoversIn(folderOf(file));
    fs::path temporary;
    int fd = -1;
    // The extension of the name the caller gave, which its encoder goes by.
    if (!makeSibling(file, keptExtension(target), target, &temporary, &fd, error)) return false;
    // Held until the partial file is renamed or removed: while it is, no cleanup takes it.
    struct Lock {
        int fd;
        ~Lock() { ::close(fd); }
    } lock{fd};
    // On a thread of its own: the pages it gives back are taken up by the first writes while the
    // rest are still being given back. Waited for on every way out.
    std::future<void> dropping;
    try {
        dropping = std::async(std::launch::async, [&file] { dropCachedPagesOfPrevious(file); });
    } catch (const std::system_error&) {
        dropCachedPagesOfPrevious(file);
    }
    std::string cause;
    bool ok = false;
    try {
        ok = encode(temporary, &cause);
    } catch (const std::exception& e) {
        cause = qv::isOutOfResources(e) ? std::string(qv::kNotEnoughMemory) : e.what();
    }
    // Before the rename, which puts the new version under the name it opens.
    if (dropping.valid()) dropping.wait();
    if (ok) {
        // An encoder that answers success must have left a file behind, and an empty file is no
        // image or document.
        std::error_code ec;
        ok = fs::file_size(temporary, ec) > 0 && !ec;
        if (!ok) cause = "the encoder wrote nothing";
    }
    if (!ok) {
        if (cause.rfind("Could not save", 0) != 0) {
            // The user knows the file by the name they chose, not by the partial file's.
            const std::string found = causeOfFailedEncoding(temporary);
            if (!found.empty()) cause = found;
            replaceAll(cause, temporary.string(), target.string());
            replaceAll(cause, temporary.filename().string(), target.filename().string());
            setError(&cause, target, cause.empty() ? "the file could not be encoded" : cause);
        }
        ::unlink(temporary.c_str());
        if (error) *error = cause;
        return false;
    }
    if (!syncAndReplace(temporary, fd, file, target, error)) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string QVAtomicFile::refusal(const fs::path& target) { return resolve(target).refusal; }

fs::path QVAtomicFile::destination(const fs::path& target) { return resolve(target).file; }

std::string QVAtomicFile::folderProblem(const fs::path& target) {
    const fs::path folder = folderOf(resolve(target).file);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR || e == EACCES) return folderWords(folder, e);
        return std::string("its folder cannot be reached (") + std::strerror(e) + ")";
    }
    if (!S_ISDIR(st.st_mode)) return folderWords(folder, ENOTDIR);
    // As far as can be told beforehand: the making of the partial file has the last word.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return folderWords(folder, errno);
    return {};
}

namespace {
// This naming: ".qv", the digest, "-", the random part and a kept extension.
bool hasPartialNaming(std::string_view name) {
    constexpr std::string_view mark = ".qv";
    return name.substr(0, mark.size()) == mark && name.size() > mark.size() + kDigestLength &&
           std::all_of(name.begin() + mark.size(), name.begin() + mark.size() + kDigestLength,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
           name[mark.size() + kDigestLength] == '-' && endsAsPartial(name.substr(mark.size() + kDigestLength + 1));
}
}  // namespace

bool QVAtomicFile::isPartialFileName(std::string_view name) {
    if (hasPartialNaming(name)) return true;
    // The earlier one: "." NAME ".saving-" random part, and the whole extension.
    constexpr std::string_view saving = ".saving-";
    const std::size_t at = name.rfind(saving);
    if (name.empty() || name[0] != '.' || at == std::string_view::npos || at < 2) return false;
    const std::string_view rest = name.substr(at + saving.size());
    return rest.size() >= kRandomPart && isRandomPart(rest.substr(0, kRandomPart)) && isExtension(rest.substr(kRandomPart));
}

void QVAtomicFile::removeLeftovers(const fs::path& target) {
    if (target.empty() || target.filename().empty()) return;
    const fs::path file = resolve(target).file;
    if (file.filename().empty()) return;
    std::error_code ec;
    for (fs::directory_iterator it(folderOf(file), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Where the file system keeps no marks, the partial files of this very file still go, as
        // its writes name them: its name's digest and its own extension.
        if (isPartialNameOf(name, file))
            removeIfStale(it->path(), isPartialNameOf(name, file, true) ? Proof::MarkWhereKept : Proof::Mark);
        else if (isEarlierPartialNameOf(name, file))
            removeIfStale(it->path(), Proof::Name);
    }
}

void QVAtomicFile::removeLeftoversIn(const fs::path& folder, int depth) {
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e2;
        if (hasPartialNaming(it->path().filename().string())) removeIfStale(it->path());
        else if (depth > 0 && it->symlink_status(e2).type() == fs::file_type::directory)
            removeLeftoversIn(it->path(), depth - 1);
    }
}

void QVAtomicFile::removeLeftoversInOwnFolders() {
    // As deep as the presets' and textures' own walks go.
    constexpr int kDepth = 32;
    for (const fs::path& folder : {qv::Paths::dataDir(), qv::Paths::configDir(), qv::Paths::cacheDir()})
        if (!folder.empty()) removeLeftoversIn(folder, kDepth);
}

void QVAtomicFile::keepRunningPastFileSizeLimit() {
    // Only the system's default (ending the process) is replaced; a handler of the program's
    // own stays.
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
        ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Settings are kept a layer below; wherever this write is part of the program, they are written
// through it too.
[[maybe_unused]] const bool settingsWrittenHere = [] {
    qv::UserDefaults::setFileWriter(
        [](const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
            return QVAtomicFile::write(path, bytes, error);
        });
    return true;
}();

}  // namespace

void QVAtomicFile::setFaultForTesting(std::function<int()> fault) {
    std::lock_guard lock(faultMutex);
    faultHook = std::move(fault);
}

void QVAtomicFile::waitForReplacedFiles() {
    Releases& r = releases();
    std::unique_lock lock(r.mutex);
    r.done.wait(lock, [&] { return r.pending == 0; });
}
