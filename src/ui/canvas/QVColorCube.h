#pragma once
// The colour management of the on-screen picture: the 128 x 128 x 128 colour cube that maps a
// working-space colour to the display's, made by Little CMS (perceptual intent) from the
// working profile to the display profile, and the 8-bit texture bytes of a preview.
//
// The display profile is the X root window's "_ICC_PROFILE" when the platform is X11 and the
// property holds a profile Little CMS reads, else sRGB. Tests set their own.
//
// `sample` looks a colour up exactly as the preview's fragment shader does with the cube bound
// with linear filtering and clamp-to-edge wrapping (texture coordinate = colour, no half-texel
// correction), so the picture drawn without OpenGL has the bytes the shader gives. No Qt here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/ColorSpace.h"
#include "image/QVImage.h"
#include "kernels/TextureBytes.h"

namespace qvcanvas {

class QVColorCube {
public:
    static constexpr int kSize = 128;

    // Texel (r, g, b) of an identity cube of `size`: (r 255 / (size - 1), ..., 255), each an
    // integer division; r runs fastest, b slowest.
    static std::vector<std::uint8_t> identityTexels(int size);

    // The cube from `from` (device-to-PCS) to `to` (PCS-to-device), both perceptual; nullptr when
    // Little CMS cannot make the transform.
    static std::shared_ptr<const QVColorCube> make(const qv::ColorProfile& from, const qv::ColorProfile& to,
                                                   int size = kSize);
    // The cube from the working space to the current display profile, made once per profile and
    // shared by every view.
    static std::shared_ptr<const QVColorCube> forDisplay();

    int size() const { return size_; }
    // size^3 texels of R, G, B, 255.
    const std::vector<std::uint8_t>& texels() const { return texels_; }
    const std::uint8_t* texel(int r, int g, int b) const {
        return texels_.data() + 4 * ((std::size_t(b) * size_ + g) * size_ + r);
    }
    // The shader's lookup of the colour (r, g, b) given as bytes: trilinear between texels.
    std::array<std::uint8_t, 3> sample(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
    // `count` pixels of A, R, G, B bytes into opaque R, G, B, A through `sample`, rows in parallel.
    void mapARGBToRGBA(const std::uint8_t* argb, std::uint8_t* rgba, std::size_t width, std::size_t height,
                       std::size_t srcStride, std::size_t dstStride) const;

private:
    struct AxisTap {
        int i0, i1;
        float f;
    };
    int size_ = 0;
    std::vector<std::uint8_t> texels_;
    std::vector<AxisTap> taps_;  // per byte value
};

// The display's profile (see above); the override, when set, wins.
qv::ColorSpaceRef displayProfile();
void setDisplayProfileOverride(qv::ColorSpaceRef profile);
// Reads the display's profile bytes (the window layer installs the X root window's); empty: sRGB.
void setDisplayProfileProvider(std::function<std::vector<std::uint8_t>()> provider);
// Forget the cached cube and profile, so the next use reads the display's profile again
// (a screen or its profile changed).
void screenProfileChanged();

// Runs body(row) for every row in parallel; the caller takes no unrelated work meanwhile.
void isolatedRows(std::size_t rows, const std::function<void(std::size_t row)>& body);

using qv::kern::textureByte;
// The whole image as width x height x 4 bytes in its own order A, R, G, B, rows in parallel.
void fillTextureBuffer(const QVImage& image, std::uint8_t* buffer);

}  // namespace qvcanvas
