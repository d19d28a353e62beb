/*
 * Lays out one button per title, left to right, and marks the selected one as pushed. The titles
 * decide the number of segments; images, colours and tool tips are looked up by index, with an
 * empty value for a missing one. adjustSegments() rebuilds the row from the stored lists, and a
 * click comes back through selectionChanged(), which updates the selection before it calls the
 * action.
 */
#include "ui/controls/QVSegmentControl.h"

#include <cmath>

#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"

QVSegmentControl::QVSegmentControl(QWidget* parent) : QWidget(parent) {}

QVSegmentControl::QVSegmentControl(const QStringList& imageNames, const QStringList& titles, QWidget* parent)
    : QWidget(parent) {
    resize(0, 0);
    // During construction virtual calls reach this class's own versions, so a subclass that
    // overrides segmentImages() or truncatesRunningX() must rebuild afterwards.
    setImageNames(imageNames, titles);
}

QColor QVSegmentControl::defaultPushedTitleColor() { return QVSColor::qvColorWithRed(292, 194, 0, 1); }

void QVSegmentControl::setImageNames(const QStringList& imageNames, const QStringList& titles,
                                     const QVector<QColor>& titleColors) {
    images_.clear();
    for (const QString& name : imageNames) images_ << QVImageLibrary::imageNamed(name);
    titles_ = titles;
    titleColors_ = titleColors;
    adjustSegments();
}

void QVSegmentControl::setTooltips(const QStringList& tooltips) {
    tooltips_ = tooltips;
    adjustSegments();
}

void QVSegmentControl::adjustSegments() {
    for (QVButton* button : cells_) {
        button->hide();
        // Deleted later, not now, since a rebuild can be started by the action of one of these
        // buttons, whose click is then still being handled.
        button->deleteLater();
    }
    QVector<QVButton*> cells;
    QVector<QRectF> frames;
    double x = 0;
    for (int i = 0; i < titles_.size(); ++i) {
        const auto [normal, pushed] = segmentImages(i, static_cast<int>(titles_.size()));
        const QSizeF size = normal.deviceIndependentSize();
        const QRectF frame(x, 0, size.width(), size.height());
        auto* button = new QVButton(this);
        button->setGeometry(frame.toAlignedRect());
        button->setNormalStateImage(normal);
        button->setPushedStateImage(pushed);
        button->setBehavior(0);
        button->setTitle(titles_[i]);
        button->setTarget(this, [this](QVAbstractButton* b) { selectionChanged(static_cast<QVButton*>(b)); });
        if (!titleColors_.isEmpty()) {
            // Colours come in pairs, so segment 1 uses entries 2 and 3; an entry past the end
            // gives an invalid QColor.
            button->setFontColor(titleColors_.value(2 * i));
            button->setSelectedFontColor(titleColors_.value(2 * i + 1));
        } else {
            button->setSelectedFontColor(defaultPushedTitleColor());
        }
        if (!tooltips_.isEmpty()) button->setToolTip(tooltips_.value(i));
        button->show();
        cells << button;
        frames << frame;
        // Three images 40.5 wide start at 0, 40 and 80 when the x is cut; the last frame ends at
        // 120.5, which sizeToFit() rounds up to 121 for the widget.
        x = truncatesRunningX() ? std::trunc(x + size.width()) : x + size.width();
    }
    cells_ = cells;
    frames_ = frames;
}

std::pair<QPixmap, QPixmap> QVSegmentControl::segmentImages(int i, int) const {
    // Callers give two images per title; a missing one draws as nothing.
    return {images_.value(2 * i), images_.value(2 * i + 1)};
}

void QVSegmentControl::setSelectedSegmentIndex(std::int64_t index) {
    selectedSegmentIndex_ = index;
    // An index outside the row, such as -1, is stored as given and leaves every button unpushed.
    for (int i = 0; i < cells_.size(); ++i) cells_[i]->setPushed(i == index);
}

void QVSegmentControl::selectionChanged(QVButton* sender) {
    const int index = cells_.indexOf(sender);
    // A button replaced by a rebuild is no longer in cells_, so its click is ignored.
    if (index < 0) return;
    setSelectedSegmentIndex(index);
    if (target_ && action_) action_(this);
}

void QVSegmentControl::setEnabled(bool enabled) {
    enabled_ = enabled;
    for (QVButton* button : cells_) button->setButtonEnabled(enabled);
}

void QVSegmentControl::sizeToFit() {
    // The height is that of the last segment alone, so the images are expected to be equally high.
    fittedSize_ = frames_.isEmpty() ? QSizeF(0, 0) : QSizeF(frames_.last().right(), frames_.last().height());
    resize(static_cast<int>(std::ceil(fittedSize_.width())), static_cast<int>(std::ceil(fittedSize_.height())));
}

void QVSegmentControl::setTarget(QObject* target, Action action) {
    target_ = target;
    action_ = std::move(action);
}
