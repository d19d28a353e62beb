/*
 * Darkens a top-level window and runs framed dialogs over it. Showing an overlay goes through
 * present(), which sizes it, dims the parent, places it, then hands it to QVDialogs with a
 * callback that undims the parent and disposes of the overlay. The dimmer is a child object of the
 * window and is found again by its type, so overlays on one window share one dimmed state. The
 * overlays build their widgets in their constructors; Escape and the OK buttons lead to the same
 * close(), which runs the completion block before the dialog ends.
 */
#include "ui/shell/QVOverlayWindows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "effects/QVEffectsSupport.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/services/QVDialogs.h"

namespace {

QString overlayText(const char* key) { return QString::fromStdString(QVLocalizedString(key)); }

}  // namespace

// ---- QVDimmWindow ----

QVDimmWindow::QVDimmWindow(QWidget* window) : QObject(window), window_(window) {
    setObjectName("QVDimmWindow");
    // The filter lets the dimmer follow the window's resizes and new children without the window's
    // class knowing about it.
    window->installEventFilter(this);
}

QVBackgroundView* QVDimmWindow::dimmView() const { return dimmView_; }

QVDimmWindow* QVDimmWindow::forWindow(QWidget* window) {
    if (!window) return nullptr;
    // Direct children only: a dimmer that belongs to a nested widget must not be taken for this
    // window's own.
    if (auto* existing = window->findChild<QVDimmWindow*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new QVDimmWindow(window);
}

void QVDimmWindow::setDimmed(bool dimmed, bool animated) {
    // The state is a flag, not a count: dimming twice makes one view, and a single undim ends it.
    // A repeated value still falls through to the background rebuild below.
    if (dimmed != dimmed_ && window_) {
        dimmed_ = dimmed;
        if (dimmed) {
            // The fade animation is a child of the view and goes with it, so two covering views
            // never overlap.
            if (dimmView_) delete dimmView_.data();  // a fade-out still under way
            auto* view = new QVBackgroundView(window_);
            view->setObjectName("QVDimmView");
            // The colour is read here, when the view is made; a colour set later does not recolour
            // a view already showing.
            view->setBackgroundColor(dimmColor_);
            view->setCanMoveWindow(true);
            view->setGeometry(window_->rect());
            auto* opacity = new QGraphicsOpacityEffect(view);
            opacity->setOpacity(animated ? 0.0 : 1.0);
            view->setGraphicsEffect(opacity);
            view->show();
            view->raise();
            dimmView_ = view;
            if (animated) {
                auto* fade = new QPropertyAnimation(opacity, "opacity", view);
                fade->setDuration(kFadeMilliseconds);
                fade->setEndValue(1.0);
                fade->start(QAbstractAnimation::DeleteWhenStopped);
            }
        } else if (QVBackgroundView* view = dimmView_) {
            // Undimming reuses the opacity effect installed when the view was made.
            auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
            if (animated && opacity) {
                // No start value is set, so the fade begins at the current opacity: undimming
                // halfway through a fade-in runs from about 0.5 to 0 without a jump.
                auto* fade = new QPropertyAnimation(opacity, "opacity", view);
                fade->setDuration(kFadeMilliseconds);
                fade->setEndValue(0.0);
                connect(fade, &QPropertyAnimation::finished, this, [this, view] {
                    // The pointer is cleared before the deferred delete, so the event filter stops
                    // touching the view at once. The delete has to be deferred because the
                    // animation whose signal is being handled is a child of the view.
                    if (dimmView_ == view) dimmView_ = nullptr;
                    view->deleteLater();
                });
                fade->start(QAbstractAnimation::DeleteWhenStopped);
            } else {
                dimmView_ = nullptr;
                delete view;
            }
        }
    }
    // Runs after dimmed_ has changed, since the flag decides between the plain and the darkened
    // pattern.
    validatePatternImage();
}

void QVDimmWindow::setPatternImage(const QPixmap& image) {
    // Copies of one pixmap share a cache key, so setting the same image again costs nothing. Equal
    // pictures loaded separately have different keys and do rebuild.
    const bool changed = image.cacheKey() != patternImage_.cacheKey();
    patternImage_ = image;
    if (changed) validatePatternImage();
}

QImage QVDimmWindow::dimmedPattern(const QImage& pattern, const QColor& dimm) {
    // Converting first gives a format QPainter can draw on, which indexed images are not. With the
    // default colour (alpha 153 of 255, or 0.6) a white pixel of 255 ends up at about 102.
    QImage out = pattern.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(out.rect(), dimm);
    return out;
}

void QVDimmWindow::validatePatternImage() {
    if (!window_) return;
    QPalette palette = window_->palette();
    if (patternImage_.isNull()) {
        // Without a pattern the window goes back to the application's own background brush, which
        // also undoes a pattern set earlier.
        palette.setBrush(QPalette::Window, QApplication::palette(window_).brush(QPalette::Window));
    } else if (!dimmed_) {
        palette.setBrush(QPalette::Window, QBrush(patternImage_));
    } else {
        palette.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(dimmedPattern(patternImage_.toImage(), dimmColor_))));
    }
    window_->setPalette(palette);
}

bool QVDimmWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && dimmView_) {
        // The covering view is in no layout, so it has to be resized by hand to keep covering the
        // window.
        if (event->type() == QEvent::Resize) dimmView_->setGeometry(window_->rect());
        // Views added later stay under the dim view.
        if (event->type() == QEvent::ChildAdded) dimmView_->raise();
    }
    // The event is passed on, so the window still handles its own resize and child events.
    return QObject::eventFilter(watched, event);
}

// ---- QVOverlayWindow ----

QVOverlayWindow::QVOverlayWindow(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setAutoFillBackground(false);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(37, 37, 37));
    setPalette(p);
}

void QVOverlayWindow::close() {
    // The block runs while the dialog is still open and the parent still dimmed; done() then ends
    // the session.
    if (completionBlock_) completionBlock_();
    done(0);
}

QPoint QVOverlayWindow::overlayOrigin(const QRect& parentFrame, const QSize& size) {
    // lround rounds halves away from zero. A parent at x 100 and 1001 wide with an overlay 460
    // wide gives 541 * 0.5 = 270.5, rounded to 271, so the overlay starts at x 371.
    return {parentFrame.x() + int(std::lround((parentFrame.width() - size.width()) * 0.5)),
            parentFrame.y() + int(std::lround((parentFrame.height() - size.height()) * 0.5))};
}

void QVOverlayWindow::present(QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    // Comes before the placing, which needs the final size. With no parent the overlay is neither
    // dimmed behind nor moved.
    adjustSize();
    if (window) {
        QVDimmWindow::forWindow(window)->setDimmed(true, true);
        move(overlayOrigin(window->geometry(), size()));
    }
    // The parent may be destroyed while the overlay is up, so the callback checks a guarded
    // pointer.
    QPointer<QWidget> back = window;
    QVDialogs::shared().showSheet(window, this, [this, back](int) {
        if (back) {
            QVDimmWindow::forWindow(back)->setDimmed(false, true);
            back->activateWindow();
        }
        // Deferred, so that a close() still on the call stack does not return into a deleted
        // object.
        deleteLater();
    });
}

void QVOverlayWindow::keyPressEvent(QKeyEvent* event) {
    // QDialog's own Escape handling calls reject(), which would end the dialog without running the
    // completion block.
    if (event->key() == Qt::Key_Escape) return close();
    QDialog::keyPressEvent(event);
}

void QVOverlayWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 30, 30));
    p.setPen(QColor(70, 70, 70));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so without
    // the adjustment the right and bottom edges would be clipped.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- QVAcknowledgementWindow ----

QStringList QVAcknowledgementWindow::acknowledgements() {
    // creditedNames() holds the same names without licences as a separate list, so a library added
    // here has to be added there too.
    return {"Qt (LGPL 3)",
            "OpenImageIO (Apache 2.0)",
            "OpenCV (Apache 2.0)",
            "LibRaw (LGPL 2.1 / CDDL 1.0)",
            "Little CMS (MIT)",
            "oneTBB (Apache 2.0)",
            "libplist (LGPL 2.1)",
            "pfstools (LGPL 2.1)",
            "FFTW (GPL 2)",
            "libtiff (libtiff licence)",
            "Loki (MIT)",
            "Boost (Boost Software License 1.0)",
            "Roboto (Apache 2.0)"};
}

QVAcknowledgementWindow::QVAcknowledgementWindow(QWidget* parent) : QVOverlayWindow(parent) {
    setObjectName("QVAcknowledgementWindow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    auto* title = new QLabel(overlayText("Acknowledgments"), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    auto* intro = new QLabel(overlayText("Orvane HDR Pro is built on these libraries:"), this);
    layout->addWidget(intro);
    auto* list = new QLabel(acknowledgements().join('\n'), this);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(list);
    auto* ok = new QPushButton(overlayText("OK"), this);
    ok->setDefault(true);
    // Connected to the overlay's own close(), not QWidget::close(), so the completion block runs.
    connect(ok, &QPushButton::clicked, this, &QVOverlayWindow::close);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // Only the width is fixed; the height comes from adjustSize() in present().
    setFixedWidth(420);
}

// ---- QVAboutWindow ----

QString QVAboutWindow::versionText(const QString& version) { return overlayText("Version %@").replace("%@", version); }

// The placeholder is replaced after the lookup, so a translation may put the number anywhere:
// build "1234" gives "(Build 1234)" in English.
QString QVAboutWindow::buildText(const QString& build) { return overlayText("(Build %@)").replace("%@", build); }

QString QVAboutWindow::namesText(QStringList names) {
    // Sorts its own copy. Ignoring case gives libplist, LibRaw, libtiff, Little CMS; a
    // case-sensitive sort would put the lower-case names after all the capitalised ones.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names.join(", ");
}

QStringList QVAboutWindow::creditedNames() {
    // The projects whose work the application stands on.
    return {"Qt",     "OpenImageIO", "OpenCV", "LibRaw", "Little CMS", "oneTBB", "libplist",
            "pfstools", "FFTW",      "libtiff", "Loki",   "Boost",      "Roboto"};
}

QVAboutWindow::QVAboutWindow(QWidget* parent) : QVOverlayWindow(parent) {
    setObjectName("QVAboutWindow");
    // A hidden widget gets its resize event when it is shown, so layOut() does not run here,
    // before the labels exist.
    setFixedSize(460, 300);
    logoImageView_ = new QLabel(this);
    logoImageView_->setObjectName("logo");
    logoImageView_->setAlignment(Qt::AlignCenter);
    QFont logoFont("Roboto");
    logoFont.setPointSizeF(26);
    logoFont.setWeight(QFont::Light);
    logoImageView_->setFont(logoFont);
    logoImageView_->setText(QString::fromStdString(QVLocalizedString("Orvane HDR Pro")));
    const QString version = QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("0.1.0")
                                                                              : QCoreApplication::applicationVersion();
    versionLabel_ = new QLabel(versionText(version) + ' ', this);
    // The build, where the application names one (its "build" property).
    const QString build = QCoreApplication::instance() ? QCoreApplication::instance()->property("build").toString() : QString();
    // Without a build the label still exists, empty, because layOut() measures and moves it.
    buildNumberLabel_ = new QLabel(build.isEmpty() ? QString() : buildText(build), this);
    for (QLabel* l : {versionLabel_, buildNumberLabel_}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(160, 160, 160));
        l->setPalette(p);
    }
    namesTextView_ = new QTextEdit(this);
    namesTextView_->setReadOnly(true);
    namesTextView_->setFrameShape(QFrame::NoFrame);
    QFont names("Geneva");
    names.setPointSizeF(13.5);
    namesTextView_->setFont(names);
    QPalette p = namesTextView_->palette();
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, QColor(194, 194, 194));
    namesTextView_->setPalette(p);
    addNames(creditedNames());
    layOut();
}

void QVAboutWindow::addNames(const QStringList& names) {
    // Names add up over calls, and the whole text is rebuilt so that new ones are sorted in among
    // the old. Duplicates are kept.
    names_ += names;
    namesTextView_->setPlainText(namesText(names_));
    // Alignment applies to the selected paragraphs, so everything is selected first; the selection
    // is then cleared so that the text does not appear highlighted.
    namesTextView_->selectAll();
    namesTextView_->setAlignment(Qt::AlignJustify);
    QTextCursor cursor = namesTextView_->textCursor();
    cursor.clearSelection();
    namesTextView_->setTextCursor(cursor);
}

void QVAboutWindow::resizeEvent(QResizeEvent* event) {
    QVOverlayWindow::resizeEvent(event);
    layOut();
}

void QVAboutWindow::layOut() {
    // Fixed rows with the two labels centred as one line: in a width of 460, labels of 80 and 60
    // start at (460 - 140) / 2 = 160, and the build follows at 240.
    logoImageView_->setGeometry(0, 24, width(), 60);
    versionLabel_->adjustSize();
    buildNumberLabel_->adjustSize();
    // The version text ends in a space, so the build number can start where it ends.
    const int x = (width() - versionLabel_->width() - buildNumberLabel_->width()) / 2;
    versionLabel_->move(x, 92);
    buildNumberLabel_->move(versionLabel_->x() + versionLabel_->width(), versionLabel_->y());
    namesTextView_->setGeometry(32, 130, width() - 64, height() - 150);
}

// ---- QVUnsupportedRawWindow ----

QVUnsupportedRawWindow::QVUnsupportedRawWindow(QWidget* parent) : QVOverlayWindow(parent) {
    setObjectName("QVUnsupportedRawWindow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    headline_ = new QLabel(this);
    QFont f = headline_->font();
    f.setBold(true);
    headline_->setFont(f);
    message_ = new QLabel(overlayText("This RAW format is not supported yet."), this);
    message_->setWordWrap(true);
    link_ = new QLabel(this);
    layout->addWidget(headline_);
    layout->addWidget(message_);
    layout->addWidget(link_);
    auto* ok = new QPushButton(overlayText("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QVOverlayWindow::close);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // Needs headline_ to exist; with no extension set yet it names "dng".
    validateHeadline();
    setLinkText(overlayText("Please check for updates of Orvane HDR Pro."));
    setFixedWidth(400);
}

void QVUnsupportedRawWindow::setFileExtention(const QString& extension) {
    // A headline given through setStrings() therefore stays until a different extension arrives,
    // which replaces it.
    if (extension == fileExtention_) return;
    fileExtention_ = extension;
    validateHeadline();
}

void QVUnsupportedRawWindow::validateHeadline() {
    headline_->setText(overlayText("Oops, the file .%@ can't be opened").replace("%@", fileExtention()));
}

void QVUnsupportedRawWindow::setStrings(const QStringList& strings) {
    if (strings.size() != 3) return;
    headline_->setText(strings[0]);
    message_->setText(strings[1]);
    setLinkText(strings[2]);
}

void QVUnsupportedRawWindow::setLinkText(const QString& text) {
    // The product's name stands out in the link colour; its page has no address here.
    QString link = text.toHtmlEscaped();
    // Follows the escaping: the text's own angle brackets stay plain characters while this span
    // remains markup.
    link.replace("Orvane HDR Pro", "<span style=\"color:#4a9a5a\">Orvane HDR Pro</span>");
    link_->setText(link);
}
