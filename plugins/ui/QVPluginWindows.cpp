/*
 * Tells the user about a running child process or an error, with windows where Qt can show them.
 * The alert and the wait both log their text and then ask available(); without windows the alert
 * ends there and the wait simply blocks. With windows, waitFor() keeps the interface alive in a
 * nested event loop until the child reports its end. QVBridgeAlert makes no such check, so it
 * needs a QApplication before it is constructed; its constructor places the controls by hand and
 * run() centres and shows it.
 */
#include "QVPluginWindows.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "../common/QVApplicationLocator.h"
#include "../common/QVChildProcess.h"
#include "foundation/Log.h"

bool QVPluginUI::available() {
    // The cast gives null without an application object and also for a plain QCoreApplication,
    // which cannot show widgets.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

void QVPluginUI::alert(const QString& title, const QString& message) {
    QV_LOG_ERROR("%s: %s", title.toUtf8().constData(), message.toUtf8().constData());
    if (!available()) return;
    auto* box = new QMessageBox(QMessageBox::Information, QVApplicationLocator::kApplicationName, title,
                                QMessageBox::Ok);
    box->setInformativeText(message);
    // Wide enough that a sentence reads on one or two lines rather than in a narrow column.
    box->setStyleSheet("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 300px; }");
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("QVPluginAlert");
    box->open();
}

QVPluginWaitingWindow::QVPluginWaitingWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    setWindowTitle(QVApplicationLocator::kApplicationName);
    setObjectName("QVFilterController");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    information_ = new QLabel(this);
    information_->setProperty("tag", 1);
    layout->addWidget(information_);
    auto* busy = new QProgressBar(this);
    // An empty range makes the bar show activity without a percentage, as the length of the
    // child's run is unknown.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    layout->addWidget(busy);
    setFixedSize(360, 96);
}

void QVPluginWaitingWindow::setInformation(const QString& text) { information_->setText(text); }

QWidget* QVPluginWaitingWindow::controlWithTag(int tag) const {
    std::function<QWidget*(const QWidget*)> search = [&](const QWidget* w) -> QWidget* {
        for (QObject* child : w->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget) continue;
            // A widget without the property reads as 0, so only nonzero tags single out a control.
            if (widget->property("tag").toInt() == tag) return widget;
            if (QWidget* found = search(widget)) return found;
        }
        return nullptr;
    };
    return search(this);
}

std::function<void(QVPluginWaitingWindow&)>& QVPluginWaitingWindow::onShownForTesting() {
    // One hook for the whole process, empty until a caller assigns to the returned reference.
    static std::function<void(QVPluginWaitingWindow&)> hook;
    return hook;
}

void QVPluginWaitingWindow::waitFor(QVChildProcess& child, const QString& information) {
    QV_LOG_INFO("%s", information.toUtf8().constData());
    if (!QVPluginUI::available()) {
        child.wait();
        return;
    }
    QVPluginWaitingWindow window;
    window.setInformation(information);
    // The host takes no input meanwhile: it must not start another edit inside this one.
    window.setWindowModality(Qt::ApplicationModal);
    window.show();
    window.raise();
    window.activateWindow();
    if (auto& hook = onShownForTesting()) hook(window);
    // Declared before the notifier and the timer so that it outlives them: their handlers refer to
    // it.
    QEventLoop loop;
    std::unique_ptr<QSocketNotifier> ended;
    QTimer poll;
    if (child.endFd() >= 0) {
        ended = std::make_unique<QSocketNotifier>(child.endFd(), QSocketNotifier::Read);
        QObject::connect(ended.get(), &QSocketNotifier::activated, &loop, [&] {
            // The descriptor only wakes the loop; the child itself is asked before the wait ends.
            if (child.hasEnded()) loop.quit();
        });
    }
    // Also asked now and then: a system without process descriptors, or an end already past.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (child.hasEnded()) loop.quit();
    });
    // With a descriptor the timer is a fallback and can be slow; without one it is the only
    // signal, so an end is noticed after about 50 ms.
    poll.start(child.endFd() >= 0 ? 500 : 50);
    // A child that has already ended needs no loop.
    if (!child.hasEnded()) loop.exec();
    window.hide();
    // The loop only learns of the end; wait() is still called here, as on the path without
    // windows.
    child.wait();
}

QVBridgeAlert::QVBridgeAlert(const QString& title, const QString& message, const QString& callerPath) {
    setWindowTitle(QVApplicationLocator::kApplicationName);
    setObjectName("QVAlert");
    setModal(true);
    const int width = 450, height = 140;
    setFixedSize(width, height);

    // The calling program's icon at its own size; an empty 50 by 50 area without one.
    icon_ = new QLabel(this);
    QSize iconSize(50, 50);
    QV_LOG_INFO("Path: %s", callerPath.isEmpty() ? "(none)" : callerPath.toUtf8().constData());
    if (!callerPath.isEmpty()) {
        const QIcon icon = QFileIconProvider().icon(QFileInfo(callerPath));
        const QPixmap pixmap = icon.pixmap(64, 64);
        if (!pixmap.isNull()) {
            icon_->setPixmap(pixmap);
            // Layout units, not pixels: a 128-pixel pixmap at a device ratio of 2 counts as 64.
            iconSize = pixmap.deviceIndependentSize().toSize();
        }
    }
    // Laid out from the top edge (Qt's axes): the distances of the original bottom-up layout.
    icon_->setGeometry(20, 20, iconSize.width(), iconSize.height());

    QFont bold = font();
    bold.setPointSize(13);
    bold.setBold(true);
    title_ = new QLabel(title, this);
    title_->setFont(bold);
    title_->adjustSize();
    // The text starts 8 past the icon: a 50-wide icon ends at 70 and the title begins at 78.
    title_->move(iconSize.width() + 28, 20);

    QFont small = font();
    small.setPointSize(11);
    message_ = new QLabel(message, this);
    message_->setFont(small);
    message_->setWordWrap(true);
    // Wrapping and width must be set before adjustSize(), which then finds the height of the
    // wrapped text. Beside a 50-wide icon the width is 450 - 78 - 20 = 352.
    message_->setFixedWidth(width - (iconSize.width() + 28) - 20);
    message_->adjustSize();
    message_->move(iconSize.width() + 28, title_->y() + title_->height() + 8);

    ok_ = new QPushButton("OK", this);
    QFont buttonFont = font();
    buttonFont.setPointSize(13);
    ok_->setFont(buttonFont);
    ok_->adjustSize();
    // Only the height that adjustSize() found for this font is kept; the width is fixed at 80,
    // which puts the left edge at 350.
    ok_->resize(80, ok_->height());
    ok_->move(width - 20 - 80, height - 20 - ok_->height());
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

void QVBridgeAlert::run() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres on the whole primary screen, panels included: at 1920 by 1080 from the origin,
        // the centre (959, 539) less (225, 70) gives (734, 469).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    exec();
}
