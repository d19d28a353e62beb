#pragma once
// Bytes of a file or of a block in memory, read by range, for the checks that look at a file's
// structure before a decoder does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// Reads `n` bytes at `at` of a file or of bytes in memory; false past the end.
struct ByteSource {
    std::uint64_t size = 0;
    std::function<bool(std::uint64_t at, void* out, std::size_t n)> read;

    // Up to `n` bytes at `at`: fewer at the end, none past it or when reading fails.
    std::vector<std::uint8_t> upTo(std::uint64_t at, std::size_t n) const {
        if (at >= size || !read) return {};
        std::vector<std::uint8_t> b(std::size_t(std::min<std::uint64_t>(n, size - at)));
        if (!b.empty() && !read(at, b.data(), b.size())) b.clear();
        return b;
    }
};

// The unsigned number of the `n` (at most 8) bytes at `p`, least significant byte first or most
// significant byte first, as file headers store their fields.
inline std::uint64_t littleEndian(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}
inline std::uint64_t bigEndian(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The bytes of `size` bytes at `data` (which must outlive the source).
ByteSource memoryBytes(const std::uint8_t* data, std::size_t size);

// The bytes of a file at `path`, read through a descriptor held while this lives, or, for an
// empty path, of `memory` (which must outlive this). An empty source when the file cannot be
// opened as a regular file.
class SourceBytes {
public:
    SourceBytes(const std::string& path, const std::vector<std::uint8_t>& memory);
    ~SourceBytes();
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;
    const ByteSource& source() const { return source_; }

private:
    int fd_ = -1;
    ByteSource source_;
};

}  // namespace qv
