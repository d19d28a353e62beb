#pragma once
// A row that shows one preset in a list of presets: its name, a favourite star, a disclosure
// arrow that opens an amount slider below the name, and a highlighted look for the preset applied
// to the active layer. Its item (QVCellView) is the preset.
//
// States: 0 normal, 1 under the mouse, 2 the active layer's preset. The star shows under the mouse,
// for the active preset and for a favourite; the arrow only under the mouse or for the active
// preset, and never for a preset without values; the adjust button only for the active preset.
// The slider is the preset's amount and the active layer's opacity (one undo step per drag).
// A click on the arrow opens or closes the slider, keeps that in the preset's `expanded` and sends
// the row's left action. Main thread only.

#include <QPointer>
#include <QVariantAnimation>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "presets/QVPreset.h"
#include "ui/panels/QVCellView.h"

class QLabel;
class QVBackgroundView;
class QVButton;
class QVOutlineDisclosureView;
class QVSlider;

class QVPresetCellView : public QVCellView {
    Q_OBJECT

public:
    enum State : std::uint8_t { Normal = 0, UnderMouse = 1, ActivePreset = 2 };
    static constexpr int kWidth = 260, kHeight = 48;
    static constexpr double kFadeSeconds = 0.25;

    explicit QVPresetCellView(QWidget* parent = nullptr);
    ~QVPresetCellView() override;
    static QVPresetCellView* cell() { return new QVPresetCellView; }
    static int cellHeight() { return cellHeightOf<QVPresetCellView>(); }

    void setItem(std::shared_ptr<QVObservable> item) override;
    void setPreset(const QVPreset::Ref& preset) { setItem(preset); }
    QVPreset::Ref preset() const { return itemAs<QVPreset>(); }

    void validateState();
    void setState(std::uint8_t state);
    std::uint8_t state() const { return state_; }
    void validateSlider();

    // Stored only: the row draws its two separator lines in any case.
    void setDrawSepparator(bool draw) { drawSepparator_ = draw; }
    bool drawSepparator() const { return drawSepparator_; }

    // The slider's opacity as last set (0 closed, 1 open); a fade moves the drawing towards it.
    double sliderAlpha() const { return sliderAlpha_; }
    // The background's grey and alpha of the current state.
    QColor backgroundColor() const;

    QColor textColor() const override;

    QVButton* starButton() const { return starButton_; }
    QVOutlineDisclosureView* disclosureView() const { return disclosureView_; }
    QVSlider* slider() const { return slider_; }
    QVBackgroundView* backgroundImageView() const { return backgroundImageView_; }
    QVButton* adjustButton() const { return adjustButton_; }
    QLabel* shadowImageView() const { return shadowImageView_; }
    QLineEdit* nameField() const { return nameField_; }
    QWidget* topSeparator() const { return topSeparator_; }
    QWidget* bottomSeparator() const { return bottomSeparator_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void mouseEntered();
    void mouseExited();
    bool mouseIsInside() const;
    void sliderChanged();
    void fadeSlider(double alpha, bool animated);
    void layoutParts();
    void relayer();

    QVButton* starButton_;
    QVOutlineDisclosureView* disclosureView_;
    QVSlider* slider_;
    QVBackgroundView* backgroundImageView_;
    QVButton* adjustButton_;
    QLabel* shadowImageView_;
    QLineEdit* nameField_;
    QWidget* topSeparator_;
    QWidget* bottomSeparator_;
    bool drawSepparator_ = false;
    std::uint8_t state_ = Normal;
    double sliderAlpha_ = 0;
    QVariantAnimation fade_;
    bool mouseInside_ = false;
    QPoint mousePosition_;
    qv::ScopedObserver activePresetObserver_;
    std::vector<qv::ScopedObserver> opacityObservers_;
};
