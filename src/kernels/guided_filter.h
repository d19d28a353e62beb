#pragma once
// Self-guided edge-preserving smoothing (guided filter): in every (2r+1)-square window the
// output is fitted as a * I + b to the guide I; the coefficients of all windows covering a pixel
// are averaged and applied to the guide. eps is squared inside (callers pass eps, not eps^2).
//
// Formats: PlanarF (one float a pixel) or ARGBFFFF (A, R, G, B floats a pixel; every channel,
// alpha included, is filtered by itself). Rows packed. dst may equal src. Sizes are 64-bit and
// used as 32-bit signed inside. Nothing is kept between calls; any number may run at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The filter over a pixel type (PixelGray: one float; PixelARGB_SSE: four floats filtered lane by
// lane) and a sampling policy (SamplePolicyExact: coefficients at full resolution;
// SamplePolicyFast: on the image reduced four times). The four instances are the entry points below.
struct PixelGray;
struct PixelARGB_SSE;
struct SamplePolicyExact;
struct SamplePolicyFast;
template <class Pixel, class SamplePolicy>
void guided_filter(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps);
template <>
void guided_filter<PixelGray, SamplePolicyExact>(const float*, float*, uint64_t, uint64_t, float, float);
template <>
void guided_filter<PixelARGB_SSE, SamplePolicyExact>(const float*, float*, uint64_t, uint64_t, float, float);
template <>
void guided_filter<PixelGray, SamplePolicyFast>(const float*, float*, uint64_t, uint64_t, float, float);
template <>
void guided_filter<PixelARGB_SSE, SamplePolicyFast>(const float*, float*, uint64_t, uint64_t, float, float);

// Exact: coefficients at full resolution.
void guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps);
void guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps);

// Fast: coefficients on the image reduced four times in each direction (radius given at full
// resolution), enlarged bilinearly and applied to the full-resolution guide. An image under 4
// pixels in either direction has no reduced image and is filtered exactly instead.
void guided_filter_gray_fast(const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                             float eps);
void guided_filter_argb_fast(const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                             float eps);

// guided_filter_argb handing the result out in pieces of rows instead of writing a destination:
// piece(y, x, count, filtered) with the ARGB values of `count` pixels of row y from column x.
// Each piece comes once, in no set order, from several threads at once. The source's pixels of a
// piece are read for the last time before the piece is handed over, so the callback may change
// them. False when the filter could not run.
bool guided_filter_argb_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece);

// The same, worked out in bands of at least `bandRows` rows (0: the filter's choice); every band
// height hands out the same values. The work planes hold a band's rows and those its windows
// reach instead of the whole image.
bool guided_filter_argb_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece);

// guided_filter_argb of a source that is never stored whole: make(y, row) writes row y's
// `width` ARGB pixels when the filter first needs them (each row once, from several threads at
// once), and piece(y, x, count, source, filtered) hands out pieces as guided_filter_argb_pieces
// does, with the source's pixels of the piece beside the filtered ones. The made rows live in a
// ring of about a band's rows and those its windows reach. A picture worked out in one band has
// all its rows made before the filter takes its other work planes, so whatever make() reads may
// be given back once the last row is made. False when the filter could not run.
bool guided_filter_argb_made_pieces(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, float* row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source,
                             const float* filtered)>& piece);

// guided_filter_argb_made_pieces of a source made a run of rows at a time: make(y0, y1, row)
// writes rows [y0, y1), row(y) being where row y goes. Runs come in order, each from where the
// last ended, from the calling thread; make() may run parallel loops of its own. For a source
// whose rows come cheaper together than one by one (a blur of their own, say). The pieces carry
// the averaged coefficients instead of the filtered values, which the caller forms as it uses
// them: A * source + B (float multiply, then add) is the value guided_filter_argb writes.
bool guided_filter_argb_made_runs(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y0, std::size_t y1, const std::function<float*(std::size_t y)>& row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece);

// guided_filter_argb_made_runs filtering R, G and B only, for callers that drop the filtered A:
// the pieces' A and B hold three floats a pixel (R, G, B), the bytes guided_filter_argb_made_runs
// hands out for those lanes; the source (four floats a pixel) comes whole, its A unfiltered.
bool guided_filter_rgb_made_runs(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y0, std::size_t y1, const std::function<float*(std::size_t y)>& row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece);

// guided_filter_argb_pieces (radius2, eps2) of what guided_filter_argb (radius1, eps1) makes of
// src, without that picture being stored whole: the first filter's rows are made a run at a time
// as the second asks for them. Pieces, and when src's pixels of a piece are read for the last
// time, as guided_filter_argb_pieces; both filters go in steps of `bandRows` rows (0: our choice:
// a small picture through a whole plane). False when the filters could not run.
bool guided_filter_argb_twice_pieces(
    const float* src, uint64_t width, uint64_t height, float radius1, float eps1, float radius2, float eps2,
    std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece);

// guided_filter_argb_pieces and guided_filter_argb_twice_pieces filtering R, G and B only, for
// callers that drop the filtered A and use the filtered values as they form them (a quarter less
// work): each piece comes as its coefficients, not its filtered pixels. source holds the piece's
// ARGB pixels the coefficients apply to (src's, or in the twice form the first filter's, whose A
// is src's: src's A runs through both filters), A and B three floats a pixel (R, G, B), and
// A * source + B (float multiply, then add) is the bytes of the four-channel forms' R, G and B.
bool guided_filter_rgb_coefficient_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece);
bool guided_filter_rgb_twice_coefficient_pieces(
    const float* src, uint64_t width, uint64_t height, float radius1, float eps1, float radius2, float eps2,
    std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source, const float* A,
                             const float* B)>& piece);

// For tests: guided_filter_argb_twice_pieces's (and guided_filter_rgb_twice_coefficient_pieces's) first
// filter cannot make the rows past `rows` (as when memory runs out part way); -1 restores.
void failTwiceFirstFilterAfterRowsForTests(long long rows);

// guided_filter_gray handing the result out in pieces of rows, as guided_filter_argb_pieces does
// (bands and callback alike): piece(y, x, count, filtered) with the values of `count` pixels of
// row y from column x, those guided_filter_gray writes.
bool guided_filter_gray_pieces(
    const float* src, uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* filtered)>& piece);

// guided_filter_gray_pieces of a source that is never stored whole, made a run of rows at a
// time as guided_filter_argb_made_runs makes its rows (make(y0, y1, row) writes rows [y0, y1),
// row(y) being where row y goes; runs in order from the calling thread, make() may run parallel
// loops of its own): piece(y, x, count, source, filtered) hands out pieces as
// guided_filter_gray_pieces does, with the source's values of the piece beside the filtered ones.
bool guided_filter_gray_made_runs(
    uint64_t width, uint64_t height, float radius, float eps, std::size_t bandRows,
    const std::function<void(std::size_t y0, std::size_t y1, const std::function<float*(std::size_t y)>& row)>& make,
    const std::function<void(std::size_t y, std::size_t x, std::size_t count, const float* source,
                             const float* filtered)>& piece);

// guided_filter_gray_fast handing each filtered row to `row` (its index and its `width` values,
// the values guided_filter_gray_fast writes) instead of storing a plane. Rows come once each, in
// no set order, from several threads at once. Row y of src is read for the last time before row
// y is handed over, so the callback may change it. False when the filter could not run.
bool guided_filter_gray_fast_rows(const float* src, uint64_t width, uint64_t height, float radius, float eps,
                                  const std::function<void(std::size_t y, const float* filtered)>& row);

// guided_filter_gray_fast_rows over a run of passes on one plane that the caller changes row by
// row as each pass hands its rows out: the reduced picture the next pass filters is made a block
// of rows at a time as the caller hands those rows back, instead of from the whole plane read
// once more. Each pass hands out the rows guided_filter_gray_fast_rows gives for the plane as it
// stands when the pass begins. The work planes are held from one pass to the next.
class GrayFastPasses {
public:
    GrayFastPasses(const float* plane, uint64_t width, uint64_t height);
    ~GrayFastPasses();
    GrayFastPasses(const GrayFastPasses&) = delete;
    GrayFastPasses& operator=(const GrayFastPasses&) = delete;

    // Fills the plane before the first pass: make(y0, y1) writes its rows [y0, y1), each row once,
    // from several threads at once, and the first pass's reduced picture is made from each run of
    // rows as it is written instead of from the whole plane read once more. Where the filter has
    // no memory for its work planes the plane is still made (pass() then fails); a plane it cannot
    // take at all (no plane, no pixels, too large) is not (nor filtered).
    void fill(const std::function<void(std::size_t y0, std::size_t y1)>& make);

    // One pass: row(y, filtered) as guided_filter_gray_fast_rows hands it out. Once row() returns,
    // row y of the plane must stay as the next pass is to see it; with `last` no pass follows.
    // False when the filter could not run.
    bool pass(float radius, float eps, bool last, const std::function<void(std::size_t y, const float* filtered)>& row);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// For tests: while set, the gray fast filters enlarge their coefficients pixel by pixel even where
// the processor has wider vectors (the same bytes).
void usePlainGrayEnlargementForTests(bool plain);

// Filters p with the separate guide I into q (all PlanarF).
void guided_filter_gray_guided(const float* p, const float* I, float* q, uint64_t width, uint64_t height,
                               float radius, float eps);

// Older entry points: the same results as guided_filter_gray and guided_filter_argb.
void _guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps);
void _guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float eps);

// Corner-aligned bilinear enlargement of an ARGBFFFF image (the first and last destination pixels
// fall on the first and last source pixels). Returns a new 16-byte-aligned buffer of
// widthDst * heightDst pixels that the caller releases with free(); null when the destination is
// smaller than the source in either direction, a size is not positive, or memory is short.
float* upsample_bilinear(const float* src, int width, int height, int widthDst, int heightDst);
