#pragma once
// The header row of one adjustment group: a disclosure arrow, the group's title, a reset button
// (shown while the mouse is over the group) and the group's enable check box. The title's colour
// tells the group's state: orange when it holds changes, grey when switched off, white under the
// mouse, light grey otherwise.
//
// Its item is the group. The left action is sent after a click on the title or the arrow has
// flipped the arrow (the receiver reads `expanded`); the right action when the check box is
// clicked (the receiver reads `checked`); the reset action when the reset button is pressed.
// The header is enabled (check box, arrow, reset button) exactly when the panel's switch is on.

#include <QColor>
#include <QPointer>
#include <optional>
#include <vector>

#include "effects/QVGroup.h"
#include "ui/panels/QVCellView.h"

class QGraphicsOpacityEffect;
class QLineEdit;
namespace qv {
class MainQueue;
}
class QVButton;
class QVOutlineDisclosureView;
class QVStretchImageView;

class QVOutlineHeaderView : public QVCellView {
    Q_OBJECT

public:
    static constexpr int kHeight = 30;

    explicit QVOutlineHeaderView(QWidget* parent = nullptr);
    ~QVOutlineHeaderView() override;
    static QVOutlineHeaderView* cell() { return new QVOutlineHeaderView; }

    void setItem(std::shared_ptr<QVObservable> item) override;
    std::shared_ptr<QVGroup> group() const { return itemAs<QVGroup>(); }

    void setExpanded(bool expanded, bool animated = false);
    bool expanded() const;
    // Only while the header is enabled.
    virtual void setChecked(bool checked);
    virtual bool checked() const;
    void setShowsRightItem(bool shows);
    bool showsRightItem() const;
    void setTitle(const QString& title);
    QString title() const;
    // The check box's own enabled state.
    bool headerEnabled() const;

    void setResetAction(Action action) { resetAction_ = std::move(action); }
    // Showing fades the button in over kResetFadeSeconds (stepped on the animation queue's
    // clock); hiding is at once.
    void setResetButtonHidden(bool hidden);
    bool isResetButtonHidden() const;
    double resetButtonOpacity() const;
    static constexpr double kResetFadeSeconds = 0.25;
    void setAnimationQueue(qv::MainQueue* queue) { queue_ = queue; }
    void setResetButtonShouldBeHidden(bool hidden);
    bool resetButtonShouldBeHidden() const { return resetButtonShouldBeHidden_; }

    // The group holds changes: it is enabled and one of its effects has changed values.
    bool hasChangesInGroup() const;
    QColor textColor() const override;
    void updateTextColor();
    QColor titleColor() const;
    bool isMouseInside() const { return mouseInside_; }
    // The keyboard modifiers held at the last click that flipped the arrow.
    Qt::KeyboardModifiers clickModifiers() const { return clickModifiers_; }

    QColor textColourDefault() const { return textColourDefault_.value_or(QColor(194, 194, 194)); }
    QColor textColourInactive() const { return textColourInactive_.value_or(QColor(90, 90, 90)); }
    QColor textColorGroupHasChanges() const { return textColorGroupHasChanges_.value_or(QColor(252, 114, 3)); }
    QColor textColorGroupHasChangesMouseOver() const {
        return textColorGroupHasChangesMouseOver_.value_or(QColor(255, 132, 41));
    }
    void setTextColourDefault(QColor c) { textColourDefault_ = c, updateTextColor(); }
    void setTextColourInactive(QColor c) { textColourInactive_ = c, updateTextColor(); }
    void setTextColorGroupHasChanges(QColor c) { textColorGroupHasChanges_ = c, updateTextColor(); }
    void setTextColorGroupHasChangesMouseOver(QColor c) { textColorGroupHasChangesMouseOver_ = c, updateTextColor(); }

    // Parts, for the panel and for tests.
    QVOutlineDisclosureView* disclosureView() const { return disclosure_; }
    QVButton* stateButton() const { return stateButton_; }
    QVButton* resetButton() const { return resetButton_; }
    QLineEdit* titleField() const { return title_; }
    // Where a click flips the arrow: the title area and the arrow's area.
    QRect titleHitArea() const;
    QRect arrowHitArea() const;

protected:
    void cellEnabledDidChange() override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The colours a subclass shows for a changed group, outside and under the mouse.
    virtual QColor changedColour(bool mouseOver) const;

private:
    void applyEnabled(bool enabled);
    void observeGroup(const std::shared_ptr<QVGroup>& group);
    void stopObservingGroup();
    void layoutParts();
    void fadeResetButton(unsigned generation, double start);
    void setResetOpacity(double opacity);

    QVStretchImageView* background_;
    QVOutlineDisclosureView* disclosure_;
    QLineEdit* title_;
    QVButton* stateButton_;
    QVButton* resetButton_;
    Action resetAction_;
    QGraphicsOpacityEffect* resetOpacity_ = nullptr;
    unsigned resetFadeGeneration_ = 0;
    qv::MainQueue* queue_ = nullptr;
    bool resetButtonShouldBeHidden_ = false;
    bool mouseInside_ = false;
    Qt::KeyboardModifiers clickModifiers_;
    std::weak_ptr<QVGroup> observedGroup_;
    std::vector<std::pair<std::weak_ptr<QVObservable>, QVObserverToken>> tokens_;
    std::optional<QColor> textColourDefault_, textColourInactive_, textColorGroupHasChanges_,
        textColorGroupHasChangesMouseOver_;
};
