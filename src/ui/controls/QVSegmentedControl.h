#pragma once
// The older segmented control: the same row of buttons, drawn from one set of six images, normal
// and pushed, for the first segment (0, 1), the last (2, 3) and every one between (4, 5); a single
// segment uses the first pair. Its user calls adjustSegments, which places the segments at their
// exact running x and sizes the control to them.

#include "ui/controls/QVSegmentControl.h"

class QVSegmentedControl : public QVSegmentControl {
public:
    // Loads the images, keeps the titles; builds no buttons yet.
    QVSegmentedControl(const QStringList& imageNames, const QStringList& titles, QWidget* parent = nullptr);
    void adjustSegmentsAndSize();

protected:
    std::pair<QPixmap, QPixmap> segmentImages(int i, int n) const override;
    bool truncatesRunningX() const override { return false; }
};
