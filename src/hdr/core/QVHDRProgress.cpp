/*
 * Turns the progress of single tasks into one weighted fraction for the callback. createProgress
 * lists the tasks a merge will run, a QVHDRProgressRange raises the current task's value step by
 * step, and currentTaskDone moves on to the next task. The order of the list must match the order
 * of the stages, since the current task is known only by its index.
 */
#include "hdr/core/QVHDRProgress.h"

#include <cmath>

std::string Progress::taskName() const {
    if (taskIndex_ >= tasks_.size()) return {};
    return tasks_[taskIndex_].name;
}

// Finished tasks count with their full weight, the current one by its percentage. With loading (3)
// done and merging (3) at 50, this gives (3 + 1.5) / 6 = 0.75.
float Progress::overallProgress() const {
    uint64_t total = 0;
    uint64_t before = 0;
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        const auto w = static_cast<uint32_t>(tasks_[i].weight);
        total += w;
        if (i < taskIndex_) before += w;
    }
    if (total == 0) return 0.0f;
    float current = 0.0f;
    if (taskIndex_ < tasks_.size())
        current = static_cast<float>(static_cast<uint32_t>(tasks_[taskIndex_].weight)) * taskProgress_ / 100.0f;
    return (static_cast<float>(before) + current) / static_cast<float>(total);
}

void Progress::currentTaskDone() {
    // Without this reset the next task would start at the old value, and
    // QVHDRProgress::setTaskProgress would ignore its reports until they rose above it.
    taskProgress_ = 0.0f;
    ++taskIndex_;
}

void QVHDRProgress::showProgress() {
    if (!callback_ || taskIndex_ >= tasks_.size()) return;
    callback_(tasks_[taskIndex_].name.c_str(), overallProgress());
}

void QVHDRProgress::setTaskProgress(float value) {
    if (!(value > taskProgress())) return;
    Progress::setTaskProgress(value);
    showProgress();
}

void QVHDRProgress::finish() {
    if (!callback_ || tasks_.empty()) return;
    callback_(tasks_.back().name.c_str(), 1.0f);
}

std::mutex& QVHDRProgressMutex() {
    static std::mutex mutex;
    return mutex;
}

void QVHDRProgressRange::step() {
    std::lock_guard<std::mutex> lock(QVHDRProgressMutex());
    ++count_;
    // The value is computed from the count, not added up, so rounding errors do not accumulate.
    if (progress_) progress_->setTaskProgress(start_ + static_cast<float>(count_) * step_);
}

QVHDRProgress* createProgress(std::size_t frameCount, const QVHDRProcessorSettings& settings,
                              QVHDRProgressCallback callback) {
    auto* progress = new QVHDRProgress();
    progress->setCallback(std::move(callback));
    progress->addTask({kTaskLoading, 3});
    if (frameCount >= 2 && settings.align) progress->addTask({kTaskAlignment, settings.alignAutoCrop ? 9 : 7});
    if (frameCount >= 2) progress->addTask({kTaskMerging, 3});
    if (frameCount >= 2 && settings.ghostReduction) progress->addTask({kTaskDeghosting, 5});
    if (settings.chromaticAberrationCorrection) progress->addTask({kTaskChromaticAberration, 5});
    return progress;
}
