#include "ui/panels/QVSepparatorCellView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/services/QVSFont.h"

QVSepparatorCellView::QVSepparatorCellView(QWidget* parent)
    : QVUIElementCellView(parent), font_(QVSFont::robotoRegular(13)) {}

QVSepparatorCellView* QVSepparatorCellView::cell() {
    auto* cell = new QVSepparatorCellView;
    cell->resize(100, kCellHeight);
    return cell;
}

void QVSepparatorCellView::setTitle(const QString& title) {
    title_ = title;
    update();
}

QRectF QVSepparatorCellView::workRect() const { return QRectF(9, 0, width() - 9, 24); }

// The line's row counted from the bottom is floor(work rectangle's bottom-up y + 12); turned over.
int QVSepparatorCellView::darkLineY() const {
    const double m = std::floor(height() - 24 + 12);
    return static_cast<int>(height() - m);
}

double QVSepparatorCellView::gap() const { return std::floor(0.03 * workRect().width()); }

QRectF QVSepparatorCellView::titleRect() const {
    if (title_.isEmpty()) return QRectF();
    const QRectF r = workRect();
    const QSizeF size = QFontMetricsF(font_).boundingRect(QRectF(0, 0, r.width(), 1e6), Qt::TextWordWrap, title_).size();
    const double x = r.x() + (r.width() - size.width()) / 2;
    // Bottom-up: y = m - h / 2 + 3, so the text's top lies h / 2 + 3 above the line's row.
    const double m = std::floor(height() - 24 + 12);
    const double yUp = m - size.height() / 2 + 3;
    return QRectF(x, height() - yUp - size.height(), size.width(), size.height());
}

void QVSepparatorCellView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = workRect();
    const int dark = darkLineY(), light = dark + 1;  // the light line lies one row lower
    std::vector<std::pair<double, double>> spans;
    if (!title_.isEmpty()) {
        const QRectF t = titleRect();
        QColor colour(194, 194, 194);
        colour.setAlphaF(isCellEnabled() ? 1.0 : 0.6);
        p.setFont(font_);
        p.setPen(QColor(0, 0, 0));
        p.drawText(t.translated(0.5, 0.5), Qt::AlignLeft | Qt::TextWordWrap, title_);  // the shadow
        p.setPen(colour);
        p.drawText(t, Qt::AlignLeft | Qt::TextWordWrap, title_);
        spans = {{r.x() + 1, t.x() - gap()}, {t.x() + t.width() + gap(), r.x() + r.width()}};
    } else {
        spans = {{r.x() + 1, r.x() + r.width()}};
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& [from, to] : spans) {
        if (to <= from) continue;
        p.fillRect(QRectF(from, dark, to - from, 1), QColor(13, 13, 13));
        p.fillRect(QRectF(from, light, to - from, 1), QColor(38, 38, 38));
    }
}
