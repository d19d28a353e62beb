#pragma once
// MD5 digests (RFC 1321). Presets are identified by the digest of their archive; the digest is
// an identity, not a protection. The streaming form counts length in 64 bits, so inputs beyond
// 4 GiB digest correctly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv {

class MD5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    MD5();
    void update(const void* data, std::size_t length);
    void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Completes the digest; the object starts over afterwards.
    Digest finish();

    static Digest digest(const void* data, std::size_t length);
    static std::string hexDigest(const void* data, std::size_t length);
    static std::string hexDigest(std::span<const std::uint8_t> bytes) { return hexDigest(bytes.data(), bytes.size()); }
    static std::string hexDigest(std::string_view text) { return hexDigest(text.data(), text.size()); }
    // Lower-case hexadecimal, 32 characters.
    static std::string toHex(const Digest& d);

private:
    void reset();
    void block(const std::uint8_t* p);

    std::uint32_t state_[4];
    std::uint64_t length_ = 0;  // bytes so far
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
};

}  // namespace qv
