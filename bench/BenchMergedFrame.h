#pragma once
// A large merged HDR frame for the operator benchmarks: one shared bracket set merged with
// Debevec and enlarged to the size asked, so both sides of a comparison see the same scene.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/core/Frame.h"
#include "hdr/core/QVHDRProcessor.h"
#include "kernels/guided_filter.h"
#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/ResponseCurve.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// `set` names a folder of ../shared/data/brackets holding <set>1.jpg .. <set>3.jpg.
inline pfs::Frame* mergedFrame(const std::string& set, int width, int height) {
    std::vector<pfs::Frame*> frames;
    for (int i = 1; i <= 3; ++i) {
        const std::string path = std::string(ORVANE_SHARED_DATA) + "/brackets/" + set + "/" + set + std::to_string(i) + ".jpg";
        cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
        if (img.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            PfsFrameClean(frames);
            return nullptr;
        }
        cv::Mat f;
        img.convertTo(f, CV_32FC3, 1.0 / 255.0);
        frames.push_back(pfsFrameFromCVMat(f));
    }
    const std::vector<float> means = getAvgLum(frames);
    std::vector<FrameEnhanced> fe;
    for (std::size_t i = 0; i < frames.size(); ++i) fe.push_back({frames[i], means[i] / means[0]});
    pfs::Frame* merged = computeFusionDebevec(ResponseCurve(RESPONSE_GAMMA), WeightFunction(TRIANGULAR), fe, {}, nullptr);
    PfsFrameClean(frames);
    if (!merged) return nullptr;
    cv::Mat big;
    cv::resize(cvMatFromPfsFrame(merged), big, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    PfsFrameClean(merged);
    return pfsFrameFromCVMat(big);
}

// The merge engine's result for a shared bracket set (`set` as above) at the frames' size;
// nullptr with a message on stderr when the merge fails.
inline QVImage::Ref engineMerge(const std::string& set) {
    const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/" + set + "/";
    std::string error;
    QVImage::Ref merged = QVHDRProcessor::makeHDRImageFromPaths(
        {dir + set + "1.jpg", dir + set + "2.jpg", dir + set + "3.jpg"}, QVHDRProcessor::defaultQVHDRProcessorSettings(),
        [](const std::string&, double) {}, &error);
    if (!merged) std::fprintf(stderr, "merge of %s failed: %s\n", set.c_str(), error.c_str());
    return merged;
}

// The same, enlarged to the size asked (bilinear); nullptr with a message on stderr when the merge
// fails or memory runs out.
inline QVImage::Ref mergedImage(const std::string& set, int width, int height) {
    QVImage::Ref merged = engineMerge(set);
    if (!merged) return nullptr;
    float* big = upsample_bilinear(merged->data(), static_cast<int>(merged->imageWidth()),
                                   static_cast<int>(merged->imageHeight()), width, height);
    QVImage::Ref image = big ? QVImage::withBuffer(big, width, height) : nullptr;
    if (!image) std::fprintf(stderr, "no memory for the enlarged image\n");
    return image;
}

}  // namespace bench
