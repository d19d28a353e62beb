#pragma once
// Photographic tone reproduction (Reinhard et al. 2002), operator 2 of the classic tone mappers.
// All working state belongs to one call; the statistics that temporal coherence carries from
// frame to frame live in a Reinhard02TemporalState that the caller keeps (one per sequence).

#include <cstddef>
#include <cstdio>
#include <vector>

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"

struct Reinhard02TemporalState {
    double avg_luminance = -1.0;  // log-average luminance of the previous frame (-1: none yet)
    double max_luminance = -1.0;  // maximum scaled luminance of the previous frame (-1: none yet)
};

// The Gaussian pyramid approximation of the local averages (dodging and burning).
class Reinhard02Pyramid {
public:
    // Builds the levels from `luminance` (rows of doubles, width x height). False when memory
    // runs out or the image is smaller than 2 pixels on its larger side.
    bool build_pyramid(const double* luminance, int width, int height);
    void clean_pyramid();
    double V1(int x, int y, int level) const;
    double pyramid_lookup(int x, int y, int level) const;
    int height() const { return PyramidHeight; }

private:
    const double* lum_ = nullptr;
    int ImageWidth = 0, ImageHeight = 0, PyramidHeight = 0, PyramidWidth0 = 0;
    std::vector<std::vector<double>> Pyramid;
};

// I0(x) by its power series.
double bessel(double x);
// Kaiser-Bessel window with its normaliser I0(2 pi).
double kaiserbessel(double x, double y, double M, double bbeta);
int div2(int a);
// The Kaiser-Bessel normaliser I0(2 pi).
double compute_bessel();

// Helpers over the operator's working image outside the operator itself. `image` holds one
// triple of doubles per pixel (the first is the luminance); `luminance` one double per pixel.
void clamp_image(double* image, std::size_t pixels);             // every double becomes min(v, 1)
double get_maxvalue(const double* image, std::size_t pixels);   // largest first double, at least 0
// The smallest positive and the largest luminance and their integer ratio, two lines on `out`.
void dynamic_range(const double* luminance, std::size_t count, std::FILE* out = stderr);
// The parameter block of the operator, then dynamic_range of `luminance`, on `out`.
void print_parameter_settings(const QVReinhard02Settings& settings, int width, int height, const double* luminance,
                              std::FILE* out = stderr);

// Fills L with the mapped luminance of Y. False (logged, nothing written) for an empty image,
// missing planes, a range below 1, a scale that is not positive or when memory runs out. With
// temporal_coherent and a state, the statistics are limited against the state's and stored there.
bool tmo_reinhard02(unsigned int width, unsigned int height, const float* Y, float* L, bool use_scales, float key,
                    float phi, int range, int low, int high, bool temporal_coherent,
                    Reinhard02TemporalState* state = nullptr);

// nullptr (frame untouched) on failure; pixels without luminance become black.
pfs::Frame* tmo_reinhard02_implement(pfs::Frame* frame, QVHDRTMOSettings settings,
                                     Reinhard02TemporalState* state = nullptr);
