// A program of the desktop tests that stands in for a file manager: a small window at the screen's
// top left which, pressed, drags the files named on its command line as file URLs (as a file list
// of another program does). It says on its standard output, a line each, its window ("window
// <id>"), that its drag runs ("started 1": the drag's own event loop has begun, so it follows the
// pointer from then on), each action the drop target answers ("action <n>", a Qt::DropAction) and
// how the drag ended ("ended <n>"). Qt's own account of the drag goes to the standard error when
// the environment asks for it (QT_LOGGING_RULES).
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

// One line of the report, at once: the test reads it while the drag is still under way.
void say(const char* what, long long value) {
    std::printf("%s %lld\n", what, value);
    std::fflush(stdout);
}

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) { say("action", action); });
        // Said from inside the drag's loop: before it runs, the pointer's moves are not the drag's.
        QTimer::singleShot(0, this, [] { say("started", 1); });
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        say("ended", result);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(60, 90, 140));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QString("%1 file(s)").arg(urls_.size()));
    }

private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    DragSource source(urls);
    source.setWindowTitle("Drag source");
    source.setFixedSize(160, 120);
    // Placed before it is made, so the window manager leaves it where it is asked to be.
    source.move(40, 40);
    source.show();
    say("window", static_cast<long long>(source.winId()));
    return app.exec();
}
