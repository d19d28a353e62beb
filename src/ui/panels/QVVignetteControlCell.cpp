/*
 * Turns two buttons into writes of a centre point to the cell's parameter. The place button
 * toggles, and placeCenter() reads its new state to hand the environment's pickCenter either a
 * callback or an empty one; the callback stores the point and releases the button. Whether the
 * buttons can be used is worked out in validateUI(), from the parameter, the cell and
 * overlayActive_. That flag is read when the environment is set and again on each overlay
 * notification.
 */
#include "ui/panels/QVVignetteControlCell.h"

#include <QPointer>

#include "ui/controls/QVButton.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/panels/QVPanelsEnvironment.h"
#include "ui/panels/QVPanelsSupport.h"

QVVignetteControlCell::QVVignetteControlCell(QWidget* parent) : QVCellView(parent) {
    resize(289, kCellHeight);
    placeButton_ = new QVButton(this);
    resetButton_ = new QVButton(this);
    // Behaviour 1 flips the pushed state before the action is sent, which placeCenter() relies on.
    placeButton_->setBehavior(1);
    for (auto [button, title, x] : {std::tuple<QVButton*, const char*, int>{placeButton_, "Place center", 18},
                                    {resetButton_, "Reset center", 150}}) {
        button->setTitle(QVPanelsText(title));
        button->setNormalStateImage(QVImageLibrary::imageNamed("button_center").scaled(120, 22));
        button->setPushedStateImage(QVImageLibrary::imageNamed("slider_center").scaled(120, 22));
        button->setFontColor(QColor(220, 220, 220));
        button->setSelectedFontColor(QColor(252, 114, 3));
        // The first button spans x 18 to 138 and the second 150 to 270; y 9 centres a height of 22
        // in the cell's 40.
        button->setGeometry(x, 9, 120, 22);
    }
    placeButton_->setTarget(this, [this](QVAbstractButton*) { placeCenter(placeButton_); });
    resetButton_->setTarget(this, [this](QVAbstractButton*) { reset(); });
    overlayObserver_ = qv::ScopedObserver(qv::NotificationCenter::defaultCenter(), QVOverlayChangedNotification, nullptr,
                                          [this](const qv::Notification&) { validateButton(); });
}

void QVVignetteControlCell::setPanelsEnvironment(const QVPanelsEnvironment* environment) {
    environment_ = environment;
    // A cell made while a pick is under way shows it.
    placeButton_->setPushed(environment_ && environment_->isCenterPickUnderWay && environment_->isCenterPickUnderWay());
    // The notification reports only later changes, so the present overlay state has to be read
    // here.
    overlayActive_ = environment_ && environment_->isOverlayActive && environment_->isOverlayActive();
    validateUI();
}

void QVVignetteControlCell::setItem(std::shared_ptr<QVObservable> item) {
    if (item == this->item()) return;
    QVCellView::setItem(std::move(item));
    validateUI();
}

void QVVignetteControlCell::unbindAll() {
    overlayObserver_ = qv::ScopedObserver();
    environment_ = nullptr;
    QVCellView::unbindAll();
}

void QVVignetteControlCell::placeCenter(QVButton* button) {
    QVPanelsEnvironment::CenterPick callback;
    if (button->pushed()) {
        std::weak_ptr<QVCustomCellParameter> weak = parameter();
        QPointer<QVButton> guard(button);
        // The pick may end after the cell has gone or shows another item, so the callback holds no
        // reference to the cell: it writes to the parameter that was current at the press, if that
        // still lives. A point of (0.25, 0.75) is stored and the button released; (-1, 0.5) only
        // releases the button.
        callback = [weak, guard](double x, double y) {
            if (x >= 0 && y >= 0)
                if (auto p = weak.lock()) p->updateValues({qv::ArchiveValue::real(x), qv::ArchiveValue::real(y)}, true);
            if (guard) guard->setPushed(false);
        };
    }
    if (environment_ && environment_->pickCenter) environment_->pickCenter(callback);
}

void QVVignetteControlCell::reset() {
    // Half of each fraction is the middle whatever the image's size.
    if (auto p = parameter()) p->updateValues({qv::ArchiveValue::real(0.5), qv::ArchiveValue::real(0.5)}, true);
    placeButton_->setPushed(false);
}

void QVVignetteControlCell::validateButton() {
    overlayActive_ = environment_ && environment_->isOverlayActive && environment_->isOverlayActive();
    validateUI();
}

void QVVignetteControlCell::validateUI() {
    auto p = parameter();
    const bool on = p && p->enabled() && isCellEnabled() && !overlayActive_;
    placeButton_->setButtonEnabled(on);
    resetButton_->setButtonEnabled(on);
}
