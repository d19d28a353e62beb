/*
 * Paints the star shown on a preset's cell, and joins the two notifications that can mean a new
 * active-layer opacity into one callback whose registrations the caller holds.
 */
#include "ui/browser/QVBrowserSupport.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "layers/QVLayer.h"
#include "layers/QVLayerCoordinator.h"
#include "ui/controls/QVColors.h"

QPixmap QVPresetStarImage(bool filled) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        // Ten points 36 degrees apart, starting straight up, alternate between the radii 7 and
        // 3.2: i = 0 gives the tip (8, 1.5), i = 5 the notch (8, 11.7).
        const double r = i % 2 ? 3.2 : 7.0, a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(8 + r * std::cos(a), 8.5 + r * std::sin(a));
        i ? star.lineTo(pt) : star.moveTo(pt);
    }
    star.closeSubpath();
    p.setPen(QPen(filled ? QVColors::QVOrangeColor() : QColor(220, 220, 220), 1.2));
    p.setBrush(filled ? QBrush(QVColors::QVOrangeColor()) : QBrush(QColor(0, 0, 0, 90)));
    p.drawPath(star);
    return pm;
}

std::vector<qv::ScopedObserver> QVObserveActiveLayerOpacity(const std::function<void()>& changed) {
    // The lambdas below copy `changed`, so the caller's function need not outlive this call.
    auto& center = qv::NotificationCenter::defaultCenter();
    std::vector<qv::ScopedObserver> observers;
    for (const char* name : {kQVLayerDidChangeOpacityNotification, QVActiveLayerDidChangeNotification})
        observers.emplace_back(center, name, nullptr, [changed](const qv::Notification&) { changed(); });
    return observers;
}
