#pragma once
// A point of two doubles, as the crop geometry and the mask brush pass them.

struct QVPoint {
    double x = 0, y = 0;
    bool operator==(const QVPoint&) const = default;
};
