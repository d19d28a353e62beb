/*
 * Builds, copies, stores and compares the frames that tone-mapping tests work on. A test can merge
 * three photos into one HDR frame, write it as PFM for another program, read that program's result
 * back and measure how far it lies from ours. New frames come back in an owning pointer, while
 * functions that take a raw frame pointer merely borrow it. Missing photos and unreadable files
 * give a null pointer, which the caller has to check before using the frame.
 */
#pragma once
// Fixtures of the tone-mapping tests: small merged HDR frames of the shared brackets, PFM
// round trips and the pfstools pipes the operators are compared with.

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <pfs/pfs.h>

#include "hdr/core/Frame.h"
#include "hdr/fileformats/pfmio.h"
#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/ResponseCurve.h"
#include "HdrTestUtil.h"

namespace tmotest {

struct FrameDeleter {
    void operator()(pfs::Frame* f) const { PfsFrameClean(f); }
};
using FramePtr = std::unique_ptr<pfs::Frame, FrameDeleter>;

// The bracket set merged (gamma response, triangular weights, exposure ratios from the frames'
// mean levels) at `width` x `height`; nullptr when the photos are missing.
inline FramePtr mergeBrackets(const std::string& set, int width, int height) {
    std::vector<pfs::Frame*> frames;
    const std::string dir = hdrtest::sharedBracketDir(set);
    if (!std::filesystem::is_directory(dir)) return nullptr;
    // Exposure i is the first file found whose name ends in i, which fixes the order of the
    // frames. A missing or unreadable photo ends the loop early; the count check below then frees
    // what was loaded and returns nullptr.
    for (int i = 1; i <= 3; ++i) {
        std::vector<cv::String> found;
        cv::glob(dir + "/*" + std::to_string(i) + ".jpg", found);
        if (found.empty()) break;
        cv::Mat img = cv::imread(found[0], cv::IMREAD_COLOR);
        if (img.empty()) break;
        cv::Mat small, f;
        cv::resize(img, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        small.convertTo(f, CV_32FC3, 1.0 / 255.0);
        frames.push_back(pfsFrameFromCVMat(f));
    }
    if (frames.size() != 3) {
        PfsFrameClean(frames);
        return nullptr;
    }
    const std::vector<float> means = getAvgLum(frames);
    std::vector<FrameEnhanced> fe;
    // Exposures are relative to the first frame: means of 0.1, 0.2 and 0.4 give 1, 2 and 4.
    for (std::size_t i = 0; i < frames.size(); ++i) fe.push_back({frames[i], means[i] / means[0]});
    const ResponseCurve response(RESPONSE_GAMMA);
    const WeightFunction weight(TRIANGULAR);
    FramePtr out(computeFusionDebevec(response, weight, fe, {}, nullptr));
    // The inputs may go only now, because the fusion reads them through the pointers in fe.
    PfsFrameClean(frames);
    return out;
}

// Copies size and RGB samples into a frame of its own; tags are not carried over.
inline FramePtr copyFrame(const pfs::Frame* src) {
    FramePtr f(PfsCreateFrame(src->getWidth(), src->getHeight()));
    const ConstRGBPlanes s = PfsGetRGB(src);
    const RGBPlanes d = PfsGetRGB(f.get());
    const std::size_t n = PfsPixelCount(src);
    std::copy(s.r, s.r + n, d.r);
    std::copy(s.g, s.g + n, d.g);
    std::copy(s.b, s.b + n, d.b);
    return f;
}

inline bool writePFM(const std::string& path, const pfs::Frame* frame) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const ConstRGBPlanes p = PfsGetRGB(frame);
    writePFMFileColor(f, frame->getWidth(), frame->getHeight(), p.r, p.g, p.b);
    std::fclose(f);
    return true;
}

inline FramePtr readPFM(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    FramePtr out;
    try {
        const PFMHeader h = readPFMHeader(f);
        // The header has to be read first, as it gives the size to allocate. If it or the samples
        // turn out bad, the handler drops the half-filled frame.
        out.reset(PfsCreateFrame(h.width, h.height));
        const RGBPlanes p = PfsGetRGB(out.get());
        readPFMFileColor(f, h, p.r, p.g, p.b);
    } catch (pfs::Exception&) {
        out.reset();
    }
    std::fclose(f);
    return out;
}

// Mean and 99th percentile of |ours - theirs| over R, G, B of the frames without a border;
// `compared` counts the values where both sides are finite.
struct DifferenceStats {
    double mean = 0.0, p99 = 0.0;
    std::size_t compared = 0;
};

// Both frames must have the same size, since the width of ours indexes both. A border of 2 on 10 x
// 8 leaves 6 x 4 pixels, at most 72 values.
inline DifferenceStats interiorDifference(const pfs::Frame* ours, const pfs::Frame* theirs, int border) {
    const int w = ours->getWidth(), h = ours->getHeight();
    const ConstRGBPlanes a = PfsGetRGB(ours), b = PfsGetRGB(theirs);
    std::vector<double> d;
    for (int y = border; y < h - border; ++y)
        for (int x = border; x < w - border; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            for (auto [p, q] : {std::pair{a.r[i], b.r[i]}, std::pair{a.g[i], b.g[i]}, std::pair{a.b[i], b.b[i]}}) {
                if (!std::isfinite(p) || !std::isfinite(q)) continue;
                d.push_back(std::fabs(double(p) - double(q)));
            }
        }
    DifferenceStats s;
    s.compared = d.size();
    // Nothing comparable also yields zero differences, so callers need `compared` to tell this
    // from a perfect match.
    if (d.empty()) return s;
    for (double v : d) s.mean += v;
    s.mean /= double(d.size());
    // With 11 values k is int(9.9) = 9, the second largest. nth_element puts just that one in its
    // sorted place, which is cheaper than a full sort.
    const std::size_t k = std::size_t(0.99 * double(d.size() - 1));
    std::nth_element(d.begin(), d.begin() + k, d.end());
    s.p99 = d[k];
    return s;
}

}  // namespace tmotest
