#pragma once
// Colour profiles with private tags of their own, as calibration software writes them. A file
// reader that keeps a table of the tag names it meets keeps learning new names with these, so
// every file opened exercises that bookkeeping afresh.

#include <cstdint>
#include <vector>

#include <lcms2.h>

#include "image/ColorSpace.h"

namespace fixtures {

// `base` plus 48 private tags whose signatures follow from `seed` (distinct for seeds below 1365).
inline qv::ColorSpaceRef withPrivateTags(const qv::ColorSpaceRef& base, std::uint32_t seed) {
    const std::vector<std::uint8_t>& icc = base->icc();
    cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!h) return nullptr;
    static const char payload[] = "text\0\0\0\0private";
    for (std::uint32_t k = 0; k < 48; ++k)
        cmsWriteRawTag(h, cmsTagSignature(0x71760000u + ((seed * 48 + k) & 0xffffu)), payload, sizeof payload);
    cmsUInt32Number n = 0;
    std::vector<std::uint8_t> bytes;
    if (cmsSaveProfileToMem(h, nullptr, &n)) {
        bytes.resize(n);
        if (!cmsSaveProfileToMem(h, bytes.data(), &n)) bytes.clear();
    }
    cmsCloseProfile(h);
    return qv::ColorProfile::fromICC(std::move(bytes));
}

}  // namespace fixtures
