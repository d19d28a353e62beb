#pragma once
// Iterative Poisson solvers of the gradient-domain operator: a full multigrid solver smoothed by
// biconjugate gradients, and red-black over-relaxation with Chebyshev acceleration, with their
// building blocks. Each call carries its own grid size, so solvers may run concurrently.
// lap(U) = F with reflecting borders.

#include <cstdint>

#include "hdr/core/pfstmo.h"

// False (logged) when the sizes differ or the grid is empty.
bool solve_pde_multigrid(pfstmo::Array2D* F, pfstmo::Array2D* U);
bool solve_pde_sor(pfstmo::Array2D* F, pfstmo::Array2D* U, int maxits);

void restrict(const pfstmo::Array2D* in, pfstmo::Array2D* out);
void prolongate(const pfstmo::Array2D* in, pfstmo::Array2D* out);
void prolongate_old(const pfstmo::Array2D* in, pfstmo::Array2D* out);
void calculate_defect(pfstmo::Array2D* D, const pfstmo::Array2D* U, const pfstmo::Array2D* F);
void add_correction(pfstmo::Array2D* U, const pfstmo::Array2D* D);
void exact_sollution(pfstmo::Array2D* F, pfstmo::Array2D* U);
void smooth(pfstmo::Array2D* U, const pfstmo::Array2D* F);

// The sparse-system routines over 1-based vectors of rows x cols elements.
struct PdeGrid {
    int rows = 0;
    int cols = 0;
};
void linbcg(const PdeGrid& grid, uint64_t n, float b[], float x[], int itol, float tol, int itmax, int* iter,
            float* err);
void atimes(const PdeGrid& grid, uint64_t n, const float x[], float r[], int itrnsp);
void asolve(uint64_t n, const float b[], float x[], int itrnsp);
float snrm(uint64_t n, const float sx[], int itol);
