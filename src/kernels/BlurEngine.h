#pragma once
// Separable blur engines shared by the public blur entry points. Not part of the public
// kernel interface: callers use VL_Effects.h, fast_box_blur.h and HalideFramework.h.
//
// Images are rows of `width` pixels with `channels` interleaved floats each, rows packed.
// Edges repeat the nearest pixel. Results do not depend on the thread count: every output is
// computed by the same arithmetic whatever the split of the work.

#include <cstddef>
#include <functional>

namespace qv::kern {

// Mean of the (2r+1)-square around every pixel, for the columns [x0, x1) only (the other
// destination columns are left alone). Three channels get the bytes those lanes get with four. Sums run in double, so the mean of a constant plane is
// that constant exactly. dst may equal src. Returns false (writing nothing) for bad sizes or a
// negative radius, or when a work buffer cannot be allocated.
bool boxMean(float* dst, const float* src, int width, int height, int channels, int radius,
             int x0, int x1);
inline bool boxMean(float* dst, const float* src, int width, int height, int channels, int radius) {
    return boxMean(dst, src, width, height, channels, radius, 0, width);
}

// boxMean(plane, plane, ...) over the whole width, the same bytes, without a copy of the plane:
// rows are filtered across first, then only the rows each band reads beyond its own are copied
// (a copy of the plane only when those come near the whole plane). Returns false when a work
// buffer cannot be allocated, the plane then holding part-filtered values.
bool boxMeanInPlace(float* plane, int width, int height, int channels, int radius);

// The box means A of a and B of b over the whole width, each the bytes boxMean gives, handed to
// `rows` a piece of a row at a time: rows(y, x, count, A, B) with count pixels from column x.
// Each piece comes once, in no set order, from several threads at once; a and b must not change
// meanwhile. With `squareB` the samples of b are squared (in float) as they are read,
// so B is the box mean of b * b. False for bad sizes or a negative radius (nothing handed out),
// or when a work buffer cannot be allocated (pieces may be missing).
bool boxMeanPair(const float* a, const float* b, bool squareB, int width, int height, int channels, int radius,
                 const std::function<void(int y, int x, std::size_t count, const float* A, const float* B)>& rows);

// boxMeanPair over part of the rows: only the rows [yFrom, yTo) of A and B are handed out, each
// the bytes boxMeanPair gives over the whole image. Row y of a (plane 0) or b (plane 1) is
// source(plane, y); rows from boxMeanPairBandRows' band holding yFrom less the radius to
// yTo - 1 + the radius (clamped to the image) are asked for, and must not change meanwhile.
bool boxMeanPairRows(const std::function<const float*(int plane, long long y)>& source, bool squareB, int width,
                     int height, int channels, int radius, int yFrom, int yTo,
                     const std::function<void(int y, int x, std::size_t count, const float* A, const float* B)>& rows);

// boxMeanPairRows handing its work to `runner` instead of running it: runner(stripes, stripeSize,
// tiles, run) must call run(t) once for every t in [0, tiles), from any threads, before it
// returns. Tile t covers the columns [s * stripeSize, (s + 1) * stripeSize) of stripe
// s = t % stripes (the last stripe ends at the width) for one band of rows, and reads the source
// rows' columns within the radius of those. An empty runner runs the tiles itself; the runner is
// not called when there are no tiles (no radius, no rows).
//
// Three channels (R, G, B: the last three floats of a four-float pixel, whose first is left out)
// are the bytes those lanes get with four, handed out three floats a pixel. The source rows hold
// `sourceChannels` floats a pixel (0: `channels`; 4 with three channels for rows of ARGB pixels).
using BoxTileRunner =
    std::function<void(int stripes, int stripeSize, int tiles, const std::function<void(int tile)>& run)>;
bool boxMeanPairRows(const std::function<const float*(int plane, long long y)>& source, bool squareB, int width,
                     int height, int channels, int radius, int yFrom, int yTo,
                     const std::function<void(int y, int x, std::size_t count, const float* A, const float* B)>& rows,
                     const BoxTileRunner& runner, int sourceChannels = 0);

// boxMeanPairRows a run of rows at a time, each run going on where the last stopped: every
// stripe of the engine keeps its running sums and its ring of filtered rows from one run to the
// next, and starts a band's sums from the rows it already holds, so each source row is read once
// (row y first in the run that hands out row y - radius) and a run of any length costs its own
// rows only. The values are those boxMeanPair gives. A run from `from` to yTo reads the source
// rows from + radius .. yTo - 1 + radius (the first run from row 0), clamped to the image; each
// of its stripes is a task (the runner gets them as boxMeanPairRows hands out tiles).
class BoxMeanPairStream {
public:
    using Source = std::function<const float*(int plane, long long y)>;
    using Rows = std::function<void(int y, int x, std::size_t count, const float* A, const float* B)>;

    // The state of every stripe is taken here: ready() is false when memory is short or the sizes
    // are bad. With `single` there is no plane b: only source(0, y) is read, and B is null.
    // Channels and sourceChannels as boxMeanPairRows takes them (three lanes of ARGB rows).
    BoxMeanPairStream(int width, int height, int channels, int radius, bool squareB, bool single = false,
                      int sourceChannels = 0);
    ~BoxMeanPairStream();
    BoxMeanPairStream(const BoxMeanPairStream&) = delete;
    BoxMeanPairStream& operator=(const BoxMeanPairStream&) = delete;

    bool ready() const { return ready_; }
    // Rows handed out so far.
    int made() const { return made_; }
    // Hands out the rows [made(), yTo) (yTo clamped to the image). False when a work buffer
    // could not be had (pieces may be missing; no more runs can follow).
    bool rowsTo(int yTo, const Source& source, const Rows& rows, const BoxTileRunner& runner = BoxTileRunner());
    // rowsTo writing the means straight into rows the caller holds, where it would copy them from
    // the pieces: into(plane, y) is row y of that plane's destination (width * channels floats),
    // and each piece handed to rows lies there.
    using Into = std::function<float*(int plane, long long y)>;
    bool rowsTo(int yTo, const Source& source, const Rows& rows, const BoxTileRunner& runner, const Into& into);

private:
    struct State;
    int width_, height_, channels_, radius_;
    bool squareB_;
    int planes_;
    int sourceChannels_;
    bool ready_ = false;
    int made_ = 0;
    State* state_ = nullptr;
};

// The rows of boxMeanPair's bands: each band restarts its running sums at its first row, a
// multiple of this. Any band will do without a radius.
int boxMeanPairBandRows(int width, int height, int radius);

// For tests: while set, the box means take their plain forms, which give the same bytes: the
// horizontal passes their one-value form (boxRowMeansPlain) rather than vectors, the vertical
// passes one row at a time, and every picture tile by tile (each tile filtering across the rows
// its band reads) rather than every row across once before the vertical pass.
void usePlainBoxRowsForTests(bool plain);

// For tests: while set above 0, box means over rows of at least `width` pixels find no memory for
// their work buffers (boxMean fails, a BoxMeanPairStream is not ready), as when memory runs out.
void refuseBoxMemoryFromWidthForTests(int width);

// For tests: while set above 0, box means that filter every row across before the vertical pass
// hold at most this many floats of those rows at once (0: the usual bound), going a few bands at a
// time as on a large picture.
void holdBoxMeanRowsForTests(std::size_t floats);

// Convolution with a symmetric separable kernel of 2c+1 taps, weights[0..c] holding the centre
// tap first and then the taps at distance 1..c. dst may equal src.
bool separableSymmetric(float* dst, const float* src, int width, int height, int channels,
                        const float* weights, int c);

// Box sum of a byte channel addressed by strides, divided by `divisor` after adding `bias`
// (integer arithmetic). Horizontal radius rx, vertical ry.
bool byteBoxFilter(const unsigned char* src, unsigned char* dst, int width, int height,
                   std::ptrdiff_t srcRowStride, std::ptrdiff_t dstRowStride, int srcPixelStride,
                   int dstPixelStride, int ry, int rx, long long bias, long long divisor);

}  // namespace qv::kern
