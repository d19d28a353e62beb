/*
 * Lays group pictures out as a grid of buttons, three to a row, inside a popover and reports the
 * chosen index through a callback. setImages() has to come before setSelectedIndex(), which works
 * on the buttons made there. The selection has no field of its own: it is read from and written to
 * the pushed state of the buttons.
 */
#include "ui/browser/QVPresetGroupSelectionController.h"

#include <QPainter>
#include <QPushButton>

#include "ui/browser/QVBrowserSupport.h"
#include "ui/controls/QVButton.h"
#include "ui/controls/QVColors.h"

QVPresetGroupSelectionController::QVPresetGroupSelectionController(Callback callback, qv::MainQueue* queue)
    : callback_(std::move(callback)) {
    content_ = new QWidget;
    content_->setAutoFillBackground(true);
    QPalette pal = content_->palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 40));
    content_->setPalette(pal);
    groupsView_ = new QWidget(content_);
    closeButton_ = new QPushButton(QVTr("Close"), content_);
    QObject::connect(closeButton_, &QPushButton::clicked, content_, [this] { closeButtonPressed(); });
    content_->resize(120, 60);
    popover_ = std::make_unique<QVPopoverViewController>(content_, queue);
}

QVPresetGroupSelectionController::~QVPresetGroupSelectionController() = default;

QPixmap QVPresetGroupSelectionController::imageWithImage(const QPixmap& image, const QColor& background) {
    // A frame one pixel wide on each side. The normal and pushed images share this size, so the
    // picture does not shift when its frame turns orange.
    QPixmap out(image.width() + 2, image.height() + 2);
    out.fill(background);
    QPainter p(&out);
    p.drawPixmap(1, 1, image);
    return out;
}

QPixmap QVPresetGroupSelectionController::normalStateImageWithImage(const QPixmap& image) {
    return imageWithImage(image, Qt::transparent);
}

QPixmap QVPresetGroupSelectionController::pushedStateImageWithImage(const QPixmap& image) {
    return imageWithImage(image, QVColors::QVOrangeColor());
}

void QVPresetGroupSelectionController::setImages(const std::vector<QPixmap>& images) {
    // The first list that is not empty stays for the controller's lifetime; an empty one leaves
    // room for a later call.
    if (!images_.empty()) return;
    images_ = images;
    fillGroupsView();
}

void QVPresetGroupSelectionController::fillGroupsView() {
    if (images_.empty()) return;
    for (QVButton* b : buttons_) delete b;
    buttons_.clear();
    // The last picture sets the size of all the buttons, so the pictures are expected to be
    // equally large. The row count rounds up: 6 pictures give 2 rows, 7 give 3.
    const int w = images_.back().width() + 2, h = images_.back().height() + 2;
    const int n = int(images_.size()), rows = (n - 1) / 3 + 1;
    // Qt's y runs down: the first row at the top, rows h + 5 apart.
    int x = 10, y = 0;
    for (int i = 0; i < n; ++i) {
        auto* button = new QVButton(groupsView_);
        button->setBehavior(0);
        button->setNormalStateImage(normalStateImageWithImage(images_[std::size_t(i)]));
        button->setPushedStateImage(pushedStateImageWithImage(images_[std::size_t(i)]));
        button->setGeometry(x, y, w, h);
        // Stored as std::int64_t because buttonPressed() casts to exactly that type; any other
        // type would come back as kNotFound.
        button->setRepresentedObject(std::int64_t(i));
        button->setTarget(content_, [this](QVAbstractButton* b) { buttonPressed(static_cast<QVButton*>(b)); });
        buttons_.push_back(button);
        // With a button width of 102 the columns start at 10, 117 and 224.
        x += w + 5;
        if ((i + 1) % 3 == 0) {
            x = 10;
            y += h + 5;
        }
    }
    // Three columns are counted even when there are fewer pictures. Seven pictures with buttons of
    // 102 by 122 give 336 by 3 * 122 + 2 * 5 = 376.
    const int gridW = 10 + 3 * w + 2 * 5 + 10, gridH = rows * h + (rows - 1) * 5;
    groupsView_->setGeometry(0, 10, gridW, gridH);
    closeButton_->adjustSize();
    closeButton_->move(gridW - closeButton_->width() - 10, 10 + gridH + 8);
    // Fixed, so the popover's window takes exactly this size (a plain widget gives its layout no
    // size of its own, and the window would keep the size it had before the buttons were made).
    content_->setFixedSize(gridW, 10 + gridH + 8 + closeButton_->height() + 10);
}

std::int64_t QVPresetGroupSelectionController::selectedIndex() const {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->pushed()) return std::int64_t(i);
    return kNotFound;
}

void QVPresetGroupSelectionController::setSelectedIndex(std::int64_t index) {
    // Buttons other than the given one are released, so kNotFound or an index past the end clears
    // the selection.
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setPushed(std::int64_t(i) == index);
}

void QVPresetGroupSelectionController::buttonPressed(QVButton* button) {
    const auto* tag = std::any_cast<std::int64_t>(&button->representedObject());
    const std::int64_t index = tag ? *tag : kNotFound;
    popover_->dismissAnimated(true);
    if (callback_) callback_(index, true);
}

void QVPresetGroupSelectionController::closeButtonPressed() {
    // Closing reports the button that is pushed at that moment, or kNotFound when there is none,
    // so the callback must accept both.
    if (callback_) callback_(selectedIndex(), true);
    popover_->dismissAnimated(true);
}
