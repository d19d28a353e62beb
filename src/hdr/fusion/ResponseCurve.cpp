/*
 * Fills the 4096-entry weight and response tables from closed formulas, and writes and reads
 * response curves as text. The two setType methods evaluate their formula once per level, so later
 * lookups are plain array reads. responseSave writes its header in the order in which responseLoad
 * searches for it, rows before columns, so the two must change together. The plot dumps go one
 * way: nothing here reads them back.
 */
#include "hdr/fusion/ResponseCurve.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "foundation/NumberCast.h"

namespace {

// One unit of single-precision epsilon outside [0, 1].
constexpr float kMinTrusted = -1.1920929e-07f;
// Both bounds are compared strictly during fusion, so exactly 0 and exactly 1 still count as
// trusted.
constexpr float kMaxTrusted = 1.0000001f;

// Dividing by 4095 puts the last level at exactly 1. responseIndex undoes it: level 2048 gives
// 0.50012, then 2048.45, then 2048 again.
float levelValue(int i) { return static_cast<float>(i) / 4095.0f; }

}  // namespace

void WeightFunction::setType(int32_t type) {
    if (type < TRIANGULAR || type > FLAT) type = TRIANGULAR;
    type_ = type;
    for (int i = 0; i < kResponseLevels; ++i) {
        const float x = levelValue(i);
        float w = 1.0f;
        switch (type) {
            case TRIANGULAR: {
                // Peaks at 1 for x = 0.5 and falls to 0.1 at both ends (x = 1 gives y = 1.9, so
                // 0.1); no level loses its whole weight.
                const float y = 1.8f * x + 0.1f;
                w = y >= 1.0f ? 2.0f - y : y;
                break;
            }
            case GAUSSIAN: {
                const float a = x - 0.5f;
                const float e = -16.0f * a * a;
                w = static_cast<float>(std::exp(static_cast<double>(e)));
                break;
            }
            case PLATEAU:
                // Almost flat, 0.9998 at x = 0.25, but exactly 0 at both ends. Pixels whose
                // samples all land there have a zero weight sum, which the fusion handles as a
                // separate case.
                w = static_cast<float>(1.0 - std::pow(2.0 * x - 1.0, 12.0));
                break;
            default:
                w = 1.0f;
        }
        table_[i] = w;
    }
    minTrusted_ = kMinTrusted;
    maxTrusted_ = kMaxTrusted;
}

float ConvertSRGB2RGB::operator()(float x) const {
    const float k = 0.94786733f;
    if (x > 0.04045f) return static_cast<float>(std::pow(static_cast<double>((x + 0.055f) * k), static_cast<double>(2.4f)));
    if (x >= -0.04045f) return x * 0.07739938f;
    // Mirrors the first branch for negative input, so pow gets a positive base. NaN fails both
    // tests above and comes out here as NaN.
    return -static_cast<float>(std::pow(static_cast<double>((0.055f - x) * k), static_cast<double>(2.4f)));
}

// Overwrites all three channel tables, so a curve loaded or calibrated into them is lost.
void ResponseCurve::setType(int32_t type) {
    if (type < RESPONSE_LINEAR || type > RESPONSE_SRGB) type = RESPONSE_LINEAR;
    type_ = type;
    const ConvertSRGB2RGB srgb;
    for (int i = 0; i < kResponseLevels; ++i) {
        const float x = levelValue(i);
        float v = x;
        switch (type) {
            case RESPONSE_GAMMA:
                // The offset keeps level 0 at 0.0001; calibration treats a zero entry as one
                // without data.
                v = static_cast<float>(static_cast<double>(std::pow(x, 1.7f)) + 0.0001);
                break;
            case RESPONSE_LOG10:
                // Spans 16 decades: 1e-16 at level 0, 1e-8 halfway and 1 at the top.
                v = std::pow(10.0f, 16.0f * x - 8.0f) * 1e-8f;
                break;
            case RESPONSE_SRGB:
                v = srgb(x);
                break;
            default:
                v = x;
        }
        for (auto& t : tables_) t[i] = v;
    }
}

void responseSave(FILE* file, const float* Ir, const float* Ig, const float* Ib, int M) {
    std::fprintf(file, "# Camera response curve, channels Ir, Ig, Ib \n");
    std::fprintf(file,
                 "# data layout: camera output | log10(response Ir) | response Ir | log10(response Ig) | response Ig | "
                 "log10(response Ib) | response Ib \n");
    std::fprintf(file, "# type: matrix\n");
    std::fprintf(file, "# rows: %d\n", M);
    std::fprintf(file, "# columns: 7\n");
    // log10(0) is minus infinity, so a zero response is written as -6. responseLoad drops the log
    // columns, so this does not affect a reloaded curve.
    auto lg = [](float v) { return v == 0.0f ? -6.0 : std::log10(static_cast<double>(v)); };
    for (int i = 0; i < M; ++i)
        std::fprintf(file, " %4d %15.9f %15.9f %15.9f %15.9f %15.9f %15.9f \n", i, lg(Ir[i]), static_cast<double>(Ir[i]),
                     lg(Ig[i]), static_cast<double>(Ig[i]), lg(Ib[i]), static_cast<double>(Ib[i]));
    std::fprintf(file, "\n");
}

// Each row names its own level, so rows may come in any order and a repeated level keeps the last
// values. A failure partway leaves the rows read so far in the arrays.
bool responseLoad(FILE* file, float* Ir, float* Ig, float* Ib, int M) {
    char line[1024];
    int m = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, file)) {
        char rows[32];
        if (std::sscanf(line, "# rows: %31s", rows) == 1 && qv::parseInteger(rows, m)) {
            found = true;
            break;
        }
    }
    // The caller's arrays hold M entries, so a file of another size is refused before anything is
    // stored.
    if (!found || m != M) {
        std::cerr << "response: number of input levels is different," << " M=" << M << " m=" << m << std::endl;
        return false;
    }
    int columns = 0;
    found = false;
    while (std::fgets(line, sizeof line, file)) {
        char count[32];
        if (std::sscanf(line, "# columns: %31s", count) == 1 && qv::parseInteger(count, columns)) {
            found = true;
            break;
        }
    }
    if (!found || columns != 7) return false;
    for (int i = 0; i < M; ++i) {
        int level = 0;
        char number[32];
        float c[6];
        if (std::fscanf(file, " %31s %f %f %f %f %f %f \n", number, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) != 7 ||
            !qv::parseInteger(number, level))
            return false;
        // A row with a bad level still uses up one of the M reads; only its values are dropped.
        if (level < 0 || level >= M) {
            std::cerr << "response: camera value out of range," << " m=" << level << std::endl;
            continue;
        }
        Ir[level] = c[1];
        Ig[level] = c[3];
        Ib[level] = c[5];
    }
    return true;
}

bool dump_gnuplot(const char* path, const float* values, int count) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::fprintf(f, "# GNUPlot dump\n");
    for (int i = 0; i < count; ++i) std::fprintf(f, "%4d %16.9f\n", i, static_cast<double>(values[i]));
    std::fclose(f);
    std::cerr << "GNUPLOT: save data to " << path << std::endl;
    return true;
}

bool dump_gnuplot(const char* pathFormat, const float* values, int count, int n) {
    char path[2056];
    const int len = std::snprintf(path, sizeof path, pathFormat, n);
    // snprintf returns the length it needed, so 2056 or more means the name was cut, and opening
    // it would create a different file.
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof path) return false;
    return dump_gnuplot(path, values, count);
}
