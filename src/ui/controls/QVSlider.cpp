/*
 * Keeps the range, default, enabled flag, action and layout options of a labelled slider, and
 * leaves everything visible to one child view. The constructor makes that view first, because the
 * other methods use it without a null test. The view calls back: it reads range and options
 * through its owner pointer, and reports the user's changes through sendEvent, which runs the
 * action. Setters that affect the arrangement store the option and then ask the view for a layout
 * pass.
 */
#include "ui/controls/QVSlider.h"

#include <QFontMetricsF>
#include <QResizeEvent>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVSliderView.h"

QVSlider::QVSlider(QWidget* parent) : QWidget(parent) { loadSliderView(); }

QVSlider::~QVSlider() = default;

void QVSlider::loadSliderView() {
    setSlidingCursor(QCursor(Qt::ArrowCursor));
    textWidth_ = kUnsetTextWidth;
    minValue_ = -100, maxValue_ = 100, defaultValue_ = 0;
    enabled_ = true, showsPlusSign_ = true, showGrade_ = false;
    if (!sliderView_) sliderView_ = new QVSliderView(this);
    // The owner is set before the sizing below, because the view's layout reads the range and
    // options through it.
    sliderView_->setOwnerSlider(this);
    resize(width(), sliderView_->height());
    // A widget that is not yet shown gets its resize event only when it appears, so the view is
    // given its rectangle here as well as in resizeEvent.
    sliderView_->setGeometry(rect());
}

void QVSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sliderView_->setGeometry(rect());
}

void QVSlider::setDefaultValue(double v) {
    defaultValue_ = v;
    // The comparison is exact: with a range of -100 to 100 a default of 0 shows the notch, and
    // with 0 to 100 only 50 does.
    setShowsNotch(v == (maxValue_ + minValue_) * 0.5);
}

void QVSlider::setValue(double v) { sliderView_->setValue(v); }
double QVSlider::value() const { return sliderView_->value(); }
std::int8_t QVSlider::state() const { return sliderView_->state(); }

// Replaces QWidget's non-virtual setEnabled for callers holding a QVSlider; the widget's own
// enabled flag stays as it is, and the view asks enabled() before it acts on input.
void QVSlider::setEnabled(bool enabled) {
    enabled_ = enabled;
    sliderView_->setAlphaValue(enabled ? 1.0 : 0.4);
    if (!enabled) sliderView_->setHighlighted(false);
}

void QVSlider::setTarget(QObject* target, Action action) {
    target_ = target;
    hasTarget_ = target != nullptr;
    action_ = std::move(action);
}

void QVSlider::sendEvent() {
    // An empty std::function throws when called, hence the test of the action itself beside the
    // two for the target.
    if (!hasTarget_ || !target_ || !action_) return;
    action_(this);
}

void QVSlider::setShowsPlusSign(bool v) {
    showsPlusSign_ = v;
    // The request only marks the view and posts an event, so several option setters in a row cost
    // one layout pass.
    sliderView_->setNeedsLayout();
}
void QVSlider::setShowGrade(bool v) {
    showGrade_ = v;
    sliderView_->setNeedsLayout();
}
void QVSlider::setShowOnlyBody(bool v) {
    showOnlyBody_ = v;
    sliderView_->setNeedsLayout();
}
void QVSlider::setUseFullWidth(bool v) {
    useFullWidth_ = v;
    sliderView_->setNeedsLayout();
}
void QVSlider::setTextWidth(double v) {
    textWidth_ = v;
    sliderView_->setNeedsLayout();
}
void QVSlider::setShowsNotch(bool v) {
    showsNotch_ = v;
    sliderView_->setShowsNotch(v);
}
void QVSlider::maximizeSliderRange() {
    sliderView_->setMaximizeSliderRange(true);
    sliderView_->setNeedsLayout();
}

void QVSlider::setSlidingCursor(const QCursor& cursor) {
    // Cursors are compared by shape, but custom bitmap cursors all share one shape and may differ
    // in image, so those are stored each time.
    if (cursor.shape() == slidingCursor_.shape() && cursor.shape() != Qt::BitmapCursor) return;
    slidingCursor_ = cursor;
}

void QVSlider::setLabel(const QString& key) {
    sliderView_->setLabel(QString::fromStdString(QVLocalizedString(key.toStdString())));
}

void QVSlider::setKeyForLocalizedLabel(const QString& key) {
    if (key == keyForLocalizedLabel_) return;
    keyForLocalizedLabel_ = key;
    // English texts are their own keys; an installed lookup gives the user's language.
    const QString localized = QString::fromStdString(QVLocalizedString(key.toStdString()));
    const QString english = key;
    const QFontMetricsF metrics(sliderView_->titleFont());
    // Measured with the title font in force now, so the font has to be set first. A localized text
    // of 62.4 points against 50 for the English gives 12.4, which sizeHint rounds to 12; a shorter
    // translation gives a negative width and narrows the hint.
    additionalWidth_ = metrics.horizontalAdvance(localized) - metrics.horizontalAdvance(english);
    sliderView_->setLabel(localized);
    updateGeometry();
}

QSize QVSlider::sizeHint() const {
    QSize size = this->size();
    if (additionalWidth_ != 0) size.setWidth(size.width() + static_cast<int>(std::lround(additionalWidth_)));
    return size;
}

void QVSlider::setGradientColors(const QVector<QColor>& colors) { sliderView_->setGradientColors(colors); }
void QVSlider::setShowsValueWithColor(bool v) { sliderView_->setShowsValueWithColor(v); }
void QVSlider::setInvertColors(bool v) { sliderView_->setInvertColors(v); }
void QVSlider::setNormalTextColor(const QColor& c) { sliderView_->setNormalTextColor(c); }
void QVSlider::setHighlightedTextColor(const QColor& c) { sliderView_->setHighlightedTextColor(c); }
void QVSlider::setValueFormat(std::int64_t format) { sliderView_->setValueFormat(format); }
void QVSlider::setSizeToFit(bool v) { sliderView_->setSizeToFit(v); }
bool QVSlider::sizeToFit() const { return sliderView_->sizeToFit(); }
QSize QVSlider::fittingSize() const { return sliderView_->fittingSize(); }
void QVSlider::setFineTuneEnabled(bool v) { sliderView_->setFineTuneEnabled(v); }
bool QVSlider::fineTuneEnabled() const { return sliderView_->fineTuneEnabled(); }
void QVSlider::setFont(const QFont& font) { sliderView_->setTitleFont(font); }
QFont QVSlider::font() const { return sliderView_->titleFont(); }
void QVSlider::setTextLabelOffset(QPointF offset) { sliderView_->setTextLabelOffset(offset); }
QPointF QVSlider::textLabelOffset() const { return sliderView_->textLabelOffset(); }
void QVSlider::setValueLabelOffset(QPointF offset) { sliderView_->setValueLabelOffset(offset); }
QPointF QVSlider::valueLabelOffset() const { return sliderView_->valueLabelOffset(); }
void QVSlider::setSignLabelOffset(QPointF offset) { sliderView_->setSignLabelOffset(offset); }
QPointF QVSlider::signLabelOffset() const { return sliderView_->signLabelOffset(); }
void QVSlider::setValueLabelAlignment(Qt::Alignment alignment) { sliderView_->setValueLabelAlignment(alignment); }
Qt::Alignment QVSlider::valueLabelAlignment() const { return sliderView_->valueLabelAlignment(); }
void QVSlider::setEnableShadow(bool v) { sliderView_->setEnableShadow(v); }
bool QVSlider::enableShadow() const { return sliderView_->enableShadow(); }
void QVSlider::setValueEditingEnabled(bool v) { sliderView_->setValueEditingEnabled(v); }
bool QVSlider::valueEditingEnabled() const { return sliderView_->valueEditingEnabled(); }
void QVSlider::setHighlightingEnabled(bool v) { sliderView_->setHighlightingEnabled(v); }
bool QVSlider::highlightingEnabled() const { return sliderView_->highlightingEnabled(); }
void QVSlider::setEditingWidth(std::int64_t width) { sliderView_->setEditingWidth(width); }
