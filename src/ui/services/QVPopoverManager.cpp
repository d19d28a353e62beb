/*
 * Keeps a single pointer to the popover on screen and posts when it is set or cleared.
 */
#include "ui/services/QVPopoverManager.h"

#include "foundation/NotificationCenter.h"
#include "ui/services/QVPopoverViewController.h"

QVPopoverManager& QVPopoverManager::sharedManager() {
    static QVPopoverManager manager;
    return manager;
}

void QVPopoverManager::dismissPopover() {
    if (shown_) shown_->dismissAnimated(false);
}

void QVPopoverManager::popoverDidShow(QVPopoverViewController* popover) {
    if (shown_ == popover) return;
    // Closing the old popover calls back into popoverDidClose(), which clears shown_ and posts
    // false; `was` is read after that, so a replacement posts false, then true.
    if (shown_) shown_->dismissAnimated(false);
    const bool was = popoverIsPresented();
    shown_ = popover;
    if (!was) post();
}

void QVPopoverManager::popoverDidClose(QVPopoverViewController* popover) {
    if (shown_ != popover) return;
    shown_ = nullptr;
    post();
}

void QVPopoverManager::post() {
    qv::NotificationCenter::defaultCenter().post(PopoverIsPresentedDidChangeNotification, this,
                                                 {{"popoverIsPresented", popoverIsPresented()}});
}
