#include "foundation/MD5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MD5, KnownVectors) {
    // RFC 1321, appendix A.5.
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, hex] : vectors) {
        SCOPED_TRACE(input);
        EXPECT_EQ(qv::MD5::hexDigest(std::string_view(input)), hex);
        // Fed in pieces of every small size, across block boundaries.
        for (std::size_t piece = 1; piece <= 7; ++piece) {
            qv::MD5 m;
            const std::string_view s(input);
            for (std::size_t i = 0; i < s.size(); i += piece) m.update(s.substr(i, piece));
            EXPECT_EQ(qv::MD5::toHex(m.finish()), hex);
        }
    }
}

TEST(MD5, PaddingBoundaries) {
    // 55, 56 and 64 bytes straddle the length field; checked against coreutils md5sum.
    EXPECT_EQ(qv::MD5::hexDigest(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(qv::MD5::hexDigest(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(qv::MD5::hexDigest(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(MD5, StreamBeyondFourGiB) {
    // 2^32 + 5 zero bytes streamed in 1 MiB pieces: a 32-bit length counter would wrap. The
    // digest was computed with coreutils (head -c 4294967301 /dev/zero | md5sum).
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    qv::MD5 m;
    const std::uint64_t total = (std::uint64_t{1} << 32) + 5;
    std::uint64_t done = 0;
    while (done + zeros.size() <= total) {
        m.update(zeros.data(), zeros.size());
        done += zeros.size();
    }
    m.update(zeros.data(), static_cast<std::size_t>(total - done));
    EXPECT_EQ(qv::MD5::toHex(m.finish()), "968a8809aa0886d87f385d88733a98d2");
}

TEST(MD5, FinishStartsOver) {
    qv::MD5 m;
    m.update(std::string_view("abc"));
    m.finish();
    m.update(std::string_view("abc"));
    EXPECT_EQ(qv::MD5::toHex(m.finish()), "900150983cd24fb0d6963f7d28e17f72");
}
