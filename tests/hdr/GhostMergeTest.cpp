// Merges a photographer can trust: the fusion gives every pixel to the brightest frame that is not
// clipped there (no hue shift where one channel clips before the others, clean shadows), and ghost
// removal changes only what moved, taking it from one well-exposed frame.
//
// Expected values are worked out here from the fixtures' own numbers: the gamma response
// I(v) = v^1.7 + 0.0001 at table index int(v * 4095 + 0.45), and the fusion's weights written
// out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "HdrTestUtil.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/Frame.h"
#include "hdr/core/MakeHDR.h"
#include "hdr/deghost/Deghost.h"
#include "hdr/fusion/DebevecFusion.h"

namespace {

struct Frames {
    std::vector<pfs::Frame*> list;
    ~Frames() { PfsFrameClean(list); }
};

struct Owned {
    pfs::Frame* frame = nullptr;
    explicit Owned(pfs::Frame* f) : frame(f) {}
    ~Owned() { PfsFrameClean(frame); }
};

// The gamma response written out: x^1.7 + 0.0001 at the table's sample of v.
double gammaResponse(float v) {
    const int index = static_cast<int>(v * 4095.0f + 0.45f);
    const float x = static_cast<float>(index) / 4095.0f;
    return static_cast<double>(std::pow(x, 1.7f)) + 0.0001;
}

// The value a camera with that response records for exposure e = radiance x time.
float record(double e) { return static_cast<float>(std::pow(std::clamp(e - 0.0001, 0.0, 1.0), 1.0 / 1.7)); }

// The merge as the driver makes it: gamma response, exposure times, then spread to [0, 1].
pfs::Frame* mergeOf(const std::vector<pfs::Frame*>& frames, const std::vector<float>& times) {
    std::vector<FrameEnhanced> fe;
    for (std::size_t i = 0; i < frames.size(); ++i) fe.push_back({frames[i], times[i]});
    pfs::Frame* merged = computeFusionDebevec(ResponseCurve(RESPONSE_GAMMA), WeightFunction(FLAT), fe, {}, nullptr);
    std::vector<pfs::Frame*> one{merged};
    EXPECT_TRUE(normalize_hdr(one, 0.0f, 1.0f));
    return merged;
}

// A fixed display rendering that lifts the shadows hard (log curve), as a photographer would
// look at them: 8-bit levels of one channel value of the merge.
int level(float x) {
    const double eps = 1e-3;
    return static_cast<int>(std::lround(255.0 * std::log1p(std::max(0.0f, x) / eps) / std::log1p(1.0 / eps)));
}

// Share of pixels whose rendering differs by more than `levels` in any channel.
double changedShare(const pfs::Frame* a, const pfs::Frame* b, int levels) {
    const ConstRGBPlanes p = PfsGetRGB(a), q = PfsGetRGB(b);
    const std::size_t n = PfsPixelCount(a);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(level(p.r[i]) - level(q.r[i])) > levels || std::abs(level(p.g[i]) - level(q.g[i])) > levels ||
            std::abs(level(p.b[i]) - level(q.b[i])) > levels)
            ++changed;
    return static_cast<double>(changed) / static_cast<double>(n);
}

// A frame coded as a JPEG (quality 85, libjpeg through OpenCV) and read back, as a camera hands it over.
cv::Mat jpegCoded(const cv::Mat& bgr01) {
    cv::Mat bytes;
    bgr01.convertTo(bytes, CV_8UC3, 255.0);
    std::vector<uchar> file;
    EXPECT_TRUE(cv::imencode(".jpg", bytes, file, {cv::IMWRITE_JPEG_QUALITY, 85}));
    cv::Mat back = cv::imdecode(file, cv::IMREAD_COLOR), out;
    back.convertTo(out, CV_32FC3, 1.0 / 255.0);
    return out;
}

// The hue angle (degrees) of linear R, G, B, by the hexcone rule.
double hueOf(double r, double g, double b) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    if (d <= 0.0) return 0.0;
    double h;
    if (mx == r) h = std::fmod((g - b) / d, 6.0);
    else if (mx == g) h = (b - r) / d + 2.0;
    else h = (r - g) / d + 4.0;
    h *= 60.0;
    return h < 0.0 ? h + 360.0 : h;
}

// A lamp whose warm light clips red first, then green, then blue in the brighter frames: along
// the gradient every pixel keeps the hue that the darkest frame (unclipped everywhere) records.
TEST(TrustedMerge, ChannelsClippingOneAfterAnotherKeepTheirHue) {
    const int w = 400, h = 4;
    const std::vector<float> times = {1.0f / 16, 0.25f, 1.0f, 4.0f};
    const double warm[3] = {1.0, 0.55, 0.25};
    // Radiance rises along the row from 0.02 to 14 (the darkest frame stays below 1).
    auto radiance = [&](int x) { return 0.02 * std::pow(700.0, x / double(w - 1)); };
    Frames f;
    for (float t : times)
        f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int, int c) { return record(radiance(x) * warm[c] * t); }));
    // Every channel clips in some frame somewhere, red first.
    const ConstRGBPlanes bright = PfsGetRGB(static_cast<const pfs::Frame*>(f.list[3]));
    ASSERT_EQ(bright.r[w / 2], 1.0f);
    ASSERT_LT(bright.b[w / 2], 1.0f);
    std::vector<FrameEnhanced> fe;
    for (std::size_t i = 0; i < times.size(); ++i) fe.push_back({f.list[i], times[i]});
    Owned out(computeFusionDebevec(ResponseCurve(RESPONSE_GAMMA), WeightFunction(FLAT), fe, {}, nullptr));
    ASSERT_TRUE(out.frame);
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out.frame));
    const ConstRGBPlanes dark = PfsGetRGB(static_cast<const pfs::Frame*>(f.list[0]));
    double worst = 0.0;
    int at = -1;
    for (int x = 0; x < w; ++x) {
        // Where the darkest frame's blue is too dark to give a hue, it is left out.
        if (dark.b[x] < 0.1f) continue;
        const double expected = hueOf(gammaResponse(dark.r[x]), gammaResponse(dark.g[x]), gammaResponse(dark.b[x]));
        const double got = hueOf(o.r[x], o.g[x], o.b[x]);
        if (std::fabs(got - expected) > worst) worst = std::fabs(got - expected), at = x;
    }
    EXPECT_LT(worst, 1.5) << "hue off by " << worst << " degrees at x = " << at;
}

// Seven frames one stop apart with their own noise: each dark row comes from the brightest
// frame, its value divided by its exposure; a row the brightest frame clips comes from the next
// one, which is well below clipping there.
TEST(TrustedMerge, ManyFramesTakeTheirShadowsFromTheBrightestUnclippedFrame) {
    const int w = 64, h = 8;
    std::vector<float> times;
    for (int k = 0; k < 7; ++k) times.push_back(std::ldexp(1.0f, k - 3));
    // Rows 0-3: shadows (the brightest frame at 0.13 to 0.3); rows 4-7: the brightest frame
    // clips, the next records about 0.68 to 0.74.
    auto radiance = [](int x, int y) {
        return y < 4 ? 0.004 + 0.002 * y + 0.0001 * x : 0.13 + 0.001 * (y - 4) + 0.00005 * x;
    };
    cv::RNG rng(5);
    Frames f;
    for (float t : times)
        f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int y, int c) {
            const double noise = rng.gaussian(0.01);
            return std::clamp(record(radiance(x, y) * (1.0 + 0.05 * c) * t) + static_cast<float>(noise), 0.0f, 1.0f);
        }));
    std::vector<FrameEnhanced> fe;
    for (std::size_t i = 0; i < times.size(); ++i) fe.push_back({f.list[i], times[i]});
    Owned out(computeFusionDebevec(ResponseCurve(RESPONSE_GAMMA), WeightFunction(FLAT), fe, {}, nullptr));
    ASSERT_TRUE(out.frame);
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out.frame));
    const ConstRGBPlanes brighter = PfsGetRGB(static_cast<const pfs::Frame*>(f.list[6]));
    int checked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const std::size_t from = y < 4 ? 6 : 5;
            const ConstRGBPlanes src = PfsGetRGB(static_cast<const pfs::Frame*>(f.list[from]));
            const float top = std::max({src.r[i], src.g[i], src.b[i]});
            // Only where that frame is clearly below clipping, where nothing else may share.
            if (top > 0.74f) continue;
            if (y >= 4) {
                ASSERT_GE(std::max({brighter.r[i], brighter.g[i], brighter.b[i]}), 0.95f);
            }
            const float* got[3] = {o.r, o.g, o.b};
            const float* value[3] = {src.r, src.g, src.b};
            for (int c = 0; c < 3; ++c) {
                const double expected = gammaResponse(value[c][i]) / times[from];
                ASSERT_NEAR(got[c][i], expected, 1e-5 * expected) << "row " << y << " column " << x << " channel " << c;
            }
            ++checked;
        }
    EXPECT_GT(checked, w * h / 2);
}

// One textured scene, three exposures two stops apart with sensor noise and JPEG coding, each
// frame a few pixels off the last as in a hand-held bracket merged without alignment: nothing in
// the scene moved, so ghost removal may change at most one pixel in a hundred by more than ten
// levels of a shadow-lifting view.
TEST(TrustedMerge, StillBracketFromOnePictureKeepsItsMerge) {
    const int w = 480, h = 320;
    cv::Mat scene(h, w, CV_32FC3);
    cv::RNG rng(17);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x / double(w), v = y / double(h);
            // Bricks with dark joints, and a fine ripple on them.
            const bool joint = (y % 16) < 3 || ((x + (y / 16) * 12) % 24) < 3;
            const double texture = (joint ? 0.15 : 0.6) + 0.15 * std::sin(0.31 * x) * std::cos(0.23 * y) + 0.1 * std::sin(0.07 * (x + 2 * y));
            const bool window = x > 300 && x < 420 && y > 40 && y < 150;
            const double base = window ? 2.0 + 1.0 * texture : (0.02 + 0.6 * u * v) * (0.4 + texture);
            scene.at<cv::Vec3f>(y, x) = cv::Vec3f(float(base * (0.5 + 0.3 * v)), float(base * 0.8), float(base * (0.6 + 0.4 * u)));
        }
    const std::vector<float> times = {0.25f, 1.0f, 4.0f};
    Frames f;
    for (std::size_t k = 0; k < times.size(); ++k) {
        cv::Mat shifted;
        const cv::Matx23d move(1, 0, 2.5 * k, 0, 1, -1.5 * k);
        cv::warpAffine(scene, shifted, move, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        cv::Mat frame(h, w, CV_32FC3), noise(h, w, CV_32FC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.008);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    frame.at<cv::Vec3f>(y, x)[c] =
                        std::clamp(record(shifted.at<cv::Vec3f>(y, x)[c] * times[k]) + noise.at<cv::Vec3f>(y, x)[c], 0.0f, 1.0f);
        f.list.push_back(pfsFrameFromCVMat(jpegCoded(frame)));
    }
    Owned merged(mergeOf(f.list, times));
    Owned result(deghost(f.list, merged.frame, 1, nullptr));
    ASSERT_TRUE(result.frame);
    const double share = changedShare(result.frame, merged.frame, 10);
    EXPECT_LE(share, 0.01) << "ghost removal changed " << share * 100 << " % of a still bracket";
}

// A small dark object moves across a bright wall between two exposures two stops apart; the
// brighter frame clips the wall. The plain merge shows it twice (from the brighter frame where it
// darkens the wall, from the darker one where the brighter is clipped); ghost removal shows it
// once, from one frame, and leaves every pixel outside its mask as the merge has it.
TEST(TrustedMerge, SmallMovingObjectAppearsOnce) {
    const int w = 480, h = 320, side = 16;
    const std::vector<float> times = {1.0f, 4.0f};
    const cv::Point places[2] = {{150, 150}, {190, 150}};
    auto wall = [&](int x, int y, int c) { return (0.35 + 0.1 * std::sin(0.003 * x + 0.003 * y)) * (c == 0 ? 1.0 : c == 1 ? 0.9 : 0.8); };
    Frames f;
    for (int k = 0; k < 2; ++k)
        f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int y, int c) {
            const bool object = x >= places[k].x && x < places[k].x + side && y >= places[k].y && y < places[k].y + side;
            const double e = object ? 0.03 * (c == 2 ? 1.5 : 1.0) : wall(x, y, c);
            return record(e * times[k]);
        }));
    Owned merged(mergeOf(f.list, times));
    const std::vector<float> mask = getGhostMask(f.list);
    Owned result(deghost(f.list, merged.frame, 0, nullptr));
    ASSERT_TRUE(result.frame);
    const ConstRGBPlanes m = PfsGetRGB(static_cast<const pfs::Frame*>(merged.frame));
    const ConstRGBPlanes r = PfsGetRGB(static_cast<const pfs::Frame*>(result.frame));

    // Outside the mask, the merge bit for bit.
    std::size_t outside = 0, differing = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 0.0f) continue;
        ++outside;
        if (r.r[i] != m.r[i] || r.g[i] != m.g[i] || r.b[i] != m.b[i]) ++differing;
    }
    EXPECT_GT(outside, mask.size() / 4);
    EXPECT_EQ(differing, 0u);

    // The object is dark where it shows: its centre's green is far below the wall's.
    const float wallGreen = m.g[static_cast<std::size_t>(20) * w + 20];
    auto shows = [&](const ConstRGBPlanes& p, int k) {
        const std::size_t c = static_cast<std::size_t>(places[k].y + side / 2) * w + places[k].x + side / 2;
        return p.g[c] < 0.3f * wallGreen;
    };
    int ghosts = 0, inResult = 0;
    for (int k = 0; k < 2; ++k) {
        const std::size_t c = static_cast<std::size_t>(places[k].y + side / 2) * w + places[k].x + side / 2;
        EXPECT_EQ(mask[c], 1.0f) << "place " << k;
        // The merge darkens the wall at two places or more.
        ghosts += m.g[c] < 0.8f * m.g[c - 20 * w];
        inResult += shows(r, k);
    }
    ASSERT_EQ(ghosts, 2) << "the fixture has a ghost";
    EXPECT_EQ(inResult, 1);
    // Where it does not show, the wall does, in the tone it has just above (within 5 %).
    for (int k = 0; k < 2; ++k) {
        if (shows(r, k)) continue;
        const std::size_t c = static_cast<std::size_t>(places[k].y + side / 2) * w + places[k].x + side / 2;
        const std::size_t beside = c - 20 * w;
        EXPECT_NEAR(r.g[c], r.g[beside], 0.05 * r.g[beside]) << "place " << k;
    }
}

// A camera whose tone curve is not the response the merge assumes (a shoulder rather than a
// power law), so the frames' values stand for somewhat different things on the merge's scale.
// Marked as moving, a still window area must come out as the merge has it there (the stitch
// brings the data over exactly as the merge did), not on the scale of the frames that give the
// merge's other pixels: tone and hue stay.
TEST(TrustedMerge, AMarkedStillAreaKeepsTheMergesToneWhereTheCameraCurveIsNotTheResponse) {
    const int w = 256, h = 192;
    const std::vector<float> times = {1.0f / 16, 0.25f, 1.0f, 4.0f};
    auto camera = [](double e) { return static_cast<float>(std::clamp(1.3 * e / (e + 0.3), 0.0, 1.0)); };
    auto inWindow = [](int x, int y) { return x >= 64 && x < 192 && y >= 48 && y < 144; };
    // The room spans nine stops in warm and cool patches, so every value of every frame also
    // occurs outside the window; behind it, a green garden three stops above the room's middle.
    auto scene = [&](int x, int y, int c) {
        if (inWindow(x, y)) {
            const double leaf[3] = {0.35, 1.0, 0.25};
            return (2.0 + std::sin(0.2 * x) * std::cos(0.15 * y)) * leaf[c];
        }
        const double l = 0.004 * std::pow(2.0, 9.0 * x / double(w - 1));
        const bool warm = (y / 24) % 2 == 0;
        const double tint[2][3] = {{1.0, 0.7, 0.4}, {0.5, 0.8, 1.0}};
        return l * tint[warm ? 0 : 1][c];
    };
    Frames f;
    for (float t : times)
        f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int y, int c) { return camera(scene(x, y, c) * t); }));
    std::vector<FrameEnhanced> fe;
    for (std::size_t i = 0; i < times.size(); ++i) fe.push_back({f.list[i], times[i]});
    const ResponseCurve response(RESPONSE_GAMMA);
    GhostMergeScale scale;
    scale.response = &response;
    scale.exposureTimes = times;
    Owned merged(computeFusionDebevec(response, WeightFunction(FLAT), fe, {}, nullptr));
    ASSERT_TRUE(merged.frame);
    {
        std::vector<pfs::Frame*> one{merged.frame};
        ASSERT_TRUE(normalize_hdr(one, 0.0f, 1.0f, scale.offset, scale.scale));
    }
    std::vector<uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) mask[static_cast<std::size_t>(y) * w + x] = inWindow(x, y) ? 1 : 0;
    const std::vector<uint8_t> share = ghostShare(mask, w, h);
    Owned out(PFSCopyFrame(merged.frame));
    ASSERT_TRUE(stitchGhostsInPlace(f.list, out.frame, mask, &scale));
    const ConstRGBPlanes m = PfsGetRGB(static_cast<const pfs::Frame*>(merged.frame));
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out.frame));
    std::size_t inside = 0, off = 0;
    for (std::size_t i = 0; i < share.size(); ++i) {
        if (share[i] < 255) continue;
        ++inside;
        const bool tone = std::fabs(o.g[i] - m.g[i]) > 0.02f * m.g[i];
        const bool hue = std::fabs(hueOf(o.r[i], o.g[i], o.b[i]) - hueOf(m.r[i], m.g[i], m.b[i])) > 2.0;
        off += tone || hue;
    }
    ASSERT_GT(inside, 4000u);
    // Only where the area's frame is not the one the merge took (the darker leaves, where a brighter
    // frame is well exposed but clipped over most of the window) may the two differ.
    EXPECT_LE(off, inside / 100) << off << " of " << inside << " pixels changed tone by over 2 % or hue by over 2 degrees";
}

// The shared Flowers bracket (leaves move in the wind): every pixel that ghost removal's own mask
// leaves keeps the merge's value exactly, while the masked areas do change.
TEST(TrustedMerge, FlowersChangesNothingOutsideItsMask) {
    std::vector<std::string> paths;
    for (int k = 1; k <= 3; ++k) paths.push_back(hdrtest::sharedBracketDir("Flowers") + "/Flowers" + std::to_string(k) + ".jpg");
    std::vector<float> evs;
    std::string error;
    ASSERT_TRUE(sortPathsByEvsAndGetEvs(paths, evs, &error)) << error;
    Frames f;
    for (const std::string& p : paths) {
        const cv::Mat bgr = cv::imread(p, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << p;
        cv::Mat floats;
        bgr.convertTo(floats, CV_32FC3, 1.0 / 255.0);
        f.list.push_back(pfsFrameFromCVMat(floats));
    }
    std::vector<float> times;
    for (float ev : evs) times.push_back(static_cast<float>(std::pow(2.0, ev - evs[1])));
    Owned merged(mergeOf(f.list, times));
    const std::vector<float> mask = getGhostMask(f.list);
    Owned result(deghost(f.list, merged.frame, 1, nullptr));
    ASSERT_TRUE(result.frame);
    const ConstRGBPlanes m = PfsGetRGB(static_cast<const pfs::Frame*>(merged.frame));
    const ConstRGBPlanes r = PfsGetRGB(static_cast<const pfs::Frame*>(result.frame));
    std::size_t marked = 0, changedInside = 0, changedOutside = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const bool changed = r.r[i] != m.r[i] || r.g[i] != m.g[i] || r.b[i] != m.b[i];
        if (mask[i] != 0.0f) {
            ++marked;
            changedInside += changed;
        } else {
            changedOutside += changed;
        }
    }
    ASSERT_GT(marked, 0u) << "Flowers has motion";
    EXPECT_GT(changedInside, 0u);
    EXPECT_EQ(changedOutside, 0u) << "of " << mask.size() - marked << " pixels outside the mask";
}


// The whole merge, as the window and the command line run it: with ghost removal every pixel the
// motion mask leaves keeps the plain merge's colour and its alpha (which the tone mapping reads),
// whether the frames are handed over while the merge runs or after it. The alpha may only come
// down, and only where the brightest frame recorded clearly more light than the merged colours
// account for (a leaf that moved between the two brightest frames, which the mask does not
// compare): a few dozen of the 0.78 million pixels.
TEST(TrustedMerge, FlowersMergeKeepsColourAndAlphaOutsideTheMask) {
    for (const bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "frames handed over during the merge" : "frames handed over after it");
        auto merge = [&](bool ghosts, std::vector<pfs::Frame*>* keep) {
            std::vector<std::string> paths;
            for (int k = 1; k <= 3; ++k)
                paths.push_back(hdrtest::sharedBracketDir("Flowers") + "/Flowers" + std::to_string(k) + ".jpg");
            QVHDRProcessorSettings settings;
            settings.ghostReduction = ghosts;
            ARGBBuffer out;
            std::vector<float> evs;
            std::string error;
            if (keep) keep->assign(paths.size(), nullptr);
            const bool ok = runHDRMerge(
                paths, settings, {}, out, evs,
                [&](std::size_t i, const std::string&, const pfs::Frame* frame, float) {
                    if (keep) (*keep)[i] = PFSCopyFrame(frame);
                },
                &error, overlap);
            EXPECT_TRUE(ok) << error;
            return std::unique_ptr<float, decltype(&std::free)>(out.data, &std::free);
        };
        Frames f;
        const auto plain = merge(false, nullptr);
        const auto deghosted = merge(true, &f.list);
        ASSERT_TRUE(plain && deghosted);
        const std::vector<uint8_t> mask = ghostMaskForMerge(f.list, 1);
        ASSERT_FALSE(mask.empty()) << "Flowers has motion";
        std::size_t changedOutside = 0, changedInside = 0, alphaInside = 0, alphaLowered = 0;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            bool colour = false;
            for (int c = 1; c < 4; ++c) colour |= plain.get()[4 * i + c] != deghosted.get()[4 * i + c];
            const bool alpha = plain.get()[4 * i] != deghosted.get()[4 * i];
            if (mask[i]) {
                changedInside += colour;
                alphaInside += alpha;
            } else {
                const bool lowered = deghosted.get()[4 * i] < plain.get()[4 * i];
                changedOutside += colour || (alpha && !lowered);
                alphaLowered += lowered;
            }
        }
        EXPECT_GT(changedInside, 0u);
        EXPECT_GT(alphaInside, 0u);
        EXPECT_EQ(changedOutside, 0u);
        EXPECT_LE(alphaLowered, mask.size() / 5000) << "alpha lowered outside the mask";
    }
}

}  // namespace
