#pragma once
// Fuzz input as an open C file, for readers that take FILE*.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace fuzz {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// A read-only file over the bytes; empty when there are none.
inline File openBytes(const uint8_t* data, size_t size) {
    if (size == 0) return File(nullptr, &std::fclose);
    return File(fmemopen(const_cast<uint8_t*>(data), size, "rb"), &std::fclose);
}

// Headers may name any size the readers accept. Up to 32 Mpixel (three float planes, 384 MB) the
// readers' large-allocation paths run within the fuzzers' 2 GB; beyond, only the allocator would.
constexpr long long kMaxPixels = 1 << 25;

}  // namespace fuzz
