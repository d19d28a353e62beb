#include "ui/panels/QVSepparatorCellView.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/services/QVSFont.h"

namespace {

// Moves a premultiplied picture by (dx, dy) pixels, fractions included, and softens it with a
// Gaussian whose standard deviation is `sigma` pixels: along rows, then along columns. Without
// softening a fractional move shares each pixel between its two neighbours.
void shiftAndBlur(QImage& image, double sigma, double dx, double dy) {
    const int w = image.width(), h = image.height();
    std::vector<double> line;
    for (int pass = 0; pass < 2; ++pass) {
        const double shift = pass == 0 ? dx : dy;
        // Weights by how far each source pixel lies behind its target: out[i] = sum w(k) in[i - k].
        std::vector<std::pair<int, double>> kernel;
        if (sigma > 0) {
            const int radius = static_cast<int>(std::ceil(3 * sigma));
            double sum = 0;
            for (int k = static_cast<int>(std::floor(shift)) - radius; k <= static_cast<int>(std::ceil(shift)) + radius; ++k) {
                const double weight = std::exp(-(k - shift) * (k - shift) / (2 * sigma * sigma));
                kernel.push_back({k, weight});
                sum += weight;
            }
            for (auto& [k, weight] : kernel) weight /= sum;
        } else {
            const int n = static_cast<int>(std::floor(shift));
            const double f = shift - n;
            kernel = {{n, 1 - f}, {n + 1, f}};
        }
        const int count = pass == 0 ? h : w, length = pass == 0 ? w : h;
        line.assign(static_cast<std::size_t>(length) * 4, 0.0);
        for (int n = 0; n < count; ++n) {
            auto at = [&](int i) -> QRgb& {
                return reinterpret_cast<QRgb*>(image.scanLine(pass == 0 ? n : i))[pass == 0 ? i : n];
            };
            std::fill(line.begin(), line.end(), 0.0);
            for (int i = 0; i < length; ++i)
                for (const auto& [k, weight] : kernel) {
                    const int j = i - k;
                    if (j < 0 || j >= length || weight == 0) continue;
                    const QRgb v = at(j);
                    double* out = &line[static_cast<std::size_t>(i) * 4];
                    out[0] += weight * qAlpha(v), out[1] += weight * qRed(v), out[2] += weight * qGreen(v), out[3] += weight * qBlue(v);
                }
            for (int i = 0; i < length; ++i) {
                const double* v = &line[static_cast<std::size_t>(i) * 4];
                auto byte = [](double x) { return std::clamp(static_cast<int>(std::lround(x)), 0, 255); };
                at(i) = qRgba(byte(v[1]), byte(v[2]), byte(v[3]), byte(v[0]));
            }
        }
    }
}

}  // namespace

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
        // The shadow: the title in the shadow's colour, drawn where the title is (so its glyphs
        // fall on the pixels as the title's do), then moved by the offset and softened by a
        // Gaussian of half the blur radius, drawn first.
        const double dpr = devicePixelRatioF();
        const int pad = static_cast<int>(std::ceil(2 * fontShadow_.blurRadius + std::abs(fontShadow_.offset.x()) +
                                                    std::abs(fontShadow_.offset.y()) + 1));
        const QPointF whole(std::floor(t.x()), std::floor(t.y()));
        QImage shadow((QSizeF(t.width() + 2 * pad + 1, t.height() + 2 * pad + 1) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        {
            QPainter s(&shadow);
            s.scale(dpr, dpr);
            s.setFont(font_);
            s.setPen(fontShadow_.color);
            s.drawText(QRectF(QPointF(pad, pad) + (t.topLeft() - whole), t.size()), Qt::AlignLeft | Qt::TextWordWrap, title_);
        }
        shiftAndBlur(shadow, fontShadow_.blurRadius / 2 * dpr, fontShadow_.offset.x() * dpr, fontShadow_.offset.y() * dpr);
        shadow.setDevicePixelRatio(dpr);
        p.drawImage(whole - QPointF(pad, pad), shadow);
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
