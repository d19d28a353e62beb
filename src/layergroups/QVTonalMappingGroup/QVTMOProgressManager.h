#pragma once
// QVTMOProgressManager: one shared counter of running legacy tone-mapping tasks that shows a
// "Tone Mapping" progress sheet on the front document window while work lasts. Begin and finish
// are asynchronous (the effect never waits for the interface); the sheet is shown or hidden on the
// main queue 0.3 seconds after the last change, so a burst of changes makes at most one change of
// the sheet and tasks shorter than 0.3 seconds show none.
//
// The sheet itself belongs to the application: it installs a presenter (front window, begin and end
// of a sheet). Without one the counter still runs and nothing is shown.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Dispatch.h"

class QVTMOProgressManager {
public:
    // An opaque window handle of the application; null for none.
    using Window = const void*;
    struct Presenter {
        std::function<Window()> frontWindow;  // the window of the last document's last controller
        std::function<void(Window, const std::string& title)> beginProgress;
        std::function<void(Window)> endProgress;
    };

    static QVTMOProgressManager& sharedManager();

    void beginTask();
    void finishTask();
    // Stores a new request identifier and, 0.3 seconds later on the main queue, shows or hides the
    // sheet when no newer request came in the meantime. Call on `queue()`.
    void validateProgressVisibility();

    void setPresenter(Presenter presenter);

    std::uint64_t numbeOfTasks();
    std::string validationRequesID();
    Window window();
    qv::SerialQueue& queue() { return queue_; }

    // The shared manager decides on the process's main queue; tests pass their own.
    explicit QVTMOProgressManager(qv::DispatchQueue& mainQueue = qv::MainQueue::shared());

private:
    void decideVisibility(const std::string& requestID);

    qv::DispatchQueue& mainQueue_;
    std::uint64_t numbeOfTasks_ = 0;    // on queue_
    std::string validationRequesID_;    // on queue_
    std::uint64_t requestCounter_ = 0;  // on queue_
    std::mutex mutex_;                  // presenter and window
    Presenter presenter_;
    Window window_ = nullptr;
    // Last, so that it goes first: its destructor runs the blocks still waiting (the shared
    // manager goes at exit, maybe right after a render began and finished a task), and they write
    // the members above.
    qv::SerialQueue queue_{"queue"};
};
