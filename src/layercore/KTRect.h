#pragma once
// KTRect: the editing geometry of the crop tool. A rectangle held as four rotated corners
// a, b, c, d (unrotated: a = (minX, minY), b = (minX, maxY), c = (maxX, maxY), d = (maxX, minY)),
// resized by dragging a corner or an edge while an anchor zone stays put, optionally held to an
// aspect ratio, and pushed back inside the image with a minimum side.
//
// Frame: y up, rotation counter-clockwise. The width axis X = (cos, sin) runs from a to d, the
// height axis Y = (-sin, cos) from a to b.
//
// Zones (pointAtZone, anchorPoint): 0..3 corners a, b, c, d; 4 midpoint of a-b, 5 of b-c, 6 of
// c-d, 7 of a-d; 8 the centre.

#include <cstdint>
#include <memory>

#include "image/QVImage.h"
#include "layercore/QVPoint.h"

class KTRect {
public:
    using Ref = std::shared_ptr<KTRect>;

    // aspectRatio: (0, 0) free; both components QVCropDescription::kImageAspectRatio for the
    // rectangle's own ratio; otherwise any ratio, stored divided by its larger component.
    KTRect(qv::Rect rect, qv::Size aspectRatio);
    static Ref rectWithCGRect(qv::Rect rect, qv::Size aspectRatio) {
        return std::make_shared<KTRect>(rect, aspectRatio);
    }
    // Corners, angle, ratio and anchor; the ratio lock is not copied.
    Ref copy() const;

    // Turns the rectangle about its centre to `radians`, wrapped into [0, 2π].
    void setRotation(double radians);
    double rotation() const { return rotation_; }
    // Turns the four corners about the centre by `radians`.
    void rotatePoints(double radians);
    static QVPoint rotatePoint(QVPoint p, QVPoint origin, double sine, double cosine);
    QVPoint rotatePoint(QVPoint p, QVPoint origin) const { return rotatePoint(p, origin, sin_, cos_); }

    // Zone 0..8; any other zone answers the centre.
    QVPoint pointAtZone(int zone) const;
    static QVPoint pointBetween(QVPoint p1, QVPoint p2) { return {(p1.x + p2.x) / 2, (p1.y + p2.y) / 2}; }
    static double distanceBetween(QVPoint p1, QVPoint p2);

    // Moves every corner by (dx, dy) in image axes.
    void addSimpleTranslation(double dx, double dy);
    // Moves every corner by dx along the rectangle's width axis and dy along its height axis.
    void addTranslation(double dx, double dy);

    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;
    qv::Rect boundingRect() const;
    double width() const { return distanceBetween(a_, d_); }
    double height() const { return distanceBetween(a_, b_); }

    // Unless the ratio is locked: (smaller, larger) for ascending (portrait), else (larger, smaller).
    void swapAspectRatioAscending(bool ascending);
    // Resizes by dw along the width and dh along the height, keeping the anchor zone in place and
    // fitting a set ratio.
    void addOffset(double dw, double dh);
    // Keeps the rectangle inside `bounds` (y up), no side below `minSide` for a dragged corner or
    // edge. constrainByRect uses a minimum side of 18.
    void constrainByRect(qv::Rect bounds) { constrainByRect(bounds, 18); }
    void constrainByRect(qv::Rect bounds, double minSide);

    // The crop as an unrotated rectangle (corner a turned back about the centre, size W by H)
    // and its angle.
    void getCGRect(qv::Rect* rect, double* rotation) const;

    int anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(int zone) { anchorPoint_ = zone; }
    qv::Size aspectRatio() const { return aspectRatio_; }
    bool aspectRatioLocked() const { return aspectRatioLocked_; }
    QVPoint a() const { return a_; }
    QVPoint b() const { return b_; }
    QVPoint c() const { return c_; }
    QVPoint d() const { return d_; }

private:
    bool ratioIsFree() const { return aspectRatio_.width == 0 && aspectRatio_.height == 0; }
    QVPoint axisX() const { return {cos_, sin_}; }
    QVPoint axisY() const { return {-sin_, cos_}; }

    QVPoint a_, b_, c_, d_;
    double sin_ = 0, cos_ = 1;
    bool aspectRatioLocked_ = false;
    std::int32_t anchorPoint_ = 8;
    double rotation_ = 0;
    qv::Size aspectRatio_{};
};
