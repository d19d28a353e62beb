#pragma once
// The precompiled kernels: box blur of a float plane, grey conversion of an ARGBFFFF image,
// gradient-magnitude map of a grey plane and bilinear enlargement of a plane, with the small
// pipeline-argument interface through which the kernels call them. Plain C++ here; there is
// nothing to prepare at start-up.

#include <cstdint>
#include <string>
#include <vector>

// Description of a caller-owned pixel buffer: up to four dimensions with extents and strides
// in elements.
struct buffer_t {
    uint64_t dev = 0;
    uint8_t* host = nullptr;
    int32_t extent[4] = {0, 0, 0, 0};
    int32_t stride[4] = {0, 0, 0, 0};
    int32_t min[4] = {0, 0, 0, 0};
    int32_t elem_size = 0;
    bool host_dirty = false;
    bool dev_dirty = false;
};

// Element type of a buffer: code 2 with 32 bits is a 32-bit float.
struct HalideType {
    uint8_t code = 2;
    uint8_t bits = 32;
};

inline constexpr HalideType kHalideFloat32{2, 32};

// Nothing to compile ahead; returns 0.
int HalidePrecompileFunctions();

// Fill `record` for an interleaved image (channels innermost) or a plane, rows packed.
void HalideBufferMake3D_Interleaved(buffer_t* record, void* pixels, HalideType type, int width,
                                    int height, int channels);
void HalideBufferMake2D_Planar(buffer_t* record, void* pixels, HalideType type, int width,
                               int height);

// One pipeline argument: a buffer or an int, with its name.
class HalideArgument {
public:
    static HalideArgument bufferArgument(buffer_t* buffer, HalideType type, const std::string& name);
    static HalideArgument intArgument(int value, const std::string& name);

    bool isBuffer() const { return buffer_ != nullptr; }
    buffer_t* buffer() const { return buffer_; }
    HalideType type() const { return type_; }
    int intValue() const { return value_; }
    const std::string& name() const { return name_; }

private:
    buffer_t* buffer_ = nullptr;
    HalideType type_{};
    int value_ = 0;
    std::string name_;
};

// Mean of the (2r+1)-square with edges repeating the nearest pixel: the same result as the
// running-sum blur VLFX_FastBlurPlanarF. Width and height are 64-bit; src and dst may be equal.
class HalideFastBlurPlanarF {
public:
    static void processPixelsSrc(const float* src, float* dst, int64_t width, int64_t height,
                                 int radius);
};

// Grey plane 0.299 R + 0.587 G + 0.114 B of an interleaved ARGBFFFF buffer.
// realizeIntoBuffer(output plane, {input ARGB buffer}); returns 0 on success, -1 on bad arguments.
class HalideARGBtoGrayF {
public:
    static int realizeIntoBuffer(const HalideArgument& output,
                                 const std::vector<HalideArgument>& inputs);
};

// Gradient magnitude of a grey plane: sqrt(gx^2 + gy^2) of the Scharr responses
// ((3, 0, -3), (10, 0, -10), (3, 0, -3) and its transpose, sums times 1/9) taken with samples
// `radius` pixels apart (radius below 1 counts as 1); a sample beyond the image is replaced by
// the centre pixel's row or column, as in the edge masks. Input and output may be the same memory.
// realizeIntoBuffer(output plane, {input plane, int radius}); returns 0, or -1 on bad arguments.
class HalideGradientMap {
public:
    static int realizeIntoBuffer(const HalideArgument& output,
                                 const std::vector<HalideArgument>& inputs);
};

// Bilinear enlargement of a plane, corner-aligned: the first and last destination pixels fall on
// the first and last source pixels (scale (ws - 1) / (wt - 1) per axis, as the ARGB enlargement of
// the guided filters). Equal sizes copy. src and dst are distinct.
void upsample_bilinear_gray_halide(const float* src, float* dst, int srcWidth, int srcHeight,
                                   int dstWidth, int dstHeight);
