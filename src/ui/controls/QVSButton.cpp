/*
 * Builds a button's face, icon, arrow and titles once, then answers mouse presses by switching
 * state and repainting. Image loading waits for initialize(), which also enables the button. After
 * that, changes of the enabled and highlighted flags go through validateState() to pick image_,
 * while the on state only selects between the stored faces and titles at paint time. The enabled
 * flag is the button's own, apart from QWidget's, so the mouse handlers test it themselves.
 */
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

// Returns a null pixmap unless all three parts load. The caps keep their width and the centre is
// stretched between them: at width 100 with caps of 8 it covers 84 from x 8. The face is made for
// the size at this moment; after a later resize paintEvent() scales it whole, caps included.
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
    // The icon must exist before the titles are built, since buildTitle() places it and shifts a
    // centred title to make room.
    const QPixmap icon = iconImageName_.isEmpty() ? QPixmap() : QVImageLibrary::imageNamed(iconImageName_);
    if (!icon.isNull()) {
        iconView_ = new QLabel(this);
        iconView_->setPixmap(icon);
        iconView_->setGeometry(0, 0, icon.width(), icon.height());
        iconView_->setAttribute(Qt::WA_TransparentForMouseEvents);
        iconView_->show();
    }
    // Built again because the icon exists only now, and the setters for alignment, offsets and
    // underline do not rebuild a title.
    setTitle(title_.text);
    setAlternateTitle(alternateTitle_.text.isEmpty() ? title_.text : alternateTitle_.text);
    enabledInternally_ = true;
    const int W = width(), H = height();
    if (dropDown_) {
        const QPixmap arrow = QVImageLibrary::imageNamed("dropdown_arrow");
        arrowView_ = new QLabel(this);
        arrowView_->setPixmap(arrow);
        // Leaves 10 pixels at the right. For H = 22 and an arrow 5 high, 8.5 rounds up to 9 and
        // the extra 1 gives y = 10.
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

QVSButton::Title QVSButton::buildTitle(const QString& key) {
    Title t;
    t.text = QString::fromStdString(QVLocalizedString(key.toStdString()));
    t.alignment = dropDown_ ? Qt::AlignLeft : alignment_;
    t.indent = dropDown_ ? 10 : horizontalOffset_;
    t.underlined = underlineText_;
    if (!iconView_ || t.text.isEmpty() || alignment_ != Qt::AlignHCenter) return t;
    const float W = static_cast<float>(width()), H = static_cast<float>(height());
    const float tw = QVStringGeometry::widthForHeight(t.text, font(), H);
    const float hw = std::floor(iconView_->width() * 0.5f);
    const float offset = static_cast<float>(horizontalOffset_);
    // With W = 120, H = 24, a title 50 wide, a 16 by 16 icon and no offsets, hw is 8, x is ceil(60
    // - 25 - 8) + 1 = 28 and y is 12 - 8 - 2 = 2. The icon ends at 44 and the title's indent is 8
    // + 35 + 2 = 45.
    const float x = std::ceil(W * 0.5f - tw * 0.5f - hw + offset) + 1;
    const float y = std::round(H * 0.5f - iconView_->height() * 0.5f - static_cast<float>(baselineOffset_)) - 2;
    iconView_->move(static_cast<int>(x), static_cast<int>(y));
    // The title moves right of the icon, and a title beside an icon is never underlined.
    t.alignment = Qt::AlignLeft;
    t.indent = hw + offset + std::round((W - tw) * 0.5f) + 2;
    t.underlined = false;
    return t;
}

void QVSButton::setTitle(const QString& key) {
    title_ = buildTitle(key);
    update();
}

void QVSButton::setAlternateTitle(const QString& key) {
    alternateTitle_ = buildTitle(key);
    update();
}

void QVSButton::setEnabled(bool enabled) {
    if (enabled == enabledInternally_) return;
    // Cleared first so that enabling again starts from the default face, not the highlighted one.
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
    // The label takes ownership of the effect and deletes the one it had, so no pointer to an
    // effect may be kept.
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
            // Without a highlight image the request is dropped: the flag goes back to false and
            // image_ stays as it is.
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
        // Without a disabled image the current face stays, and paintEvent() draws it and the title
        // at half opacity. The icon is a separate child widget, which is why setIconOpacity() dims
        // it on its own.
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
    // An alternate image wins in the on state, so a highlighted or disabled image is then not
    // visible.
    if (on_ && !alternateImage_.isNull()) return alternateImage_;
    return image_;
}

namespace {
constexpr double kTitleMaxLineHeight = 13;
}

QPointF QVSButton::titleOrigin() const {
    const Title& t = shownTitle();
    const QFontMetricsF metrics(font());
    const double natural = metrics.ascent() + metrics.descent();
    const double raise = std::max(0.0, baselineOffset_);
    const double line = std::min(natural + raise, kTitleMaxLineHeight);
    // The glyphs keep their place above the line's bottom edge (a line held at its maximum height
    // gives up room at the top), and sit `baselineOffset` above the line's own baseline.
    const double top = (height() - line) / 2;
    const double baseline = top + line - metrics.descent() - baselineOffset_;
    const double tw = metrics.horizontalAdvance(t.text);
    double x = t.indent;
    // An indent moves centred text by half its size: indent 10, width 100 and text 40 give x = 35
    // instead of 30. Right alignment ignores the indent.
    if (t.alignment & Qt::AlignHCenter) x = t.indent + (width() - t.indent - tw) / 2;
    else if (t.alignment & Qt::AlignRight) x = width() - tw;
    return QPointF(x, baseline);
}

void QVSButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (dimmed_) p.setOpacity(0.5);
    const QPixmap& face = currentFace();
    if (!face.isNull()) p.drawPixmap(rect(), face);
    const Title& t = shownTitle();
    if (t.text.isEmpty()) return;
    QFont f = font();
    f.setUnderline(t.underlined);
    p.setFont(f);
    const QPointF origin = titleOrigin();
    p.setPen(QColor(0, 0, 0, 128));  // the shadow, unblurred; its offset counts y upwards
    p.drawText(origin + QPointF(shadowOffset_.width(), -shadowOffset_.height()), t.text);
    p.setPen(on_ ? selectedButtonFontColor() : buttonFontColor());
    p.drawText(origin, t.text);
}

void QVSButton::mousePressEvent(QMouseEvent* event) {
    if (!enabledInternally_ || event->button() != Qt::LeftButton) return;
    if (hasMomentaryStyle_) {
        setState(true);
        highlightOnMouse(true);
        return;
    }
    if (momentaryAction_) {
        // The state changes first, so the action reads the new value from state().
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
    // Qt sends the release to the widget that got the press even when the pointer has left it, so
    // the position decides whether the click counts.
    if (tracking_ && rect().contains(event->position().toPoint())) sendAction();
    tracking_ = false;
}
