#pragma once
// The info bar's value control: a drag on its title changes the value by one unit per point of
// horizontal movement; the value is a field the user may type into (Return or a press outside
// the field commits, Escape restores the value shown when typing began); a menu item may set it.
// Every value from a drag, a menu item or typing is limited to [minValue, maxValue]; typed text
// that is no number reads as 0 and so commits the minimum.

#include <QCursor>
#include <QPoint>
#include <memory>
#include <optional>

#include "ui/bars/QVSliderControlView.h"

class QAction;
class QVInfoBarControlEditField;

class QVInfoBarControlView : public QVSliderControlView {
public:
    explicit QVInfoBarControlView(QWidget* parent = nullptr);
    ~QVInfoBarControlView() override;

    static QVInfoBarControlView* cell();

    bool isChangeValueMode() const { return changeValueMode_; }
    // The cursor over the title and during a drag; the resize-left-right cursor until one is set.
    QCursor changeValueCursor();
    void setChangeValueCursor(const QCursor& cursor);
    double validatedValueForValue(double value) const;
    void zoomMenuItemDidClick(QAction* item);
    void fieldDidBecomeFirstResponder(QVInfoBarControlEditField* field);
    void onValueDidChange();
    void cancelEnteringValue();
    void startMonitorEvents();
    void stopMonitorEvents();
    bool isMonitoringEvents() const { return eventsMonitor_ != nullptr; }
    double currentValue() const { return currentValue_; }
    int state() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resetCursorRects();
    // Wires the editable field to this control.
    void adoptField();

private:
    bool changeValueMode_ = false;
    std::optional<QCursor> changeValueCursor_;
    double changeValueStartValue_ = 0;
    std::unique_ptr<QVEventMonitor> eventsMonitor_;
    double currentValue_ = 0;
    QPoint changeValueStartLocation_;
};
