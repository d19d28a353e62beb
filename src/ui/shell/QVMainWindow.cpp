/*
 * Builds the main window's frame of empty holders around the canvas, places them by hand and runs
 * the closing of the window. Views are put into the holders from outside through embed() and
 * addToContainer(), which rely on the stacked layout each holder is made with. The visibility
 * setters only store a flag and call layoutContainers(), which computes every position anew, as it
 * does on each resize. Closing may need an answer that comes during the close event or long after
 * it; three flags shared by closeEvent() and closeWithoutAsking() tell these cases apart.
 */
#include "ui/shell/QVMainWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>

#include "ui/controls/QVAnimatedProgressView.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/controls/QVLineProgressView.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVShellImages.h"

namespace {

// Makes a holder filled with one colour. Its stacked layout has no margins, so a view covers the
// holder fully, and it shows one view at a time until addToContainer() changes that.
QWidget* container(QWidget* parent, const char* name, QColor colour) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    auto* layout = new QStackedLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setStackingMode(QStackedLayout::StackOne);
    return w;
}

// Undo and redo arrows drawn for the top bar.
QPixmap arrow(bool redo) {
    QPixmap p(28, 24);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // Mirrors the undo arrow: x becomes 28 - x, so the tip at x = 8 moves to 20 and points right.
    if (redo) g.setTransform(QTransform(-1, 0, 0, 1, 28, 0));
    g.setPen(QPen(QColor(205, 205, 205), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(21, 17);
    path.cubicTo(21, 9, 15, 8, 8, 8);
    g.drawPath(path);
    g.drawPolyline(QPolygonF({QPointF(12, 4), QPointF(8, 8), QPointF(12, 12)}));
    return p;
}

}  // namespace

QVMainWindow::QVMainWindow(QWidget* parent) : QMainWindow(parent) {
    // Registration stays ahead of the image lookups by name further down.
    QVShellImages::registerImages();
    setObjectName("TalvernMainWindow");
    setWindowIcon(QVShellImages::applicationIcon());
    resize(1280, 800);
    setMinimumSize(900, 600);
    content_ = new QWidget(this);
    content_->setObjectName("contentView");
    content_->setAutoFillBackground(true);
    QPalette pal = content_->palette();
    pal.setColor(QPalette::Window, QColor(30, 30, 31));
    content_->setPalette(pal);
    setCentralWidget(content_);

    imageArea_ = new QWidget(content_);
    imageArea_->setObjectName("imageAreaView");
    background_ = new QVBackgroundView(imageArea_);
    background_->setObjectName("backgroundView");
    background_->setBackgroundColor(QColor(30, 30, 30));
    imageContainer_ = container(imageArea_, "imageViewContainer", QColor(30, 30, 30));
    // Without its own fill this holder lets the background view, made earlier and so lying beneath
    // it, show through.
    imageContainer_->setAutoFillBackground(false);
    brushContainer_ = container(imageArea_, "brushViewContainer", QColor(38, 38, 40));
    left_ = container(content_, "leftViewContainer", QColor(40, 40, 42));
    right_ = container(content_, "rightViewContainer", QColor(40, 40, 42));
    bottom_ = container(content_, "bottomViewContainer", QColor(36, 36, 38));

    topBar_ = new QWidget(content_);
    topBar_->setObjectName("topBarView");
    topBar_->setAutoFillBackground(true);
    QPalette barPal = topBar_->palette();
    // A pixmap brush repeats, so the image fills the bar at whatever width the window has.
    barPal.setBrush(QPalette::Window, QBrush(QVImageLibrary::imageNamed("top_bar_bottom")));
    topBar_->setPalette(barPal);
    logo_ = new QLabel(topBar_);
    logo_->setObjectName("logoImageView");
    logo_->setPixmap(QVImageLibrary::imageNamed("orvane_logo_text"));
    logo_->setGeometry(16, 12, 150, 22);
    logoProgress_ = new QVAnimatedProgressView(topBar_);
    logoProgress_->setObjectName("logoProgressView");
    logoProgress_->setGeometry(170, 13, 20, 20);
    undo_ = new QVButton(topBar_);
    undo_->setObjectName("undoButton");
    undo_->setNormalStateImage(arrow(false));
    undo_->setToolTip(QVLocalizedText("Undo"));
    redo_ = new QVButton(topBar_);
    redo_->setObjectName("redoButton");
    redo_->setNormalStateImage(arrow(true));
    redo_->setToolTip(QVLocalizedText("Redo"));
    rightPanelToggle_ = new QVButton(topBar_);
    rightPanelToggle_->setObjectName("rightPanelToggleButton");
    rightPanelToggle_->setNormalStateImage(QVImageLibrary::imageNamed("panel_filters"));
    rightPanelToggle_->setToolTip(QVLocalizedText("Side Panel"));
    previewControls_ = container(topBar_, "previewControlButtonContainer", QColor(0, 0, 0, 0));
    previewControls_->setAutoFillBackground(false);
    exportLoad_ = container(topBar_, "exportLoadContainer", QColor(0, 0, 0, 0));
    exportLoad_->setAutoFillBackground(false);
    applyCancel_ = container(topBar_, "applyCancelContainer", QColor(0, 0, 0, 0));
    applyCancel_->setAutoFillBackground(false);
    // This holder has the same rectangle as the export holder, so it starts hidden.
    applyCancel_->hide();
    progress_ = new QVLineProgressView(topBar_);
    progress_->setObjectName("progressView");
    // Touches all the containers, so it must come after the last of them is made.
    layoutContainers();
}

// Puts the view in place of the one the holder has; a null view just empties it. The holder
// becomes the view's parent and so its owner, and the replaced view is destroyed: callers must not
// keep using it.
void QVMainWindow::embed(QWidget* holder, QWidget* view) {
    if (!holder) return;
    auto* layout = qobject_cast<QStackedLayout*>(holder->layout());
    if (!layout) return;
    QWidget* previous = embeddedView(holder);
    // Embedding the same view again must stop here, or the view would be scheduled for deletion
    // and then put back.
    if (previous == view) return;
    if (previous) {
        layout->removeWidget(previous);
        // Deletion waits for the event loop, since this call may come from one of the old view's
        // own handlers.
        previous->deleteLater();
    }
    if (view) {
        layout->addWidget(view);
        layout->setCurrentWidget(view);
        view->show();
    }
}

void QVMainWindow::addToContainer(QWidget* holder, QWidget* view) {
    auto* layout = holder ? qobject_cast<QStackedLayout*>(holder->layout()) : nullptr;
    if (!layout || !view) return;
    // From here on the holder shows all its views at once, one over the other, and none is
    // replaced.
    layout->setStackingMode(QStackedLayout::StackAll);
    layout->addWidget(view);
}

// The view at index 0 counts as the embedded one; the answer is null for an empty holder, a null
// one or one without a stacked layout.
QWidget* QVMainWindow::embeddedView(QWidget* holder) {
    auto* layout = holder ? qobject_cast<QStackedLayout*>(holder->layout()) : nullptr;
    return layout && layout->count() > 0 ? layout->widget(0) : nullptr;
}

void QVMainWindow::setLeftViewVisible(bool visible) {
    leftVisible_ = visible;
    layoutContainers();
}
void QVMainWindow::setRightViewVisible(bool visible) {
    rightVisible_ = visible;
    layoutContainers();
}
void QVMainWindow::setBottomViewVisible(bool visible) {
    bottomVisible_ = visible;
    layoutContainers();
}

void QVMainWindow::layoutContainers() {
    const int W = content_->width(), H = content_->height();
    topBar_->setGeometry(0, 0, W, kTopBarHeight);
    // The side panel is a whole column down to the bottom edge; the presets strip runs under
    // the canvas beside it.
    const int bottomTop = bottomVisible_ ? H - kBottomHeight : H;
    // A hidden side panel gives its width to the canvas: the left edge becomes 0 or the right edge
    // becomes W.
    const int imageLeft = leftVisible_ ? kLeftWidth : 0, imageRight = rightVisible_ ? W - kRightWidth : W;
    bottom_->setGeometry(0, bottomTop, imageRight, kBottomHeight);
    const int top = kTopBarHeight, height = std::max(0, bottomTop - top);
    // Hidden panels are not hidden as widgets but moved just outside the content: the left one to
    // a negative x, the right one to x = W and the bottom one to y = H. They keep their widgets
    // and full width or height.
    left_->setGeometry(leftVisible_ ? 0 : -kLeftWidth, top, kLeftWidth, height);
    right_->setGeometry(imageRight, top, kRightWidth, std::max(0, H - top));
    imageArea_->setGeometry(imageLeft, top, std::max(0, imageRight - imageLeft), height);
    const QRect area(QPoint(0, 0), imageArea_->size());
    background_->setGeometry(area);
    // The lowest strip of the image area is left to the brush holder, which is placed there next.
    imageContainer_->setGeometry(0, 0, area.width(), std::max(0, area.height() - kInfoBarHeight));
    brushContainer_->setGeometry(0, area.height() - kInfoBarHeight, area.width(), kInfoBarHeight);
    // Top bar: logo on the left, undo and redo after it, tools in the middle, export on the right.
    undo_->setGeometry(214, 11, 28, 24);
    // Must be placed before the tools, whose left edge depends on it: its right edge is 246 + 28 -
    // 1 = 273, and 9 more gives 282. At W = 1280 centring gives 440 and is used; at W = 900 it
    // gives 250, so 282 wins.
    redo_->setGeometry(246, 11, 28, 24);
    // Centred, but never over the redo button: a narrow window moves the tools to its right.
    previewControls_->setGeometry(std::max(W / 2 - 200, redo_->geometry().right() + 9), 6, 400, kTopBarHeight - 12);
    rightPanelToggle_->setGeometry(W - 12 - 28, 11, 28, 24);
    exportLoad_->setGeometry(W - 48 - 260, 6, 260, kTopBarHeight - 12);
    applyCancel_->setGeometry(W - 48 - 260, 6, 260, kTopBarHeight - 12);
    progress_->setGeometry(0, kTopBarHeight - 3, W, 3);
}

void QVMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutContainers();
}

void QVMainWindow::closeEvent(QCloseEvent* event) {
    if (!closing_ && closeRequest_) {
        // The answer may come at once (then this very close goes ahead) or later (then the window
        // closes itself when it comes).
        inCloseEvent_ = true;
        // Cleared before each question, so that a yes to an earlier one does not count for this
        // close.
        allowClose_ = false;
        QPointer<QVMainWindow> self(this);
        // The callback holds a guarded pointer because its answer may come after the window is
        // gone. A no needs no action: the close has been, or will be, ignored below.
        closeRequest_([self](bool close) {
            if (self && close) self->closeWithoutAsking();
        });
        // The request may have destroyed the window, and then no member may be touched any more.
        if (!self) return;
        inCloseEvent_ = false;
        // No yes has come so far, so this close is dropped; a later yes starts a new one through
        // closeWithoutAsking().
        if (!allowClose_) {
            event->ignore();
            return;
        }
    }
    // Reached only when the close really goes ahead: nothing had to be asked, or the answer was
    // yes.
    if (willClose_) willClose_();
    event->accept();
}

void QVMainWindow::closeWithoutAsking() {
    // The answer came while closeEvent() is still waiting for it. Noting it is enough, as that
    // event then goes on to accept; calling close() here would start a second close inside the
    // first.
    if (inCloseEvent_) {
        allowClose_ = true;
        return;
    }
    // Makes the closeEvent() that close() triggers skip the question. It is cleared afterwards, so
    // a window that is shown again asks at its next close.
    closing_ = true;
    if (isVisible()) close();
    closing_ = false;
}
