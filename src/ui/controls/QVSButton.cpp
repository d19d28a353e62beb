#include "ui/controls/QVSButton.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVStringGeometry.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSFont.h"

QVSButton::QVSButton(QWidget* parent) : QWidget(parent) {
    QWidget::setFont(QVSFont::robotoRegular(11));
    QPointer<QVSButton> self(this);
    QMetaObject::invokeMethod(
        this, [self] {
            if (self && !self->initialized_) self->initialize();
        },
        Qt::QueuedConnection);
}

QColor QVSButton::buttonFontColor() const {
    return buttonFontColor_.isValid() ? buttonFontColor_ : QVSColor::calibratedWhite(0.95);
}

QColor QVSButton::selectedButtonFontColor() const {
    return selectedButtonFontColor_.isValid() ? selectedButtonFontColor_ : buttonFontColor();
}

QPixmap QVSButton::threePart(const QString& left, const QString& center, const QString& right) const {
    const QPixmap l = QVImageLibrary::imageNamed(left), c = QVImageLibrary::imageNamed(center),
                  r = QVImageLibrary::imageNamed(right);
    if (l.isNull() || c.isNull() || r.isNull()) return QPixmap();
    QPixmap face(size());
    face.fill(Qt::transparent);
    QPainter p(&face);
    const int W = width(), H = height();
    p.drawPixmap(QRect(0, 0, l.width(), H), l);
    p.drawPixmap(QRect(l.width(), 0, W - l.width() - r.width(), H), c);
    p.drawPixmap(QRect(W - r.width(), 0, r.width(), H), r);
    return face;
}

void QVSButton::initialize() {
    if (initialized_) return;
    const QPixmap icon = iconImageName_.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(iconImageName_);
    if (!icon.isNull()) {
        iconView_ = new QLabel(this);
        iconView_->setPixmap(icon);
        iconView_->setGeometry(0, 0, icon.width(), icon.height());
        iconView_->setAttribute(Qt::WA_TransparentForMouseEvents);
        iconView_->show();
    }
    setTitle(title_);
    setAlternateTitle(alternateTitle_.isEmpty() ? title_ : alternateTitle_);
    enabledInternally_ = true;
    const int W = width(), H = height();
    if (dropDown_) {
        const QPixmap arrow = QVImageLibrary::imageNamed("dropdown_arrow");
        arrowView_ = new QLabel(this);
        arrowView_->setPixmap(arrow);
        arrowView_->setGeometry(W - 10 - arrow.width(),
                                static_cast<int>(std::ceil(static_cast<float>((H - arrow.height()) * 0.5))) + 1,
                                arrow.width(), arrow.height());
        arrowView_->setAttribute(Qt::WA_TransparentForMouseEvents);
        arrowView_->show();
    }
    if (!image_.isNull()) {
        defaultImage_ = image_;
    } else if (!threePartImageName_.isEmpty()) {
        const QString& n = threePartImageName_;
        QPixmap normal = threePart(n + "_left", n + "_center", n + "_right");
        if (!normal.isNull()) image_ = defaultImage_ = normal;
        // Without on-state parts the normal parts draw the alternate face too.
        QPixmap on = threePart(n + "_left_on", n + "_center_on", n + "_right_on");
        alternateImage_ = on.isNull() ? normal : on;
    } else {
        image_ = defaultImage_ = threePart("button_left", "button_center", "button_right");
    }
    initialized_ = true;
    validateState();
}

void QVSButton::placeIcon(const QString& text) {
    if (!iconView_ || text.isEmpty() || alignment_ != Qt::AlignHCenter) return;
    const float W = static_cast<float>(width()), H = static_cast<float>(height());
    const float tw = QVStringGeometry::widthForHeight(text, font(), H);
    const float hw = std::floor(iconView_->width() * 0.5f);
    const float x = std::ceil(W * 0.5f - tw * 0.5f - hw + static_cast<float>(horizontalOffset_)) + 1;
    const float y = std::round(H * 0.5f - iconView_->height() * 0.5f - static_cast<float>(baselineOffset_)) - 2;
    iconView_->move(static_cast<int>(x), static_cast<int>(y));
    // The title moves right of the icon, and an icon title is never underlined.
    horizontalOffset_ = hw + horizontalOffset_ + std::round((W - tw) * 0.5f) + 2;
    alignment_ = Qt::AlignLeft;
    titleUnderlined_ = false;
}

void QVSButton::setTitle(const QString& key) {
    title_ = QString::fromStdString(QVLocalizedString(key.toStdString()));
    titleUnderlined_ = underlineText_;
    placeIcon(title_);
    update();
}

void QVSButton::setAlternateTitle(const QString& key) {
    alternateTitle_ = QString::fromStdString(QVLocalizedString(key.toStdString()));
    update();
}

void QVSButton::setEnabled(bool enabled) {
    if (enabled == enabledInternally_) return;
    highlighted_ = false;
    enabledInternally_ = enabled;
    validateState();
}

void QVSButton::highlightOnMouse(bool flag) {
    if (!enabledInternally_ || flag == highlighted_) return;
    highlighted_ = flag;
    validateState();
}

void QVSButton::setState(bool on) {
    on_ = on;
    update();
}

void QVSButton::setTarget(QObject* target, Action action) {
    target_ = target;
    action_ = std::move(action);
}

void QVSButton::sendAction() {
    if (target_ && action_) action_(this);
}

void QVSButton::setIconOpacity(double opacity) {
    iconOpacity_ = opacity;
    if (!iconView_) return;
    if (opacity >= 1) {
        iconView_->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(iconView_);
    effect->setOpacity(opacity);
    iconView_->setGraphicsEffect(effect);
}

void QVSButton::validateState() {
    if (!initialized_) return;
    QPixmap chosen = defaultImage_;
    if (enabledInternally_) {
        setIconOpacity(1.0);
        dimmed_ = false;
        if (highlighted_) {
            const QPixmap lit = highlightedImageName_.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(highlightedImageName_);
            if (lit.isNull()) {
                highlighted_ = false;
                update();
                return;
            }
            chosen = lit;
        }
    } else {
        setIconOpacity(0.5);
        const QPixmap off = disabledImageName_.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(disabledImageName_);
        if (off.isNull()) {
            dimmed_ = true;
            update();
            return;
        }
        chosen = off;
    }
    image_ = chosen;
    update();
}

const QPixmap& QVSButton::currentFace() const {
    if (on_ && !alternateImage_.isNull()) return alternateImage_;
    return image_;
}

void QVSButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (dimmed_) p.setOpacity(0.5);
    const QPixmap& face = currentFace();
    if (!face.isNull()) p.drawPixmap(rect(), face);
    const QString& text = on_ ? alternateTitle_ : title_;
    if (text.isEmpty()) return;
    QFont f = font();
    f.setUnderline(titleUnderlined_);
    p.setFont(f);
    const QRectF area = QRectF(rect()).adjusted(dropDown_ ? 10 : horizontalOffset_, -baselineOffset_, 0, -baselineOffset_);
    const int align = static_cast<int>((dropDown_ ? Qt::AlignLeft : alignment_) | Qt::AlignVCenter);
    p.setPen(QColor(0, 0, 0, 128));  // the shadow, one point right and down
    p.drawText(area.translated(1, 1), align, text);
    p.setPen(on_ ? selectedButtonFontColor() : buttonFontColor());
    p.drawText(area, align, text);
}

void QVSButton::mousePressEvent(QMouseEvent* event) {
    if (!enabledInternally_ || event->button() != Qt::LeftButton) return;
    if (hasMomentaryStyle_) {
        setState(true);
        highlightOnMouse(true);
        return;
    }
    if (momentaryAction_) {
        setState(!on_);
        sendAction();
        return;
    }
    highlightOnMouse(false);
    tracking_ = true;
}

void QVSButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!enabledInternally_ || event->button() != Qt::LeftButton) return;
    if (hasMomentaryStyle_) {
        if (on_) {
            setState(false);
            highlightOnMouse(false);
        }
        return;
    }
    if (momentaryAction_) return;
    if (tracking_ && rect().contains(event->position().toPoint())) sendAction();
    tracking_ = false;
}
