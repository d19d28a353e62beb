#pragma once
// Contrast-domain tone mapping (Mantiuk et al. 2006), operator 4 of the classic tone mappers.

#include <pfs/pfs.h>

#include "hdr/core/QVHDRTMOSettings.h"
#include "hdr/tmo/mantiuk06/array2d.h"
#include "hdr/tmo/mantiuk06/pyramid.h"

// A Progress that also reports every value to a C callback.
class ProgressCallback : public libpfstmo::Progress {
public:
    explicit ProgressCallback(int (*callback)(int)) : callback_(callback) {}
    void setValue(int v) override {
        libpfstmo::Progress::setValue(v);
        if (callback_) callback_(v);
    }

private:
    int (*callback_)(int);
};

// out = A x: divergence sum of the scale-weighted gradient pyramid of x. `work` is scratch of
// the same shape as `C`.
void multiplyA(PyramidT& work, const PyramidT& C, const libpfstmo::Array2Df& x, libpfstmo::Array2Df& out);
void lincg(PyramidT& pyramid, const PyramidT& C, const libpfstmo::Array2Df& b, libpfstmo::Array2Df& x, int itmax,
           float tol, libpfstmo::Progress& progress);
void transformToLuminance(PyramidT& pyramid, libpfstmo::Array2Df& Y, int itmax, float tol,
                          libpfstmo::Progress& progress);
// The slow alternative to transformToLuminance (the operator does not use it): the weighted
// squared distance sum of C * (grad Y - G)^2 over the levels of a pyramid of Y limited to
// `levels` (0: no limit), and a per-pixel search for the Y that minimises it, starting from
// zero with a step of 0.1 per pixel that halves whenever neither direction improves.
float difference(const PyramidT& G, const libpfstmo::Array2Df& Y, const PyramidT& C, int levels);
void transformToLuminanceNew(const PyramidT& G, libpfstmo::Array2Df& Y, int levels);

// Histogram equalisation of the gradient magnitudes. Gradients are left unchanged when all
// magnitudes are equal; zero gradients stay zero.
void contrastEqualization(PyramidT& pyramid, float contrastFactor);

// 1 on success, 0 (planes untouched) for planes of different sizes or an empty image.
int tmo_mantiuk06_contmap_impl(libpfstmo::Array2Df& R, libpfstmo::Array2Df& G, libpfstmo::Array2Df& B,
                               libpfstmo::Array2Df& Y, float contrastFactor, float saturationFactor,
                               float detailFactor, int itmax, float tol, int levels, libpfstmo::Progress& progress);
int tmo_mantiuk06_contmap(int cols, int rows, float* R, float* G, float* B, float* Y, float contrastFactor,
                          float saturationFactor, float detailFactor, bool contrastEqualization, int itmax, float tol,
                          int levels, int (*progress)(int) = nullptr);

pfs::Frame* tmo_mantiuk06_implement(pfs::Frame* frame, QVHDRTMOSettings settings);
