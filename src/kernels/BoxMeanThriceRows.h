#pragma once
// boxMean three times over with one radius, of one or two planes of C-float pixels, made a run of
// rows at a time instead of over whole planes: each box mean goes on from run to run and keeps
// the rows the next one reads in a ring of two steps (or a step and a radius), so a large
// picture's blurred planes cost a few hundred rows each. Every value is the byte three boxMean
// calls give.
//
// Three channels are the R, G, B lanes of ARGB pixels: the rows read (a source's or a plane's)
// hold four floats a pixel, the A lane never read, and every ring and piece three; each lane gets
// the bytes it gets with four.

#include <cstddef>
#include <functional>
#include <memory>

#include "kernels/BlurEngine.h"
#include "kernels/work_plane.h"

namespace qv::kern {

class BoxMeanThriceRows {
public:
    // source(y, a, b) writes row y (width * 4 floats with three channels, else width * channels) of each plane (b null with one
    // plane); it is called once a row, from several threads at once, and for row y before any
    // piece of row y is handed out. It may be called for rows beyond those asked for so far: the
    // box means run ahead of the rows handed out as far as their rings hold.
    using Source = std::function<void(std::size_t y, float* a, float* b)>;
    // rows(y, x, count, A, B): `count` blurred pixels (channels floats each) of row y of each
    // plane (B null with one plane) from column x. Each piece comes once, in no set order, from several threads at once.
    using Rows = std::function<void(int y, int x, std::size_t count, const float* A, const float* B)>;

    // Steps of `stepRows` rows (0: our choice); every step height hands out the same values. The
    // rings are taken here: false from ready() when memory is short or the sizes are bad.
    BoxMeanThriceRows(int width, int height, int channels, int radius, int planes, Source source,
                      std::size_t stepRows = 0);
    // The same over planes already in memory, with no copy of their rows: held(plane, y) is row y
    // of a plane. A row is read for the last time before any piece of it is handed out, so the
    // caller may write the pieces it is handed over the planes.
    using Held = std::function<const float*(int plane, long long y)>;
    BoxMeanThriceRows(int width, int height, int channels, int radius, int planes, Held held,
                      std::size_t stepRows = 0);

    bool ready() const { return static_cast<bool>(rings_); }
    // Rows handed out so far: the next call goes on from here.
    int made() const { return made_[3]; }
    // Hands out the rows from made() to yTo (clamped to the picture). False when a work buffer
    // could not be had (some pieces may be missing) or the rings are gone.
    bool rowsTo(int yTo, const Rows& rows);
    // Gives the rings back (the rows made so far stay made; no more can be).
    void release();

private:
    // Stage 0 holds the planes as the source writes them, stages 1 and 2 after one and two box
    // means; the third box mean's rows go to the caller.
    float* slot(int stage, int plane, long long y) const;
    // Floats a pixel of a stage's rows: the rows read hold whole pixels.
    int floatsOf(int stage) const { return stage == 0 ? sourceChannels_ : channels_; }
    // Row y of a plane as the box mean after `stage` reads it.
    const float* input(int stage, int plane, long long y) const {
        return stage == 0 && held_ ? held_(plane, y) : slot(stage, plane, y);
    }
    void start(std::size_t stepRows);
    // The first row of the stage before that a box mean's next run reads.
    long long firstRead(int made) const;
    void makeSource(int from, int to);

    int width_, height_, channels_, radius_, planes_;
    int sourceChannels_ = 1;
    int step_ = 1;
    long long ringRows_ = 1;
    Source source_;
    Held held_;
    WorkPlane rings_;
    std::unique_ptr<BoxMeanPairStream> means_[3];
    int made_[4] = {0, 0, 0, 0};  // rows made of stages 0..2, and handed out
};

}  // namespace qv::kern
