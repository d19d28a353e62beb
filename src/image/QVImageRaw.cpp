// The RAW branch of decoding: LibRaw's output parameters, the camera colour record and the
// as-shot white balance, then white balance and tone curve into the working space.

#include <cmath>
#include <cstring>

#include <libraw/libraw.h>

#include "foundation/Log.h"
#include "image/QVEVWBFilter.h"
#include "image/QVImage.h"
#include "image/RawLoader.h"
#include "kernels/ColorTemperature.h"

namespace {

// Linear sRGB to linear ProPhoto RGB.
constexpr double kProPhoto[3][3] = {
    {0.529317, 0.330092, 0.140588}, {0.098368, 0.873465, 0.028169}, {0.016879, 0.117663, 0.865457}};

}  // namespace

// Doubles the white level while the result stays below 65536, so an input up to 65535 ends in
// 32768..65535: 4095 becomes 65520 after four doublings. Larger inputs pass through unscaled. On
// failure *scaled is left untouched.
bool qv::scaleRawWhiteLevel(std::int64_t maximum, std::int32_t* scaled) {
    if (maximum <= 0 || maximum > INT32_MAX) return false;
    std::int64_t v = maximum;
    while (v * 2 < 65536) v *= 2;
    if (scaled) *scaled = std::int32_t(v);
    return true;
}

// Through (A^T A)^-1 A^T with A the transposed block, Gauss-Jordan with partial pivoting.
bool qv::invertCameraMatrix(const float rgbCam[3][4], double out[4][3]) {
    // Only the left 3x3 block of rgbCam is read, and only the first three rows of `out` are
    // written; the fourth row keeps whatever the caller put there.
    double A[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A[i][j] = rgbCam[j][i];
    // Augmented matrix: A^T A on the left, the identity on the right. Once the left half is
    // reduced to the identity, the right half holds the inverse.
    double W[3][6] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += A[k][i] * A[k][j];
            W[i][j] = s;
        }
        W[i][i + 3] = 1.0;
    }
    for (int i = 0; i < 3; ++i) {
        int pivot = i;
        for (int r = i + 1; r < 3; ++r)
            if (std::fabs(W[r][i]) > std::fabs(W[pivot][i])) pivot = r;
        // Written as a negated comparison so that a NaN pivot is rejected along with a tiny one.
        if (!(std::fabs(W[pivot][i]) > 1e-12)) return false;
        if (pivot != i)
            for (int c = 0; c < 6; ++c) std::swap(W[i][c], W[pivot][c]);
        double d = W[i][i];
        for (int c = 0; c < 6; ++c) W[i][c] /= d;
        for (int r = 0; r < 3; ++r) {
            if (r == i) continue;
            double f = W[r][i];
            for (int c = 0; c < 6; ++c) W[r][c] -= f * W[i][c];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // A is the transposed block, so swapping the indices here makes `out` the plain
            // inverse of that block. A failure at this stage can leave `out` partly written.
            for (int k = 0; k < 3; ++k) s += W[j][k + 3] * A[i][k];
            if (!std::isfinite(s)) return false;
            out[i][j] = s;
        }
    return true;
}

// The LibRaw parameters must be set before extractData runs, and everything needed from `raw` must
// be read before libraw_recycle. A failure returns before the old pixels are freed, though
// camData_ and the export depth may already have changed.
bool QVImage::initWithLibrawData(void* handle, qv::Size size, std::string* error) {
    auto* raw = static_cast<libraw_data_t*>(handle);
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        QV_LOG_WARNING("RAW decoding failed: %s", why.c_str());
        return false;
    };
    if (!raw) return fail("no RAW data");
    originalBitsPerComponent_ = 16;
    setExportDepth(16);

    // Ask for 16-bit linear samples in the camera's own colour, since white balance and tone curve
    // are applied by the filter at the end.
    raw->params.output_bps = 16;
    raw->params.highlight = 1;
    raw->params.output_color = 0;
    raw->params.gamm[0] = 1.0;
    raw->params.gamm[1] = 1.0;

    if (exifData_.shutter == 0.0f) exifData_.shutter = raw->other.shutter;
    if (exifData_.FNumber == 0.0f) exifData_.FNumber = raw->other.aperture;
    if (exifData_.iso_speed == 0.0f) exifData_.iso_speed = raw->other.iso_speed;
    if (exifData_.focal_len == 0.0f) exifData_.focal_len = raw->other.focal_len;

    // Also zeroes the fourth row of cam_rgb, which the inversion does not write.
    std::memset(&camData_, 0, sizeof camData_);
    if (!qv::invertCameraMatrix(raw->color.rgb_cam, camData_.cam_rgb)) {
        QV_LOG_WARNING("RAW camera matrix is singular; using the identity");
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) camData_.cam_rgb[i][j] = i == j ? 1.0 : 0.0;
    }

    // A white level of 0 (or below) cannot be scaled to 16 bits.
    if (!qv::scaleRawWhiteLevel(raw->color.maximum, &camData_.rgbMax)) return fail("RAW white level is 0");
    camData_.colors = raw->idata.colors;

    // Camera to linear ProPhoto, by way of linear sRGB. cam_rgb above inverts only the
    // camera-to-sRGB step, so the two matrices are not inverses of each other.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float acc = 0.0f;
            for (int k = 0; k < 3; ++k) acc += float(kProPhoto[i][k] * double(raw->color.rgb_cam[k][j]));
            camData_.rgb_cam[i][j] = acc;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) camData_.cam_xyz[i][j] = raw->color.cam_xyz[i][j];
    for (int c = 0; c < 4; ++c) camData_.pre_mul[c] = raw->color.pre_mul[c];

    // These multipliers are divisors below; a zero would make the white point infinite or NaN.
    for (int c = 0; c < 4; ++c)
        if (raw->color.cam_mul[c] == 0.0f) raw->color.cam_mul[c] = 1.0f;

    double v[3];
    for (int i = 0; i < 3; ++i) {
        double s = 0.0;
        // Linear sRGB colour of the as-shot white. When both multiplier sets agree, each ratio is
        // 1 and v[i] is just the sum of row i.
        for (int k = 0; k < 3; ++k) s += float(raw->color.rgb_cam[i][k] * raw->color.pre_mul[k] / raw->color.cam_mul[k]);
        v[i] = s;
    }
    double temperature = 6500.0, tint = 1.0;
    RGB_to_Temperature(v, &temperature, &tint);
    camData_.default_temperature = float(temperature);
    camData_.default_green = float(tint);

    // Cut LibRaw's output to the size the file reports, centred; a size larger than the
    // sensor's (which would give negative offsets) is not applied.
    if (size.width > 0 && size.height > 0) {
        const double fw = raw->sizes.width, fh = raw->sizes.height;
        // Both sides must fit and at least one must be smaller. A 6020x4020 frame cut to 6000x4000
        // starts at 10, 10.
        if (size.width <= fw && size.height <= fh && (size.width < fw || size.height < fh)) {
            raw->params.cropbox[0] = unsigned((fw - size.width) * 0.5);
            raw->params.cropbox[1] = unsigned((fh - size.height) * 0.5);
            raw->params.cropbox[2] = unsigned(size.width);
            raw->params.cropbox[3] = unsigned(size.height);
        }
    }

    std::uint64_t w = 0, h = 0;
    float* buffer = nullptr;
    std::string why;
    if (!RawLoader::extractData(raw, &w, &h, &buffer, &why))
        return fail(why.empty() ? std::string("RAW pixels could not be extracted") : why);
    libraw_recycle(raw);
    colorSpace_ = qv::workingColorSpace();
    originalColorSpace_.reset();
    originalAlphaInfo_ = 0;
    type_.clear();
    // The old pixels go before data_ takes over the new buffer.
    freeData();
    data_ = buffer;
    bitsPerComponent_ = 32;
    bitsPerPixel_ = 128;
    bytesPerRow_ = w * 16;
    imageWidth_ = w;
    imageHeight_ = h;

    // Works in place, so size, stride and camData_ must be final by now. shared_from_this needs
    // this image to be already owned by a shared_ptr.
    QVEVWBFilter filter;
    filter.setHistogramImage(shared_from_this());
    filter.filterRawImage(this, this, camData_.default_temperature, camData_.default_green, 1.0f);
    return true;
}
