/*
 * Keeps the crop as four corner points and measures width and height from them, so there is no
 * stored size to keep in step. setRotation turns the corners and caches the sine and cosine from
 * which the two axes are built. Resizing goes through addOffset, which works with corner c fixed
 * and then shifts the result so that the anchor zone returns to its place. constrainByRect
 * measures how far corners lie outside the bounds, turns that into size changes of zero or less,
 * and hands these to addOffset. The anchor therefore has to be set before either call.
 */
#include "layercore/KTRect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layercore/QVCropDescription.h"

namespace {
constexpr double kTwoPi = 2 * M_PI;

QVPoint add(QVPoint p, QVPoint v, double k = 1) { return {p.x + v.x * k, p.y + v.y * k}; }
QVPoint sub(QVPoint p, QVPoint q) { return {p.x - q.x, p.y - q.y}; }
double dot(QVPoint p, QVPoint q) { return p.x * q.x + p.y * q.y; }
double sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

enum Axis { kX, kY };
}  // namespace

KTRect::KTRect(qv::Rect r, qv::Size ratio) {
    a_ = {r.x, r.y};
    b_ = {r.x, r.y + r.height};
    c_ = {r.x + r.width, r.y + r.height};
    d_ = {r.x + r.width, r.y};
    const bool own = ratio.width == QVCropDescription::kImageAspectRatio &&
                     ratio.height == QVCropDescription::kImageAspectRatio;
    const bool free = ratio.width == 0 && ratio.height == 0;
    aspectRatio_ = own ? qv::Size{r.width, r.height} : ratio;
    // A free ratio stays (0, 0), the value ratioIsFree tests. Others are scaled to a larger side
    // of 1: a 3000 by 2000 rectangle with its own ratio stores (1, 0.667). The test on m avoids
    // dividing by zero for an empty rectangle.
    if (!free) {
        const double m = std::max(aspectRatio_.width, aspectRatio_.height);
        if (m > 0) aspectRatio_ = {aspectRatio_.width / m, aspectRatio_.height / m};
    }
}

KTRect::Ref KTRect::copy() const {
    auto r = std::make_shared<KTRect>(*this);
    r->aspectRatioLocked_ = false;
    return r;
}

void KTRect::setRotation(double radians) {
    if (radians == rotation_) return;
    while (radians < 0) radians += kTwoPi;
    while (radians > kTwoPi) radians -= kTwoPi;
    // The corners already carry the old angle, so it is undone before the new one is applied. Both
    // turns share a centre, because turning leaves the midpoint of a and c where it is.
    rotatePoints(-rotation_);
    rotatePoints(radians);
    rotation_ = radians;
    sin_ = std::sin(radians);
    cos_ = std::cos(radians);
}

// Moves the corners only. rotation_, sin_ and cos_ are updated by setRotation, so after a direct
// call the axes still describe the previous angle.
void KTRect::rotatePoints(double radians) {
    // Taken before any corner moves, since zone 8 is computed from a_ and c_.
    const QVPoint o = pointAtZone(8);
    const double s = std::sin(radians), c = std::cos(radians);
    a_ = rotatePoint(a_, o, s, c);
    b_ = rotatePoint(b_, o, s, c);
    c_ = rotatePoint(c_, o, s, c);
    d_ = rotatePoint(d_, o, s, c);
}

QVPoint KTRect::rotatePoint(QVPoint p, QVPoint o, double s, double c) {
    const double dx = p.x - o.x, dy = p.y - o.y;
    return {o.x + dx * c - dy * s, o.y + dy * c + dx * s};
}

QVPoint KTRect::pointAtZone(int zone) const {
    switch (zone) {
        case 0: return a_;
        case 1: return b_;
        case 2: return c_;
        case 3: return d_;
        case 4: return pointBetween(a_, b_);
        case 5: return pointBetween(b_, c_);
        case 6: return pointBetween(c_, d_);
        case 7: return pointBetween(a_, d_);
        default: return pointBetween(a_, c_);
    }
}

double KTRect::distanceBetween(QVPoint p1, QVPoint p2) { return std::hypot(p1.x - p2.x, p1.y - p2.y); }

void KTRect::addSimpleTranslation(double dx, double dy) {
    for (QVPoint* p : {&a_, &b_, &c_, &d_}) *p = {p->x + dx, p->y + dy};
}

void KTRect::addTranslation(double dx, double dy) {
    // The offset is given in the rectangle's own axes and converted to image axes: at a quarter
    // turn, dx = 10 moves the corners by (0, 10).
    const QVPoint v = add(QVPoint{axisX().x * dx, axisX().y * dx}, axisY(), dy);
    addSimpleTranslation(v.x, v.y);
}

// Once rotated, any of the four corners can be the outermost, so all are compared.
double KTRect::minX() const { return std::min({a_.x, b_.x, c_.x, d_.x}); }
double KTRect::maxX() const { return std::max({a_.x, b_.x, c_.x, d_.x}); }
double KTRect::minY() const { return std::min({a_.y, b_.y, c_.y, d_.y}); }
double KTRect::maxY() const { return std::max({a_.y, b_.y, c_.y, d_.y}); }
qv::Rect KTRect::boundingRect() const { return {minX(), minY(), maxX() - minX(), maxY() - minY()}; }

void KTRect::swapAspectRatioAscending(bool ascending) {
    if (aspectRatioLocked_) return;
    const double lo = std::min(aspectRatio_.width, aspectRatio_.height);
    const double hi = std::max(aspectRatio_.width, aspectRatio_.height);
    aspectRatio_ = ascending ? qv::Size{lo, hi} : qv::Size{hi, lo};
}

// Grows the rectangle away from corner c, refits it to a set ratio, then moves it so that the
// anchor zone is back where it was. Negative offsets shrink it. With the centre as anchor no ratio
// is fitted here; constrainByRect does that itself.
void KTRect::addOffset(double dw, double dh) {
    const int anchor = anchorPoint_;
    const QVPoint before = pointAtZone(anchor);
    const QVPoint X = axisX(), Y = axisY();

    QVPoint a = add(add(a_, X, -dw), Y, -dh);
    QVPoint b = add(b_, X, -dw);
    QVPoint c = c_;
    QVPoint d = add(d_, Y, -dh);

    if (!ratioIsFree()) {
        const double W = distanceBetween(a, d), H = distanceBetween(a, b);
        double nW = W, nH = H;
        if (anchor >= 0 && anchor <= 3) {
            // A corner drag gives the largest rectangle of the ratio that fits in W by H. The
            // longer side picks the orientation, unless the ratio is locked. With ratio (1, 0.5),
            // W = 100 and H = 80: Wp = 160, g = 0.625, and the result is 100 by 50.
            if (W >= H) {
                swapAspectRatioAscending(false);
                const double Wp = aspectRatio_.width * H / aspectRatio_.height;
                const double g = std::min(W / Wp, 1.0);
                nW = Wp * g;
                nH = H * g;
            } else {
                swapAspectRatioAscending(true);
                const double Hp = aspectRatio_.height * W / aspectRatio_.width;
                const double g = std::min(H / Hp, 1.0);
                nW = W * g;
                nH = Hp * g;
            }
        } else if (anchor == 4 || anchor == 6) {
            nH = aspectRatio_.height * W / aspectRatio_.width;
        } else if (anchor == 5 || anchor == 7) {
            nW = aspectRatio_.width * H / aspectRatio_.height;
        }
        // Each fit above changes just one of the two sides, so one branch is enough; the tolerance
        // ignores rounding noise. Moving a and b sets the width, moving b and c the height.
        if (std::fabs(nW - W) > 1e-9) {
            a = add(a, X, W - nW);
            b = add(b, X, W - nW);
        } else if (std::fabs(nH - H) > 1e-9) {
            b = add(b, Y, nH - H);
            c = add(c, Y, nH - H);
        }
    }
    a_ = a;
    b_ = b;
    c_ = c;
    d_ = d;
    // The resize held c in place, so the anchor has usually moved; this shift brings it back
    // without changing the size.
    if (anchor >= 0 && anchor <= 8) {
        const QVPoint after = pointAtZone(anchor);
        addSimpleTranslation(before.x - after.x, before.y - after.y);
    }
}

void KTRect::constrainByRect(qv::Rect bounds, double m) {
    const double minX0 = bounds.x, minY0 = bounds.y;
    const double maxX0 = bounds.x + bounds.width, maxY0 = bounds.y + bounds.height;
    // Keeps the addOffset calls below from flipping the ratio's orientation while they correct the
    // size. Every return path has to clear the lock again.
    aspectRatioLocked_ = true;
    const double rw = aspectRatio_.width, rh = aspectRatio_.height;
    const bool free = ratioIsFree();

    if (anchorPoint_ == 8) {
        if (!free) {
            // addOffset fits no ratio around the centre, so the shorter side is set here from the
            // longer one: ratio (1, 0.5) at 100 by 80 gives a height change of -30.
            if (rw > rh) {
                addOffset(0, width() * rh / rw - height());
            } else {
                addOffset(height() * rw / rh - width(), 0);
            }
        }
        // One factor for both sides keeps the ratio. A bounding box 200 wide in bounds 100 wide
        // gives q = 0.5. Shrinking comes before shifting, because only a box that fits can be
        // moved fully inside.
        const double q = std::min({bounds.width / (maxX() - minX()), bounds.height / (maxY() - minY()), 1.0});
        if (q < 1) addOffset(-(1 - q) * width(), -(1 - q) * height());
        const double tx = std::max(minX0 - minX(), 0.0) - std::max(maxX() - maxX0, 0.0);
        const double ty = std::max(minY0 - minY(), 0.0) - std::max(maxY() - maxY0, 0.0);
        if (tx != 0 || ty != 0) addSimpleTranslation(tx, ty);
        aspectRatioLocked_ = false;
        return;
    }
    if (anchorPoint_ < 0 || anchorPoint_ > 7) {
        aspectRatioLocked_ = false;
        return;
    }

    auto corner = [this](int i) -> QVPoint { return pointAtZone(i); };
    // How far a corner may go out along an axis before it leaves the bounds, as a size change.
    auto axisLimit = [&](int i, Axis axis, double k, double corr) {
        const QVPoint P = corner(i);
        QVPoint e;
        if (axis == kX) {
            e = (i == 0 || i == 1) ? QVPoint{-cos_, -sin_} : QVPoint{cos_, sin_};
        } else {
            e = (i == 0 || i == 3) ? QVPoint{sin_, -cos_} : QVPoint{-sin_, cos_};
        }
        // o holds how far the corner lies beyond the right, upper, left and lower side, r how fast
        // moving along e approaches each. A corner 30 too far right needs -30 unrotated, but -60
        // where cos is 0.5. Sides that e leads away from give no negative value, so they don't
        // lower corr.
        const double o[4] = {P.x - maxX0, P.y - maxY0, minX0 - P.x, minY0 - P.y};
        const double r[4] = {e.x, e.y, -e.x, -e.y};
        for (int j = 0; j < 4; ++j) {
            if (r[j] != 0) corr = std::min(corr, -std::max(o[j], 0.0) / r[j] * k);
        }
        return corr;
    };
    const QVPoint Q = pointAtZone(anchorPoint_);
    const double W0 = width(), H0 = height();
    // A corner's position as the ratio-held size grows from the anchor: solved for each side of
    // the bounds the corner lies beyond.
    auto ratioLimit = [&](int i, Axis axis, double x, double corr) {
        const QVPoint P = corner(i);
        const QVPoint A = axis == kX ? axisX() : axisY();
        const QVPoint B = axis == kX ? axisY() : axisX();
        const QVPoint rel = sub(P, Q);
        const double ratioA = axis == kX ? rw / rh : rh / rw;
        // The corner is written as Q + s * coef, where s is the size along B and s * ratioA the
        // size along A. x is 1 for a corner anchor and 2 for an edge anchor, whose moving corners
        // lie only half of B away.
        const QVPoint coef = add(QVPoint{A.x * sign(dot(rel, A)) * ratioA, A.y * sign(dot(rel, A)) * ratioA}, B,
                                 sign(dot(rel, B)) / x);
        auto consider = [&](double pos, double q, double cf, double side) {
            (void)pos;
            if (cf == 0) return;
            // Solves for the s at which the corner meets the side. With the anchor at 0, ratio
            // 2:1, width 200 and a side at 150: s = 75, the allowed width is 150 and the
            // correction -50.
            const double s = (side - q) / cf;
            corr = std::min(corr, s * ratioA - (axis == kX ? W0 : H0));
        };
        if (P.x > maxX0) consider(P.x, Q.x, coef.x, maxX0);
        if (P.x < minX0) consider(P.x, Q.x, coef.x, minX0);
        if (P.y > maxY0) consider(P.y, Q.y, coef.y, maxY0);
        if (P.y < minY0) consider(P.y, Q.y, coef.y, minY0);
        return corr;
    };

    double dw = 0, dh = 0;
    const int anchor = anchorPoint_;
    if (anchor <= 3) {
        // first: moves with the width only; second: with the height only; third: opposite corner.
        static const int kCorners[4][3] = {{3, 1, 2}, {2, 0, 3}, {1, 3, 0}, {0, 2, 1}};
        const int* cs = kCorners[anchor];
        if (free) {
            const double u = axisLimit(cs[0], kX, 1, 0);
            const double v = axisLimit(cs[1], kY, 1, 0);
            // Applied before the opposite corner is measured, since that corner moves with both
            // sizes. Unrotated, this step already brings it inside.
            addOffset(u, v);
            // up would bring the opposite corner back by width alone, vp by height alone; alpha
            // mixes the two.
            const double up = axisLimit(cs[2], kX, 1, 0);
            const double vp = axisLimit(cs[2], kY, 1, 0);
            const double H = height(), W = width();
            const double sin2 = sin_ * sin_;
            const double s2 = up * sin2 == 0 ? 0.5 : sin2;
            double alpha;
            // A side exactly at the minimum is left alone and the other takes the whole
            // correction. Otherwise the longer side tends to give more: with m = 18 and s2 = 0.5,
            // H = 118 and W = 68 give alpha = 0.25, and the swapped sizes 0.75. Both formulas give
            // s2 when W equals H, so the share doesn't jump there.
            if (H == m) {
                alpha = 1;
            } else if (W == m) {
                alpha = 0;
            } else if (H > W) {
                alpha = s2 * (W - m) / (H - m);
            } else {
                alpha = (1 - s2) * (1 - (H - m) / (W - m)) + s2;
            }
            dw = alpha * up;
            dh = (1 - alpha) * vp;
        } else {
            // The corner moving with the height limits the width through the ratio.
            static const int kRatioCorners[4][2] = {{1, 3}, {0, 2}, {3, 1}, {2, 0}};
            // {corner limited along Y (k = rw / rh), corner limited along X (k = 1)}
            const int* rc = kRatioCorners[anchor];
            // Each call takes the previous result and can only lower it, so the strictest limit
            // wins. A height excess of 10 at ratio 2:1 costs 20 of width. dh stays 0, as addOffset
            // derives the height from the ratio.
            dw = axisLimit(rc[0], kY, rw / rh, dw);
            dw = axisLimit(rc[1], kX, 1, dw);
            dw = ratioLimit(cs[2], kX, 1, dw);
        }
    } else {
        // Edge anchors: the moving edge's corners, and the fixed edge's corners that spread
        // across when the ratio is held.
        static const int kMoving[4][2] = {{2, 3}, {0, 3}, {0, 1}, {1, 2}};
        static const int kSpread[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
        const int* mv = kMoving[anchor - 4];
        const int* sp = kSpread[anchor - 4];
        const bool widthEdge = anchor == 4 || anchor == 6;  // the width changes
        const Axis along = widthEdge ? kX : kY;
        const Axis across = widthEdge ? kY : kX;
        double corr = 0;
        if (free) {
            corr = axisLimit(mv[0], along, 1, corr);
            corr = axisLimit(mv[1], along, 1, corr);
        } else {
            // The fixed edge grows evenly to both sides of its midpoint, so a corner moves by half
            // the size change. An excess of 10 needs 20 less height, which at 2:1 is 40 less
            // width.
            const double k = widthEdge ? 2 * rw / rh : 2 * rh / rw;
            corr = axisLimit(sp[0], across, k, corr);
            corr = axisLimit(sp[1], across, k, corr);
            corr = ratioLimit(mv[0], along, 2, corr);
            corr = ratioLimit(mv[1], along, 2, corr);
        }
        (widthEdge ? dw : dh) = corr;
    }
    addOffset(dw, dh);
    aspectRatioLocked_ = false;
}

void KTRect::getCGRect(qv::Rect* rect, double* rotation) const {
    // Either output may be null and is then skipped.
    if (rect) {
        const QVPoint o = rotatePoint(a_, pointAtZone(8), std::sin(-rotation_), std::cos(-rotation_));
        *rect = {o.x, o.y, width(), height()};
    }
    if (rotation) *rotation = rotation_;
}
