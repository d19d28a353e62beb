/*
 * Gives the bars their shared tools: a light font, children that follow their parent's size,
 * number parsing, and pixmaps painted in code. A child's mask is stored on the child as a dynamic
 * property, while one Springs object per parent remembers the size its children were last laid out
 * for. Resize events and explicit calls both end in Springs::layout(), which does nothing when
 * that size is already current, so no change is applied twice. registerImages() has to run before
 * the names it registers are looked up. Fonts and pixmaps need a running QGuiApplication.
 */
#include "ui/bars/QVBarsSupport.h"

#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QVariant>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"
#include "ui/services/QVSFont.h"

namespace qvbars {

// The search runs once, at the first call, and its outcome is kept for the life of the process.
// The family name is asked from the font database because QFont looks fonts up by family, not by
// file.
QFont robotoLight(int pixelSize) {
    static const QString family = [] {
        const char* candidates[] = {
            "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Light.ttf",
            "/usr/share/fonts/truetype/roboto/hinted/Roboto-Light.ttf",
            "/usr/share/fonts/truetype/roboto/Roboto-Light.ttf",
        };
        for (const char* path : candidates) {
            if (!QFile::exists(path)) continue;
            const int id = QFontDatabase::addApplicationFont(path);
            if (id < 0) continue;
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) return families.first();
        }
        return QString();
    }();
    if (family.isEmpty()) return QVSFont::robotoRegular(pixelSize);
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Light);
    return font;
}

// ---- springs ----

namespace {

// A child without this property is left alone by the springs; a mask of 0 is valid and moves
// nothing.
constexpr const char* kMaskProperty = "qvAutoresizingMask";

// One offset along an axis: the change of the parent's length is shared among the flexible
// parts in proportion to their lengths (equally when all of them are zero).
void share(double delta, bool flexLow, bool flexSize, bool flexHigh, double low, double size, double high,
           double* newLow, double* newSize) {
    *newLow = low;
    *newSize = size;
    // Fixed parts count as 0, so the flexible ones take the whole change. Example: x 10, width 80,
    // right margin 10, both margins flexible, parent grown from 100 to 200: parts is 20, each
    // margin gets 100 * 10 / 20 = 50, and the child lands at x 60, still centred.
    const double parts = (flexLow ? low : 0) + (flexSize ? size : 0) + (flexHigh ? high : 0);
    const int count = int(flexLow) + int(flexSize) + int(flexHigh);
    if (count == 0) return;
    // A child that sticks out of its parent has a negative margin, so parts can be below zero; the
    // change is then split evenly too.
    auto portion = [&](bool flex, double length) {
        if (!flex) return 0.0;
        return parts > 0 ? delta * length / parts : delta / count;
    };
    *newLow = low + portion(flexLow, low);
    *newSize = std::max(0.0, size + portion(flexSize, size));
}

// Remembers the size its parent's children are laid out for, and moves them whenever the
// parent has another size.
class Springs : public QObject {
public:
    explicit Springs(QWidget* parent) : QObject(parent), laidOutFor_(parent->size()) {
        parent->installEventFilter(this);
    }

    // Starts from each child's current geometry, so a child moved by other code springs from its
    // new place. The new size is recorded before any child moves, and a second call for the same
    // size returns early.
    void layout() {
        auto* parent = static_cast<QWidget*>(this->parent());
        const QSize before = laidOutFor_, after = parent->size();
        laidOutFor_ = after;
        if (before == after) return;
        for (QObject* object : parent->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child) continue;
            const QVariant v = child->property(kMaskProperty);
            if (!v.isValid()) continue;
            const int mask = v.toInt();
            // This geometry still belongs to the old parent size, which is why the far margins
            // below are worked out from before.
            const QRect g = child->geometry();
            double x, w, y, h;
            share(after.width() - before.width(), mask & MinXMargin, mask & WidthSizable, mask & MaxXMargin, g.x(),
                  g.width(), before.width() - g.x() - g.width(), &x, &w);
            // The masks speak of bottom (MinY) and top (MaxY) margins; here y runs down.
            share(after.height() - before.height(), mask & MaxYMargin, mask & HeightSizable, mask & MinYMargin, g.y(),
                  g.height(), before.height() - g.y() - g.height(), &y, &h);
            child->setGeometry(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h)));
        }
    }

protected:
    // The widget already has its new size when this event arrives, so layout() can read it.
    // Returning false lets the parent handle the event as well.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) layout();
        return false;
    }

private:
    QSize laidOutFor_;
};

// dynamic_cast is needed because Springs has no Q_OBJECT macro, which qobject_cast depends on.
// Only direct children are searched, so the springs of a nested widget are not taken for the
// parent's own.
Springs* springsOf(QWidget* parent) {
    for (QObject* child : parent->children())
        if (auto* s = dynamic_cast<Springs*>(child)) return s;
    return nullptr;
}

}  // namespace

// The first mask under a parent creates its Springs, which records the parent's size at that
// moment. The child's geometry has to fit the recorded size, or the next resize moves it from a
// wrong start. A child without a parent only stores its mask; giving it a parent later creates no
// Springs.
void setAutoresizingMask(QWidget* child, int mask) {
    child->setProperty(kMaskProperty, mask);
    QWidget* parent = child->parentWidget();
    if (parent && !springsOf(parent)) new Springs(parent);
}

int autoresizingMask(const QWidget* child) { return child->property(kMaskProperty).toInt(); }

void layoutSprings(QWidget* parent) {
    if (Springs* s = springsOf(parent)) s->layout();
}

// A visible parent gets its resize event inside resize(), and the second call finds nothing left
// to do. A hidden one is laid out by the second call, and the event it gets on being shown changes
// nothing.
void resizeWithSprings(QWidget* parent, QSize size) {
    parent->resize(size);
    layoutSprings(parent);
}

// ---- numbers in text ----

std::int64_t integerValue(const QString& text) {
    // The text is read as UTF-8 bytes, so digits of other scripts end the number. "-12px" gives
    // -12, and "+-5" gives 0 because only one sign is skipped.
    const std::string s = text.toStdString();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // Up to this limit value * 10 + 9 still fits in 64 bits, so the next step cannot overflow,
        // whatever the digit.
        if (value > (INT64_MAX - 9) / 10) break;  // stays at the largest value it could read
        value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

// Checks how the text begins, then leaves the conversion to strtod, which stops at the first
// character that is not part of the number. ".5 mm" gives 0.5, while "inf" and "0x10" give 0
// although strtod would accept both.
double doubleValue(const QString& text) {
    const std::string s = text.toStdString();
    const char* begin = s.c_str();
    while (*begin && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    // Only plain decimal numbers: no hexadecimal, infinities or NaN from strtod's extensions.
    const char* p = begin;
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && !(*p == '.' && std::isdigit(static_cast<unsigned char>(p[1]))))
        return 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // An exponent that is too large, as in 1e999, makes strtod return infinity, which becomes 0
    // here.
    return std::isfinite(v) ? v : 0;
}

// ---- images ----

namespace {

QPixmap transparent(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

const QColor kOrange = QColor(252, 114, 3);

QPixmap tile(QSize size, bool on) {
    QPixmap p = transparent(size.width(), size.height());
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, on ? QColor(64, 64, 64) : QColor(44, 44, 44));
    g.setColorAt(1, on ? QColor(52, 52, 52) : QColor(34, 34, 34));
    painter.setBrush(g);
    painter.setPen(QPen(on ? kOrange : QColor(20, 20, 20), 1));
    // The half-pixel inset centres the 1 wide pen on whole pixels, so the border stays sharp and
    // inside the pixmap.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
    return p;
}

// A horizontal double arrow, white with a dark outline, pointing left and right.
QPixmap leftRightArrows() {
    QPixmap p = transparent(24, 16);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(1.5, 8);
    path.lineTo(7.5, 2.5);
    path.lineTo(7.5, 5.5);
    path.lineTo(16.5, 5.5);
    path.lineTo(16.5, 2.5);
    path.lineTo(22.5, 8);
    path.lineTo(16.5, 13.5);
    path.lineTo(16.5, 10.5);
    path.lineTo(7.5, 10.5);
    path.lineTo(7.5, 13.5);
    path.closeSubpath();
    painter.setPen(QPen(Qt::black, 1.2));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
    return p;
}

// Three quarters of a ring with an arrow head at each end.
QPixmap rotateIcon() {
    QPixmap p = transparent(24, 24);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(5, 5, 14, 14);
    // The black arc comes first; the narrower white one over its middle leaves a dark rim 1 wide
    // on each side.
    for (const auto& [colour, width] : {std::pair{QColor(Qt::black), 4.0}, std::pair{QColor(Qt::white), 2.0}}) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        // drawArc counts sixteenths of a degree, counter-clockwise from three o'clock: 300 degrees
        // starting at 30 leave a gap of 60 on the right for the heads.
        painter.drawArc(ring, 30 * 16, 300 * 16);
    }
    auto head = [&](QPointF tip, QPointF a, QPointF b) {
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygonF({tip, a, b}));
    };
    // Painted last to cover the flat ends of the arcs; the second head is the first mirrored about
    // y 12.
    head(QPointF(21, 6), QPointF(14.5, 5), QPointF(19.5, 11));
    head(QPointF(21, 18), QPointF(14.5, 19), QPointF(19.5, 13));
    return p;
}

QPixmap circleControl() {
    QPixmap p = transparent(31, 31);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(36, 36, 36, 64), 4));
    painter.setBrush(QColor(235, 235, 235, 235));
    painter.drawEllipse(QRectF(3, 3, 25, 25));
    painter.setPen(QPen(QColor(255, 255, 255, 128), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(3, 3, 25, 25));
    return p;
}

QPixmap moveThumb() {
    QPixmap p = transparent(14, 14);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 100), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    return p;
}

// The dark backing behind the exposure text: round caps and a stretchable middle, 23 high.
QPixmap toolbarBlack(int piece) {
    const int cap = 6, height = 23;
    // 13 wide: two caps of 6 around one column. The corner radius of 5 ends inside a cap, so the
    // middle column has no curve and can be stretched.
    QPixmap whole = transparent(2 * cap + 1, height);
    {
        // The block ends the painter before the pieces are copied out of the pixmap.
        QPainter painter(&whole);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(70, 70, 70), 1));
        painter.setBrush(QColor(12, 12, 12, 230));
        painter.drawRoundedRect(QRectF(0.5, 0.5, whole.width() - 1, height - 1), 5, 5);
    }
    if (piece == 0) return whole.copy(0, 0, cap, height);
    if (piece == 1) return whole.copy(cap, 0, 1, height);
    return whole.copy(cap + 1, 0, cap, height);
}

// The brush context popover's lighter panel, from the pieces of the standard drop panel.
QPixmap greyDropPiece(const QString& part) {
    QPixmap base = QVImageLibrary::imageNamed("drop_1_back_" + part);
    if (base.isNull()) return base;
    QPixmap p = base.copy();
    QPainter painter(&p);
    // SourceAtop keeps the alpha of the piece, so transparent corners stay transparent and only
    // painted pixels get lighter: an opaque grey of 40 becomes about 40 + 215 * 18 / 255 = 55.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(p.rect(), QColor(255, 255, 255, 18));
    return p;
}

// The preset pictograms: a disc whose size follows the row (75, 150, 270), whose edge follows
// the softness and whose strength follows the opacity of the preset.
QPixmap brushPreset(int number) {
    // number must be 1 to 15, or the tables are read out of range. Number 10 gives row 1 and
    // column 4: radius 7, alpha 127, solid out to a quarter of the radius (1.75) and then fading
    // to nothing at the edge.
    const int row = (number - 1) / 5, column = (number - 1) % 5;
    static const double radius[3] = {4.5, 7, 10.5};
    static const double softness[5] = {0, 0.25, 0.75, 0, 0.75};
    static const double opacity[5] = {1, 1, 1, 0.5, 0.5};
    QPixmap p = transparent(24, 24);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = radius[row];
    QRadialGradient g(QPointF(12, 12), r);
    const QColor solid(235, 235, 235, int(255 * opacity[column]));
    QColor clear = solid;
    clear.setAlpha(0);
    g.setColorAt(0, solid);
    g.setColorAt(std::max(0.0, 1 - softness[column]), solid);
    g.setColorAt(1, clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawEllipse(QPointF(12, 12), r, r);
    return p;
}

// Both triangles stand on the same base; the highlights one peaks at the right, the shadows one at
// the left. Switched on they are white and orange, switched off the same grey.
QPixmap clipButton(bool highlights, bool on) {
    QPixmap p = tile(QSize(18, 14), on);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? QColor(highlights ? Qt::white : kOrange) : QColor(150, 150, 150));
    if (highlights)
        painter.drawPolygon(QPolygonF({QPointF(5, 10), QPointF(13, 10), QPointF(13, 3)}));
    else
        painter.drawPolygon(QPolygonF({QPointF(5, 10), QPointF(13, 10), QPointF(5, 3)}));
    return p;
}

}  // namespace

QPixmap buttonImage(QSize size, bool pushed) {
    // An empty size still gives a 1 by 1 pixmap, since a QPainter cannot paint on a null one.
    QPixmap p = transparent(std::max(size.width(), 1), std::max(size.height(), 1));
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, pushed ? QColor(40, 40, 40) : QColor(78, 78, 78));
    g.setColorAt(1, pushed ? QColor(30, 30, 30) : QColor(52, 52, 52));
    painter.setBrush(g);
    painter.setPen(QPen(QColor(20, 20, 20), 1));
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3.5, 3.5);
    return p;
}

QVButton* barButton(QWidget* parent, const QString& title, QRect frame, bool toggle) {
    auto* b = new QVButton(parent);
    b->setTitle(title);
    b->setGeometry(frame);
    b->setBehavior(toggle ? 1 : 0);
    b->setNormalStateImage(buttonImage(frame.size(), false));
    b->setPushedStateImage(buttonImage(frame.size(), true));
    return b;
}

QString localized(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

void registerImages() {
    // The static initializer makes later calls return at once, so the images are painted a single
    // time.
    static const bool done = [] {
        QVImageLibrary::registerImage("crop_ratio_btn", tile(QSize(67, 65), false));
        QVImageLibrary::registerImage("crop_ratio_btn_on", tile(QSize(67, 65), true));
        QVImageLibrary::registerImage("crop_guides_btn", tile(QSize(100, 85), false));
        QVImageLibrary::registerImage("crop_guides_btn_on", tile(QSize(100, 85), true));
        QVImageLibrary::registerImage("leftright_cursor", leftRightArrows());
        QVImageLibrary::registerImage("gr_rotate_icon", rotateIcon());
        QVImageLibrary::registerImage("circule_control", circleControl());
        QVImageLibrary::registerImage("move_thumb", moveThumb());
        QVImageLibrary::registerImage("bottom_toolbar_black_left", toolbarBlack(0));
        QVImageLibrary::registerImage("bottom_toolbar_black_center", toolbarBlack(1));
        QVImageLibrary::registerImage("bottom_toolbar_black_right", toolbarBlack(2));
        // These pieces are tinted copies of the library's "drop_1_back_" images, which therefore
        // have to be available at the first call.
        for (const char* part : {"top_left", "top_right", "tongue_top", "top", "left", "center", "right",
                                 "bottom_left", "bottom_right", "tongue_bottom", "bottom"})
            QVImageLibrary::registerImage(QString("drop_back_grey_") + part, greyDropPiece(part));
        QVImageLibrary::registerImage("brush_options_cell", tile(QSize(44, 40), false));
        QVImageLibrary::registerImage("brush_options_cell_on", tile(QSize(44, 40), true));
        for (int i = 1; i <= 15; ++i) QVImageLibrary::registerImage(QString("br_%1").arg(i), brushPreset(i));
        QVImageLibrary::registerImage("histogram_shadows", clipButton(false, false));
        QVImageLibrary::registerImage("histogram_shadows_on", clipButton(false, true));
        QVImageLibrary::registerImage("histogram_highlights", clipButton(true, false));
        QVImageLibrary::registerImage("histogram_highlights_on", clipButton(true, true));
        return true;
    }();
    (void)done;
}

}  // namespace qvbars
