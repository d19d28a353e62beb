#pragma once
// A file held in memory for readers of binary property lists, except for its large data bodies:
// those stay on disk until they are used. Copying such bytes (PlistData::copyTo) reads them from
// the file straight into the destination, so hundreds of megabytes of pixels cross memory once
// instead of three times (file buffer, copy, first touch of both); anything that reads the bytes
// in place first brings them into the buffer. The file stays open while the bytes live, so a
// later save that replaces it by rename leaves these bytes as they were.
//
// Which bodies stay on disk is found by walking the layout of the property list and of large
// property lists nested in its data: only data bodies that no other object of any of those
// layouts overlaps, so a reader of the layouts sees exactly the file's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qv {

class FileBytes {
public:
    // The regular file at path, at most maxBytes long; data bodies of at least deferBytes may
    // stay on disk (0: none). nullptr with a message when the file cannot be read.
    static std::shared_ptr<FileBytes> read(const std::string& path, std::size_t maxBytes, std::size_t deferBytes,
                                           std::string* error);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // The layout of the file; the bytes of bodies still on disk read as zeros until loaded.
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Bytes of the file that were left on disk when it was read.
    std::size_t deferredBytes() const;

    // Copies n bytes from `at` to destination, reading what is still on disk from the file;
    // bytes of no file read here are copied from memory. False when the file could not be read.
    static bool copyBytes(const std::uint8_t* at, std::size_t n, std::uint8_t* destination);
    // Brings what is still on disk of [at, at + n) into memory, so it can be read in place.
    static bool loadBytes(const std::uint8_t* at, std::size_t n);
    // Whether any file with bytes on disk is alive (a quick test before a lookup).
    static bool anyDeferred();

private:
    struct Range {
        std::size_t begin = 0, end = 0;
        bool loaded = false;
    };
    FileBytes() = default;
    static FileBytes* containing(const std::uint8_t* at, std::size_t n);
    bool copyOut(std::size_t offset, std::size_t n, std::uint8_t* destination);
    bool load(std::size_t offset, std::size_t n);

    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::mutex mutex_;
    std::vector<Range> deferred_;  // sorted, disjoint
    bool registered_ = false;
};

}  // namespace qv
