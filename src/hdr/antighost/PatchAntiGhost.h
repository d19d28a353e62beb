#pragma once
// Patch-based ghost removal in the gradient domain. The frame is cut into a 40 x 40 grid of
// patches; a patch where some frame disagrees with the reference frame beyond what noise
// explains is a ghost patch (computePatches). In those patches the log-irradiance gradients of
// the merged image are replaced by the reference frame's, and each channel is rebuilt from the
// blended field by a Poisson solve (doAntiGhosting), shifted to a zero minimum and white
// balanced by shades of grey.
//
// Arrays are libpfs two-dimensional float arrays, element (x, y) at column x and row y; frames
// hold R, G, B in X, Y, Z. Nothing here keeps state between calls.

#include <string>
#include <utility>
#include <vector>

#include <pfs/pfs.h>

inline constexpr int kAntiGhostGrid = 40;
using PatchGrid = bool[kAntiGhostGrid][kAntiGhostGrid];  // [patch column][patch row], true = ghost

// Fills the patch grid and the percentage of marked patches; returns the reference index h0,
// or -1 (logged, grid cleared, percent 0) for fewer than 2 frames, frames of different sizes,
// a path or offset list of another length, or frames smaller than the grid.
// The exposure difference of two frames comes from their files' exposure bias; when a file has
// none it is measured from the frames' mean luminance.
int computePatches(const std::vector<pfs::Frame*>& frames, const std::vector<std::string>& paths, float threshold,
                   PatchGrid& patches, float& percent, const std::vector<std::pair<int, int>>& offsets);

// A new frame (caller frees with PfsFrameClean) with the ghost patches rebuilt from the
// reference frame `reference`; nullptr (logged) for an invalid reference, sizes that differ, a
// frame smaller than 2 x 2 or a failed solve. `weighted` is refused (nullptr): the weighted
// blending has no weights to use here.
pfs::Frame* doAntiGhosting(const std::vector<pfs::Frame*>& frames, const pfs::Frame* merged, const PatchGrid& patches,
                           int reference, bool weighted);

// Per-frame mean squared deviation of the pixel hue from the frames' mean hue.
std::vector<float> hueSquaredMean(const std::vector<pfs::Frame*>& frames);
// Index of the first largest value; -1 for none.
int findIndex(const float* values, int count);
void minmax(float a, float b, float c, float& mn, float& mx);
// Robust per-channel deviation of the log difference of B (shifted by dx, dy) from A, after
// removing the exposure difference deltaEV (in stops).
void sdv(const pfs::Frame* A, const pfs::Frame* B, float deltaEV, int dx, int dy, float& sR, float& sG, float& sB);
bool comparePatches(const pfs::Frame* A, const pfs::Frame* B, int px, int py, int pw, int ph, float threshold,
                    float sR, float sG, float sB, float deltaEV, int dx, int dy);

void computeLogIrradiance(pfs::Array2D* out, const pfs::Array2D* in);
void computeIrradiance(pfs::Array2D* out, const pfs::Array2D* in);
void computeGradient(pfs::Array2D* Gx, pfs::Array2D* Gy, const pfs::Array2D* in);
void blendGradients(pfs::Array2D* Gx, pfs::Array2D* Gy, const pfs::Array2D* hdrGx, const pfs::Array2D* hdrGy,
                    const pfs::Array2D* refGx, const pfs::Array2D* refGy, const pfs::Array2D* weights);
void blendGradients(pfs::Array2D* Gx, pfs::Array2D* Gy, const pfs::Array2D* hdrGx, const pfs::Array2D* hdrGy,
                    const pfs::Array2D* refGx, const pfs::Array2D* refGy, const PatchGrid& patches, int pw, int ph);
void computeDivergence(pfs::Array2D* D, const pfs::Array2D* Gx, const pfs::Array2D* Gy);
float min(const pfs::Array2D* a);
float max(const pfs::Array2D* a);
void clampToZero(pfs::Array2D* R, pfs::Array2D* G, pfs::Array2D* B, float m);
void shadesOfGrayAWB(pfs::Array2D* R, pfs::Array2D* G, pfs::Array2D* B);
float computeAccumulation(const pfs::Array2D* a);
