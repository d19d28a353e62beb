#include "ui/shell/QVProgressSheet.h"

#include <QDialog>
#include <QLabel>
#include <QPainter>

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
    // Hangs from the lower edge of the window's top bar, centred.
    if (parent) {
        int top = 0;
        if (const QWidget* bar = parent->findChild<QWidget*>("topBarView")) top = bar->mapTo(parent, QPoint(0, bar->height())).y();
        const QPoint origin = parent->mapToGlobal(QPoint((parent->width() - dialog->width()) / 2, top));
        dialog->move(origin);
    }
    QVDialogs::shared().showSheet(parent, dialog, {});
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
