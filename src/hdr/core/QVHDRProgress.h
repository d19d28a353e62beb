#pragma once
// Weighted progress of one merge. The merge is a list of tasks, each reporting 0..100 of its
// own work; the callback receives the current task's name and the weighted overall fraction.
// Parallel stages step a QVHDRProgressRange, whose steps are serialised by one process-wide
// mutex so that values reach the callback in rising order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hdr/core/QVHDRProcessorSettings.h"

// The engine's progress callback: task name and overall fraction 0..1. Called from worker
// threads with the progress mutex held; it must not step a range itself.
using QVHDRProgressCallback = std::function<void(const char* taskName, float overall)>;

struct ProgressTask {
    std::string name;
    int32_t weight = 0;
};

class Progress {
public:
    Progress() = default;
    virtual ~Progress() = default;

    void addTask(const ProgressTask& task) { tasks_.push_back(task); }
    virtual void setTaskProgress(float value) { taskProgress_ = value; }
    float taskProgress() const { return taskProgress_; }
    // Empty once every task is done.
    std::string taskName() const;
    float overallProgress() const;
    void currentTaskDone();

    std::size_t taskIndex() const { return taskIndex_; }
    const std::vector<ProgressTask>& tasks() const { return tasks_; }

protected:
    uint64_t taskIndex_ = 0;
    float taskProgress_ = 0.0f;
    std::vector<ProgressTask> tasks_;
};

class QVHDRProgress : public Progress {
public:
    void setCallback(QVHDRProgressCallback callback) { callback_ = std::move(callback); }
    // Reports the current task and overall fraction; silent without a callback or after the
    // last task.
    void showProgress();
    // Stores a strictly higher task progress and reports it. A value that does not rise
    // (equal, lower, NaN) is ignored: a late report from a stage must not stop the merge.
    void setTaskProgress(float value) override;
    // After the last task: reports the last task's name with the overall fraction 1.
    void finish();

private:
    QVHDRProgressCallback callback_;
};

// The process-wide lock that serialises every range step (and with it the callback).
std::mutex& QVHDRProgressMutex();

class QVHDRProgressRange {
public:
    QVHDRProgressRange(QVHDRProgress* progress, float start, float step)
        : progress_(progress), step_(step), start_(start) {}

    void step();
    QVHDRProgressRange& operator++() { step(); return *this; }
    void operator++(int) { step(); }
    uint64_t count() const { return count_; }

private:
    QVHDRProgress* progress_;
    uint64_t count_ = 0;
    float step_;
    float start_;
};

// The task list of one merge of `frameCount` frames with `settings`; a stage runs exactly when
// its task is present. The caller owns the result.
QVHDRProgress* createProgress(std::size_t frameCount, const QVHDRProcessorSettings& settings,
                              QVHDRProgressCallback callback);

// Task names shared by the stages and the driver.
inline constexpr const char* kTaskLoading = "Loading images...";
inline constexpr const char* kTaskAlignment = "Alignment...";
inline constexpr const char* kTaskMerging = "HDR Merging...";
inline constexpr const char* kTaskDeghosting = "Deghosting...";
inline constexpr const char* kTaskChromaticAberration = "Chromatic Aberration Reduction...";
