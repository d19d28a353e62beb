/*
 * Computes MD5 digests of data that may arrive in pieces of any size. update hashes full 64-byte
 * blocks straight from the input and keeps the remainder in buffer_; block folds one block into
 * the four state words. finish feeds the padding and the message length through update as well,
 * writes out the state and resets, so the same object can then take a new message. The static
 * helpers do all this in one call.
 */
#include "foundation/MD5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv {

namespace {

constexpr std::uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row per round; its four amounts repeat because each group of four steps updates the four
// registers in turn.
constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Message word used by each step.
constexpr unsigned kIndex[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
                                 5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
                                 0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};

// c must be 1 to 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, unsigned c) { return (x << c) | (x >> (32 - c)); }

}  // namespace

MD5::MD5() { reset(); }

void MD5::reset() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    buffered_ = 0;
}

// Reads exactly 64 bytes at p, which may have any alignment because the words are copied out, not
// read through a cast pointer.
void MD5::block(const std::uint8_t* p) {
    std::uint32_t m[16];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(m, p, sizeof m);  // the message words are little-endian
    } else {
        for (int i = 0; i < 16; ++i)
            m[i] = std::uint32_t(p[4 * i]) | std::uint32_t(p[4 * i + 1]) << 8 | std::uint32_t(p[4 * i + 2]) << 16 |
                   std::uint32_t(p[4 * i + 3]) << 24;
    }
    // Working copies: the 64 steps change these, and the results are then added to the old state,
    // which chains each block to those before it.
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Fully unrolled with rotating register roles, as in the RFC's reference code.
#define QV_MD5_STEP(F, w, x, y, z, i)                                  \
    w += F(x, y, z) + m[kIndex[i]] + kK[i];                            \
    w = rotl(w, kShift[i]) + x;
// Selects bit by bit: y where x is 1, z where x is 0. QV_G does the same with z choosing between x
// and y.
#define QV_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define QV_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define QV_H(x, y, z) ((x) ^ (y) ^ (z))
#define QV_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each step changes only its first register, so the roles rotate through the argument order
// instead of by moving values. After four steps they are back where they started.
#define QV_MD5_ROUND(F, base)                 \
    QV_MD5_STEP(F, a, b, c, d, base + 0)      \
    QV_MD5_STEP(F, d, a, b, c, base + 1)      \
    QV_MD5_STEP(F, c, d, a, b, base + 2)      \
    QV_MD5_STEP(F, b, c, d, a, base + 3)      \
    QV_MD5_STEP(F, a, b, c, d, base + 4)      \
    QV_MD5_STEP(F, d, a, b, c, base + 5)      \
    QV_MD5_STEP(F, c, d, a, b, base + 6)      \
    QV_MD5_STEP(F, b, c, d, a, base + 7)      \
    QV_MD5_STEP(F, a, b, c, d, base + 8)      \
    QV_MD5_STEP(F, d, a, b, c, base + 9)      \
    QV_MD5_STEP(F, c, d, a, b, base + 10)     \
    QV_MD5_STEP(F, b, c, d, a, base + 11)     \
    QV_MD5_STEP(F, a, b, c, d, base + 12)     \
    QV_MD5_STEP(F, d, a, b, c, base + 13)     \
    QV_MD5_STEP(F, c, d, a, b, base + 14)     \
    QV_MD5_STEP(F, b, c, d, a, base + 15)
    QV_MD5_ROUND(QV_F, 0)
    QV_MD5_ROUND(QV_G, 16)
    QV_MD5_ROUND(QV_H, 32)
    QV_MD5_ROUND(QV_I, 48)
#undef QV_MD5_ROUND
#undef QV_MD5_STEP
#undef QV_F
#undef QV_G
#undef QV_H
#undef QV_I
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

// Between calls buffered_ stays below 64. For example, 100 bytes into an empty object hash one
// block and leave 36 buffered; 30 more give 28 to complete that block and leave 2.
void MD5::update(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += length;
    if (buffered_ > 0) {
        const std::size_t take = std::min<std::size_t>(64 - buffered_, length);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        length -= take;
        // The input ran out before the block was full, so it waits for the next call.
        if (buffered_ < 64) return;
        block(buffer_);
        buffered_ = 0;
    }
    while (length >= 64) {
        block(p);
        p += 64;
        length -= 64;
    }
    // buffered_ is 0 here, so copying to the start of the buffer overwrites nothing pending.
    if (length > 0) {
        std::memcpy(buffer_, p, length);
        buffered_ = length;
    }
}

MD5::Digest MD5::finish() {
    // The length is taken before padding: the padding itself is not message data.
    const std::uint64_t bits = length_ * 8;
    static const std::uint8_t pad[64] = {0x80};
    // Pads to 56 bytes past a block boundary, leaving 8 for the length: 3 buffered bytes get 53,
    // while 60 get 60 and spill into a second block. At least one byte is always added, the 0x80
    // marker.
    const std::size_t padLength = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
    update(pad, padLength);
    std::uint8_t len[8];
    // Least significant byte first: a 3-byte message has 24 bits, stored as 0x18 and seven zeros.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    // These 8 bytes complete the last block, so update hashes it and state_ is final.
    update(len, 8);
    Digest out;
    // Each state word is also written low byte first, whatever the machine's own byte order.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
    reset();
    return out;
}

MD5::Digest MD5::digest(const void* data, std::size_t length) {
    MD5 m;
    m.update(data, length);
    return m.finish();
}

std::string MD5::hexDigest(const void* data, std::size_t length) { return toHex(digest(data, length)); }

std::string MD5::toHex(const Digest& d) {
    static const char* hex = "0123456789abcdef";
    std::string s(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High half first: 0x3f becomes "3" then "f".
        s[2 * i] = hex[d[i] >> 4];
        s[2 * i + 1] = hex[d[i] & 15];
    }
    return s;
}

}  // namespace qv
