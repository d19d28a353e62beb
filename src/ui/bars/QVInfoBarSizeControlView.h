#pragma once
// The brush size control: its title drag shows the cursor the mask tool bar gives it as its
// sliding cursor.

#include "ui/bars/QVInfoBarControlView.h"

class QVInfoBarSizeControlView : public QVInfoBarControlView {
public:
    using QVInfoBarControlView::QVInfoBarControlView;
    static QVInfoBarSizeControlView* cell();
    void setSlidingCursor(const QCursor& cursor) override;
};
