#pragma once
// QVToneCurve: control points in the unit square and a midtone "power", turned into a lookup
// table by a natural cubic spline through the points on a power-warped input axis. Curves are
// values: copied and compared by content, archived under "controlPoints" (an array of point
// values) and "power". QVToneCurveTable: an immutable table of n + 1 floats (entry i is the output
// at input i / n), safe to share between threads.
//
// Degenerate point lists still give a usable table: no point is the identity, one point is flat
// at its output level, points on the same input level are merged (their outputs averaged).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/QVCustomCellParameter.h"
#include "foundation/Archivable.h"

struct QVCurvePoint {
    double x = 0, y = 0;
    bool operator==(const QVCurvePoint&) const = default;
};

class QVToneCurveTable {
public:
    using Ref = std::shared_ptr<const QVToneCurveTable>;
    QVToneCurveTable(std::vector<float> elements, std::int64_t count) : elements_(std::move(elements)), count_(count) {}
    // Null when the table could not be built.
    const float* elements() const { return elements_.empty() ? nullptr : elements_.data(); }
    std::int64_t numElements() const { return count_; }

private:
    std::vector<float> elements_;
    std::int64_t count_;
};

class QVToneCurve : public qv::Archivable, public QVValueObject {
public:
    using Ref = std::shared_ptr<QVToneCurve>;
    static constexpr const char* kClassName = "QVToneCurve";

    static Ref curveWithPoints(std::vector<QVCurvePoint> points, double power);
    static Ref identity() { return curveWithPoints({{0, 0}, {1, 1}}, 0.5); }

    const std::vector<QVCurvePoint>& controlPoints() const { return points_; }
    void setControlPoints(std::vector<QVCurvePoint> points) { points_ = std::move(points); }
    double power() const { return power_; }
    void setPower(double p) { power_ = p; }
    // Exactly the two points (0, 0) and (1, 1), whatever the power.
    bool isIdentical() const;

    QVToneCurveTable::Ref tableWithNumberOfElements(std::int64_t n) const;

    bool isEqual(const QVToneCurve& other) const;
    std::uint64_t hash() const;
    Ref copy() const { return curveWithPoints(points_, power_); }

    // QVValueObject
    std::shared_ptr<qv::Archivable> copyValue() const override { return copy(); }
    bool isEqualToValue(const qv::Archivable& other) const override;
    std::uint64_t valueHash() const override { return hash(); }

    std::string archiveClassName() const override { return kClassName; }
    void encode(qv::KeyedArchiver& archiver) const override;
    static Ref decode(qv::KeyedUnarchiver& unarchiver);
    // Registers the curve and its point values with the shared archive registry (idempotent).
    static void registerArchiveClasses();

private:
    std::vector<QVCurvePoint> points_;
    double power_ = 0.5;
};

// Midtone power to the gamma of the input warp: 3.5 at 0, 1 at 0.5, 0.25 at 1.
double QVToneCurvePowerFunction(double power);
// Second derivatives of the natural cubic spline through points sorted by x; empty for fewer
// than two points.
std::vector<double> SecondDerivative(const std::vector<QVCurvePoint>& points);
// n + 2 samples of the spline through sorted points scaled to 0..n; empty when there is no spline.
std::vector<float> CreateSplineCurve(const std::vector<QVCurvePoint>& points, std::int64_t n);
// The n + 1 entries of a curve's table.
std::vector<float> CreatePreparedSplineCurve(const std::vector<QVCurvePoint>& points, std::int64_t n, double gamma);
