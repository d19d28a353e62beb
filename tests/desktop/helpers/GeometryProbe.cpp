// Loaded into the real program by the desktop tests (LD_PRELOAD): it writes to the standard error
// where Qt believes each of the program's windows is, so that a test can hold it against where the
// X server has the window. Qt reads a window's position from the events the server and the window
// manager send it; when it misses one, it maps every pointer and drop position wrongly.
//
// A line for each change, per window: "geometry-probe: <x window id> <object name> <x>,<y> <width>x<height> shown|hidden".
// It also says which drags reach the program's widgets, as Qt delivers them: "drag-probe: enter|move|leave|drop
// <object name of the window>" (a move only the first after each enter), so that a drag lost on its way
// can be told from one the program refused.
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QRect>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {

class GeometryProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto* widget = qobject_cast<QWidget*>(watched)) sayDrag(widget, event->type());
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            break;
        default:
            return false;
        }
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isTopLevel() || !window->handle()) return false;
        QString name = window->objectName();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowHandle() == window) name = w->objectName();
        const QRect r = window->geometry();
        const QByteArray line = QString("geometry-probe: %1 %2 %3,%4 %5x%6 %7")
                                    .arg(window->winId())
                                    .arg(name.isEmpty() ? QString("-") : name)
                                    .arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(r.height())
                                    .arg(window->isVisible() ? "shown" : "hidden")
                                    .toUtf8();
        QByteArray& last = said_[window->winId()];
        if (line != last) {
            last = line;
            std::fprintf(stderr, "%s\n", line.constData());
            std::fflush(stderr);
        }
        return false;
    }

private:
    void sayDrag(QWidget* widget, QEvent::Type type) {
        const char* kind = type == QEvent::DragEnter   ? "enter"
                           : type == QEvent::DragMove  ? "move"
                           : type == QEvent::DragLeave ? "leave"
                           : type == QEvent::Drop      ? "drop"
                                                       : nullptr;
        if (!kind) return;
        // Between an enter and the next, the moves repeat one another.
        if (type == QEvent::DragMove && movedSinceEnter_) return;
        movedSinceEnter_ = type == QEvent::DragMove;
        const QString name = widget->window()->objectName();
        std::fprintf(stderr, "drag-probe: %s %s\n", kind, name.isEmpty() ? "-" : name.toUtf8().constData());
        std::fflush(stderr);
    }

    QHash<WId, QByteArray> said_;
    bool movedSinceEnter_ = false;
};

void installProbe() { qApp->installEventFilter(new GeometryProbe); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
