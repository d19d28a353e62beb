/*
 * Weights a mask stamp by hue. A table of colour families, built once on first use, gives each
 * family a hue range that detects it, a range it spreads over and a weight curve. A stamp takes
 * the hue of the image pixel under its centre, lays the curves of the matching families into a
 * 360-entry table, then scales its radial falloff by the entry for each pixel's own hue. The
 * result accumulates in the session plane, and the blend plane is recomputed from that and the
 * committed mask.
 */
#include "layercore/QVSmartBrush.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/Log.h"
#include "foundation/Parallel.h"

namespace {

// Pairs of from and to in degrees, matched by position with kSpread, the curves and kNames. Ranges
// may overlap: hue 0, which greys also get, lies in both 330 to 30 and 359 to 1.
constexpr float kDetection[18] = {330, 30, 359, 1, 23, 45, 45, 90, 113, 170, 170, 190, 190, 240, 240, 285, 285, 330};
constexpr float kSpread[18] = {330, 30, 359, 1, 23, 45, 45, 90, 90, 170, 170, 190, 190, 240, 240, 285, 285, 330};
constexpr float kCurves[] = {-1, 0.05f, 0.1f, 0.4f, 0.8f, 1.0f, 0.8f, 0.4f, 0.1f, 0.05f,
                             -1, 1.0f, -1, 1.0f, -1, 1.0f, -1, 1.0f, -1, 1.0f, -1, 1.0f, -1, 1.0f, -1, 1.0f, 32767};
const char* const kNames[9] = {"Red", "White", "Orange", "Yellow", "Green", "Auqa", "Blue", "Purple", "Magenta"};
// Compared with kNames as text, so both lists must spell a name alike or that colour is left out
// of the table.
const char* const kPermitted[10] = {"Blank", "Red", "White", "Orange", "Yellow", "Green", "Auqa", "Blue", "Purple", "Magenta"};

std::vector<HLSColor>& colors() {
    static std::vector<HLSColor> c;
    return c;
}
std::once_flag& builtFlag() {
    static std::once_flag f;
    return f;
}

}  // namespace

float VLPixelF2H(const float* p) {
    const float R = p[1], G = p[2], B = p[3];
    const float mx = std::max({R, G, B}), mn = std::min({R, G, B});
    const float delta = mx - mn;
    // Greys end here, before the divisions by delta.
    if (delta <= 0) return 0;
    float h;
    if (mx == R) {
        h = (G - B) / delta;
        // Hues just below red come out negative: R = 1, G = 0, B = 0.5 gives -0.5, then 5.5, which
        // is 330 degrees.
        if (h < 0) h += 6;
    } else if (mx == G) {
        h = (B - R) / delta + 2;
    } else {
        h = (R - G) / delta + 4;
    }
    const float hue = h * 60;
    // A pixel that is not a number or is infinite has no hue: like a grey it takes 0, so the
    // tables are never indexed with it. 360 itself is the same colour as 0.
    return hue >= 0 && hue < 360 ? hue : 0;
}

std::vector<std::pair<float, float>> cstyleVectorPairFF(const float* values, std::size_t count) {
    if (count % 2) QV_LOG_ERROR("colour range list of odd length %zu", count);
    std::vector<std::pair<float, float>> out;
    // With an odd count the last value is dropped.
    for (std::size_t i = 0; i + 1 < count; i += 2) out.emplace_back(values[i], values[i + 1]);
    return out;
}

std::vector<std::vector<float>> cstyleVectorVectorF(const float* values) {
    std::vector<std::vector<float>> out;
    // No length is passed, so the list must contain 32767 or the loop reads past its end.
    for (std::size_t i = 0; values[i] != 32767; ++i) {
        const float v = values[i];
        if (v > 0 && v <= 1) {
            if (out.empty()) out.emplace_back();
            out.back().push_back(v);
        } else {
            out.emplace_back();
        }
    }
    return out;
}

void initializeSmartBrush() {
    std::vector<HLSColor>& table = colors();
    // Rebuilding drops the entries, so references to them from an earlier QVSmartBrushColors call
    // do not survive.
    table.clear();
    const auto detection = cstyleVectorPairFF(kDetection, 18);
    const auto spread = cstyleVectorPairFF(kSpread, 18);
    const auto curves = cstyleVectorVectorF(kCurves);
    std::string used;
    for (std::size_t i = 0; i < 9 && i < curves.size(); ++i) {
        const bool permitted = std::any_of(std::begin(kPermitted), std::end(kPermitted),
                                           [&](const char* n) { return std::string(n) == kNames[i]; });
        if (!permitted) continue;
        HLSColor c;
        c.name = kNames[i];
        c.detection = {std::round(detection[i].first), std::round(detection[i].second)};
        c.spread = {std::round(spread[i].first), std::round(spread[i].second)};
        c.curve = curves[i];
        table.push_back(std::move(c));
        used += kNames[i];
        used += ' ';
    }
    QV_LOG_INFO("Smart brush used colors: %s", used.c_str());
}

const std::vector<HLSColor>& QVSmartBrushColors() {
    std::call_once(builtFlag(), initializeSmartBrush);
    return colors();
}

bool inRange360(float hue, float from, float to) {
    if (from < 0 || from >= 360 || to < 0 || to >= 360) {
        QV_LOG_ERROR("inRange360 error value! problem in Angle %g %g", from, to);
        return false;
    }
    if (hue < 0 || hue >= 360) return false;
    // A range through 0 is the union of its two ends: for 330 to 30, hues 350 and 10 match and 100
    // does not.
    if (from > to) return hue >= from || hue <= to;
    return hue >= from && hue <= to;
}

int getLength360(std::pair<float, float> r) {
    // Both ends count: 45 to 90 has 46 entries, and 330 to 30 has 360 - 330 + 30 + 1 = 61.
    if (r.first < r.second) return int(r.second - r.first) + 1;
    if (r.first > r.second) return int(360 - r.first + r.second) + 1;
    return 1;
}

void setRemapFunction(float* remap, const std::vector<float>& curve, std::pair<float, float> range) {
    const int n = getLength360(range);
    const int m = int(curve.size());
    if (m == 0) return;
    if (m == 1 && n == 1) {
        remap[int(range.first)] = curve[0];
        return;
    }
    // Each segment between neighbouring values needs at least one slot. A refused curve leaves
    // remap as it was.
    if (m - 1 >= n) {
        QV_LOG_ERROR("setRemapFunction! remapFunction is to length %d (for this case max %d)", m, n);
        return;
    }
    std::vector<std::pair<float, float>> segments;
    if (m == 1) {
        segments.emplace_back(curve[0], curve[0]);
    } else {
        for (int k = 0; k + 1 < m; ++k) segments.emplace_back(curve[k], curve[k + 1]);
    }
    const int s = int(segments.size());
    std::vector<float> slots(std::size_t(n), 0.f);
    for (int i = 0; i < s; ++i) {
        // Integer division tiles the n slots without gaps or overlaps: with n = 61 and s = 8 the
        // first segment takes slots 0 to 6 and the second 7 to 14.
        const int first = n * i / s, last = n * (i + 1) / s - 1;
        for (int j = first; j <= last; ++j) {
            // A segment of one slot takes its start value, as the interpolation would divide by
            // zero.
            slots[std::size_t(j)] = last == first ? segments[std::size_t(i)].first
                                                  : segments[std::size_t(i)].first +
                                                        (segments[std::size_t(i)].second - segments[std::size_t(i)].first) *
                                                            float(j - first) / float(last - first);
        }
    }
    int entry = int(range.first);
    for (int j = 0; j < n; ++j) {
        remap[entry] = slots[std::size_t(j)];
        // Wraps from 359 to 0 for ranges that pass through red.
        entry = (entry + 1) % 360;
    }
}

void updateSmartBrush(float* remap, const float* hues, std::size_t count) {
    const std::vector<HLSColor>& table = QVSmartBrushColors();
    for (std::size_t h = 0; h < count; ++h) {
        for (const HLSColor& c : table) {
            // Curves overwrite rather than combine, so the later family in table order wins where
            // spreads overlap: at hue 0 White replaces Red's weights at 359, 0 and 1.
            if (inRange360(hues[h], c.detection.first, c.detection.second)) setRemapFunction(remap, c.curve, c.spread);
        }
    }
}

// The clipped rectangle must be non-empty and lie inside the image and the planes, table needs 256
// entries and rOut must be above 0. width is the row step of the three byte planes.
void QVSmartStamp(const QVImage& image, double x, double y, long x0, long y0, long cx0, long cy0, long x1, long y1,
                  double rOut, const int* table, int ob, bool erase, std::uint8_t* session, std::uint8_t* blend,
                  const std::uint8_t* committed, std::size_t width) {
    const long W = long(image.imageWidth()), H = long(image.imageHeight());
    const float* px = image.data();
    if (!px) return;
    const std::size_t stride = image.bytesPerRow() / sizeof(float);
    const long col0 = std::min(std::max(long(x), 0L), W - 1);
    // Turns y up into a row counted from the top: with H = 100, y = 0 gives row 99. A centre
    // outside the image uses the nearest edge pixel.
    const long row0 = std::min(std::max(long(double(H) - y - 1), 0L), H - 1);
    const float h0 = VLPixelF2H(px + std::size_t(row0) * stride + 4 * std::size_t(col0));
    QV_LOG_DEBUG("center h = %f", h0);
    // Starts at zero, so hues outside the matched spreads get no coverage.
    float remap[360] = {};
    updateSmartBrush(remap, &h0, 1);

    const std::size_t rw = std::size_t(x1 - cx0), rh = std::size_t(y1 - cy0);
    std::vector<float> hues(rw * rh);
    // Rows are split between workers, and each writes only its own rows of hues.
    qv::parallel_rows(rh, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const float* row = px + std::size_t(cy0 + long(r)) * stride + 4 * std::size_t(cx0);
            for (std::size_t c = 0; c < rw; ++c) hues[r * rw + c] = VLPixelF2H(row + 4 * c);
        }
    });
    const long cx = long(double(x0) + rOut + 1), cy = long(double(y0) + rOut + 1);
    qv::parallel_rows(rh, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const long row = cy0 + long(r);
            for (std::size_t c = 0; c < rw; ++c) {
                const long col = cx0 + long(c);
                const double dist = std::sqrt(double(cx - col) * (cx - col) + double(cy - row) * (cy - row));
                // Falloff position from centre to rim: with rOut = 20 a distance of 10 gives 127,
                // and anything beyond the rim stays at 255.
                const int index = std::min(int(dist * 255 / rOut), 255);
                const int hueIndex = std::min(int(hues[r * rw + c]), 359);
                const int e = int(float(table[index]) * remap[hueIndex]);
                const std::size_t i = std::size_t(row) * width + std::size_t(col);
                const int f = session[i];
                // Overlapping stamps build up without passing ob: f = 100 and e = 100 give 41000 /
                // 255 = 160, or 128 if ob is 128.
                const int f2 = std::clamp(std::min(ob, (255 * (f + e) - f * e) / 255), 0, 255);
                session[i] = std::uint8_t(f2);
                const int b = committed[i];
                // Starts from the committed value, not the last blend, so overlapping stamps are
                // not applied twice. With f2 = 160 and b = 200, erasing gives 74 and painting 234.
                const int v = erase ? ((255 - f2) * b) / 255 : (255 * f2 + b * (255 - f2)) / 255;
                blend[i] = std::uint8_t(std::clamp(v, 0, 255));
            }
        }
    });
}
