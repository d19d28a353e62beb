/*
 * Turns a short list of control points into a float lookup table, and saves and restores those
 * points through the keyed archive. Points are kept exactly as given; clamping, sorting and
 * merging happen only when a table is built. That build warps the inputs by the power's gamma,
 * scales them to 0 .. n, samples a cubic spline on that grid and reads the samples back through
 * the same warp. The archive classes must be registered before a curve is decoded, as its points
 * come back through the reader registered for NSValue.
 */
#include "layergroups/QVCurveGroup/QVToneCurve.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Parallel.h"
#include "effects/QVHashCombine.h"

namespace {

// A point value as the platform archives it ("NSValue" holding an NSPoint).
class QVPointValue : public qv::Archivable {
public:
    explicit QVPointValue(QVCurvePoint p = {}) : point(p) {}
    std::string archiveClassName() const override { return "NSValue"; }
    void encode(qv::KeyedArchiver& a) const override {
        a.encodeInt32(1, "NS.special");
        a.encodeString(qv::stringFromPoint({point.x, point.y}), "NS.pointval");
    }
    QVCurvePoint point;
};

double clampUnit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }  // NaN gives 0

// Keeps five decimals, so 0.5 becomes 50000 and values closer than that may collide. Equal values
// still hash alike, -0 and 0 included, to match the exact comparison in isEqual.
std::uint64_t hashPart(double v) {
    const double t = std::trunc(v * 100000.0);
    // Out-of-range and NaN values hash as 0 rather than invoking undefined conversion.
    if (!(std::fabs(t) < 9.2e18)) return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
}

}  // namespace

QVToneCurve::Ref QVToneCurve::curveWithPoints(std::vector<QVCurvePoint> points, double power) {
    auto c = std::make_shared<QVToneCurve>();
    c->points_ = std::move(points);
    c->power_ = power;
    return c;
}

bool QVToneCurve::isIdentical() const {
    return points_.size() == 2 && points_[0] == QVCurvePoint{0, 0} && points_[1] == QVCurvePoint{1, 1};
}

bool QVToneCurve::isEqual(const QVToneCurve& other) const { return power_ == other.power_ && points_ == other.points_; }

bool QVToneCurve::isEqualToValue(const qv::Archivable& other) const {
    const auto* c = dynamic_cast<const QVToneCurve*>(&other);
    return c && isEqual(*c);
}

std::uint64_t QVToneCurve::hash() const {
    // Each coordinate in its place: a point whose x and y swapped, or two points that swapped
    // places, is another curve.
    std::uint64_t h = 0;
    for (const auto& p : points_) h = QVHashCombine(QVHashCombine(h, hashPart(p.x)), hashPart(p.y));
    return QVHashCombine(h, hashPart(power_));
}

QVToneCurveTable::Ref QVToneCurve::tableWithNumberOfElements(std::int64_t n) const {
    return std::make_shared<QVToneCurveTable>(CreatePreparedSplineCurve(points_, n, QVToneCurvePowerFunction(power_)), n);
}

void QVToneCurve::encode(qv::KeyedArchiver& a) const {
    qv::ArchiveValue::Array list;
    for (const auto& p : points_) list.push_back(qv::ArchiveValue::object(std::make_shared<QVPointValue>(p)));
    a.encodeArray(list, "controlPoints");
    a.encodeDouble(power_, "power");
}

QVToneCurve::Ref QVToneCurve::decode(qv::KeyedUnarchiver& u) {
    auto c = std::make_shared<QVToneCurve>();
    c->points_.clear();
    // Entries that are not point values are skipped, and a missing list leaves the curve without
    // points, which the table builder treats as (0, 0) and (1, 1).
    if (auto list = u.decodeArray("controlPoints"))
        for (const auto& v : *list)
            if (auto pv = std::dynamic_pointer_cast<QVPointValue>(v.objectValue())) c->points_.push_back(pv->point);
    c->power_ = u.decodeDouble("power");
    return c;
}

void QVToneCurve::registerArchiveClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = qv::ArchiveClassRegistry::shared();
        registry.registerClass(kClassName, {"NSObject"}, [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
            return decode(u);
        });
        registry.registerClass("NSValue", {"NSObject"}, [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
            const auto text = u.decodeString("NS.pointval");
            const auto p = text ? qv::pointFromString(*text) : std::nullopt;
            if (!p) return nullptr;
            return std::make_shared<QVPointValue>(QVCurvePoint{p->x, p->y});
        });
    });
}

// The two slopes meet at gamma 1 for power 0.5. Table building raises inputs to 1 / gamma, so
// between (0, 0) and (1, 1) an input of 0.5 gives about 0.82 at power 0 (exponent 1 / 3.5) and
// 0.0625 at power 1 (exponent 4).
double QVToneCurvePowerFunction(double p) {
    const double d = p - 0.5;
    return d > 0 ? 1.0 - 1.5 * d : 1.0 - 5.0 * d;
}

// Solves the spline's tridiagonal system: a, b and c are the lower, main and upper diagonals, r
// the right side. The x values must strictly increase, since their differences are divisors. The
// first and last rows stay 1 * M = 0, which makes the end curvatures zero. For (0, 0), (1, 1), (2,
// 0) the middle row is 2/3 * M = -2, so the result is 0, -3, 0.
std::vector<double> SecondDerivative(const std::vector<QVCurvePoint>& P) {
    const std::size_t K = P.size();
    if (K < 2) return {};
    std::vector<double> a(K, 0), b(K, 1), c(K, 0), r(K, 0);
    for (std::size_t k = 1; k + 1 < K; ++k) {
        a[k] = (P[k].x - P[k - 1].x) / 6;
        b[k] = (P[k + 1].x - P[k - 1].x) / 3;
        c[k] = (P[k + 1].x - P[k].x) / 6;
        r[k] = (P[k + 1].y - P[k].y) / (P[k + 1].x - P[k].x) - (P[k].y - P[k - 1].y) / (P[k].x - P[k - 1].x);
    }
    for (std::size_t k = 1; k < K; ++k) {
        const double f = a[k] / b[k - 1];
        b[k] -= c[k - 1] * f;
        a[k] = 0;
        r[k] -= f * r[k - 1];
    }
    // The lower diagonal is zero by now, so clearing the upper one from the bottom up leaves each
    // unknown as r / b.
    for (std::size_t k = K - 1; k-- > 0;) {
        const double f = c[k] / b[k + 1];
        b[k] -= a[k + 1] * f;
        c[k] = 0;
        r[k] -= f * r[k + 1];
    }
    for (std::size_t k = 0; k < K; ++k) r[k] /= b[k];
    return r;
}

std::vector<float> CreateSplineCurve(const std::vector<QVCurvePoint>& P, std::int64_t n) {
    const std::vector<double> M = SecondDerivative(P);
    if (M.empty() || n <= 0) return {};
    const double N = static_cast<double>(n);
    std::vector<float> S(static_cast<std::size_t>(n) + 2, 0.0f);
    // Values are on the 0 .. n scale here: the spline's overshoot is cut to that range before the
    // division brings it to 0 .. 1.
    auto put = [&](std::int64_t j, double v) {
        if (j >= 0 && j < n + 2) S[static_cast<std::size_t>(j)] = static_cast<float>(std::min(std::max(v, 0.0), N) / N);
    };
    // A segment's entries are independent of one another: a long one is shared out among the
    // workers (a curve edit waits for its tables).
    for (std::size_t k = 0; k + 1 < P.size(); ++k) {
        const double h = P[k + 1].x - P[k].x;
        const std::int64_t j0 = static_cast<std::int64_t>(P[k].x), j1 = static_cast<std::int64_t>(P[k + 1].x);
        // Both ends fall in one grid step, as 10.2 and 10.7 do, so the segment owns no entry;
        // entry 10 is left to the next segment or the flat tail.
        if (j1 <= j0) continue;
        qv::parallel_rows(static_cast<std::size_t>(j1 - j0), [&](std::size_t i0, std::size_t i1) {
            for (std::int64_t j = j0 + static_cast<std::int64_t>(i0); j < j0 + static_cast<std::int64_t>(i1); ++j) {
                const double t = (static_cast<double>(j) - P[k].x) / h, a = 1 - t;
                put(j, a * P[k].y + t * P[k + 1].y + ((a * a * a - a) * M[k] + (t * t * t - t) * M[k + 1]) * h * h / 6);
            }
        }, 4096);
    }
    for (std::int64_t j = 0; j < static_cast<std::int64_t>(P.front().x); ++j) put(j, P.front().y);
    // The last segment stops short of its end point's entry, so the flat tail starts there.
    for (std::int64_t j = static_cast<std::int64_t>(P.back().x); j < n; ++j) put(j, P.back().y);
    put(n, P.back().y);
    put(n + 1, P.back().y);
    return S;
}

std::vector<float> CreatePreparedSplineCurve(const std::vector<QVCurvePoint>& points, std::int64_t n, double gamma) {
    if (n <= 0) return {};
    const double e = 1.0 / gamma;
    std::vector<QVCurvePoint> P;
    for (const auto& p : points) P.push_back({std::pow(clampUnit(p.x), e), clampUnit(p.y)});
    if (P.empty()) P = {{0, 0}, {1, 1}};
    // Sorting and merging both compare as float, so inputs that differ only as doubles end up
    // adjacent and become one point, and the merged inputs strictly increase as SecondDerivative
    // needs.
    std::stable_sort(P.begin(), P.end(), [](const auto& l, const auto& r) {
        return static_cast<float>(l.x) < static_cast<float>(r.x);
    });
    // Points on one input level would divide by zero in the spline: merge them.
    std::vector<QVCurvePoint> merged;
    std::vector<int> counts;
    for (const auto& p : P) {
        if (!merged.empty() && static_cast<float>(merged.back().x) == static_cast<float>(p.x)) {
            merged.back().y += p.y;
            ++counts.back();
        } else {
            merged.push_back(p);
            counts.push_back(1);
        }
    }
    for (std::size_t k = 0; k < merged.size(); ++k) merged[k].y /= counts[k];
    const double N = static_cast<double>(n);
    std::vector<float> T(static_cast<std::size_t>(n) + 1);
    if (merged.size() == 1) {
        std::fill(T.begin(), T.end(), static_cast<float>(merged[0].y));
        return T;
    }
    for (auto& p : merged) p.x *= N, p.y *= N;
    const std::vector<float> S = CreateSplineCurve(merged, n);
    if (S.empty()) return {};
    const float ef = static_cast<float>(e), nf = static_cast<float>(n);
    // One power per entry, each on its own: shared out among the workers.
    qv::parallel_rows(static_cast<std::size_t>(n) + 1, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            // The lookup repeats the points' own warp, so a point stays at its input: at power 1
            // and n = 1024 a point at 0.5 is placed at 0.0625 * 1024 = 64, and entry 512 reads
            // sample 64.
            const float u = std::pow(static_cast<float>(i) / nf, ef);
            const std::int64_t j = std::clamp<std::int64_t>(static_cast<std::int64_t>(u * nf), 0, n);
            T[i] = S[static_cast<std::size_t>(j)];
        }
    }, 4096);
    return T;
}
