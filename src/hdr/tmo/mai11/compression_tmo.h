#pragma once
// Histogram-based global tone curve (Mai et al. 2011), operator 3 of the classic tone mappers.

#include <functional>

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

struct ImgHistogram {
    float minLog = -6.0f;
    float maxLog = 9.0f;
    float binWidth = 0.1f;
    int binCount = 150;
    int counts[150] = {};
    double probabilities[150] = {};

    // Counts the values that fall into the bins. With none in range every probability is 0.
    void compute(const float* values, std::size_t count);
};

struct UniformArrayLUT {
    UniformArrayLUT(double start, unsigned size, double step, double* values = nullptr);
    ~UniformArrayLUT();
    UniformArrayLUT(const UniformArrayLUT&) = delete;
    UniformArrayLUT& operator=(const UniformArrayLUT&) = delete;
    double interp(double x) const;

    double start;
    unsigned size;
    double step;
    double* values;
    bool ownData;
};

class CompressionTMO {
public:
    // Input and output planes may be the same memory. False for missing planes or an empty image.
    bool tonemap(const float* R_in, const float* G_in, const float* B_in, int width, int height, float* R_out,
                 float* G_out, float* B_out, const float* L_in, const std::function<void(int)>& progress = {});
};

pfs::Frame* tmo_mai11_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
