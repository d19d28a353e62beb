/*
 * Builds a popover holding a grid of pushable buttons, one for each crop item, and reports the
 * chosen item through a handler. The constructor only prepares empty views; the first call to
 * view(), buttonsView() or buttons() fills the grid and sizes the popover to it. Each button
 * carries its item as its represented object, and the selection lives in the buttons' pushed
 * state. selectItemAccordingToCropDescription writes that state, selectedItem reads it back, and
 * buttonPressed ties closing, marking and reporting together.
 */
#include "ui/bars/QVCropRatioViewController.h"

#include <QPainter>
#include <algorithm>
#include <any>

#include "effects/QVEffectsSupport.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVPopoverManager.h"

namespace {

// A grid button: its icon stands above its title; a button without an icon shows the title
// alone in the middle.
class CropRatioButton : public QVButton {
public:
    using QVButton::QVButton;
    // Kept here as well because paintEvent draws icon_ itself; a button never given an icon keeps
    // it null and gets the centred title.
    void setIcon(const QPixmap& icon) {
        icon_ = icon;
        setPictogram(icon);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!buttonEnabled()) p.setOpacity(dimmValue());
        const QPixmap& background = currentImage();
        if (!background.isNull()) p.drawPixmap(rect(), background);
        const QPixmap& icon = icon_;
        const int titleHeight = fontMetrics().height();
        QRectF titleRect = rect();
        if (!icon.isNull()) {
            const QSizeF s = icon.deviceIndependentSize();
            // Icon, a gap of 2 and the title line are centred as one block: with height 65, an
            // icon of 32 and a title line of 15, top is 8 and the title starts at 42.
            const double top = std::floor((height() - s.height() - titleHeight - 2) / 2);
            p.drawPixmap(QPointF(std::floor((width() - s.width()) / 2), top), icon);
            titleRect = QRectF(0, top + s.height() + 2, width(), titleHeight);
        }
        p.setPen(currentTitleColor());
        p.drawText(titleRect, Qt::AlignHCenter | Qt::AlignVCenter, title());
    }

private:
    QPixmap icon_;
};

}  // namespace

std::unique_ptr<QVCropRatioViewController> QVCropRatioViewController::cropViewControllerForGuidesWithHandler(
    Handler handler) {
    return std::make_unique<QVCropRatioViewController>(GuidesPopover, 2, std::move(handler));
}

std::unique_ptr<QVCropRatioViewController> QVCropRatioViewController::cropViewControllerForRatioWithHandler(
    Handler handler) {
    return std::make_unique<QVCropRatioViewController>(RatioPopover, 3, std::move(handler));
}

std::vector<QVCropRatioItem::Ref> QVCropRatioViewController::itemsForGuidesPopover() {
    return {QVCropRatioItem::guides(1, qvbars::localized("Golden Ratio")),
            QVCropRatioItem::guides(0, qvbars::localized("Rule of Thirds"))};
}

std::vector<QVCropRatioItem::Ref> QVCropRatioViewController::itemsForRatioPopover() {
    std::vector<QVCropRatioItem::Ref> items;
    // The order here is the order in the grid: with three columns, 16 : 9 begins the second row,
    // followed by the two choices that have no icon.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{4, 3}, std::pair{16, 9}})
        items.push_back(QVCropRatioItem::ratio({double(w), double(h)}, QString::asprintf("%i : %i", w, h)));
    items.push_back(QVCropRatioItem::ratio({0, 0}, qvbars::localized("Free")));
    const double own = QVCropDescription::kImageAspectRatio;
    items.push_back(QVCropRatioItem::ratio({own, own}, qvbars::localized("Original")));
    return items;
}

QVCropRatioViewController::QVCropRatioViewController(std::int32_t viewType, std::int64_t maxColumnCount,
                                                     Handler handler, qv::MainQueue* queue)
    : QVPopoverViewController(new QVBackgroundView, queue),
      cropViewType_(viewType),
      maxColumnCount_(maxColumnCount),
      handler_(std::move(handler)) {
    qvbars::registerImages();
    // The background view was handed to the base constructor and is looked up again under
    // window(); the next line relies on it being found.
    view_ = window()->findChild<QVBackgroundView*>();
    static_cast<QVBackgroundView*>(view_)->setBackgroundColor(QColor(38, 38, 38));
    buttonsView_ = new QWidget(view_);
    buttonsView_->move(kGridInset, kGridInset);
    // Drags and cursor updates outside do not close it; the popover hangs below its button in
    // the bar at the top of the window.
    setEventsToSkip(kLeftMouseDraggedMask | kCursorUpdateMask);
    setPopoverPosition(Below);
    setOffset(0);
}

QVCropRatioViewController::~QVCropRatioViewController() = default;

QWidget* QVCropRatioViewController::view() {
    loadView();
    return view_;
}

QWidget* QVCropRatioViewController::buttonsView() {
    loadView();
    return buttonsView_;
}

void QVCropRatioViewController::loadView() {
    if (loaded_) return;
    // Set before the grid is built, so that a call back into view() during the build cannot start
    // a second one.
    loaded_ = true;
    fillButtonsView();
    resizeButtonsView();
}

std::vector<QVButton*> QVCropRatioViewController::buttons() {
    loadView();
    std::vector<QVButton*> out;
    // Children come in the order they were created, which is the order of items(), so the first
    // pushed button found by selectedItem is also the first in the grid.
    for (QObject* o : buttonsView_->children())
        if (auto* b = dynamic_cast<QVButton*>(o)) out.push_back(b);
    return out;
}

std::vector<QVCropRatioItem::Ref> QVCropRatioViewController::items() const {
    return cropViewType_ != GuidesPopover ? itemsForRatioPopover() : itemsForGuidesPopover();
}

QSize QVCropRatioViewController::itemSize() const {
    return cropViewType_ == RatioPopover ? QSize(67, 65) : QSize(100, 85);
}

QPixmap QVCropRatioViewController::itemImagePushed(bool pushed) const {
    QString name = cropViewType_ == RatioPopover ? "crop_ratio_btn" : "crop_guides_btn";
    if (pushed) name += "_on";
    return QVImageLibrary::imageNamed(name);
}

void QVCropRatioViewController::fillButtonsView() {
    const QSize size = itemSize();
    int rowOffset = 0;
    std::int64_t i = 0;
    for (const QVCropRatioItem::Ref& item : items()) {
        auto* button = new CropRatioButton(buttonsView_);
        button->setTitle(item->title());
        button->setAlignment(Qt::AlignHCenter);
        button->setPictogramPosition(QVAbstractButton::PictogramLeft);
        const QImage icon = item->image();
        if (!icon.isNull()) button->setIcon(QPixmap::fromImage(icon));
        button->setBehavior(0);
        // Stored as a QVCropRatioItem::Ref; the any_cast calls that read it back ask for exactly
        // this type and would get null for another.
        button->setRepresentedObject(item);
        button->setTarget(this, [this](QVAbstractButton* b) { buttonPressed(b); });
        button->setNormalStateImage(itemImagePushed(false));
        button->setPushedStateImage(itemImagePushed(true));
        const std::int64_t column = maxColumnCount_ > 0 ? i % maxColumnCount_ : 0;
        button->setGeometry(int((size.width() + 5) * column), rowOffset, size.width(), size.height());
        // The row moves on after its last column. In the ratio popover i = 4 gets column 1 and
        // lands at x = 72, y = 70.
        if (maxColumnCount_ > 0 && column == maxColumnCount_ - 1) rowOffset += size.height() + 5;
        ++i;
    }
}

void QVCropRatioViewController::resizeButtonsView() {
    // Measured from the buttons rather than from rowOffset, which has already moved past a full
    // last row. Six ratio buttons reach 211 by 135, so the view becomes 227 by 151 with the inset
    // on both sides.
    int right = 0, bottom = 0;
    for (QObject* o : buttonsView_->children()) {
        auto* b = qobject_cast<QWidget*>(o);
        if (!b) continue;
        right = std::max(right, b->x() + b->width());
        bottom = std::max(bottom, b->y() + b->height());
    }
    buttonsView_->resize(right, bottom);
    view_->setFixedSize(right + 2 * buttonsView_->x(), bottom + 2 * buttonsView_->y());
    window()->adjustSize();
}

QVCropRatioItem::Ref QVCropRatioViewController::selectedItem() {
    for (QVButton* b : buttons()) {
        if (!b->pushed()) continue;
        if (const auto* item = std::any_cast<QVCropRatioItem::Ref>(&b->representedObject())) return *item;
    }
    return nullptr;
}

void QVCropRatioViewController::selectItemAccordingToCropDescription(const QVCropDescription::Ref& description) {
    if (!description) return;
    // Each button that holds an item is set, not only the match, so an earlier mark is cleared; a
    // description that matches no item leaves none of them pushed.
    for (QVButton* b : buttons()) {
        const auto* item = std::any_cast<QVCropRatioItem::Ref>(&b->representedObject());
        if (!item) continue;
        const QVCropDescription& mine = *(*item)->cropDescription();
        if (cropViewType_ == RatioPopover)
            b->setPushed(QVCropDescription::cropRatioIsEqualToRatio(mine.aspectRatio(), description->aspectRatio()));
        else
            b->setPushed(mine.guidesType() == description->guidesType());
    }
}

void QVCropRatioViewController::buttonPressed(QVAbstractButton* button) {
    const auto* held = std::any_cast<QVCropRatioItem::Ref>(&button->representedObject());
    if (!held) return;
    // A copy of the reference, so the item stays alive whatever closing the popover or the handler
    // does to the button that holds it.
    const QVCropRatioItem::Ref item = *held;
    QVPopoverManager::sharedManager().dismissPopover();
    // Marking by the item's own description also releases the other buttons; it comes before the
    // handler, which can then read the new choice from selectedItem().
    selectItemAccordingToCropDescription(item->cropDescription());
    if (handler_) handler_(item);
}
