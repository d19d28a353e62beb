// Block-matching DCT denoiser against OpenCV's DCT denoiser (xphoto::dctDenoising), side by
// side on one picture: a 24-megapixel image with Gaussian noise of sigma 10/255.
//
// Our denoiser runs at the strength the Fine denoise effect uses for Amount 50,
// (50 / 100)^1.5 = 0.3536, that is sigma 35.36 on the 0..255 scale; OpenCV's at that same
// sigma. Since that strength is meant for far stronger noise than 10/255, both are also run
// at the noise's own sigma (ours at strength 0.1). Prints each PSNR gain (dB over the noisy
// input) and time, and the time of our OpenCL path on whatever device the any-device setting
// finds (pocl's CPU device here). Both denoisers get the same 8-bit noisy picture.
//
//   bench_denoise [width height]      default 6000 4000

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto.hpp>

#include "kernels/denoise/qv_denoise.h"
#include "kernels/denoise/qv_denoise_gcl.h"
#include "kernels/opencl/QVCLContext.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The clean picture: a real photograph mirrored into a mosaic of the wanted size, so the
// texture stays natural at full resolution; a synthetic texture when the photo is missing.
cv::Mat cleanPicture(int width, int height) {
    cv::Mat photo = cv::imread(std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/Flowers2.jpg", cv::IMREAD_COLOR);
    cv::Mat tile;
    if (!photo.empty()) {
        cv::Mat fh, fv, fhv, top, bottom;
        cv::flip(photo, fh, 1);
        cv::flip(photo, fv, 0);
        cv::flip(photo, fhv, -1);
        cv::hconcat(photo, fh, top);
        cv::hconcat(fv, fhv, bottom);
        cv::vconcat(top, bottom, tile);
        tile.convertTo(tile, CV_32FC3, 1.0 / 255.0);
    } else {
        std::printf("(photo missing: synthetic texture)\n");
        tile.create(512, 512, CV_32FC3);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                tile.at<cv::Vec3f>(y, x) = cv::Vec3f(0.5f + 0.3f * std::sin(x * 0.05f) * std::cos(y * 0.03f),
                                                     0.5f + 0.2f * std::sin((x + y) * 0.02f),
                                                     0.4f + 0.3f * std::cos(x * 0.01f - y * 0.04f));
    }
    cv::Mat out;
    cv::repeat(tile, height / tile.rows + 1, width / tile.cols + 1, out);
    return out(cv::Rect(0, 0, width, height)).clone();
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    d = d.mul(d);
    const cv::Scalar s = cv::mean(d);
    const double mse = (s[0] + s[1] + s[2]) / 3.0;
    return 10.0 * std::log10(1.0 / mse);
}

// BGR float Mat (0..1) <-> ARGBFFFF with A = 1.
std::vector<float> toARGB(const cv::Mat& bgr) {
    std::vector<float> out(size_t(bgr.total()) * 4);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3f p = bgr.at<cv::Vec3f>(y, x);
            float* o = &out[(size_t(y) * bgr.cols + x) * 4];
            o[0] = 1.0f;
            o[1] = p[2];
            o[2] = p[1];
            o[3] = p[0];
        }
    return out;
}

cv::Mat fromARGB(const std::vector<float>& argb, int width, int height) {
    cv::Mat out(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float* p = &argb[(size_t(y) * width + x) * 4];
            out.at<cv::Vec3f>(y, x) = cv::Vec3f(p[3], p[2], p[1]);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    setenv("QV_OPENCL_ANY_DEVICE", "1", 0);

    const cv::Mat clean = cleanPicture(width, height);
    cv::Mat noise(clean.size(), CV_32FC3);
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 10.0 / 255.0);
    // Quantised to 8 bits, so that both denoisers get exactly the same input (OpenCV's takes
    // 8-bit pictures).
    cv::Mat noisy8;
    cv::Mat(clean + noise).convertTo(noisy8, CV_8UC3, 255.0);
    cv::Mat noisy;
    noisy8.convertTo(noisy, CV_32FC3, 1.0 / 255.0);
    const double noisyPsnr = psnr(noisy, clean);
    const float strength = std::pow(0.5f, 1.5f);
    std::printf("picture %dx%d, noise sigma 10/255, noisy PSNR %.2f dB\n", width, height, noisyPsnr);
    std::printf("Amount 50 gives strength %.4f\n\n", strength);

    struct Result {
        double gain, time;
    };
    // Ours on the CPU, matching on the picture itself (the Fine effect matches on a smoothed copy).
    auto ours = [&](float s) {
        std::vector<float> in = toARGB(noisy), out(in.size(), 0.0f);
        const auto t = Clock::now();
        denoise_cpu(in.data(), in.data(), out.data(), width, height, s);
        const double tm = seconds(t);
        return Result{psnr(fromARGB(out, width, height), clean) - noisyPsnr, tm};
    };
    // OpenCV's denoiser needs about 0.85 GB per megapixel, more than a 24 GB machine has for
    // 24 MP, so it runs in bands of 500 rows read with 16 rows of context (its patch size) on
    // each side; only the bands' own rows are kept.
    auto opencv = [&](double sigma) {
        cv::Mat out(noisy8.size(), noisy8.type());
        const int band = 500, context = 16;
        const auto t = Clock::now();
        for (int y0 = 0; y0 < height; y0 += band) {
            const int r0 = std::max(0, y0 - context), r1 = std::min(height, y0 + band + context);
            const int y1 = std::min(height, y0 + band);
            cv::Mat part;
            cv::xphoto::dctDenoising(noisy8.rowRange(r0, r1).clone(), part, sigma);
            part.rowRange(y0 - r0, y1 - r0).copyTo(out.rowRange(y0, y1));
        }
        const double tm = seconds(t);
        out.convertTo(out, CV_32FC3, 1.0 / 255.0);
        return Result{psnr(out, clean) - noisyPsnr, tm};
    };
    auto row = [](const char* name, Result r) { std::printf("%-44s %8.2f dB %8.2f s\n", name, r.gain, r.time); };

    const Result amount50 = ours(strength);
    if (std::getenv("BENCH_DENOISE_OURS_ONLY")) {
        row("ours, CPU, strength 0.3536", amount50);
        return 0;
    }
    std::printf("%-44s %11s %10s\n", "", "PSNR gain", "time");
    std::printf("Same sigma as the Amount-50 strength (35.36 on the 0..255 scale):\n");
    const Result cvStrong = opencv(100.0 * strength);
    row("  ours, CPU, strength 0.3536", amount50);
    row("  OpenCV dctDenoising, sigma 35.36", cvStrong);
    std::printf("  gain difference %+.2f dB, time ratio ours/OpenCV %.3f\n", amount50.gain - cvStrong.gain,
                amount50.time / cvStrong.time);
    std::printf("Sigma of the noise (10):\n");
    const Result matched = ours(0.1f);
    const Result cvMatched = opencv(10.0);
    row("  ours, CPU, strength 0.1", matched);
    row("  OpenCV dctDenoising, sigma 10", cvMatched);
    std::printf("  gain difference %+.2f dB, time ratio ours/OpenCV %.3f\n", matched.gain - cvMatched.gain,
                matched.time / cvMatched.time);
    std::printf("Amount 50 against OpenCV at the noise's sigma: %+.2f dB, time ratio %.3f\n\n",
                amount50.gain - cvMatched.gain, amount50.time / cvMatched.time);

    // The OpenCL path.
    if (can_use_GPU()) {
        std::vector<float> gsrc = toARGB(noisy), gdst(gsrc.size(), 0.0f);
        const auto t0 = Clock::now();
        denoise_gcl(gsrc.data(), gsrc.data(), gdst.data(), width, height, strength);
        const double gclTime = seconds(t0);
        std::printf("%-44s %8.2f dB %8.2f s  (%s)\n", "ours, OpenCL, strength 0.3536",
                    psnr(fromARGB(gdst, width, height), clean) - noisyPsnr, gclTime,
                    QVCLContext::sharedContext().deviceName().c_str());
    } else {
        std::printf("ours, OpenCL: no usable device\n");
    }
    return 0;
}
