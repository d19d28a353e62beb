#pragma once
// Knows the one popover on screen. "popoverIsPresented" is YES while any is shown; every change
// posts "QVPopoverManagerPopoverIsPresentedDidChangeNotification" on the default notification
// centre (object the manager, user info "popoverIsPresented" as bool), so the canvas can keep its
// cursor meanwhile. Showing a popover closes the one shown before.

class QVPopoverViewController;

class QVPopoverManager {
public:
    static constexpr const char* PopoverIsPresentedDidChangeNotification =
        "QVPopoverManagerPopoverIsPresentedDidChangeNotification";

    static QVPopoverManager& sharedManager();

    bool popoverIsPresented() const { return shown_ != nullptr; }
    QVPopoverViewController* shownPopover() const { return shown_; }
    void dismissPopover();

    // Called by popovers as they show and close.
    void popoverDidShow(QVPopoverViewController* popover);
    void popoverDidClose(QVPopoverViewController* popover);

private:
    void post();
    QVPopoverViewController* shown_ = nullptr;
};
