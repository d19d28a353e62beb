/*
 * Runs the start window as a modal session and reports what the user chose: dropped files, the
 * sample images, a request to open a document, or cancelling. runWithReturnFilenames creates the
 * one shared window and gives runModal a callback. The buttons and the drop area record the choice
 * in filenames_ and canceled_, then end the session, and the callback passes those values to the
 * caller. The static close and abort reach the open window through the shared pointer.
 */
#include "ui/shell/QVOpenWindow.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "image/ImageIO.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSFont.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVSampleBracket.h"
#include "ui/shell/QVShellImages.h"

namespace {

// A QPointer becomes null when the window is destroyed, so the static functions never find a
// dangling pointer here.
QPointer<QVOpenWindow>& sharedWindow() {
    static QPointer<QVOpenWindow> window;
    return window;
}

QLabel* textLine(QWidget* parent, int pixels, QColor colour, Qt::Alignment alignment = Qt::AlignHCenter) {
    auto* l = new QLabel(parent);
    l->setFont(QVSFont::robotoRegular(pixels));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setAlignment(alignment);
    return l;
}

QVButton* startButton(QWidget* parent, const char* title, bool prominent) {
    auto* b = new QVButton(parent);
    b->setNormalStateImage(QVImageLibrary::imageNamed(prominent ? "start_button" : "plain_button"));
    b->setPushedStateImage(QVImageLibrary::imageNamed(prominent ? "start_button_pushed" : "plain_button_pushed"));
    b->setTitle(QVLocalizedText(title));
    b->setFontSize(14);
    b->setFontColor(QColor(240, 240, 240));
    b->setSelectedFontColor(Qt::white);
    b->setTextOffset(QSizeF(0, 0));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The little round close button of the window's corner.
QPixmap closeImage(bool pushed) {
    // The size equals the button's geometry in the window, and the circle is inset by one pixel to
    // leave room for its smoothed edge.
    QPixmap p(18, 18);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(pushed ? QColor(200, 70, 60) : QColor(90, 90, 94));
    g.setPen(Qt::NoPen);
    g.drawEllipse(QRectF(1, 1, 16, 16));
    g.setPen(QPen(QColor(30, 30, 30), 1.6, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(6, 6), QPointF(12, 12));
    g.drawLine(QPointF(12, 6), QPointF(6, 12));
    return p;
}

}  // namespace

// ---- the drop area ----

QVOpenDragView::QVOpenDragView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

// Only the last URL decides, the same one the window keeps in url_. The suffix is lower-cased, so
// "shot.QVOR" passes. A URL that is not a local file gives an empty path, hence no suffix, and is
// refused.
bool QVOpenDragView::acceptsURLs(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return false;
    const QString ext = QFileInfo(urls.last().toLocalFile()).suffix().toLower();
    return !ext.isEmpty() && QVOpenWindow::declaredExtensions().contains(ext);
}

// Qt delivers a drop only to a widget that accepted the drag, so dropEvent relies on this check
// and does not repeat it.
void QVOpenDragView::dragEnterEvent(QDragEnterEvent* event) {
    const bool ok = event->mimeData()->hasUrls() && acceptsURLs(event->mimeData()->urls());
    if (ok) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    highlighted_ = ok;
    update();
}

void QVOpenDragView::dragLeaveEvent(QDragLeaveEvent*) {
    highlighted_ = false;
    update();
}

void QVOpenDragView::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the highlight has to be cleared here as well.
    highlighted_ = false;
    update();
    // Copied now because the event and its mime data belong to the drag and may be gone when the
    // queued call runs.
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    // The files are handed over once the drop is over. Taking them ends the start window, which
    // closes its platform window, and Qt still reads that window after this handler to tell the
    // drag's source (another program) that the drop is done: closed here, the program crashed.
    QMetaObject::invokeMethod(
        this, [this, urls] {
            // With the view as context object, Qt discards the queued call if the view is
            // destroyed first. The delegate is read when the call runs, not at the time of the
            // drop.
            if (delegate_) delegate_->openDragViewDidReceiveURLs(this, urls);
        },
        Qt::QueuedConnection);
}

void QVOpenDragView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is 1.5 wide and centred on its path, so without an inset its outer half would be
    // clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setBrush(highlighted_ ? QColor(70, 120, 180, 60) : QColor(255, 255, 255, 10));
    QPen pen(highlighted_ ? QColor(110, 170, 235) : QColor(120, 120, 126), 1.5, Qt::DashLine);
    pen.setDashPattern({6, 4});
    p.setPen(pen);
    p.drawRoundedRect(r, 10, 10);
    // An arrow into a tray.
    const QPointF c(r.center().x(), r.center().y() - 18);
    p.setPen(QPen(QColor(150, 150, 156), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(c + QPointF(0, -18), c + QPointF(0, 8));
    p.drawPolyline(QPolygonF({c + QPointF(-9, -1), c + QPointF(0, 8), c + QPointF(9, -1)}));
    p.drawPolyline(QPolygonF({c + QPointF(-20, 6), c + QPointF(-20, 16), c + QPointF(20, 16), c + QPointF(20, 6)}));
    p.setFont(QVSFont::robotoRegular(15));
    p.setPen(QColor(175, 175, 180));
    // In the 540 by 178 view the window creates, c is (270, 71): the tray ends at y 87 and the
    // text box spans 97 to 121.
    p.drawText(QRectF(r.left(), c.y() + 26, r.width(), 24), Qt::AlignCenter,
               QVLocalizedText("Drop bracketed photos or a .qvor document here"));
}

// ---- the window ----

QVOpenWindow::QVOpenWindow(QWidget* parent) : QVTopBarLessWindow(parent) {
    // Done first, since the constructor and startButton look up images by name further down.
    QVShellImages::registerImages();
    setObjectName("QVOpenWindow");
    // The children are placed by fixed coordinates, so the size must not change. The two buttons
    // span 40 to 302 and 318 to 580, which lines them up with the drop area's edges at 40 and 580.
    setFixedSize(620, 430);
    setAcceptDrops(false);

    closeButton_ = new QVButton(this);
    closeButton_->setNormalStateImage(closeImage(false));
    closeButton_->setPushedStateImage(closeImage(true));
    closeButton_->setGeometry(12, 12, 18, 18);
    closeButton_->setTarget(this, [this](QVAbstractButton*) { closeWindow(); });

    aboutLogo_ = new QLabel(this);
    aboutLogo_->setPixmap(QVImageLibrary::imageNamed("orvane_icon").scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    aboutLogo_->setGeometry(40, 34, 72, 72);
    QLabel* name = textLine(this, 24, QColor(236, 236, 236), Qt::AlignLeft | Qt::AlignVCenter);
    name->setText(QVLocalizedText("Orvane HDR Pro"));
    name->setGeometry(128, 42, 400, 32);
    QLabel* hint = textLine(this, 13, QColor(160, 160, 166), Qt::AlignLeft | Qt::AlignVCenter);
    hint->setText(QVLocalizedText("Open a bracket of exposures, a single photo or a saved document."));
    hint->setGeometry(128, 74, 460, 22);

    dragView_ = new QVOpenDragView(this);
    dragView_->setGeometry(40, 124, 540, 178);
    dragView_->setDelegate(this);

    openButton_ = startButton(this, "Open...", true);
    openButton_->setGeometry(40, 322, 262, 36);
    openButton_->setTarget(this, [this](QVAbstractButton*) { loadDocument(); });
    sampleButton_ = startButton(this, "Load Sample Images", false);
    sampleButton_->setGeometry(318, 322, 262, 36);
    sampleButton_->setTarget(this, [this](QVAbstractButton*) { loadSampleImages(); });

    versionLabel_ = textLine(this, 11, QColor(140, 140, 146), Qt::AlignLeft | Qt::AlignVCenter);
    QString version = QCoreApplication::applicationVersion();
#ifdef ORVANE_VERSION
    // Used only when the application has set no version of its own.
    if (version.isEmpty()) version = ORVANE_VERSION;
#endif
    versionLabel_->setText(QVLocalizedText("Version %@").replace("%@", version));
    versionLabel_->adjustSize();
    versionLabel_->move(40, 382);
    copyrightLabel_ = textLine(this, 10, QColor(120, 120, 126), Qt::AlignLeft | Qt::AlignVCenter);
    copyrightLabel_->setText(QVLocalizedText("Copyright \u00A9 QuorVel Software. All rights reserved."));
    copyrightLabel_->adjustSize();
    copyrightLabel_->move(40, 400);
}

// Returns false without ever calling done if a start window already exists. Otherwise it returns
// true, and done receives the files and the canceled flag when the session ends.
bool QVOpenWindow::runWithReturnFilenames(Result done, QWidget* parent) {
    if (sharedWindow()) return false;
    auto* window = new QVOpenWindow(parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    sharedWindow() = window;
    window->runModal(parent, [window, done](int code) {
        // Released before done is called, so that done may open a new start window. The old one is
        // only scheduled for deletion at that point and would still make the guard above refuse.
        if (sharedWindow() == window) sharedWindow() = nullptr;
        const bool aborted = code == kModalResponseAbort;
        // An abort overrides the fields: the caller gets no files and canceled set, whatever was
        // recorded before.
        const QStringList files = aborted ? QStringList() : window->filenames_;
        const bool canceled = aborted || window->canceled_;
        window->hide();
        // Hiding does not trigger WA_DeleteOnClose, which acts on a close, so deletion is
        // requested here. It is deferred because this callback still belongs to the window's own
        // modal session.
        window->deleteLater();
        if (done) done(files, canceled);
    });
    return true;
}

QVOpenWindow* QVOpenWindow::shared() { return sharedWindow().data(); }

// Has the same result as the corner button, an empty list with canceled set, and does nothing when
// no window is open.
void QVOpenWindow::close() {
    if (QVOpenWindow* w = shared()) w->closeWindow();
}

void QVOpenWindow::abort() {
    if (QVOpenWindow* w = shared()) w->abortModal();
}

// The drop check looks up a lower-cased suffix without its dot, so entries must have that form to
// match.
QStringList QVOpenWindow::declaredExtensions() {
    QStringList list;
    for (const std::string& e : qv::imageFileExtensions()) list << QString::fromStdString(e);
    list << "qvor";
    return list;
}

// Reports no files but not canceled. Closing the window also reports no files, so the flag alone
// tells the caller which of the two happened.
void QVOpenWindow::loadDocument() {
    url_ = QUrl();
    filenames_.clear();
    canceled_ = false;
    hideWindow();
}

void QVOpenWindow::loadSampleImages() {
    canceled_ = false;
    filenames_.clear();
    for (const std::string& p : QVSampleBracket::paths()) filenames_ << QString::fromStdString(p);
    hideWindow();
}

void QVOpenWindow::closeWindow() {
    url_ = QUrl();
    filenames_.clear();
    canceled_ = true;
    hideWindow();
}

// An empty list leaves the window open. Only local files enter filenames_: two files and a web
// address give two names, while url_ takes the last URL of whatever kind.
void QVOpenWindow::openDragViewDidReceiveURLs(QVOpenDragView*, const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    url_ = urls.last();
    filenames_.clear();
    for (const QUrl& u : urls)
        if (u.isLocalFile()) filenames_ << u.toLocalFile();
    canceled_ = false;
    hideWindow();
}

// Every choice must set its fields before coming here, because the callback reads them once the
// session ends.
void QVOpenWindow::hideWindow() { endModal(0); }
