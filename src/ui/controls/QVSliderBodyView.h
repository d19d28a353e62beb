#pragma once
// The slider's track: a bar of three images, the colour gradient of colour parameters, the part
// between the default and the value in colour, and the notch at the middle. It only draws; the
// slider view feeds it positions along the track from 0 to 1.
//
// Qt's y axis runs down, so what sits at the top of the bar is drawn at small y.

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QVSliderBodyView : public QWidget {
public:
    explicit QVSliderBodyView(QWidget* parent = nullptr);

    // Stores and redraws only on a change (a NaN always counts as a change).
    void setSliderValue(double value);
    double sliderValue() const { return sliderValue_; }
    void setSliderDefaultValueNormalized(double value) { defaultNormalized_ = value; }
    double sliderDefaultValueNormalized() const { return defaultNormalized_; }
    // Empty: the default grey gradient, set when the track first draws.
    void setColors(const QVector<QColor>& colors);
    const QVector<QColor>& colors() const { return colors_; }
    void setLabel(const QString& label);
    const QString& label() const { return label_; }
    void setShowsValueWithColor(bool v) { showsValueWithColor_ = v; }
    bool showsValueWithColor() const { return showsValueWithColor_; }
    void setShowsNotch(bool v) { showsNotch_ = v; }
    bool showsNotch() const { return showsNotch_; }

    // The localized titles of the parameters whose track is a colour gradient.
    static QStringList colorGradientSlidersNames();
    // More than two colours, or a title among the colour-track names (decided when either is set).
    bool isColorTrack() const { return colorTrack_; }
    // The span the thumb's centre travels, in the parent's coordinates: 1 point in at each end.
    QRectF workFrame() const;
    // The rectangle of the coloured value part in the track's coordinates (empty when none).
    QRectF valuePartRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The bar's three pieces composed once for a width.
    static QPixmap composeBar(int width);

    QPixmap barCache_;
    double sliderValue_ = 0;
    double defaultNormalized_ = 0;
    QVector<QColor> colors_;
    QString label_;
    bool colorTrack_ = false;
    bool showsValueWithColor_ = false;
    bool showsNotch_ = false;
};
