/*
 * Runs the dialog between picking image files and merging them. Paths and presets go in first;
 * validateAndShow then checks the files and either reports at once or shows the window, whose show
 * event hands the paths to the preview grid. The check boxes keep the option state themselves, and
 * it is read into a QVMergeOptions when the decision is reported. OK, Cancel, a failed check and
 * an unreadable file all end in sendCallback, which lets one report through. OK may have to wait
 * for the grid, whose change handler then completes it.
 */
#include "ui/shell/QVHDRPreviewController.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>

#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVDialogs.h"
#include "ui/services/QVSFont.h"
#include "ui/shell/QVImagesPreviewView.h"
#include "ui/shell/QVMenu.h"
#include "ui/shell/QVShellImages.h"

namespace {

constexpr int kWidth = 760;
// The height for two or more images; layoutForPaths switches between the two heights.
constexpr int kHeight = 600;
// The dialog's height for a single image, which has no tips and no align or ghost options.
constexpr int kSingleImageHeight = 636;

// A check box: a toggling framework button with a box before its title.
class Checkbox : public QVAbstractButton {
public:
    // The title is the only thing the base class draws here. The transparent picture, 22 wide,
    // keeps room for the box that paintEvent adds, which ends at x = 19.5.
    Checkbox(const char* title, QWidget* parent) : QVAbstractButton(parent) {
        setBehavior(1);
        setTitle(QVLocalizedText(title));
        setAlignment(Qt::AlignLeft);
        setFontSize(13);
        setFontColor(QColor(215, 215, 215));
        setSelectedFontColor(QColor(215, 215, 215));
        QPixmap room(22, 18);
        room.fill(Qt::transparent);
        setPictogram(room);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The base paints first, so the box lands on top of the reserved room.
    void paintEvent(QPaintEvent* e) override {
        QVAbstractButton::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Dims the box by the button's own factor, so a disabled option does not show a bright
        // box.
        if (!buttonEnabled()) p.setOpacity(dimmValue());
        // Centred vertically; the half pixel puts the one-pixel outline on whole pixels. In a box
        // 24 high the top is (24 - 16) / 2 + 0.5 = 4.5.
        const QRectF box(4.5, (height() - 16) / 2.0 + 0.5, 15, 15);
        p.setPen(QColor(150, 150, 156));
        p.setBrush(pushed() ? QColor(72, 142, 214) : QColor(40, 40, 44));
        p.drawRoundedRect(box, 3, 3);
        if (pushed()) {
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3.5, 7.5), box.topLeft() + QPointF(6.5, 10.5),
                                      box.topLeft() + QPointF(11.5, 4.5)}));
        }
    }
};

// The colour goes in as WindowText, the palette role a QLabel draws its text with.
QLabel* text(QWidget* parent, int pixels, QColor colour, bool wrap = false) {
    auto* l = new QLabel(parent);
    l->setFont(QVSFont::robotoRegular(pixels));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setWordWrap(wrap);
    return l;
}

// The prominent look is for the default action. Pictures are looked up by name, so they have to be
// registered before this is called.
QVButton* dialogButton(QWidget* parent, const char* title, bool prominent) {
    auto* b = new QVButton(parent);
    b->setNormalStateImage(QVImageLibrary::imageNamed(prominent ? "start_button" : "plain_button"));
    b->setPushedStateImage(QVImageLibrary::imageNamed(prominent ? "start_button_pushed" : "plain_button_pushed"));
    b->setTitle(QVLocalizedText(title));
    b->setFontSize(13);
    b->setFontColor(QColor(240, 240, 240));
    b->setSelectedFontColor(Qt::white);
    b->setTextOffset(QSizeF(0, 0));
    return b;
}

}  // namespace

QVHDRPreviewScroller::QVHDRPreviewScroller(Qt::Orientation orientation, QWidget* parent)
    : QVAbstractScroller(orientation, parent) {
    // A virtual call made in the base constructor cannot reach this override, so the override is
    // run here, once this class is being constructed.
    QVHDRPreviewScroller::commonInit();
}

void QVHDRPreviewScroller::commonInit() {
    QVAbstractScroller::commonInit();
    setBackColor(QColor(0, 0, 0, 128));
}

QVHDRPreviewController::QVHDRPreviewController(QWidget* parent) : QVAbstractOverlayWindow(parent) {
    // Comes before the buttons are made, since dialogButton asks for its pictures by name.
    QVShellImages::registerImages();
    setObjectName("QVHDRPreviewController");
    resize(kWidth, kHeight);

    hdrWindowTitle_ = text(this, 20, QColor(236, 236, 236));
    hdrWindowTitle_->setText(QVLocalizedText("Merge to HDR"));
    deghostingAlertTitle_ = text(this, 20, QColor(236, 200, 120));
    deghostingAlertTitle_->setText(QVLocalizedText("Merge to HDR with ghost reduction"));
    deghostingAlertTitle_->hide();

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the bar, and further down of the grid, so neither needs a
    // parent here.
    scroll_->setVerticalScrollBar(new QVHDRPreviewScroller(Qt::Vertical));
    scroll_->setWidgetResizable(true);
    scroll_->setAutoFillBackground(true);
    QPalette pal = scroll_->palette();
    pal.setColor(QPalette::Window, QColor(16, 16, 18));
    scroll_->setPalette(pal);
    scroll_->viewport()->setAutoFillBackground(true);
    scroll_->viewport()->setPalette(pal);
    grid_ = new QVImagesPreviewView;
    scroll_->setWidget(grid_);
    // Called after each thumbnail result. If OK was pressed while previews were still being made,
    // the last result completes it.
    grid_->setThumbnailsChangedHandler([this] {
        if (okWaiting_ && grid_->pendingCount() == 0) finishOk();
    });

    align_ = new Checkbox("Align images", this);
    align_->setTarget(this, [this](QVAbstractButton*) { alignCheckboxPressed(); });
    autoCrop_ = new Checkbox("Crop to the common area", this);
    ghosts_ = new Checkbox("Reduce ghosts", this);
    ghosts_->setTarget(this, [this](QVAbstractButton*) { ghostReductionPressed(); });
    ca_ = new Checkbox("Correct chromatic aberration", this);
    ca_->setTarget(this, [this](QVAbstractButton*) { chromaticAberrationCorrectionCheckboxPressed(); });

    tips_ = new QWidget(this);
    tipsTabView_ = new QStackedWidget(tips_);
    // Made without a parent, as addWidget hands the labels to the stack. The order of adding fixes
    // the page numbers used by updateTabView: 0 for alignment and aberration, 1 for ghosts.
    QLabel* tip0 = text(nullptr, 12, QColor(160, 160, 166), true);
    tip0->setText(QVLocalizedText("Hand-held brackets merge better aligned. Alignment and chromatic-aberration "
                                  "correction take a little longer; the edges may be cropped."));
    QLabel* tip1 = text(nullptr, 12, QColor(160, 160, 166), true);
    tip1->setText(QVLocalizedText("Ghost reduction takes moving things (people, branches, water) from one exposure, "
                                  "so they appear once and sharp."));
    tipsTabView_->addWidget(tip0);
    tipsTabView_->addWidget(tip1);

    cancel_ = dialogButton(this, "Cancel", false);
    cancel_->setTarget(this, [this](QVAbstractButton*) { cancelButtonPressed(); });
    ok_ = dialogButton(this, "OK", true);
    ok_->setTarget(this, [this](QVAbstractButton*) { okButtonPressed(); });

    // These three need every control to exist, so they come last. With no paths yet the
    // single-image layout applies, and its height replaces the one set at the top.
    validateAlignAutoCropCheckbox();
    updateTabView();
    layoutForPaths();
}

QVHDRPreviewController::~QVHDRPreviewController() = default;

// The layout is redone before the grid gets the paths, because the grid sizes its cells from the
// area around it. While the window is hidden the grid is left alone and showEvent passes the paths
// on.
void QVHDRPreviewController::setPaths(const QStringList& paths) {
    if (paths == paths_) return;
    paths_ = paths;
    layoutForPaths();
    if (isVisible()) grid_->setImagesPaths(paths_);
}

// Call this after setPaths: with fewer than two paths, alignment and ghost reduction are forced
// off, and adding paths later does not bring them back.
void QVHDRPreviewController::setOptions(bool align, bool ghostReduction, bool chromaticAberrationCorrection) {
    align_->setPushed(align && !singleImageLayout());
    ghosts_->setPushed(ghostReduction && !singleImageLayout());
    ca_->setPushed(chromaticAberrationCorrection);
    validateAlignAutoCropCheckbox();
    updateTabView();
}

// Places everything by hand, working up from the buttons. For several images: buttons at 600 - 24
// - 32 = 544, preview bottom at 544 - 16 - 44 - 100 = 384, so the preview is 328 high. For one
// image the same sums give 580, 530 and 474.
void QVHDRPreviewController::layoutForPaths() {
    const bool single = singleImageLayout();
    // A single image has nothing to align or to take ghosts from: those options go (and read off).
    align_->setVisible(!single);
    autoCrop_->setVisible(!single);
    ghosts_->setVisible(!single);
    if (single) {
        align_->setPushed(false);
        ghosts_->setPushed(false);
    }
    tips_->setVisible(!single);
    const int h = single ? kSingleImageHeight : kHeight;
    resize(kWidth, h);
    const int m = 24;
    hdrWindowTitle_->setGeometry(m, 18, kWidth - 2 * m, 28);
    deghostingAlertTitle_->setGeometry(m, 18, kWidth - 2 * m, 28);
    const int buttonsY = h - 24 - 32;
    const int optionsHeight = single ? 34 : 100;
    const int tipsHeight = single ? 0 : 44;
    const int previewTop = 56;
    const int previewBottom = buttonsY - 16 - tipsHeight - optionsHeight;
    scroll_->setGeometry(m, previewTop, kWidth - 2 * m, previewBottom - previewTop);
    int y = previewBottom + 12;
    if (single) {
        ca_->setGeometry(m, y, 330, 24);
    } else {
        // Two columns of two rows. The crop box is indented by 24 under the alignment box it
        // depends on.
        align_->setGeometry(m, y, 330, 24);
        autoCrop_->setGeometry(m + 24, y + 28, 306, 24);
        ghosts_->setGeometry(m + 360, y, 330, 24);
        ca_->setGeometry(m + 360, y + 28, 330, 24);
        tips_->setGeometry(m, y + optionsHeight - 12, kWidth - 2 * m, tipsHeight);
        tipsTabView_->setGeometry(tips_->rect());
    }
    // Right-aligned: Cancel starts at 484 and ends at 604, OK starts at 616, which leaves the gap
    // of 12.
    cancel_->setGeometry(kWidth - m - 2 * 120 - 12, buttonsY, 120, 32);
    ok_->setGeometry(kWidth - m - 120, buttonsY, 120, 32);
}

// When the grid already has these paths, setImagesPaths would return without doing anything, so
// the cells are rebuilt explicitly to fit the area now laid out.
void QVHDRPreviewController::showEvent(QShowEvent* event) {
    QVAbstractOverlayWindow::showEvent(event);
    // The grid is computed for the visible area, which exists once the window is laid out.
    if (grid_->imagesPaths() != paths_) grid_->setImagesPaths(paths_);
    else grid_->setupCells();
}

// Return and the keypad's Enter act as OK wherever this window receives the key; other keys go on
// to the base class.
void QVHDRPreviewController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        okButtonPressed();
        event->accept();
        return;
    }
    QVAbstractOverlayWindow::keyPressEvent(event);
}

// Cropping to the common area only matters for aligned frames, so its box follows the alignment
// box. Call this after every change of align_ made in code, too.
void QVHDRPreviewController::validateAlignAutoCropCheckbox() { autoCrop_->setButtonEnabled(align_->pushed()); }

void QVHDRPreviewController::alignCheckboxPressed() {
    validateAlignAutoCropCheckbox();
    updateTabView();
}

int QVHDRPreviewController::tipsPage() const { return tipsTabView_->currentIndex(); }

// The alignment and aberration tip has precedence: the ghost tip appears only when ghost reduction
// is the sole one of the three that is on. With none on, page 0 stays.
void QVHDRPreviewController::updateTabView() {
    int page = 0;
    if (align_->pushed() || ca_->pushed()) page = 0;
    else if (ghosts_->pushed()) page = 1;
    tipsTabView_->setCurrentIndex(page);
}

// Shows the first alert and calls itself with the rest when that one is answered, whichever button
// was used. With none left it runs `then`, at once if the list was empty to begin with. The
// callback holds a plain `this`, so the controller must live until the last alert is answered.
void QVHDRPreviewController::showAlertsThen(std::vector<QVBracketAlert> alerts, std::function<void()> then) {
    if (alerts.empty()) {
        if (then) then();
        return;
    }
    const QVBracketAlert first = alerts.front();
    alerts.erase(alerts.begin());
    QVAlert alert;
    alert.messageText = QString::fromStdString(first.message);
    alert.informativeText = QString::fromStdString(first.informative);
    for (const auto& b : first.buttons) alert.buttons << QString::fromStdString(b);
    // The checks can fail before the dialog has ever been shown; the alert then belongs to the
    // dialog's parent.
    QWidget* parent = isVisible() ? this : parentWidget();
    QVDialogs::shared().showAlert(parent, alert, [this, alerts, then](int, bool) { showAlertsThen(alerts, then); });
}

void QVHDRPreviewController::validateAndShow(bool show, QWidget* parent) {
    std::vector<std::string> paths;
    for (const QString& p : paths_) paths.push_back(p.toStdString());
    QVBracketChecks::Result result = QVBracketChecks::run(paths);
    if (!result.passed()) {
        showAlertsThen(std::move(result.alerts), [this] { sendCallback(false); });
        return;
    }
    // Without the window no previews are asked for here, so the decision rests on the checks alone
    // and the options are the check boxes as preset.
    if (!show) {
        sendCallback(true);
        return;
    }
    showInWindow(parent);
}

void QVHDRPreviewController::okButtonPressed() {
    // A late key press or click after the decision must not start another one.
    if (reported_) return;
    // The files are refused by what their previews found: one that cannot be read whole is never
    // merged. Previews still being made are waited for.
    if (grid_->pendingCount() > 0 && isVisible()) {
        // The grid's change handler picks this flag up. The button is disabled meanwhile; pressing
        // Return again merely sets the flag once more.
        okWaiting_ = true;
        ok_->setButtonEnabled(false);
        return;
    }
    finishOk();
}

// Reached directly from OK or from the grid's handler. The flag is cleared first, so that further
// thumbnail changes do not run this again.
void QVHDRPreviewController::finishOk() {
    okWaiting_ = false;
    ok_->setButtonEnabled(true);
    const QStringList failed = grid_->failedPaths();
    if (!failed.isEmpty()) {
        // Only the first failed file, in path order, is named; one is enough to refuse the whole
        // set.
        showAlertsThen({QVBracketChecks::couldNotLoad(failed.first().toStdString())}, [this] { sendCallback(false); });
        return;
    }
    sendCallback(true);
}

void QVHDRPreviewController::sendCallback(bool ok) {
    if (reported_) return;
    // Set before the window closes, so that a cancel or close triggered by endModal or hide finds
    // the decision already made.
    reported_ = true;
    endModal(0);
    hide();
    if (!closeCallback_) return;
    QVMergeOptions options;
    // The options are filled in for a cancel as well; the receiver tells the cases apart by `ok`.
    options.align = align_->pushed() && !singleImageLayout();
    options.ghostReduction = ghosts_->pushed() && !singleImageLayout();
    options.chromaticAberrationCorrection = ca_->pushed();
    options.alignAutoCrop = true;
    options.weight = 1;
    options.fusion = 0;
    options.response = 1;
    // Moved into a local, so the function being run stays alive even if it deletes this controller
    // or sets a new callback. Nothing may touch a member after the call.
    CloseCallback callback = std::move(closeCallback_);
    callback(ok, options);
}
