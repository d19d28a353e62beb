#pragma once
// The cell that places the centre of the vignette and zoom-blur effects: "Place center" arms a
// one-shot click on the canvas (through the main window's pick) and stays pushed until the pick
// ends; "Reset center" puts the centre back in the middle. The centre is the parameter's two
// values, fractions of the uncropped image, x from its left edge and y from its bottom edge: the
// pick delivers the point in exactly those coordinates and it is stored as it comes (a point
// with a negative coordinate changes nothing), with undo. Both buttons are off while an overlay
// tool is on the canvas.

#include "effects/QVCustomCellParameter.h"
#include "foundation/NotificationCenter.h"
#include "ui/panels/QVCellView.h"
#include "ui/panels/QVCustomCell.h"

class QVButton;

class QVVignetteControlCell : public QVCellView, public QVEnvironmentCell {
    Q_OBJECT

public:
    static constexpr const char* kClassName = "QVVignetteControlCell";
    static constexpr int kCellHeight = 40;

    explicit QVVignetteControlCell(QWidget* parent = nullptr);
    static QVVignetteControlCell* cell() { return new QVVignetteControlCell; }

    void setPanelsEnvironment(const QVPanelsEnvironment* environment) override;
    void setItem(std::shared_ptr<QVObservable> item) override;
    // A cleaned cell may wait for its deletion after the panel and its environment are gone: it
    // lets go of both and hears no more of the canvas.
    void unbindAll() override;
    std::shared_ptr<QVCustomCellParameter> parameter() const { return itemAs<QVCustomCellParameter>(); }

    void placeCenter(QVButton* button);
    void reset();
    void validateButton();
    void validateUI();
    bool overlayActive() const { return overlayActive_; }

    QVButton* placeCenterButton() const { return placeButton_; }
    QVButton* resetButton() const { return resetButton_; }

protected:
    void cellEnabledDidChange() override { validateUI(); }

private:
    const QVPanelsEnvironment* environment_ = nullptr;
    QVButton* placeButton_;
    QVButton* resetButton_;
    bool overlayActive_ = false;
    qv::ScopedObserver overlayObserver_;
};
