#pragma once
// The EXIF orientation of a picture: how the stored pixels are to be turned and mirrored to be
// seen upright. Files, archives and the layer controller keep the plain code (an int32, 1 to 8);
// every reading of it goes through this type, so the meaning of each code is written once.
//
// Each code is a mirror of the stored picture about its vertical axis (or none) followed by a
// number of clockwise quarter turns:
//   1 normal, 2 mirror horizontal, 3 rotate 180, 4 mirror vertical, 5 transpose,
//   6 rotate 90 clockwise, 7 transverse, 8 rotate 270 clockwise.
// A code outside 1..8 is no orientation at all: nothing is applied for it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/Properties.h"

namespace qv {

enum class Orientation : std::int32_t {
    Normal = 1,
    MirrorHorizontal = 2,
    Rotate180 = 3,
    MirrorVertical = 4,
    Transpose = 5,
    Rotate90CW = 6,
    Transverse = 7,
    Rotate270CW = 8,
};

// The orientation a stored code stands for; none outside 1..8.
constexpr std::optional<Orientation> orientationFromExif(std::int64_t code) {
    if (code < 1 || code > 8) return std::nullopt;
    return static_cast<Orientation>(code);
}

// The stored code; a missing orientation reads as 1.
constexpr std::int32_t exifCode(Orientation o) { return static_cast<std::int32_t>(o); }

// The orientation a code stands for, 1 (nothing to do) for a code outside 1..8.
constexpr Orientation orientationOrNormal(std::int64_t code) {
    return orientationFromExif(code).value_or(Orientation::Normal);
}

// Whether the stored picture is mirrored before it is turned.
constexpr bool isMirrored(Orientation o) {
    return o == Orientation::MirrorHorizontal || o == Orientation::MirrorVertical || o == Orientation::Transpose ||
           o == Orientation::Transverse;
}

// Clockwise quarter turns (0 to 3) after the mirror.
constexpr int clockwiseQuarterTurns(Orientation o) {
    switch (o) {
    case Orientation::Normal:
    case Orientation::MirrorHorizontal: return 0;
    case Orientation::Rotate90CW:
    case Orientation::Transverse: return 1;
    case Orientation::Rotate180:
    case Orientation::MirrorVertical: return 2;
    case Orientation::Rotate270CW:
    case Orientation::Transpose: return 3;
    }
    return 0;
}

// Whether the upright picture's width is the stored picture's height.
constexpr bool swapsWidthAndHeight(Orientation o) { return clockwiseQuarterTurns(o) % 2 == 1; }

// The stored pixel (sx, sy) that the upright picture shows at (x, y); w and h are the stored
// picture's size.
constexpr void storedPixel(Orientation o, std::size_t x, std::size_t y, std::size_t w, std::size_t h,
                           std::size_t& sx, std::size_t& sy) {
    // Undo the turns one quarter at a time (each step inverts a clockwise quarter turn of a
    // picture whose width is sw), then the mirror.
    std::size_t sw = swapsWidthAndHeight(o) ? h : w;
    std::size_t sh = swapsWidthAndHeight(o) ? w : h;
    for (int turn = 0; turn < clockwiseQuarterTurns(o); ++turn) {
        // Clockwise: stored (a, b) of an sh x sw picture lands at (sh' - 1 - b, a); invert it.
        const std::size_t a = y, b = sw - 1 - x;
        x = a;
        y = b;
        const std::size_t t = sw;
        sw = sh;
        sh = t;
    }
    sx = isMirrored(o) ? w - 1 - x : x;
    sy = y;
}

// The window shows a picture turned by the rotation part of its orientation only; the rotate
// commands move along 1, 6, 3, 8 and a mirrored code is shown unturned. Counter-clockwise
// degrees of that turn on screen (180 for 3, 270 for 6, 90 for 8, else 0), the angle the canvas,
// the navigator, the mask and document thumbnails are drawn at.
constexpr int viewCounterClockwiseDegrees(Orientation o) {
    switch (o) {
    case Orientation::Rotate180: return 180;
    case Orientation::Rotate90CW: return 270;
    case Orientation::Rotate270CW: return 90;
    default: return 0;
    }
}
// The same turn counted clockwise (90 for 6, 180 for 3, 270 for 8, else 0).
constexpr int viewClockwiseDegrees(Orientation o) { return (360 - viewCounterClockwiseDegrees(o)) % 360; }
// Whether that turn stands the picture on its side (6 and 8).
constexpr bool viewIsQuarterTurned(Orientation o) { return viewCounterClockwiseDegrees(o) % 180 != 0; }

// The orientation `step` (+1 or -1) places along the rotate commands' cycle 1, 6, 3, 8; an
// orientation outside the cycle counts as 1, a place before the first is the last and one past
// the last is the first.
constexpr Orientation rotatedOrientation(Orientation o, int step) {
    constexpr Orientation cycle[4] = {Orientation::Normal, Orientation::Rotate90CW, Orientation::Rotate180,
                                      Orientation::Rotate270CW};
    int place = 0;
    for (int i = 0; i < 4; ++i)
        if (cycle[i] == o) place = i;
    place += step;
    if (place < 0) place = 3;
    if (place > 3) place = 0;
    return cycle[place];
}

// The code an image property dictionary states: the top level's "Orientation", or the one under
// "{TIFF}" when that holds one. nullopt when neither does or the code is outside 1..8.
inline std::optional<Orientation> orientationInProperties(const PropDict& props) {
    std::optional<std::int64_t> code;
    if (const PropValue* v = propFind(props, prop::kOrientation)) code = propInt(*v);
    if (const PropDict* tiff = propSubDict(props, prop::kTIFF))
        if (const PropValue* v = propFind(*tiff, prop::kOrientation)) code = propInt(*v);
    return code ? orientationFromExif(*code) : std::nullopt;
}

}  // namespace qv
