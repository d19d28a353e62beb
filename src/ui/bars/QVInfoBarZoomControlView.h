#pragma once
// The zoom control: its drop-down opens a menu of zoom percentages (25, 50, 100, 150, 200, 300;
// an entry beyond the range sets the nearest end) instead of the slider, and while the user types
// the field keeps only the leading number followed by "%".

#include <QMenu>
#include <QPointer>
#include <vector>

#include "ui/bars/QVInfoBarControlView.h"

class QVInfoBarZoomControlView : public QVInfoBarControlView {
public:
    using QVInfoBarControlView::QVInfoBarControlView;
    ~QVInfoBarZoomControlView() override;
    static QVInfoBarZoomControlView* cell();

    QMenu* zoomMenu();
    const std::vector<double>& predefinedZooms() const;
    void buttonPressed(QVAbstractButton* sender) override;
    void controlTextDidChange();
    void adjustSize() override;

private:
    QPointer<QMenu> zoomMenu_;
};
