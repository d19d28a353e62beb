#pragma once
// QVSlider: the labelled slider through which the user edits every number of the editor. It
// holds what defines the control (range, default, enabled flag, target and action, the object
// it stands for, layout options) and hands drawing and interaction to its QVSliderView, its
// only child.
//
// Users talk only to the slider. It is the object of QVSliderDidChangeStateNotification, the
// gesture the engine listens to (effects/QVSliderGesture.h: its state, a released always followed
// by idle, and the parameter the slider stands for), and the argument of its action, sent after
// each state change the user caused. Main thread only.

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>
#include <any>
#include <cstdint>
#include <functional>
#include <limits>

#include "effects/QVSliderGesture.h"

class QVSliderView;


class QVSlider : public QWidget {
public:
    using Action = std::function<void(QVSlider*)>;

    explicit QVSlider(QWidget* parent = nullptr);
    ~QVSlider() override;

    QVSliderView* sliderView() const { return sliderView_; }

    // ---- range and value ----
    // Stored only; the thumb follows at the next setValue.
    void setMinValue(double v) { minValue_ = v; }
    void setMaxValue(double v) { maxValue_ = v; }
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    // Also shows the notch exactly when the default is the middle of the range (set the range first).
    void setDefaultValue(double v);
    double defaultValue() const { return defaultValue_; }
    void setValue(double v);
    double value() const;
    std::int8_t state() const;

    // ---- enabled, target, represented object ----
    // Disabled: the slider view is drawn at alpha 0.4, ignores the mouse and passes keys on.
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    // The target is not owned; once it is destroyed the action is no longer sent.
    void setTarget(QObject* target, Action action);
    // Calls the action with the slider; nothing without a target or action.
    void sendEvent();
    void setRepresentedObject(std::any object) { representedObject_ = std::move(object); }
    const std::any& representedObject() const { return representedObject_; }

    // ---- layout options read by the slider view ----
    void setShowsPlusSign(bool v);
    bool showsPlusSign() const { return showsPlusSign_; }
    void setShowGrade(bool v);
    bool showGrade() const { return showGrade_; }
    void setShowOnlyBody(bool v);
    bool showOnlyBody() const { return showOnlyBody_; }
    void setUseFullWidth(bool v);
    bool useFullWidth() const { return useFullWidth_; }
    void setShowsNotch(bool v);
    bool showsNotch() const { return showsNotch_; }
    // The largest finite float means unset.
    void setTextWidth(double v);
    double textWidth() const { return textWidth_; }
    static constexpr double kUnsetTextWidth = std::numeric_limits<float>::max();
    // A command: the track takes the room that the title and value texts leave.
    void maximizeSliderRange();
    void setSlidingCursor(const QCursor& cursor);
    const QCursor& slidingCursor() const { return slidingCursor_; }

    // ---- title ----
    // The title shows the localized text of `key`.
    void setLabel(const QString& key);
    // As setLabel, and the intrinsic width grows by the localized text's extra width over the
    // English one.
    void setKeyForLocalizedLabel(const QString& key);
    const QString& keyForLocalizedLabel() const { return keyForLocalizedLabel_; }
    double additionalWidth() const { return additionalWidth_; }
    QSize sizeHint() const override;

    // ---- forwarded to the slider view, which keeps them ----
    void setGradientColors(const QVector<QColor>& colors);
    void setShowsValueWithColor(bool v);
    void setInvertColors(bool v);
    void setNormalTextColor(const QColor& c);
    void setHighlightedTextColor(const QColor& c);
    void setValueFormat(std::int64_t format);  // 0 whole numbers, 1 quarter steps
    void setSizeToFit(bool v);
    bool sizeToFit() const;
    QSize fittingSize() const;
    void setFineTuneEnabled(bool v);
    bool fineTuneEnabled() const;
    void setFont(const QFont& font);
    QFont font() const;
    void setTextLabelOffset(QPointF offset);
    QPointF textLabelOffset() const;
    void setValueLabelOffset(QPointF offset);
    QPointF valueLabelOffset() const;
    void setSignLabelOffset(QPointF offset);
    QPointF signLabelOffset() const;
    void setValueLabelAlignment(Qt::Alignment alignment);
    Qt::Alignment valueLabelAlignment() const;
    void setEnableShadow(bool v);
    bool enableShadow() const;
    void setValueEditingEnabled(bool v);
    bool valueEditingEnabled() const;
    void setHighlightingEnabled(bool v);
    bool highlightingEnabled() const;
    void setEditingWidth(std::int64_t width);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void loadSliderView();

    QVSliderView* sliderView_ = nullptr;
    double minValue_ = -100, maxValue_ = 100, defaultValue_ = 0;
    bool enabled_ = true;
    bool showsPlusSign_ = true, showGrade_ = false, showOnlyBody_ = false, useFullWidth_ = false;
    bool showsNotch_ = false;
    double textWidth_ = kUnsetTextWidth;
    QCursor slidingCursor_{Qt::ArrowCursor};
    QString keyForLocalizedLabel_;
    double additionalWidth_ = 0;
    std::any representedObject_;
    QPointer<QObject> target_;
    bool hasTarget_ = false;
    Action action_;
};
