/*
 * Gives memory blocks and regular files the same range-read interface, in which a read either
 * delivers all the bytes asked for or returns false.
 */
#include "image/ByteSource.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

ByteSource memoryBytes(const std::uint8_t* data, std::size_t size) {
    ByteSource s;
    s.size = size;
    s.read = [data, size](std::uint64_t at, void* out, std::size_t n) {
        // Comparing n with size - at, after at is known to be in range, avoids the wrap-around
        // that at + n could have.
        if (at > size || n > size - at) return false;
        if (n) std::memcpy(out, data + at, n);
        return true;
    };
    return s;
}

SourceBytes::SourceBytes(const std::string& path, const std::vector<std::uint8_t>& memory) {
    if (path.empty()) {
        source_ = memoryBytes(memory.data(), memory.size());
        return;
    }
    // Non-blocking: the name may have been replaced by a FIFO since it was looked at.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    // Leaves size 0 and no read function; the destructor still closes an opened descriptor.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    source_.size = std::uint64_t(st.st_size);
    source_.read = [fd = fd_, size = source_.size](std::uint64_t at, void* out, std::size_t n) {
        if (at > size || n > size - at) return false;
        for (std::size_t done = 0; done < n;) {
            // pread may deliver less than asked, so the loop continues from done; 0 means the file
            // has since become shorter.
            const ssize_t got = ::pread(fd, static_cast<char*>(out) + done, n - done, off_t(at + done));
            if (got <= 0) return false;
            done += std::size_t(got);
        }
        return true;
    };
}

SourceBytes::~SourceBytes() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace qv
