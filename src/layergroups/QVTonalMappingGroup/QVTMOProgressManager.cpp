/*
 * Turns changes of a task count into a delayed decision to show or hide a progress sheet. The
 * count and the latest request live on the serial queue, while the presenter and window are
 * guarded by the mutex. Each counted change stamps a new request, and a decision whose request is
 * no longer the latest does nothing.
 */
#include "layergroups/QVTonalMappingGroup/QVTMOProgressManager.h"

#include <cstdio>
#include <random>

#include "effects/QVEffectsSupport.h"

QVTMOProgressManager& QVTMOProgressManager::sharedManager() {
    static QVTMOProgressManager manager;
    return manager;
}

QVTMOProgressManager::QVTMOProgressManager(qv::DispatchQueue& mainQueue) : mainQueue_(mainQueue) {}

void QVTMOProgressManager::beginTask() {
    queue_.async([this] {
        ++numbeOfTasks_;
        validateProgressVisibility();
    });
}

void QVTMOProgressManager::finishTask() {
    queue_.async([this] {
        // A finish without a matching begin is dropped, so the unsigned count cannot wrap below 0.
        if (numbeOfTasks_ == 0) return;
        --numbeOfTasks_;
        validateProgressVisibility();
    });
}

void QVTMOProgressManager::validateProgressVisibility() {
    // A UUID-shaped identifier: a per-process random prefix and a counter, unique in the process.
    static const std::uint64_t prefix = std::random_device{}();
    char id[48];
    std::snprintf(id, sizeof id, "%08llX-0000-4000-8000-%012llX", static_cast<unsigned long long>(prefix & 0xFFFFFFFFu),
                  static_cast<unsigned long long>(++requestCounter_));
    validationRequesID_ = id;
    const std::string request = id;
    // The block carries its own copy of the identifier, because the member may have changed by the
    // time it runs.
    qv::dispatch_after(0.3, mainQueue_, [this, request] { decideVisibility(request); });
}

void QVTMOProgressManager::decideVisibility(const std::string& request) {
    std::string latest;
    std::uint64_t tasks = 0;
    // One block reads both values, so they belong to the same moment.
    queue_.sync([&] {
        latest = validationRequesID_;
        tasks = numbeOfTasks_;
    });
    if (latest != request) return;  // a newer request decides
    // The presenter's callbacks run with this lock held, so they must not call setPresenter or
    // window().
    std::lock_guard lock(mutex_);
    if (tasks > 0) {
        window_ = presenter_.frontWindow ? presenter_.frontWindow() : nullptr;
        if (presenter_.beginProgress) presenter_.beginProgress(window_, QVLocalizedString("Tone Mapping"));
    } else if (window_) {
        if (presenter_.endProgress) presenter_.endProgress(window_);
        window_ = nullptr;
    }
}

void QVTMOProgressManager::setPresenter(Presenter presenter) {
    std::lock_guard lock(mutex_);
    presenter_ = std::move(presenter);
}

std::uint64_t QVTMOProgressManager::numbeOfTasks() {
    std::uint64_t n = 0;
    queue_.sync([&] { n = numbeOfTasks_; });
    return n;
}

std::string QVTMOProgressManager::validationRequesID() {
    std::string id;
    queue_.sync([&] { id = validationRequesID_; });
    return id;
}

QVTMOProgressManager::Window QVTMOProgressManager::window() {
    std::lock_guard lock(mutex_);
    return window_;
}
