#pragma once
// Direct solvers of the discrete Poisson equation lap(U) = F on a width x height grid with
// reflecting borders (U(-1) = U(1)), through FFTW's single-precision type-I cosine transforms:
// a pure transform solver (both directions) and a transform / tridiagonal one (rows transformed,
// columns solved directly). Planning is serialised inside, so calls may run on several threads;
// the transforms themselves use a fixed number of FFTW threads, so results do not depend on the
// caller's thread limit.

#include <cstddef>
#include <vector>

#include <pfs/pfs.h>

// Cosine-transform solver over raw planes (rows packed). With `adjustBoundary` F's border is
// first shifted so that a solution exists (F is changed). U's largest element ends at most 0
// (the solution is shifted down by its maximum when that is positive). False (logged) for a
// grid with fewer than 2 rows or columns or when planning fails.
bool solvePoissonCosine(float* F, float* U, int width, int height, bool adjustBoundary);

// The same over libpfs arrays; false (logged) when the sizes differ.
bool solve_pde_fft(pfs::Array2D* F, pfs::Array2D* U, bool adjustBoundary);
// Rows by cosine transform, columns by a tridiagonal solve; U is written. False on size errors.
bool solve_pde_dct(pfs::Array2D* F, pfs::Array2D* U);
// Root of the summed squared residual of the 5-point Laplacian over the interior; 0 for fewer
// than 3 rows or columns, -1 when the sizes differ.
float residual_pde(pfs::Array2D* U, pfs::Array2D* F);

// Steps of the transform solver, offered on their own.
// Shifts the border of F so that its weighted sum is 0.
void make_compatible_boundary(pfs::Array2D* F);
// Coefficients of A in the cosine eigenbasis of the reflecting Laplacian; false on size errors.
bool transform_normal2ev(pfs::Array2D* A, pfs::Array2D* T);
// Eigenvalues -4 sin^2(i pi / (2n - 2)), i < n; empty for n < 2.
std::vector<double> get_lambda(int n);
