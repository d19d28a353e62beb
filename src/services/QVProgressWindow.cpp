/*
 * Holds a sheet's title, fraction and flags under one mutex and tells the overridable hooks about
 * changes. A setter stores its value, releases the lock, then hands a block to onMain, which reads
 * the state back through the locking getters. A queued redraw therefore shows the state at the
 * time it runs, not at the time it was requested.
 */
#include "services/QVProgressWindow.h"

#include <cmath>
#include <cstdio>

#include "foundation/Dispatch.h"
#include "services/QVSLocalization.h"

QVProgressWindow::Ref QVProgressWindow::progressWindowWithTitle(const std::string& title) {
    auto sheet = std::make_shared<QVProgressWindow>();
    sheet->setProgressTitle(title);
    return sheet;
}

void QVProgressWindow::onMain(std::function<void(QVProgressWindow&)> block) {
    if (qv::MainQueue::isMainThread()) {
        block(*this);
        return;
    }
    // shared_from_this needs a sheet owned by a shared_ptr; one created on the stack would throw
    // here when changed from a worker.
    qv::MainQueue::shared().async([self = shared_from_this(), block = std::move(block)] { block(*self); });
}

void QVProgressWindow::setProgressTitle(const std::string& title) {
    {
        std::lock_guard lock(mutex_);
        // hasTitle_ lets a first empty title through; compared with the initially empty title_
        // alone, it would return before the hook could show "Loading...".
        if (hasTitle_ && title == title_) return;
        title_ = QVSLocalization::localizedStringForKey(title, "");
        hasTitle_ = true;
    }
    // Called after the lock is released, because on the main thread the block runs at once and
    // displayedTitle locks the same mutex.
    updateProgressTitle();
}

std::string QVProgressWindow::progressTitle() const {
    std::lock_guard lock(mutex_);
    return title_;
}

std::string QVProgressWindow::displayedTitle() const {
    std::lock_guard lock(mutex_);
    return title_.empty() ? QVSLocalization::localizedStringForKey("Loading...") : title_;
}

void QVProgressWindow::updateProgressTitle() {
    onMain([](QVProgressWindow& self) { self.titleChanged(self.displayedTitle()); });
}

QVProgressWithPercentsWindow::Ref QVProgressWithPercentsWindow::progressWindowWithTitle(
    const std::string& title) {
    auto sheet = std::make_shared<QVProgressWithPercentsWindow>();
    sheet->setProgressTitle(title);
    return sheet;
}

void QVProgressWithPercentsWindow::setProgress(double value) {
    {
        std::lock_guard lock(mutex_);
        progress_ = value;
    }
    updateProgress();
}

double QVProgressWithPercentsWindow::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void QVProgressWithPercentsWindow::setShowPercents(bool show) {
    {
        std::lock_guard lock(mutex_);
        if (show == showPercents_) return;
        showPercents_ = show;
    }
    updateProgress();
}

bool QVProgressWithPercentsWindow::showPercents() const {
    std::lock_guard lock(mutex_);
    return showPercents_;
}

bool QVProgressWithPercentsWindow::hangAnimation() const {
    std::lock_guard lock(mutex_);
    return hang_;
}

void QVProgressWithPercentsWindow::forceHangAnimation() {
    {
        std::lock_guard lock(mutex_);
        hang_ = true;
    }
    // The cast holds because the block receives the very sheet onMain was called on.
    onMain([](QVProgressWindow& self) { static_cast<QVProgressWithPercentsWindow&>(self).hangAnimationForced(); });
}

std::string QVProgressWithPercentsWindow::percentText() const {
    char text[32];
    // The fraction is not clamped: 1.5 gives "150%". snprintf cuts a longer text to fit the
    // buffer.
    std::snprintf(text, sizeof text, "%.0f%%", progress() * 100.0);
    return text;
}

void QVProgressWithPercentsWindow::updateProgress() {
    onMain([](QVProgressWindow& base) {
        auto& self = static_cast<QVProgressWithPercentsWindow&>(base);
        self.progressChanged(self.progress(), self.showPercents(), self.percentText());
    });
}
