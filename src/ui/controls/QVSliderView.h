#pragma once
// QVSliderView: the working body of QVSlider. From left to right a title, the track with its
// thumb (and optional grade marks), and the value: a read-only value label with a separate sign
// label, replaced by an edit field while the user types a number.
//
// It keeps the interaction state machine (idle 0, pressed 1, first change 2, later change 3,
// released 4) and reads everything that defines the control (range, default, enabled flag,
// layout options) from its owner at the moment of use, keeping no copy. Gestures: press and
// drag the thumb, click the track, double-click the thumb or the title to reset, drag on the
// value for fine tuning with the cursor held in place, "+"/"=" and "-" keys, typed values.
//
// The thumb is placed from the value whenever a layout moves or resizes the track, so the next
// drag starts from what the slider shows. Fine tuning measures each motion from the previous
// event (after warping the pointer back when the platform can), so it also works where the
// pointer cannot be warped. A typed value is stored as the field shows it (quarter steps on a
// quarter-step slider). The sign of a whole-number value sits right before the number. The edit
// field and the grade marks are drawn for the dark panels. The state notice names the edited
// parameter (user info "parameter", a QVParameter::Ref) when the slider stands for one.
//
// Geometry follows Qt's axes (y down). Frames are the view's own coordinates.

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QLineEdit;
class QVNumberFormatter;
class QVSlider;
class QVSliderBodyView;
class QVSliderColorView;
class QVSliderGradeView;
class QVSliderThumbView;
class QVVertCenteredTextFieldCell;

class QVSliderView : public QWidget {
public:
    // The pointer operations of fine tuning, replaceable so that tests need no real cursor.
    struct CursorControl {
        std::function<QPoint()> position;
        std::function<void(QPoint)> warp;
        std::function<void()> hide;
        std::function<void()> unhide;
    };

    explicit QVSliderView(QWidget* parent = nullptr);
    ~QVSliderView() override;

    void setOwnerSlider(QVSlider* owner) { owner_ = owner; }
    QVSlider* ownerSlider() const { return owner_; }

    // ---- value and state ----
    // Programmatic: limited to the range; a change within 1/10000 of the range is ignored; a NaN
    // is ignored (the slider keeps showing its last good value). Posts nothing, sends nothing.
    void setValue(double v);
    double value() const { return value_; }
    std::int8_t state() const { return state_; }
    // Stores the state and posts the notification, also when it does not change.
    void setState(std::int8_t state);
    double sliderValue() const;
    void setSliderValue(double n);
    void validateBodyValue();
    void setLabelValue(float f);
    // What the edit field shows (it holds this text whenever it is visible).
    const QString& editFieldText() const { return editText_; }
    bool dragging() const;
    bool fineTuning() const { return fineTuning_; }

    // ---- typed entry ----
    void beginTextEditing();
    void endTextEditing();
    // Escape: the typed text is dropped and nothing else changes.
    void cancelTextEditing();
    bool isEditingText() const;

    // ---- options ----
    void setFineTuneEnabled(bool v) { fineTuneEnabled_ = v; }
    bool fineTuneEnabled() const { return fineTuneEnabled_; }
    void setValueEditingEnabled(bool v) { valueEditingEnabled_ = v; }
    bool valueEditingEnabled() const { return valueEditingEnabled_; }
    void setHighlightingEnabled(bool v) { highlightingEnabled_ = v; }
    bool highlightingEnabled() const { return highlightingEnabled_; }
    void setValueFormat(std::int64_t format);
    std::int64_t valueFormat() const { return valueFormat_; }

    // ---- appearance (layout and colours) ----
    void setLabel(const QString& text);
    void setGradientColors(const QVector<QColor>& colors);
    void setShowsValueWithColor(bool v);
    void setShowsNotch(bool v);
    void setTitleFont(const QFont& font);
    QFont titleFont() const;
    void setSizeToFit(bool v);
    bool sizeToFit() const { return sizeToFit_; }
    void setInvertColors(bool v);
    void setNormalTextColor(const QColor& c) { normalTextColor_ = c; }
    void setHighlightedTextColor(const QColor& c) { highlightedTextColor_ = c; }
    QColor normalTextColor() const { return normalTextColor_; }
    QColor highlightedTextColor() const { return highlightedTextColor_; }
    void setEnableShadow(bool v);
    bool enableShadow() const { return enableShadow_; }
    void setTextLabelOffset(QPointF offset);
    QPointF textLabelOffset() const { return textLabelOffset_; }
    void setValueLabelOffset(QPointF offset);
    QPointF valueLabelOffset() const { return valueLabelOffset_; }
    void setSignLabelOffset(QPointF offset) { signLabelOffset_ = offset; }
    QPointF signLabelOffset() const { return signLabelOffset_; }
    void setValueLabelAlignment(Qt::Alignment alignment);
    Qt::Alignment valueLabelAlignment() const;
    void setEditingWidth(std::int64_t width);
    void setMaximizeSliderRange(bool v) { maximizeSliderRange_ = v; }
    bool maximizeSliderRange() const { return maximizeSliderRange_; }
    void setHighlighted(bool flag);
    bool highlighted() const { return highlighted_; }
    QSize fittingSize() const;
    // Draws the whole view at `alpha` (the owner dims a disabled slider).
    void setAlphaValue(double alpha);
    double alphaValue() const { return alpha_; }

    // ---- layout ----
    void setNeedsLayout();
    void layoutIfNeeded();
    void layoutSubviews();
    // The cursor the view shows at a point (the fine-tune cursor over the value swatch, ...).
    Qt::CursorShape cursorAt(QPointF point) const;

    void setCursorControl(CursorControl control) { cursor_ = std::move(control); }

    // ---- parts, for the owner and for tests ----
    QVVertCenteredTextFieldCell* textLabel() const { return textLabel_; }
    QVSliderBodyView* bodyView() const { return body_; }
    QVSliderThumbView* thumbView() const { return thumb_; }
    QVSliderGradeView* gradeView() const { return grade_; }
    QLineEdit* enabledValueLabel() const { return edit_; }
    QVVertCenteredTextFieldCell* disabledValueLabel() const { return valueLabel_; }
    QVVertCenteredTextFieldCell* signValueLabel() const { return signLabel_; }
    QVSliderColorView* valueBackgroundView() const { return swatch_; }
    QRectF thumbFrame() const { return thumbFrame_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void press(QPointF location, int clickCount);
    void dragThumb(QPointF location);
    void fineTune(QMouseEvent* event);
    void release(QPointF location);
    void resetToDefault();
    void sendOwnerEvent();
    bool ownerEnabled() const;
    bool keyStepDirection(const QKeyEvent& event, int* direction) const;
    void moveThumbX(double x);
    void placeSignLabel();
    double thumbTravelClamp(double candidate) const;
    void readValueBackFromThumb();
    const QVNumberFormatter& formatter() const;
    void applyLabelColors();
    void setEditText(const QString& text);
    void applyShadow(QWidget* label, bool on);
    void moveFrame(QWidget* view, QPointF by);
    double minValue() const;
    double maxValue() const;
    double defaultValue() const;

    QVVertCenteredTextFieldCell* textLabel_;
    QVSliderBodyView* body_;
    QVSliderThumbView* thumb_;
    QVSliderGradeView* grade_;
    QLineEdit* edit_;
    QVVertCenteredTextFieldCell* valueLabel_;
    QVVertCenteredTextFieldCell* signLabel_;
    QVSliderColorView* swatch_;
    QPointer<QVSlider> owner_;
    std::shared_ptr<QVNumberFormatter> editFormatter_;
    CursorControl cursor_;
    QPointer<QWidget> lastResponder_;

    QString editText_;
    QRectF thumbFrame_;
    double value_ = 0;
    std::int64_t valueFormat_ = 0;
    std::int8_t state_ = 0;
    bool fineTuning_ = false;
    std::int64_t consequetiveThumbClicks_ = 0;
    std::int32_t savedValue_ = 0;
    QPointF lastDragLocation_;
    QPoint lastMousePosition_;
    QPoint pressPosition_;
    bool didLayoutSublayers_ = false;
    QRectF laidOutWorkFrame_;
    int lastClickCount_ = 1;
    bool editing_ = false;
    bool needsLayout_ = true;

    bool fineTuneEnabled_ = true, valueEditingEnabled_ = true, highlightingEnabled_ = true, enableShadow_ = true;
    bool sizeToFit_ = false, showsNotch_ = true, maximizeSliderRange_ = false, showsValueWithColor_ = false;
    bool invertColors_ = false, highlighted_ = false;
    QColor normalTextColor_, highlightedTextColor_;
    QPointF textLabelOffset_, valueLabelOffset_, signLabelOffset_;
    double alpha_ = 1;
};
