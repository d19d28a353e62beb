#pragma once
// The scene the tests that run the program merge: a gradient that brightens to the right with a
// bright window in its top right corner, its three channels a little apart, as a camera exposed
// at `ev` stops would record it (clipped, gamma 2.2, 8 bits).

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace windowscene {

// `w` x `h` RGB pixels; the window holds the pixels right of column `windowLeft` and above row
// `windowBottom`.
inline std::vector<unsigned char> pixels(int w, int h, int windowLeft, int windowBottom, int ev) {
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double radiance =
                    (x > windowLeft && y < windowBottom ? 3.0 : 0.05 + 0.3 * x / w) * (1.0 + 0.2 * c);
                const double v = std::pow(std::min(1.0, radiance * std::pow(2.0, ev) / 2.0), 1.0 / 2.2);
                px[(std::size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>(std::lround(v * 255.0));
            }
    return px;
}

// Writes the scene to `path`, of the type its extension names, with `ev` as the EXIF exposure bias
// when `withBias`; false when it could not be written.
inline bool write(const std::string& path, int w, int h, int windowLeft, int windowBottom, int ev,
                  bool withBias = true) {
    const std::vector<unsigned char> px = pixels(w, h, windowLeft, windowBottom, ev);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    if (withBias) spec.attribute("Exif:ExposureBiasValue", float(ev));
    auto out = OIIO::ImageOutput::create(path);
    return out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) && out->close();
}

}  // namespace windowscene
