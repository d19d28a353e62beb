// Block-matching DCT denoiser against OpenCV's DCT denoiser (xphoto::dctDenoising), side by
// side on one picture: a 24-megapixel image with Gaussian noise of sigma 10/255.
//
// Our denoiser runs at the strength the Fine denoise effect uses for Amount 50,
// (50 / 100)^1.5 = 0.3536; OpenCV's at the noise's sigma (10 on its 0..255 scale), which is
// the setting it is designed for, and for reference at our strength's sigma (35.36).
// Prints each PSNR gain (dB over the noisy input) and time, and the time of our OpenCL path
// on whatever device the any-device setting finds (pocl's CPU device here).
//
//   bench_denoise [width height]      default 6000 4000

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
    std::printf("ours at strength %.4f (Amount 50), OpenCV xphoto::dctDenoising at sigma 10\n\n", strength);

    // Ours on the CPU (the Fine effect's guide is a smoothed copy; the picture itself here).
    std::vector<float> src = toARGB(noisy), guide = src, dst(src.size(), 0.0f);
    auto t0 = Clock::now();
    denoise_cpu(src.data(), guide.data(), dst.data(), width, height, strength);
    const double oursTime = seconds(t0);
    const double oursGain = psnr(fromARGB(dst, width, height), clean) - noisyPsnr;

    if (std::getenv("BENCH_DENOISE_OURS_ONLY")) {
        std::printf("ours, CPU: %.2f dB in %.2f s\n", oursGain, oursTime);
        return 0;
    }

    // OpenCV at the noise's sigma, on its 0..255 scale.
    cv::Mat cvOut;
    t0 = Clock::now();
    cv::xphoto::dctDenoising(noisy8, cvOut, 10.0);
    const double cvTime = seconds(t0);
    cvOut.convertTo(cvOut, CV_32FC3, 1.0 / 255.0);
    const double cvGain = psnr(cvOut, clean) - noisyPsnr;

    std::printf("%-34s %10s %10s\n", "", "PSNR gain", "time");
    std::printf("%-34s %8.2f dB %8.2f s\n", "ours, CPU", oursGain, oursTime);
    std::printf("%-34s %8.2f dB %8.2f s\n", "OpenCV dctDenoising sigma 10", cvGain, cvTime);
    std::printf("gain difference %+.2f dB, time ratio ours/OpenCV %.2f\n\n", oursGain - cvGain, oursTime / cvTime);

    if (std::getenv("BENCH_DENOISE_FULL")) {
        cv::Mat strongOut;
        t0 = Clock::now();
        cv::xphoto::dctDenoising(noisy8, strongOut, 100.0 * strength);
        const double strongTime = seconds(t0);
        strongOut.convertTo(strongOut, CV_32FC3, 1.0 / 255.0);
        std::printf("%-34s %8.2f dB %8.2f s\n", "OpenCV dctDenoising sigma 35.36", psnr(strongOut, clean) - noisyPsnr,
                    strongTime);
        for (float s : {0.1f, 0.2f}) {
            std::vector<float> in = toARGB(noisy), out(in.size(), 0.0f);
            t0 = Clock::now();
            denoise_cpu(in.data(), in.data(), out.data(), width, height, s);
            const double tm = seconds(t0);
            std::printf("ours, CPU, strength %.2f               %8.2f dB %8.2f s\n", s,
                        psnr(fromARGB(out, width, height), clean) - noisyPsnr, tm);
        }
    }

    // The OpenCL path.
    if (can_use_GPU()) {
        std::vector<float> gsrc = toARGB(noisy), gdst(gsrc.size(), 0.0f);
        t0 = Clock::now();
        denoise_gcl(gsrc.data(), gsrc.data(), gdst.data(), width, height, strength);
        const double gclTime = seconds(t0);
        std::printf("%-34s %8.2f dB %8.2f s  (%s)\n", "ours, OpenCL", psnr(fromARGB(gdst, width, height), clean) - noisyPsnr,
                    gclTime, QVCLContext::sharedContext().deviceName().c_str());
    } else {
        std::printf("ours, OpenCL: no usable device\n");
    }
    return 0;
}
