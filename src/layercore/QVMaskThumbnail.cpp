// The layers panel's thumbnail of a mask.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "layercore/QVImageProcessingQueue.h"
#include "layercore/QVMask.h"

namespace {

// Shown in place of the coverage values when the mask is in first-layer mode and not grouping.
constexpr std::uint8_t kFullGrey = 107;

// May return null, so callers test the result before drawing into it.
qv::BitmapRef rgba(std::size_t w, std::size_t h) {
    return qv::Bitmap::create(w, h, 8, 4, qv::kAlphaLast, nullptr);
}

void put(qv::Bitmap& b, std::size_t x, std::size_t y, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    // Rows are stepped by bytesPerRow, which need not equal 4 * width. x and y are not checked and
    // must lie inside the bitmap.
    std::uint8_t* p = b.bytes() + y * b.bytesPerRow + 4 * x;
    p[0] = r;
    p[1] = g;
    p[2] = bl;
    p[3] = 255;
}

void fillFullGrey(qv::Bitmap& b) {
    for (std::size_t y = 0; y < b.height; ++y)
        for (std::size_t x = 0; x < b.width; ++x) {
            const bool border = x == 0 || y == 0 || x + 1 == b.width || y + 1 == b.height;
            const std::uint8_t v = border ? 0 : kFullGrey;
            put(b, x, y, v, v, v);
        }
}

// Both diagonals, 3 pixels wide.
void drawCross(qv::Bitmap& b) {
    const double w = double(b.width), h = double(b.height), len = std::hypot(w, h);
    for (std::size_t y = 0; y < b.height; ++y)
        for (std::size_t x = 0; x < b.width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // Distance from the pixel's centre to the diagonal. In a 30 x 40 bitmap len is 50, so
            // the top left pixel gives |20 - 15| / 50 = 0.1 and turns red.
            const double d1 = std::fabs(h * px - w * py) / len;
            const double d2 = std::fabs(h * px + w * py - w * h) / len;
            if (d1 <= 1.5 || d2 <= 1.5) put(b, x, y, 255, 0, 0);
        }
}

// Counter-clockwise by a multiple of 90 degrees.
qv::BitmapRef rotated(const qv::BitmapRef& src, double degrees) {
    // Rounds to the nearest quarter turn: 450 gives 5 % 4 = 1, while -90 gives -1, since % keeps
    // the sign, and the next line makes that 3.
    int quarter = int(std::lround(degrees / 90.0)) % 4;
    if (quarter < 0) quarter += 4;
    // No copy is made: the caller gets back the bitmap it passed in.
    if (quarter == 0) return src;
    const std::size_t w = src->width, h = src->height;
    const bool swap = quarter % 2 == 1;
    qv::BitmapRef dst = rgba(swap ? h : w, swap ? w : h);
    if (!dst) return nullptr;
    for (std::size_t y = 0; y < dst->height; ++y)
        for (std::size_t x = 0; x < dst->width; ++x) {
            std::size_t sx, sy;
            // Each output pixel looks up its source. Here output (0, 0) reads source (w - 1, 0),
            // so the top right corner moves to the top left.
            if (quarter == 1) {
                sx = w - 1 - y;
                sy = x;
            } else if (quarter == 2) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            } else {
                sx = y;
                sy = h - 1 - x;
            }
            std::memcpy(dst->bytes() + y * dst->bytesPerRow + 4 * x, src->bytes() + sy * src->bytesPerRow + 4 * sx, 4);
        }
    return dst;
}

}  // namespace

// The fit is worked out before the turn: a 400 x 200 mask for a 100 x 100 target is drawn as 100 x
// 50 and comes back as 50 x 100 at 90 degrees. Null means an empty size, a side that rounds below
// one pixel, or a bitmap that could not be created.
qv::BitmapRef QVMask::snapshotScaledToSize(qv::Size target, double rotationDegrees,
                                           const QVCropDescription::Ref& crop) const {
    const double W = double(width_), H = double(height_);
    const qv::Size area = crop ? qv::Size{crop->cropRect().width, crop->cropRect().height} : size();
    if (area.width <= 0 || area.height <= 0 || target.width <= 0 || target.height <= 0) return nullptr;
    // With a crop, k fits the crop rectangle rather than the whole mask, so sw x sh can exceed the
    // target.
    const double k = std::min(target.width / area.width, target.height / area.height);
    const double sw = std::round(W * k), sh = std::round(H * k);
    qv::Rect out{0, 0, sw, sh};
    double angle = 0;
    if (crop) {
        const qv::Size is = crop->imageSize();
        if (is.width <= 0 || is.height <= 0) return nullptr;
        const qv::Rect c = crop->cropRect();
        // The crop is given in units of its own image size, so it is rescaled by fractions of that
        // size to the scaled mask.
        out = {std::round(c.x / is.width * sw), std::round(c.y / is.height * sh), std::round(c.width / is.width * sw),
               std::round(c.height / is.height * sh)};
        angle = crop->rotation();
    }
    if (out.width < 1 || out.height < 1 || sw < 1 || sh < 1) return nullptr;

    std::vector<std::uint8_t> plane;
    bool full = false, grouping = false;
    // Flags and pixels are copied in one queue step so that they belong together; the drawing
    // below works on the copy.
    runSynchronouslyOnImageProcessingQueue([&] {
        full = firstLayerMode_;
        grouping = isGrouping_;
        const std::uint8_t* d = data();
        plane.assign(d, d + planeSize());
    });
    const std::size_t ow = std::size_t(out.width), oh = std::size_t(out.height);
    qv::BitmapRef bitmap = rgba(ow, oh);
    if (!bitmap) return nullptr;
    const bool fullShown = full && !grouping;
    if (fullShown && enabled_) {
        fillFullGrey(*bitmap);
        return rotated(bitmap, rotationDegrees);
    }

    // The display plane at the scaled size, nearest neighbour.
    const std::size_t iw = std::size_t(sw), ih = std::size_t(sh);
    std::vector<std::uint8_t> scaled(iw * ih);
    const std::size_t last = plane.size() - 1;
    for (std::size_t j = 0; j < ih; ++j)
        for (std::size_t i = 0; i < iw; ++i)
            scaled[j * iw + i] = plane[std::min(std::size_t(int(double(j) / k)) * width_ + std::size_t(int(double(i) / k)), last)];
    // Drawn shifted by minus the crop origin and turned by minus the crop angle about the bitmap's
    // centre (y up, as the crop is given): each output pixel looks back into the scaled plane.
    const double cx = double(ow) / 2, cy = double(oh) / 2;
    // The crop angle is used as radians, unlike rotationDegrees.
    const double cs = std::cos(angle), sn = std::sin(angle);
    // Bilinear mix of four neighbours; those outside the plane add 0, so uncovered areas come out
    // black.
    auto sample = [&](double x, double y) -> double {  // x right, y down, pixel centres at +0.5
        const double fx = x - 0.5, fy = y - 0.5;
        const double x0 = std::floor(fx), y0 = std::floor(fy);
        const double ax = fx - x0, ay = fy - y0;
        double acc = 0;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const long xx = long(x0) + dx, yy = long(y0) + dy;
                const double wgt = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay);
                if (xx >= 0 && yy >= 0 && xx < long(iw) && yy < long(ih)) acc += wgt * scaled[std::size_t(yy) * iw + std::size_t(xx)];
            }
        return acc;
    };
    for (std::size_t v = 0; v < oh; ++v)
        for (std::size_t u = 0; u < ow; ++u) {
            // qy counts upwards and sh - py turns it back. Without a crop and with oh = sh = 50, v
            // = 0 gives qy = 24.5, py = 49.5 and y = 0.5, the centre of row 0.
            const double qx = u + 0.5 - cx, qy = (double(oh) - v - 0.5) - cy;
            const double px = out.x + cx + cs * qx - sn * qy;
            const double py = out.y + cy + sn * qx + cs * qy;
            const std::uint8_t g = std::uint8_t(std::clamp(std::lround(sample(px, sh - py)), 0L, 255L));
            put(*bitmap, u, v, g, g, g);
        }
    if (!enabled_) {
        if (fullShown) {
            // Replaces the sampled values with plain grey, without the black border of the enabled
            // form.
            for (std::size_t y = 0; y < oh; ++y)
                for (std::size_t x = 0; x < ow; ++x) put(*bitmap, x, y, kFullGrey, kFullGrey, kFullGrey);
        }
        drawCross(*bitmap);
    }
    return rotated(bitmap, rotationDegrees);
}
