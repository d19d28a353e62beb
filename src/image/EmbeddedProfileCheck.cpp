#include "image/EmbeddedProfileCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include <zlib.h>

#include "image/JpegMarkers.h"

namespace qv {

namespace {

// Larger profiles than any device needs are not read at all.
constexpr std::size_t kMaxProfile = std::size_t(32) << 20;

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// ---- JPEG: APP2 "ICC_PROFILE" segments before the first scan, joined in sequence -----------

bool jpegProfile(const ByteSource& in, std::vector<std::uint8_t>& profile) {
    std::array<std::vector<std::uint8_t>, 256> parts;
    std::array<bool, 256> present{};
    int count = 0;
    std::uint64_t at = 2;
    for (;;) {
        const int marker = nextJpegMarker(in, at);
        if (marker < 0) return false;
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        std::uint8_t len[2];
        if (!in.read(at, len, 2)) return false;
        const std::size_t length = (std::size_t(len[0]) << 8) | len[1];
        // A length below its own two bytes: libjpeg reads on from there to the next marker.
        if (length < 2) {
            at += 2;
            continue;
        }
        if (marker == 0xE2 && length >= 16) {
            std::vector<std::uint8_t> segment(length - 2);
            if (!in.read(at + 2, segment.data(), segment.size())) break;
            if (std::memcmp(segment.data(), "ICC_PROFILE", 12) == 0) {
                const int seq = segment[12], total = segment[13];
                // The reader takes a profile only from a consistent set of segments.
                if (count == 0) count = total;
                if (total != count || seq == 0 || seq > count || present[std::size_t(seq)]) return false;
                parts[std::size_t(seq)].assign(segment.begin() + 14, segment.end());
                present[std::size_t(seq)] = true;
            }
        }
        at += length;
    }
    if (count == 0) return false;
    for (int s = 1; s <= count; ++s) {
        if (!present[std::size_t(s)]) return false;
        profile.insert(profile.end(), parts[std::size_t(s)].begin(), parts[std::size_t(s)].end());
    }
    return true;
}

// ---- PNG: the iCCP chunk before the image data, inflated -----------------------------------

// 1: a profile; 0: none; -1: a profile that cannot be inflated within the limit.
int pngProfile(const ByteSource& in, std::vector<std::uint8_t>& profile) {
    std::uint64_t at = 8;
    std::uint8_t head[8];
    while (in.read(at, head, 8)) {
        const std::uint32_t length = be32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return 0;
        if (std::memcmp(head + 4, "iCCP", 4) == 0) {
            if (length > kMaxProfile) return -1;
            std::vector<std::uint8_t> chunk(length);
            if (!in.read(at + 8, chunk.data(), chunk.size())) return 0;
            const auto nul = std::find(chunk.begin(), chunk.end(), 0);
            if (nul == chunk.end() || chunk.end() - nul < 2) return 0;
            z_stream z{};
            if (inflateInit(&z) != Z_OK) return -1;
            // libpng takes an ancillary chunk whose zlib checksum is wrong as it stands, so the
            // profile it hands the reader is the one inflated without that check.
            inflateValidate(&z, 0);
            z.next_in = &*(nul + 2);
            z.avail_in = uInt(chunk.end() - (nul + 2));
            std::vector<std::uint8_t> out(std::size_t(64) << 10);
            int rc = Z_OK;
            while (rc == Z_OK) {
                if (profile.size() >= kMaxProfile) {
                    inflateEnd(&z);
                    return -1;
                }
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                rc = inflate(&z, Z_NO_FLUSH);
                profile.insert(profile.end(), out.data(), out.data() + (out.size() - z.avail_out));
                if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
            }
            inflateEnd(&z);
            // The PNG library stops inflating once it holds the length the profile's header
            // declares, whether or not the stream ends there, and hands the reader exactly
            // those bytes: a stream cut after them still delivers the profile.
            if (profile.size() >= 132) {
                const std::uint32_t declared = be32(profile.data());
                if (declared >= 132 && declared <= profile.size()) {
                    profile.resize(declared);
                    return 1;
                }
            }
            // A stream that does not inflate (beyond its checksum) is refused by the PNG library.
            return rc == Z_STREAM_END ? 1 : 0;
        }
        at += 12 + std::uint64_t(length);
    }
    return 0;
}

// ---- TIFF: the InterColorProfile tag (34675) of any directory of the chain ------------------

int tiffProfile(const ByteSource& in, std::vector<std::uint8_t>& profile) {
    std::uint8_t head[8];
    if (!in.read(0, head, 8)) return 0;
    const bool little = head[0] == 'I';
    auto u16 = [&](const std::uint8_t* p) { return little ? std::uint32_t(p[0] | (p[1] << 8)) : std::uint32_t((p[0] << 8) | p[1]); };
    auto u32 = [&](const std::uint8_t* p) {
        return little ? (std::uint32_t(u16(p)) | (std::uint32_t(u16(p + 2)) << 16)) : ((std::uint32_t(u16(p)) << 16) | u16(p + 2));
    };
    std::set<std::uint64_t> seen;
    for (std::uint64_t ifd = u32(head + 4); ifd != 0 && seen.size() < 64 && seen.insert(ifd).second;) {
        std::uint8_t n2[2];
        if (!in.read(ifd, n2, 2)) return 0;
        const std::size_t n = u16(n2);
        std::vector<std::uint8_t> entries(n * 12 + 4);
        if (!in.read(ifd + 2, entries.data(), entries.size())) return 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* e = entries.data() + i * 12;
            const std::uint32_t type = u16(e + 2);
            if (u16(e) != 34675 || (type != 1 && type != 7)) continue;
            const std::uint64_t count = u32(e + 4);
            if (count > kMaxProfile) return -1;
            profile.resize(std::size_t(count));
            // A tag of no bytes is no profile (and an empty buffer has no address to copy to).
            const bool ok = count == 0 || (count <= 4 ? (std::memcpy(profile.data(), e + 8, std::size_t(count)), true)
                                                      : in.read(u32(e + 8), profile.data(), profile.size()));
            // A value outside the file is the reader's own error.
            if (!ok) profile.clear();
            if (ok && !profile.empty()) return 1;
        }
        ifd = u32(entries.data() + n * 12);
    }
    return 0;
}

}  // namespace

bool iccProfileIsSound(const std::uint8_t* p, std::size_t size, std::string* why) {
    if (size < 132) return fail(why, "the embedded colour profile is too short");
    const std::uint64_t tags = be32(p + 128);
    if (132 + tags * 12 > size) return fail(why, "the embedded colour profile's tag table runs past its end");
    for (std::uint64_t i = 0; i < tags; ++i) {
        const std::uint8_t* t = p + 132 + i * 12;
        const std::uint64_t offset = be32(t + 4), length = be32(t + 8);
        if (offset + std::max<std::uint64_t>(length, 4) > size)
            return fail(why, "a tag of the embedded colour profile lies outside it");
        const std::uint8_t* type = p + offset;
        if ((std::memcmp(type, "text", 4) == 0 && length < 8) || (std::memcmp(type, "desc", 4) == 0 && length < 12))
            return fail(why, "a text tag of the embedded colour profile is too short");
        if (std::memcmp(type, "mluc", 4) == 0) {
            if (offset + 16 > size) return fail(why, "a text tag of the embedded colour profile lies outside it");
            const std::uint64_t records = be32(p + offset + 8), recordSize = be32(p + offset + 12);
            if (recordSize != 12) continue;  // the reader stops there
            if (offset + 16 + records * 12 > size)
                return fail(why, "the records of a text tag of the embedded colour profile lie outside it");
            for (std::uint64_t r = 0; r < records; ++r) {
                const std::uint8_t* rec = p + offset + 16 + r * 12;
                const std::uint64_t len = be32(rec + 4), at = offset + be32(rec + 8);
                if (at + len > size) return fail(why, "a text of the embedded colour profile lies outside it");
            }
        }
    }
    return true;
}

bool embeddedProfileIsSound(const ByteSource& in, std::string* why) {
    std::uint8_t magic[8];
    if (!in.read(0, magic, 8)) return true;
    std::vector<std::uint8_t> profile;
    int found = 0;
    if (magic[0] == 0xFF && magic[1] == 0xD8) {
        found = jpegProfile(in, profile) ? 1 : 0;
    } else if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        found = pngProfile(in, profile);
    } else if ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
               (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42)) {
        found = tiffProfile(in, profile);
    }
    if (found < 0) return fail(why, "the embedded colour profile is too large");
    return found == 0 || iccProfileIsSound(profile.data(), profile.size(), why);
}

}  // namespace qv
