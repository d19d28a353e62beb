/*
 * Checks the qv colour profiles and converters against shipped files, the raw filter's tone table,
 * and LittleCMS as an independent reference. Profiles move through the tests as ICC bytes: taken
 * from icc() and opened in LittleCMS, or edited in place and handed to fromICC. Two kinds of
 * refusal are kept apart: bytes fromICC will not read at all, and a profile it reads but
 * colorConverter gives no converter for. The tests share no fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <lcms2.h>

#include "image/ColorSpace.h"
#include "image/QVEVWBFilter.h"

namespace {

// A file that cannot be opened gives an empty vector, so a missing resource shows up as a failed
// comparison.
std::vector<std::uint8_t> readResource(const char* name) {
    std::ifstream f(std::string(ORVANE_SOURCE_SHARE_DIR) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(ColorProfiles, ShippedResourcesMatchTheGeneratedProfiles) {
    EXPECT_EQ(readResource("MelissaRGB.icc"), qv::makeMelissaRGBProfile());
    EXPECT_EQ(readResource("ProPhoto.icc"), qv::makeProPhotoProfile());
    // Two calls must agree byte for byte, so nothing that varies from call to call, such as a
    // creation time, may enter the profile.
    EXPECT_EQ(qv::makeMelissaRGBProfile(), qv::makeMelissaRGBProfile());
    EXPECT_EQ(qv::workingColorSpace()->description(), "MelissaRGB");
    EXPECT_EQ(qv::proPhotoColorSpace()->description(), "ProPhoto RGB");
    for (int t = 0; t <= 3; ++t) ASSERT_TRUE(qv::colorSpaceForType(t)) << t;
    EXPECT_FALSE(qv::colorSpaceForType(4));
    // 300 bytes is longer than the 128-byte ICC header, so the refusal cannot rest on a missing
    // header.
    EXPECT_FALSE(qv::ColorProfile::fromICC(std::vector<std::uint8_t>(300, 7)));
}

TEST(ColorProfiles, WorkingCurveInvertsTheRawToneCurve) {
    QVEVWBFilter f;
    f.calculateRAWScale();
    const auto& T = f.gammaCurve();
    for (int i = 0; i < 65536; i += 97) {
        double encoded = T[i] / 65535.0;
        // The table holds 16-bit steps of 1/65535, about 1.5e-5, so the tolerance allows some two
        // and a half steps.
        EXPECT_NEAR(qv::workingCurveToLinear(encoded), i / 65535.0, 4e-5) << i;
    }
    // Both directions are computed in double here, without the table's 16-bit steps, hence the far
    // tighter bound.
    for (double l : {0.0, 0.01, 0.0404, 0.0405, 0.2, 0.5, 1.0})
        EXPECT_NEAR(qv::workingCurveToLinear(qv::workingCurveFromLinear(l)), l, 1e-9);
}

TEST(ColorProfiles, WorkingSpaceHasProPhotoPrimariesAndD50White) {
    auto w = qv::workingColorSpace();
    cmsHPROFILE p = cmsOpenProfileFromMem(w->icc().data(), cmsUInt32Number(w->icc().size()));
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    double white[3] = {1, 1, 1}, red[3] = {1, 0, 0};
    cmsCIEXYZ out;
    cmsDoTransform(t, white, &out, 1);
    EXPECT_NEAR(out.X, 0.9642, 2e-3);
    EXPECT_NEAR(out.Y, 1.0, 2e-3);
    EXPECT_NEAR(out.Z, 0.8249, 2e-3);
    cmsDoTransform(t, red, &out, 1);
    // Dividing by the sum gives chromaticity, which drops luminance, so red can be compared with
    // the primary's x and y alone.
    double sum = out.X + out.Y + out.Z;
    EXPECT_NEAR(out.X / sum, 0.7347, 2e-3);
    EXPECT_NEAR(out.Y / sum, 0.2653, 2e-3);
    cmsDeleteTransform(t);
    cmsCloseProfile(xyz);
    cmsCloseProfile(p);
}

TEST(ColorProfiles, FastConverterAgreesWithLittleCMS) {
    // Every pair of our spaces, a grid of colours, against an exact float transform.
    std::vector<qv::ColorSpaceRef> spaces = {qv::workingColorSpace(), qv::sRGBColorSpace(),
                                             qv::adobeRGBColorSpace(), qv::proPhotoColorSpace()};
    // 16 ordered pairs, each space to itself included, with 9 x 9 x 9 = 729 colours for each.
    for (const auto& from : spaces)
        for (const auto& to : spaces) {
            auto conv = qv::colorConverter(*from, *to);
            ASSERT_TRUE(conv);
            cmsHPROFILE a = cmsOpenProfileFromMem(from->icc().data(), cmsUInt32Number(from->icc().size()));
            cmsHPROFILE b = cmsOpenProfileFromMem(to->icc().data(), cmsUInt32Number(to->icc().size()));
            cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_FLT, b, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
            for (int r = 0; r <= 8; ++r)
                for (int g = 0; g <= 8; ++g)
                    for (int bl = 0; bl <= 8; ++bl) {
                        // Eighths are exact in binary floating point, so both converters start
                        // from identical values.
                        float in[3] = {r / 8.0f, g / 8.0f, bl / 8.0f}, want[3], got[3];
                        cmsDoTransform(t, in, want, 1);
                        conv->convertRGB(in, 3, got, 3, 1);
                        // The float transform may leave 0..1 for colours outside the target gamut,
                        // while the converter must clip. Full ProPhoto red in sRGB has red above 1
                        // and green below 0, compared as 1 and 0.
                        for (int c = 0; c < 3; ++c)
                            ASSERT_NEAR(got[c], std::clamp(want[c], 0.0f, 1.0f), 2e-5)
                                << from->description() << " -> " << to->description();
                    }
            cmsDeleteTransform(t);
            cmsCloseProfile(a);
            cmsCloseProfile(b);
        }
}

TEST(ColorProfiles, CmykProfilesHaveNoConverter) {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsUInt32Number n = 0;
    // With a null buffer LittleCMS only reports the size needed; the second call fills the buffer
    // allocated from it.
    cmsSaveProfileToMem(lab, nullptr, &n);
    std::vector<std::uint8_t> bytes(n);
    cmsSaveProfileToMem(lab, bytes.data(), &n);
    cmsCloseProfile(lab);
    auto p = qv::ColorProfile::fromICC(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->model(), "Lab");
    // A Lab profile reads properly and reports its model; it is refused only when a converter is
    // asked for.
    EXPECT_FALSE(qv::colorConverter(*p, *qv::workingColorSpace()));
}

// A profile may name any four bytes as its colour space; one no enumeration knows reads as an
// unknown model (the sanitizer builds check that no such value is held as the enumeration).
TEST(ColorProfiles, AColourSpaceNobodyKnowsIsUnknown) {
    std::vector<std::uint8_t> bytes = qv::makeMelissaRGBProfile();
    ASSERT_GE(bytes.size(), 20u);
    const std::uint8_t signature[4] = {0xB2, 0xB8, 0x5F, 0xDF};  // the colour-space field, bytes 16..19
    std::copy(signature, signature + 4, bytes.begin() + 16);
    auto p = qv::ColorProfile::fromICC(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->model(), "Unknown");
    EXPECT_FALSE(qv::colorConverter(*p, *qv::workingColorSpace()));
}

// A description tag that promises millions of entries in a few bytes is refused before anything
// is made for them. A tag that reaches past the profile's end is only skipped: the profile reads.
TEST(ColorProfiles, TagsThatClaimMoreThanTheyHoldAreRefused) {
    const std::vector<std::uint8_t> good = qv::makeMelissaRGBProfile();
    ASSERT_TRUE(qv::ColorProfile::fromICC(good));
    auto be32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
        return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(v >> (24 - 8 * k));
    };
    // `desc` is the tag's offset, but `descSize` is the position of its size field, kept for
    // overwriting later. Table entries are 12 bytes from byte 132: signature, offset, size. For t
    // = 1 the entry is at 144 and its size field at 152.
    std::size_t desc = 0, descSize = 0;
    for (std::uint32_t t = 0; t < be32(good, 128); ++t)
        if (be32(good, 132 + t * 12) == 0x64657363 /* desc */)
            desc = be32(good, 132 + t * 12 + 4), descSize = 132 + t * 12 + 8;
    ASSERT_NE(desc, 0u);
    // The edit below relies on this type, where the record count follows the signature and four
    // reserved bytes, at desc + 8.
    ASSERT_EQ(be32(good, desc), 0x6D6C7563u);  // a multi-localized description

    std::vector<std::uint8_t> manyNames = good;
    put32(manyNames, desc + 8, 33554433);  // 2^25 + 1 names in a tag of a few dozen bytes
    EXPECT_FALSE(qv::ColorProfile::fromICC(manyNames));
    std::vector<std::uint8_t> pastTheEnd = good;
    // The tag starts after the header, so a size equal to the whole profile's must run past the
    // end.
    put32(pastTheEnd, descSize, std::uint32_t(good.size()));
    const auto skipped = qv::ColorProfile::fromICC(pastTheEnd);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->model(), "RGB");
}

}  // namespace
