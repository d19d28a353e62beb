#pragma once
// VLFX_FastGaussianBlurPlanarF of two planes at once, made a range of rows at a time instead of
// over whole planes. Each of the three box means keeps a ring of the rows the next one still
// reads (a step and a few radii), so a large picture's two blurred planes cost a few hundred
// rows each instead of two whole planes. Every value is the byte VLFX_FastGaussianBlurPlanarF
// gives for its plane: the box means run over the engine's own bands and stripes, whichever rows
// are asked for.

#include <cstddef>
#include <functional>
#include <memory>

#include "kernels/BoxMeanThriceRows.h"

#include "kernels/work_plane.h"

namespace qv::kern {

class FastGaussianPairRows {
public:
    // source(y, a, b) writes row y (`width` floats) of both planes before they are blurred; it is
    // called once a row, from several threads at once.
    using Source = std::function<void(std::size_t y, float* a, float* b)>;
    // rows(y, x, count, A, B): `count` blurred values of row y of each plane from column x. Each
    // piece comes once, in no set order, from several threads at once.
    using Rows = std::function<void(int y, int x, std::size_t count, const float* A, const float* B)>;

    // `radius` as VLFX_FastGaussianBlurPlanarF takes it. A larger picture, or one given
    // `stepRows`, goes in steps of that many rows (0: our choice), its box means going on from
    // step to step; a small one in one step. Every step height hands out the same values. The
    // rings are taken here: false from ready() when memory is short.
    FastGaussianPairRows(int width, int height, int radius, Source source, std::size_t stepRows = 0);

    bool ready() const { return thrice_ ? thrice_->ready() : static_cast<bool>(rings_); }
    // Rows made so far: the next call goes on from here.
    int made() const { return thrice_ ? thrice_->made() : made_[3]; }
    // Hands out the rows from made() to yTo (clamped to the picture). False when the box engine
    // could not have its work buffers (some pieces may be missing) or the rings are gone.
    bool rowsTo(int yTo, const Rows& rows);
    // Gives the rings back (the rows made so far stay made; no more can be).
    void release() {
        rings_.reset();
        if (thrice_) thrice_->release();
    }

private:
    // Stage 0 holds the planes as the source writes them, stages 1 and 2 after one and two box
    // means; the third box mean's rows go to the caller.
    float* slot(int stage, int plane, long long y) const;
    bool makeTo(int stage, long long to);

    int width_, height_, radius_;
    int step_ = 1;  // rows handed out a step at a time
    long long ringRows_ = 1;
    Source source_;
    WorkPlane rings_;
    int made_[4] = {0, 0, 0, 0};  // rows made of stages 0..2, and handed out
    // The three box means going on from step to step (a picture not made in one step).
    std::unique_ptr<BoxMeanThriceRows> thrice_;
};

}  // namespace qv::kern
