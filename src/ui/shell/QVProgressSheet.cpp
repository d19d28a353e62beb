#include "ui/shell/QVProgressSheet.h"

#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "services/QVProgress.h"
#include "ui/controls/QVAnimatedProgressView.h"
#include "ui/controls/QVLineProgressView.h"
#include "ui/services/QVDialogs.h"
#include "ui/services/QVSFont.h"

namespace {

class SheetWindow : public QDialog {
public:
    explicit SheetWindow(QWidget* parent) : QDialog(parent) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(440, 92);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(36, 36, 38, 245));
        p.setPen(QColor(255, 255, 255, 30));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    // A progress sheet ends with its work, not with a key.
    void reject() override {}
};

// Keeps a sheet on its window: hanging from the lower edge of the window's top bar, centred, in
// front of the window. A window manager keeps a dialog above the window it belongs to, but
// without one nothing does, and the window raised after the sheet began (as it is when a
// document is shown) would cover it; and a window that moves or changes size after the sheet
// began (the first maximise) would leave it where it was. So both are redone whenever the window
// or its top bar moves, changes size or state, or the window is raised or activated.
class SheetKeeper : public QObject {
public:
    SheetKeeper(QWidget* window, QDialog* sheet) : QObject(sheet), window_(window), sheet_(sheet) {
        window->installEventFilter(this);
        if (QWidget* bar = topBar()) bar->installEventFilter(this);
        place();
    }
    // A filter that goes away leaves the objects it watched by itself.

    void place() {
        if (!window_ || !sheet_) return;
        int top = 0;
        if (const QWidget* bar = topBar(); bar && !bar->isHidden())
            top = bar->mapTo(window_, QPoint(0, bar->height())).y();
        sheet_->move(window_->mapToGlobal(QPoint((window_->width() - sheet_->width()) / 2, top)));
    }
    void bringToFront() {
        if (sheet_ && sheet_->isVisible()) sheet_->raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
            case QEvent::Show:
            case QEvent::ZOrderChange:
            case QEvent::WindowActivate:
                if (watched == window_ || watched == topBar()) schedule();
                break;
            default:
                break;
        }
        return false;
    }

private:
    QWidget* topBar() const { return window_ ? window_->findChild<QWidget*>("topBarView") : nullptr; }
    // After the event: the window's layout places the top bar while it handles the change.
    void schedule() {
        if (scheduled_) return;
        scheduled_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                scheduled_ = false;
                place();
                bringToFront();
            },
            Qt::QueuedConnection);
    }

    QPointer<QWidget> window_;
    QPointer<QDialog> sheet_;
    bool scheduled_ = false;
};

QLabel* line(QWidget* parent, int pixels, QColor colour, Qt::Alignment alignment) {
    auto* l = new QLabel(parent);
    l->setFont(QVSFont::robotoRegular(pixels));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setAlignment(alignment);
    return l;
}

}  // namespace

void QVProgressSheet::install() {
    // Every main window installs it again: a registry reset in between (a test's) must not leave
    // the next window with sheets that draw nothing.
    QVProgress::setSheetFactory([] { return std::make_shared<QVProgressSheet>(); });
}

QVProgressSheet::QVProgressSheet() = default;

QVProgressSheet::~QVProgressSheet() {
    if (dialog_) dialog_->deleteLater();
}

void QVProgressSheet::present(const void* window) {
    auto* parent = static_cast<QWidget*>(const_cast<void*>(window));
    auto* dialog = new SheetWindow(parent);
    dialog_ = dialog;
    title_ = line(dialog, 14, QColor(230, 230, 230), Qt::AlignLeft | Qt::AlignVCenter);
    title_->setGeometry(20, 16, 330, 24);
    percent_ = line(dialog, 14, QColor(200, 200, 200), Qt::AlignRight | Qt::AlignVCenter);
    percent_->setGeometry(350, 16, 70, 24);
    bar_ = new QVLineProgressView(dialog);
    bar_->setGeometry(20, 54, 400, 8);
    titleChanged(displayedTitle());
    progressChanged(progress(), showPercents(), percentText());
    if (hangAnimation()) bar_->forceHangAnimation();
    SheetKeeper* keeper = parent ? new SheetKeeper(parent, dialog) : nullptr;
    QVDialogs::shared().showSheet(parent, dialog, {});
    if (keeper) {
        keeper->place();
        keeper->bringToFront();
    }
}

void QVProgressSheet::dismiss() {
    if (!dialog_) return;
    QDialog* dialog = dialog_;
    dialog_ = nullptr;
    title_ = percent_ = nullptr;
    bar_ = nullptr;
    dialog->done(QDialog::Accepted);
    dialog->hide();
    dialog->deleteLater();
}

QString QVProgressSheet::shownTitle() const { return title_ ? title_->text() : QString(); }

QString QVProgressSheet::shownPercent() const { return percent_ ? percent_->text() : QString(); }

bool QVProgressSheet::percentShown() const { return percent_ && !percent_->isHidden(); }

void QVProgressSheet::titleChanged(const std::string& displayed) {
    if (title_) title_->setText(QString::fromStdString(displayed));
}

void QVProgressSheet::progressChanged(double value, bool percentsShown, const std::string& percent) {
    if (!percent_ || !bar_) return;
    percent_->setVisible(percentsShown);
    percent_->setText(QString::fromStdString(percent));
    bar_->show();
    bar_->setProgress(value);
}

void QVProgressSheet::hangAnimationForced() {
    if (bar_) bar_->forceHangAnimation();
}

void QVLineProgressBarAdapter::startProgress() {
    if (view_) view_->startProgress();
}
void QVLineProgressBarAdapter::stopProgress() {
    if (view_) view_->stopProgress();
}
void QVLineProgressBarAdapter::setProgress(double value) {
    if (view_) view_->setProgress(value);
}
double QVLineProgressBarAdapter::progress() const { return view_ ? view_->progress() : 0; }

void QVAnimatedProgressBarAdapter::startProgress() {
    if (view_) view_->startProgress();
}
void QVAnimatedProgressBarAdapter::stopProgress() {
    if (view_) view_->stopProgress();
}
