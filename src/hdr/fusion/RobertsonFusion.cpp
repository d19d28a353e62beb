/*
 * Merges frames of different exposure into one floating-point image, channel by channel, and can
 * estimate the camera response from the same frames. Both public fusion functions go through fuse,
 * which checks the frames, gathers planes and exposure times, and runs one job per channel. Plain
 * fusion calls applyResponseRobertson02 once; calibration alternates between that call and
 * rebuilding the response table from the image it produced. The table is shared state: calibration
 * writes it in place inside the caller's ResponseCurve, and the next apply reads it from there.
 */
#include "hdr/fusion/RobertsonFusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Log.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"

namespace {

// Upper limit on calibration passes for data that does not settle.
constexpr int kMaxIterations = 35;
// Compared with the mean squared change per table entry, so 0.001 is a typical change of about
// 0.03 on a curve whose middle is scaled to 1.
constexpr double kConvergence = 0.001;
// Calibration sums are gathered per fixed band of rows and added band by band in order, so the
// result does not depend on how many threads ran.
constexpr std::size_t kBandRows = 32;

// Planes and exposure times are paired by index, hence the equal counts. The planes are bare
// pointers, so their size cannot be checked here; each must hold width * height values.
bool checkInput(const char* who, const std::vector<const float*>& inputData, const float* out, int width, int height,
                const std::vector<float>& exposureTimes) {
    if (inputData.empty()) {
        QV_LOG_ERROR("%s: no input planes", who);
        return false;
    }
    if (inputData.size() != exposureTimes.size() || !out || width <= 0 || height <= 0) {
        QV_LOG_ERROR("%s: %zu planes, %zu exposure times, size %d x %d", who, inputData.size(), exposureTimes.size(),
                     width, height);
        return false;
    }
    for (const float* p : inputData)
        if (!p) {
            QV_LOG_ERROR("%s: missing input plane", who);
            return false;
        }
    return true;
}

// One pixel index is used for all planes, so every frame must match the size of the first. The
// first frame is tested on its own because its size is read before the loop.
bool checkFrames(const char* who, const std::vector<FrameEnhanced>& frames) {
    if (frames.empty() || !frames.front().frame) {
        QV_LOG_ERROR("%s: no frames", who);
        return false;
    }
    const int w = frames.front().frame->getWidth(), h = frames.front().frame->getHeight();
    for (const FrameEnhanced& f : frames)
        if (!f.frame || f.frame->getWidth() != w || f.frame->getHeight() != h) {
            QV_LOG_ERROR("%s: frames differ in size", who);
            return false;
        }
    return true;
}

// Returns a new frame that the caller takes over, or null. If one channel fails, the output is
// cleaned up and no partly filled frame gets out.
pfs::Frame* fuse(const char* who, ResponseCurve& response, const WeightFunction& weight,
                 const std::vector<FrameEnhanced>& frames, bool calibrate) {
    if (!checkFrames(who, frames)) return nullptr;
    const int width = frames.front().frame->getWidth(), height = frames.front().frame->getHeight();
    pfs::Frame* out = PfsCreateFrame(width, height);
    if (!out) return nullptr;
    const std::size_t n = frames.size();
    std::vector<const float*> R(n), G(n), B(n);
    fillDataLists(frames, R, G, B);
    std::vector<float> times(n);
    for (std::size_t j = 0; j < n; ++j) times[j] = frames[j].exposureTime;
    const float minT = weight.minTrustedValue(), maxT = weight.maxTrustedValue();
    const RGBPlanes o = PfsGetRGB(out);
    struct Job {
        ResponseChannel channel;
        const std::vector<const float*>* planes;
        float* out;
    };
    // The order of the channels matters only for the diagnostics.
    const Job red{RESPONSE_CHANNEL_R, &R, o.r}, green{RESPONSE_CHANNEL_G, &G, o.g}, blue{RESPONSE_CHANNEL_B, &B, o.b};
    const Job jobs[3] = {red, calibrate ? green : blue, calibrate ? blue : green};
    for (const Job& job : jobs) {
        const int64_t status =
            calibrate ? computeResponseRobertson02Auto(response, weight, job.channel, *job.planes, job.out, width,
                                                       height, minT, maxT, times)
                      : applyResponseRobertson02(response, weight, job.channel, *job.planes, job.out, width, height,
                                                 minT, maxT, times);
        // Only negative values are errors. Otherwise the status is a count, of saturated pixels or
        // of calibration passes, and zero is a valid result.
        if (status < 0) {
            PfsFrameClean(out);
            return nullptr;
        }
    }
    return out;
}

}  // namespace

// Gives each pixel the value x that minimises the sum of W * (I - x * t)^2 over the exposures,
// which is sum(W * I * t) / sum(W * t * t). With weights 1, times 1 and 2 and responses 0.2 and
// 0.4, S = 0.2 + 0.8 = 1, D = 1 + 4 = 5 and the value is 0.2. Returns the number of pixels with D
// = 0, or -1 on bad input.
int64_t applyResponseRobertson02(const ResponseCurve& response, const WeightFunction& weight,
                                 ResponseChannel channel, const std::vector<const float*>& inputData, float* out,
                                 int width, int height, float minTrusted, float maxTrusted,
                                 const std::vector<float>& exposureTimes) {
    if (!checkInput("applyResponseRobertson02", inputData, out, width, height, exposureTimes)) return -1;
    const std::size_t N = inputData.size();
    const std::size_t w = static_cast<std::size_t>(width);
    const float* I = response.table(channel);
    const float* W = weight.table();
    // One counter per row lets the parallel rows count without a lock; they are added up
    // afterwards.
    std::vector<int64_t> saturatedRows(static_cast<std::size_t>(height), 0);

    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            int64_t saturated = 0;
            for (std::size_t p = y * w; p < (y + 1) * w; ++p) {
                float S = 0.0f, D = 0.0f;
                // The starting values mean that no such sample was found, so exposure times must
                // lie strictly between them to be noticed.
                float tSat = 1000000.0f, tDark = -1000000.0f;
                for (std::size_t j = 0; j < N; ++j) {
                    const float v = inputData[j][p];
                    const float t = exposureTimes[j];
                    // responseIndex clamps, so values outside [0, 1] read the table's ends.
                    const int i = responseIndex(v);
                    const float wt = W[i] * t;
                    // Keeps the shortest exposure that was still too bright and, below, the
                    // longest that was still too dark, as these give the tightest bounds on the
                    // pixel.
                    if (v > maxTrusted && t < tSat) tSat = t;
                    if (v < minTrusted && t > tDark) tDark = t;
                    S += I[i] * wt;
                    D += wt * t;
                }
                float value;
                // No sample carries weight, for example when all of them fall on the zero ends of
                // the PLATEAU table. The value then comes from a trusted bound, with dark samples
                // taking precedence over bright ones: samples of 1.2 at times 0.5 and 2 give tSat
                // = 0.5 and a value of about 2. A zero exposure time gives 0 instead of a division
                // by zero.
                if (D == 0.0f) {
                    ++saturated;
                    if (tDark > -1000000.0f)
                        value = tDark != 0.0f ? minTrusted / tDark : 0.0f;
                    else if (tSat < 1000000.0f)
                        value = tSat != 0.0f ? maxTrusted / tSat : 0.0f;
                    else
                        value = 0.0f;
                } else {
                    value = S / D;
                }
                out[p] = value;
            }
            saturatedRows[y] = saturated;
        }
    });
    int64_t saturated = 0;
    for (const int64_t s : saturatedRows) saturated += s;
    QV_LOG_INFO("Robertson: Saturated pixels: %lld", static_cast<long long>(saturated));
    return saturated;
}

// Divides the table by its entry in the middle of the nonzero span, since curve and image are only
// determined up to a common factor. A span of 100 to 4000 uses entry 2050. A table of zeros is
// left unchanged and gives false.
bool normalizeI(float* I) {
    int first = 0;
    while (first < kResponseLevels && I[first] == 0.0f) ++first;
    int last = kResponseLevels - 1;
    while (last > 0 && I[last] == 0.0f) --last;
    if (first > last) {
        QV_LOG_INFO("Robertson: robertson02: empty response table left as it is");
        return false;
    }
    // If the middle entry is zero, the search moves up; it ends at the latest at last, which is
    // nonzero.
    int mid = first + (last - first) / 2;
    float v = I[mid];
    while (v == 0.0f && mid < last) v = I[++mid];
    QV_LOG_INFO("Robertson: robertson02: middle response, mid = %g [%d] %d...%d", static_cast<double>(v), mid, first,
                last);
    if (v == 0.0f) return false;
    for (int m = 0; m < kResponseLevels; ++m) I[m] /= v;
    return true;
}

// Starts from the curve already in the response and refines it together with the image in out.
// Returns the number of passes run, 1 to 35, or -1 on bad input; reaching the limit is not
// reported as a failure.
int computeResponseRobertson02Auto(ResponseCurve& response, const WeightFunction& weight, ResponseChannel channel,
                                   const std::vector<const float*>& inputData, float* out, int width, int height,
                                   float minTrusted, float maxTrusted, const std::vector<float>& exposureTimes) {
    if (!checkInput("computeResponseRobertson02Auto", inputData, out, width, height, exposureTimes)) return -1;
    float* I = response.table(channel);
    // Scaled before the copy is taken, so that the first pass compares two curves of the same
    // scale.
    normalizeI(I);
    std::vector<float> previous(I, I + kResponseLevels);
    // The first pass reads out, so an initial image must exist before the loop.
    applyResponseRobertson02(response, weight, channel, inputData, out, width, height, minTrusted, maxTrusted,
                             exposureTimes);

    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t rows = static_cast<std::size_t>(height);
    // Rounds up so that a short last band is included: 1000 rows give 32 bands, the last with 8
    // rows. Each band takes 4096 sums and as many counts, so memory grows with the image height.
    const std::size_t bands = (rows + kBandRows - 1) / kBandRows;
    std::vector<double> bandSums(bands * kResponseLevels);
    std::vector<int64_t> bandCounts(bands * kResponseLevels);
    std::vector<int64_t> bandSkipped(bands);
    double lastDelta = 0.0;
    int iterations = 0;
    for (int k = 0; k < kMaxIterations; ++k) {
        iterations = k + 1;
        std::fill(bandSums.begin(), bandSums.end(), 0.0);
        std::fill(bandCounts.begin(), bandCounts.end(), 0);
        std::fill(bandSkipped.begin(), bandSkipped.end(), 0);
        // Each band writes only to its own slice of the three arrays, so no locking is needed,
        // while out and the planes are only read.
        qv::dispatch_apply(bands, [&](std::size_t band) {
            double* sums = &bandSums[band * kResponseLevels];
            int64_t* counts = &bandCounts[band * kResponseLevels];
            const std::size_t p0 = band * kBandRows * w;
            const std::size_t p1 = std::min(rows, (band + 1) * kBandRows) * w;
            for (std::size_t j = 0; j < inputData.size(); ++j) {
                const float* plane = inputData[j];
                const double t = exposureTimes[j];
                for (std::size_t p = p0; p < p1; ++p) {
                    // Same scaling as responseIndex, but not the same clamping at the top: 1.0
                    // gives 4095.45 and entry 4095, while 1.001 gives 4099.5 and is skipped.
                    const float f = plane[p] * 4095.0f + 0.45f;
                    // Beyond the top of the table the sample is skipped; below the bottom (and
                    // NaN) it is clamped to the first entry instead of writing before the table.
                    if (f >= 4096.0f) {
                        ++bandSkipped[band];
                        continue;
                    }
                    const int i = f >= 0.0f ? static_cast<int>(f) : 0;
                    // Pixel value times exposure time is the response this sample should have had;
                    // the mean over all samples of a level becomes its new table entry.
                    sums[i] += static_cast<double>(out[p]) * t;
                    counts[i] += 1;
                }
            }
        });
        int64_t skipped = 0;
        for (const int64_t s : bandSkipped) skipped += s;
        if (skipped) QV_LOG_INFO("Robertson: robertson02: %lld samples out of range", static_cast<long long>(skipped));
        float carried = 0.0f;
        for (int m = 0; m < kResponseLevels; ++m) {
            double s = 0.0;
            int64_t c = 0;
            for (std::size_t b = 0; b < bands; ++b) {
                s += bandSums[b * kResponseLevels + m];
                c += bandCounts[b * kResponseLevels + m];
            }
            // A level without samples repeats the nearest sampled level below it, and levels below
            // the first sampled one become 0. With samples only at 10 and 13, entries 0 to 9 are
            // 0, 11 and 12 copy 10, and all after 13 copy 13.
            if (c != 0) carried = static_cast<float>(s / static_cast<double>(c));
            I[m] = carried;
        }
        // Must come before the apply, which reads this same table; otherwise the scale of curve
        // and image could drift from pass to pass.
        normalizeI(I);
        applyResponseRobertson02(response, weight, channel, inputData, out, width, height, minTrusted, maxTrusted,
                                 exposureTimes);

        double sum = 0.0;
        int covered = 0;
        for (int m = 0; m < kResponseLevels; ++m) {
            // Zero entries have no data, so they count neither towards the change nor towards the
            // coverage.
            if (I[m] == 0.0f) continue;
            const float d = I[m] - previous[m];
            sum += static_cast<double>(d * d);
            previous[m] = I[m];
            ++covered;
        }
        // With no covered entry the change is 0, which ends the loop as converged.
        const double delta = covered ? sum / covered : 0.0;
        QV_LOG_INFO("Robertson:  #%d delta=%g (coverage: %d%%)", k, delta, covered * 100 / kResponseLevels);
        if (delta < kConvergence) {
            QV_LOG_INFO(" #%d delta=%g <- converged", k, lastDelta);
            break;
        }
        // NaN fails the comparison above, so it needs its own exit; otherwise the remaining passes
        // would run on NaN.
        if (std::isnan(delta)) {
            QV_LOG_WARNING("algorithm failed to converge, too noisy data in range");
            break;
        }
        lastDelta = delta;
    }
    return iterations;
}

// The cast is there because fuse has one signature for both modes; with calibrate false it passes
// the curve on as const.
pfs::Frame* computeFusionRobertson02(const ResponseCurve& response, const WeightFunction& weight,
                                     const std::vector<FrameEnhanced>& frames, const std::vector<int>&) {
    // Without calibration the curve is only read.
    return fuse("computeFusionRobertson02", const_cast<ResponseCurve&>(response), weight, frames, false);
}

// Replaces the tables in the caller's response, while its type() keeps the old number. If a later
// channel fails, the channels already calibrated stay changed.
pfs::Frame* computeFusionRobertson02Auto(ResponseCurve& response, const WeightFunction& weight,
                                         const std::vector<FrameEnhanced>& frames, const std::vector<int>&) {
    return fuse("computeFusionRobertson02Auto", response, weight, frames, true);
}
