#include "layergroups/QVVignetteGroup/QVVignetteEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "kernels/VL_Effects.h"
#include "kernels/byte_box_interior.h"
#include "kernels/exposure.h"
#include "layergroups/QVAdjustmentFour.h"
#include "layergroups/QVAdjustmentSupport.h"
#include "layergroups/QVVignetteGroup/QVVignetteLanes.h"

using namespace qvlg;

namespace {

double numberOf(const qv::ArchiveValue& v, double fallback) {
    if (!v.isNumber()) return fallback;
    const auto& s = v.scalar();
    if (s.isReal()) return s.realValue();
    if (s.isInteger()) return static_cast<double>(s.integerValue());
    return fallback;
}

struct Span {
    std::int64_t left = 0, right = 0, row = 0;
    bool empty = true;
};

// A mask row's level: the one value it holds across the columns a blur reads or writes, or this
// for a row of several values.
constexpr int kMixed = -1;

// The shape blurred three times as the plain way does, with the levels of the last blur's rows in
// `constantRows`. The shape's rows are 255 or 0 throughout away from the outline, and a box mean
// over rows of one value is that value, so each blur works out only the rows whose window meets a
// row of several values; a row of one value is written only if a later blur reads it, and no
// plane is taken while no row needs one (a region wholly inside or outside the shape).

// A mask row's columns by what they hold: 255 left of A, 0 from B up to C, 255 from D on, and
// bytes of several values in [A, B) and [C, D) (or, where B >= C, in [A, D)). A row of 255
// throughout has its ends beyond either side, a row of 0 the other way round.
struct RowBounds {
    std::int64_t A, B, C, D;
};
constexpr std::int64_t kFar = std::int64_t{1} << 40;  // beyond every column
constexpr RowBounds kOutsideRow{kFar, kFar, -kFar, -kFar}, kInsideRow{-kFar, -kFar, kFar, kFar};

// For each row y, the least of v over rows [y - r, y + r] that exist (van Herk's running minima
// over blocks of the window's length: each window meets at most two blocks).
std::vector<std::int64_t> windowMin(const std::vector<std::int64_t>& v, int r) {
    const std::size_t n = v.size(), w = 2 * static_cast<std::size_t>(r) + 1, m = n + 2 * static_cast<std::size_t>(r);
    auto at = [&](std::size_t i) { return i >= static_cast<std::size_t>(r) && i - r < n ? v[i - r] : kFar; };
    std::vector<std::int64_t> ahead(m), behind(m), out(n);
    for (std::size_t i = 0; i < m; ++i) ahead[i] = i % w == 0 ? at(i) : std::min(ahead[i - 1], at(i));
    for (std::size_t i = m; i-- > 0;) behind[i] = i + 1 == m || (i + 1) % w == 0 ? at(i) : std::min(behind[i + 1], at(i));
    for (std::size_t y = 0; y < n; ++y) out[y] = std::min(behind[y], ahead[y + w - 1]);
    return out;
}

// The bounds of a box mean's rows over rows of `bounds`: a window of columns that stays left of
// every row's A holds 255 alone, one between every row's B and C holds 0 alone, so the mean is
// exact there.
std::vector<RowBounds> blurredBounds(const std::vector<RowBounds>& bounds, int r) {
    const std::size_t n = bounds.size();
    std::vector<std::int64_t> a(n), b(n), c(n), d(n);
    for (std::size_t y = 0; y < n; ++y) a[y] = bounds[y].A, b[y] = -bounds[y].B, c[y] = bounds[y].C, d[y] = -bounds[y].D;
    a = windowMin(a, r), b = windowMin(b, r), c = windowMin(c, r), d = windowMin(d, r);
    std::vector<RowBounds> out(n);
    for (std::size_t y = 0; y < n; ++y) out[y] = {a[y] - r, -b[y] + r, c[y] - r, -d[y] + r};
    return out;
}

qv::kern::WorkBytes blurredRows(const std::vector<Span>& spans, std::int64_t p, std::int64_t MW, std::int64_t MH,
                                const int (&radii)[3], std::vector<int>* constantRows) {
    const std::size_t rows = static_cast<std::size_t>(MH), width = static_cast<std::size_t>(MW);
    // The outline's columns of each row of the shape, for rows that cross it.
    std::vector<std::pair<std::int64_t, std::int64_t>> zeros(rows, {0, 0});
    std::vector<int> level(rows, 255);
    std::vector<RowBounds> bounds(rows, kOutsideRow);
    for (const Span& s : spans) {
        const std::int64_t row = s.row + p;
        if (row < 0 || row >= MH) continue;
        const std::int64_t a = std::max<std::int64_t>(s.left + p, 0), b = std::min(s.right + p, MW);
        if (a >= b) continue;
        zeros[static_cast<std::size_t>(row)] = {a, b};
        level[static_cast<std::size_t>(row)] = a == 0 && b == MW ? 0 : kMixed;
        bounds[static_cast<std::size_t>(row)] = a == 0 && b == MW ? kInsideRow : RowBounds{a, a, b, b};
    }
    qv::kern::WorkBytes planes[2];
    auto plane = [&](int k) {
        if (!planes[k]) {
            planes[k] = qv::kern::allocWorkBytes(rows * width);
            if (!planes[k]) throw std::bad_alloc();
        }
        return planes[k].get();
    };
    // Stage 0 reads the shape (plane 0), stage k writes plane (k + 1) % 2.
    std::vector<char> written(rows, 0);  // rows of the plane being read that hold their bytes
    std::int64_t inset = 0;
    for (int stage = 0; stage < 3; ++stage) {
        const int r = radii[stage];
        const std::int64_t done = inset + r;
        std::uint8_t* from = planes[stage % 2].get();  // null until a row of it is needed
        std::vector<int> out(rows, kMixed);
        std::vector<char> outWritten(rows, 0);
        // Rows of one value over the window, by running counts of the rows of 255 and of 0.
        std::vector<std::int64_t> full(rows + 1, 0), empty(rows + 1, 0);
        for (std::size_t y = 0; y < rows; ++y) {
            full[y + 1] = full[y] + (level[y] == 255);
            empty[y + 1] = empty[y] + (level[y] == 0);
        }
        const std::int64_t side = 2 * std::int64_t{r} + 1;
        for (std::int64_t y = done; y < MH - done; ++y) {
            const std::size_t lo = static_cast<std::size_t>(y - r), hi = static_cast<std::size_t>(y + r + 1);
            if (full[hi] - full[lo] == side) out[static_cast<std::size_t>(y)] = 255;
            else if (empty[hi] - empty[lo] == side) out[static_cast<std::size_t>(y)] = 0;
        }
        // The runs of rows this blur works out, and the rows of the plane being read that they
        // reach and that hold no bytes yet.
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;
        for (std::int64_t y = done; y < MH - done;) {
            if (out[static_cast<std::size_t>(y)] != kMixed) {
                ++y;
                continue;
            }
            std::int64_t end = y;
            while (end < MH - done && out[static_cast<std::size_t>(end)] == kMixed) ++end;
            runs.emplace_back(y, end);
            y = end;
        }
        std::vector<std::int64_t> missing;
        for (const auto& [y, end] : runs)
            for (std::int64_t q = std::max(y - r, missing.empty() ? std::int64_t{0} : missing.back() + 1); q < end + r; ++q)
                if (!written[static_cast<std::size_t>(q)]) missing.push_back(q);
        // Filled side by side: a whole picture's shape is most of a fresh plane, whose first touch
        // costs more than the blurs when one thread makes it.
        if (!missing.empty() && !from) from = plane(stage % 2);
        qv::parallel_rows(missing.size(), [&](std::size_t k0, std::size_t k1) {
            for (std::size_t k = k0; k < k1; ++k) {
                const std::size_t i = static_cast<std::size_t>(missing[k]);
                std::uint8_t* row = from + i * width;
                if (stage == 0) {
                    std::memset(row, 255, width);
                    if (zeros[i].first < zeros[i].second)
                        std::memset(row + zeros[i].first, 0, static_cast<std::size_t>(zeros[i].second - zeros[i].first));
                } else {
                    std::memset(row + inset, level[i], static_cast<std::size_t>(MW - 2 * inset));
                }
                written[i] = 1;
            }
        });
        // Each row's means are worked out only over its columns of several values; its flat parts
        // are written as they are.
        std::vector<RowBounds> outBounds = blurredBounds(bounds, r);
        for (std::size_t y = 0; y < rows; ++y)
            if (out[y] != kMixed) outBounds[y] = out[y] == 0 ? kInsideRow : kOutsideRow;
        const int outWidth = static_cast<int>(MW - 2 * done);
        auto column = [&](std::int64_t x) { return static_cast<int>(std::clamp<std::int64_t>(x - done, 0, outWidth)); };
        std::vector<qv::kern::ByteRowSpans> rowSpans;
        std::uint8_t* to = nullptr;
        for (const auto& [y, end] : runs) {
            if (!to) to = plane((stage + 1) % 2);
            rowSpans.resize(static_cast<std::size_t>(end - y));
            for (std::int64_t q = y; q < end; ++q) {
                const RowBounds& o = outBounds[static_cast<std::size_t>(q)];
                qv::kern::ByteRowSpans& sp = rowSpans[static_cast<std::size_t>(q - y)];
                if (o.B < o.C) sp = {{column(o.A), column(o.C)}, {column(o.B), column(o.D)}};
                else sp = {{column(o.A), 0}, {column(o.D), 0}};
            }
            const std::size_t first = static_cast<std::size_t>(y);
            auto fill = [&](std::size_t k, std::uint8_t* row) {
                const RowBounds& o = outBounds[first + k];
                const int a = column(o.A), d = column(o.D);
                std::memset(row, 255, static_cast<std::size_t>(a));
                if (o.B < o.C && column(o.B) < column(o.C))
                    std::memset(row + column(o.B), 0, static_cast<std::size_t>(column(o.C) - column(o.B)));
                std::memset(row + d, 255, static_cast<std::size_t>(outWidth - d));
            };
            if (!qv::kern::byteBoxInteriorSpans(from + (y - r) * MW + inset, MW, to + y * MW + done, MW, outWidth,
                                                static_cast<int>(end - y), r, rowSpans.data(), fill))
                throw std::bad_alloc();
            std::fill(outWritten.begin() + y, outWritten.begin() + end, 1);
        }
        bounds.swap(outBounds);
        level.swap(out);
        written.swap(outWritten);
        inset = done;
    }
    constantRows->assign(level.begin(), level.end());
    return std::move(planes[1]);
}

// The darkness curve's last step at the darkening's scale and offset.
const float* darkeningOutputs() {
    static const ExposureOutputs outputs(exposureCurveDarkness(), 0.9f, 0.5f, false);
    return outputs.data();
}

}  // namespace

std::vector<QVParameter::Ref> QVVignetteEffect::defaultParameters() {
    return {QVGroupingParameter::parameterWithType(QVGroupingParameter::Begin),
            QVParameter::parameterWithName(QVLocalizedString("Amount"), -100, 100, 0, identifierForKey("Amount"), true),
            QVParameter::parameterWithName(QVLocalizedString("Vignette Size"), 0, 100, 50, identifierForKey("Midpoint"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithName(QVLocalizedString("Roundness"), -100, 100, 0, identifierForKey("Roundness"), true),
            QVParameter::parameterWithName(QVLocalizedString("Feather"), -100, 100, 0, identifierForKey("Feather"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::Middle),
            QVParameter::parameterWithName(QVLocalizedString("Inner Light"), 0, 100, 0, identifierForKey("CenterBrightness"), true),
            QVGroupingParameter::parameterWithType(QVGroupingParameter::End),
            QVCustomCellParameter::parameterWithCellClass("QVVignetteControlCell",
                                                          {qv::ArchiveValue::real(0.5), qv::ArchiveValue::real(0.5)})};
}

void QVVignetteEffect::parameterChanged(const QVParameter& parameter, bool* notifyParent) const {
    if (parameter.identifier() == identifierForKey("Amount") || parameter.identifier() == identifierForKey("CenterBrightness")) {
        *notifyParent = true;
        return;
    }
    const QVParameter::Ref amount = parameterForKey("Amount");
    *notifyParent = amount && amount->value() != amount->defaultValue();
}

qv::kern::WorkBytes QVVignetteEffect::shapeMask(std::uint64_t width, std::uint64_t height, const QVPreprocessor& pre,
                                                std::int64_t* pad, std::vector<int>* constantRows) const {
    const float m = parameterValue("Midpoint") * 0.01f;
    const float mid = m <= 0.5f ? 0.75f * m + 0.125f : 0.6f * (m - 0.5f) + 0.5f;
    const float roundness = parameterValue("Roundness");
    const float ro = roundness == 0.0f ? 0.0f : (roundness + 100.0f) * 0.01f - 1.0f;
    const float tf = (parameterValue("Feather") + 100.0f) * 0.005f;
    const float fe = tf <= 0.5f ? 1.76f * tf + 0.05f : 2.6399999f * (tf - 0.5f) + 0.93f;
    double cx = 0.5, cy = 0.5;
    if (auto centre = std::dynamic_pointer_cast<QVCustomCellParameter>(parameters().back())) {
        const QVValueList values = centre->values();
        if (values.size() >= 2) cx = numberOf(values[0], 0.5), cy = numberOf(values[1], 0.5);
    }
    qvlg::centreInPassFrame(pre, &cx, &cy);
    const float ux = static_cast<float>(1.0 - cx), uy = static_cast<float>(1.0 - cy);

    const qv::Size original = pre.originalSize();
    const qv::Rect crop = pre.cropRect();
    const double oW = original.width, oH = original.height;
    const std::int64_t W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
    float k = static_cast<float>(static_cast<double>(static_cast<float>(W)) / crop.width);
    if (!std::isfinite(k) || !(k > 0.0f)) k = static_cast<float>(W) / static_cast<float>(std::max(1.0, oW));
    const std::int64_t iW = static_cast<std::int64_t>(static_cast<float>(oW) * k);
    const std::int64_t iH = static_cast<std::int64_t>(static_cast<float>(oH) * k);
    const std::int64_t hW = iW / 2, hH = iH / 2;
    const float q = static_cast<float>(std::min(iW, iH)) / 10.0f;
    const float R = 0.5f * q * (1.0f - mid) - mid * 0.5f * q;
    const float S = mid + 0.5f;
    const std::int64_t offX = static_cast<std::int64_t>(((ux - 0.5) * oW + crop.x) * k);
    const std::int64_t offY = static_cast<std::int64_t>(((uy - 0.5) * oH + crop.y) * k);

    double xL, xT, yM, yT;
    if (ro > 0.0f) {
        const float X = static_cast<float>(hW + hH) * 0.5f;
        xL = hW + S * ((hW - X) * static_cast<double>(ro) + R * (1.0 - ro) - hW);
        xT = static_cast<double>(hW);
        yM = static_cast<double>(hH);
        yT = hH + S * ((hH - X) * static_cast<double>(ro) + R * (1.0 - ro) - hH);
    } else {
        const double V = 1.0 + ro, U = -ro;
        xL = ((R - hW) * static_cast<double>(S) + hW) * V + U * R;
        xT = hW * V + q * U;
        yM = hH * V + q * U;
        yT = ((R - hH) * static_cast<double>(S) + hH) * V + U * R;
    }

    // A quarter of the outline as a cubic curve, mirrored into spans of consecutive rows.
    const double c55 = static_cast<double>(0.55f);
    const std::int64_t n = std::max<std::int64_t>(0, static_cast<std::int64_t>(yM - yT));
    std::vector<std::pair<float, float>> samples;  // (y, x)
    samples.reserve(static_cast<std::size_t>(n));
    const double P1y = yM - c55 * (yM - yT), P2x = xT - c55 * (xT - xL);
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n), u = 1.0 - t;
        const double x = xL * u * u * u + 3 * xL * u * u * t + 3 * P2x * u * t * t + xT * t * t * t;
        const double y = yM * u * u * u + 3 * P1y * u * u * t + 3 * yT * u * t * t + yT * t * t * t;
        samples.emplace_back(static_cast<float>(y), static_cast<float>(x));
    }
    std::stable_sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Span> spans;
    if (!samples.empty()) {
        const float yMin = samples.front().first;
        const std::int64_t N = std::min<std::int64_t>(2 * (hH - static_cast<std::int64_t>(yMin)), 4 * (H + iH) + 16);
        spans.resize(static_cast<std::size_t>(std::max<std::int64_t>(N, 0)));
        for (const auto& [y, x] : samples) {
            const std::int64_t e = static_cast<std::int64_t>(y - yMin);
            if (e < 0 || e >= N) continue;
            const std::int64_t left = static_cast<std::int64_t>(x - offX);
            const std::int64_t right = static_cast<std::int64_t>((iW - x) - offX);
            spans[e] = {left, right, static_cast<std::int64_t>(y - offY), false};
            spans[N - 1 - e] = {left, right, static_cast<std::int64_t>((iH - 1 - y) - offY), false};
        }
        for (std::size_t e = 1; e < spans.size(); ++e)
            if (spans[e].empty) spans[e].left = spans[e - 1].left, spans[e].right = spans[e - 1].right;
        for (std::size_t e = 0; e < spans.size(); ++e) spans[e].row = spans[0].row + static_cast<std::int64_t>(e);
    }

    const std::int64_t fr = std::max<std::int64_t>(0, static_cast<std::int64_t>(k * (fe * static_cast<float>(oW / 10.0))));
    const int radii[3] = {static_cast<int>(fr / 4), static_cast<int>(fr / 2), static_cast<int>(fr)};
    // A pixel of the pass depends on the outline no further away than the three radii together,
    // so the mask reaches that far past the pass and no further: beyond it, nothing that the
    // blurs' edge rule makes up can reach a pixel of the pass.
    const std::int64_t p = std::int64_t{radii[0]} + radii[1] + radii[2];
    const std::int64_t MW = W + 2 * p, MH = H + 2 * p;
    const std::size_t bytes = static_cast<std::size_t>(MW * MH);
    *pad = p;
    const bool sumsFit = std::all_of(std::begin(radii), std::end(radii), [](int r) {
        return 255.0 * (2.0 * r + 1.0) * (2.0 * r + 1.0) < 2147483647.0;
    });
    if (constantRows && sumsFit) return blurredRows(spans, p, MW, MH, radii, constantRows);
    if (constantRows) constantRows->assign(static_cast<std::size_t>(MH), -1);
    qv::kern::WorkBytes mask = qv::kern::allocWorkBytes(bytes), other = qv::kern::allocWorkBytes(bytes);
    if (!mask || !other) throw std::bad_alloc();
    std::uint8_t* shape = mask.get();
    qv::parallel_rows(static_cast<std::size_t>(MH), [&](std::size_t y0, std::size_t y1) {
        std::memset(shape + y0 * static_cast<std::size_t>(MW), 255, (y1 - y0) * static_cast<std::size_t>(MW));
    });
    for (const Span& s : spans) {
        const std::int64_t row = s.row + p;
        if (row < 0 || row >= MH) continue;
        const std::int64_t l = s.left + p, r = s.right + p;
        if (r <= 0 || l >= MW) continue;
        std::fill(shape + row * MW + std::max<std::int64_t>(l, 0), shape + row * MW + std::min(r, MW), 0);
    }
    // Each blur is right only where its window stays inside what it read, so each one works out
    // just that part: the mask inset by the radii applied so far, which is what the next one reads.
    const int stride = static_cast<int>(MW);
    auto blur = [&](const std::uint8_t* from, std::uint8_t* to, std::int64_t inset, int radius) {
        const std::int64_t done = inset + radius;
        if (qv::kern::byteBoxInterior(from + inset * MW + inset, MW, to + done * MW + done, MW,
                                      static_cast<int>(MW - 2 * done), static_cast<int>(MH - 2 * done), radius))
            return;
        // Radii too large for its sums: the whole-plane blur gives the same inside.
        const std::size_t at = static_cast<std::size_t>(inset * MW + inset);
        fast_blur(from + at, to + at, static_cast<int>(MW - 2 * inset), static_cast<int>(MH - 2 * inset), stride, stride,
                  1, 1, radius, radius, nullptr);
    };
    blur(mask.get(), other.get(), 0, radii[0]);
    blur(other.get(), mask.get(), radii[0], radii[1]);
    blur(mask.get(), other.get(), std::int64_t{radii[0]} + radii[1], radii[2]);
    return other;
}

void QVVignetteEffect::process(const QVImage::Ref& input, const QVImage::Ref& output, const QVImage::Ref&,
                               QVPreprocessor& pre) {
    const float amount = parameterValue("Amount");
    const float a = amount == 0.0f ? 0.0f : (amount + 100.0f) * 0.01f - 1.0f;
    float A = a * a * a;
    if (A < 0.0f) A *= 0.45f;
    const float ib = parameterValue("CenterBrightness") * 0.005f;
    const std::uint64_t W = input->imageWidth(), H = input->imageHeight();
    std::int64_t pad = 0;
    std::vector<int> constantRows;
    const qv::kern::WorkBytes mask = shapeMask(W, H, pre, &pad, &constantRows);
    // Rows of the mask that hold one value throughout are not stored; they read one of these.
    const std::vector<std::uint8_t> inside(W, 0), outside(W, 255);
    const std::int64_t MW = static_cast<std::int64_t>(W) + 2 * pad, MH = static_cast<std::int64_t>(H) + 2 * pad;
    const std::int64_t dx = pad, dy = pad;
    const CExposure& curve = exposureCurveDarkness();
    const float g = ib + 0.5f;
    const float absA = std::fabs(A);
    const float* in = input->data();
    float* out = output->data();
    const bool darken = !(A > 0.0f);
    const bool lift = ib > 0.0f;
    // Darkening alone: a mask byte gives the factor, and where it is 0 (inside the shape, most of
    // a region) the factor is 1, so a colour's result depends on its first table index alone and
    // is read from one table of those results, made by apply()'s own steps.
    // An Amount beyond float's range makes even a 0 byte's factor NaN, as in apply(): the table
    // of factor 1 then does not hold.
    const bool oneTable = std::isfinite(absA);
    float factorOf[256];
    std::vector<float> atFactorOne;
    DarkeningTables tables{};
    if (darken) {
        for (int m = 0; m < 256; ++m) factorOf[m] = 1.0f - absA * (static_cast<float>(m) / 255.0f);
        const float* V = curve.inverse().data();
        const float* C = curve.curve().data();
        atFactorOne.resize(CExposure::N);
        qv::parallel_rows(CExposure::N, [&](std::size_t t0, std::size_t t1) {
            for (std::size_t t = t0; t < t1; ++t) {
                const float u = 1.0f * V[t];
                atFactorOne[t] = (C[static_cast<std::size_t>(CExposure::tableIndex(u * 65535.0f))] - 0.5f) / 0.9f + 0.5f;
            }
        }, 4096);
        tables = {V, darkeningOutputs(), atFactorOne.data(), CExposure::N};
    }
    forEachRow(H, [&](std::size_t y) {
        const std::int64_t maskRow = MH - 1 - dy - static_cast<std::int64_t>(y);
        const int level = constantRows[static_cast<std::size_t>(maskRow)];
        const std::uint8_t* row = level == 0 ? inside.data() : level == 255 ? outside.data() : mask.get() + maskRow * MW + dx;
        const float* from = in + y * W * 4;
        float* to = out + y * W * 4;
        if (darken && oneTable && !lift) {
            vignetteDarkenRow(tables, row, absA, from, to, W);
            return;
        }
        // Otherwise a run of pixels at a time: their colours, lifted by the inner light where there
        // is one, darkened or whitened; A keeps what the output holds.
        constexpr std::size_t kRun = 256;
        float lifted[kRun * 4];
        for (std::size_t x0 = 0; x0 < W; x0 += kRun) {
            const std::size_t count = std::min(kRun, W - x0);
            const float* source = from + x0 * 4;
            if (lift) {
                vignetteInnerLightRow(g, ib, row + x0, source, lifted, count);
                source = lifted;
            }
            if (!darken) {
                vignetteWhitenRow(row + x0, absA, source, to + x0 * 4, count);
            } else if (oneTable) {
                vignetteDarkenRow(tables, row + x0, absA, source, to + x0 * 4, count);
            } else {
                // An Amount beyond float's range: every factor is NaN, as in apply().
                for (std::size_t k = 0; k < count; ++k)
                    for (int c = 1; c < 4; ++c)
                        to[(x0 + k) * 4 + c] = curve.apply(source[k * 4 + c], factorOf[row[x0 + k]], 0.9f, 0.5f);
            }
        }
    });
}
