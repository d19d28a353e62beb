#pragma once
// Progress of long work, process-wide: one modal sheet per window and the windows' background
// bars, plus a counter that worker threads feed.
//
// Windows are opaque keys (the widget half passes its window). Sheets begin and end on the main
// thread; titles and values may be set from any thread. Every change of the background bars runs
// on the main thread (at once when called there, else on the main queue).
//
// Sheets are made by a factory the widget half installs; without one (headless) they are the
// model sheets of QVProgressWindow.h, which keep their state and draw nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/QVProgressBar.h"
#include "services/QVProgressWindow.h"

class QVProgress {
public:
    QVProgress() = delete;

    using SheetFactory = std::function<QVProgressWithPercentsWindow::Ref()>;
    static void setSheetFactory(SheetFactory factory);

    // An indeterminate sheet: full bar, endless animation, no percentage.
    static void beginProgressForWindow(const void* window, const std::string& title = {});
    // A determinate sheet starting at 0 % with the percentage shown.
    static void beginProgressWithPercentsForWindow(const void* window, const std::string& title);
    // Shows `sheet` unless the window already shows one (then the new sheet is not shown).
    static void beginProgressWindow(const QVProgressWindow::Ref& sheet, const void* window);
    // A window without a sheet is left alone.
    static void endProgressForWindow(const void* window);
    static bool isProgressActive(const void* window);

    // These do nothing for a window without a percents sheet.
    static void setProgressForWindow(double value, const void* window);
    static void setTitleForWindow(const std::string& title, const void* window);
    static void setPercentsHiddenForWindow(bool hidden, const void* window);
    static void forceHangAnimationForWindow(const void* window);
    static QVProgressWithPercentsWindow::Ref progressWindowForWindow(const void* window);

    // At once on the main thread, else asynchronously on the main queue.
    static void runBlock(std::function<void()> block);

    // Bars are kept until unregistered; the registry does not own them.
    static void registerBackgroundProgressBar(QVProgressBar* bar);
    static void unregisterBackgroundProgressBar(QVProgressBar* bar);
    // Ignored (and not remembered) while any window shows a sheet.
    static void beginBackgroundProgress();
    static void endBackgroundProgress();
    static void setBackgroundProgress(double value);
    static bool isBackgroundProgressActive();
    // Every bar takes the counter's fraction; nothing while no maximum is set.
    static void timerFired();

    // Each step adds a tenth of what is left of `amount` to every bar, then repeats after
    // `seconds`, so the bars approach the whole amount without reaching it, until stopped.
    static void setSimulativeEndlessBackgroundProgress(double amount, double seconds);
    static void prepareForSimulativeBackgroudProgress();
    static void stopSimulativeBackgroundProgress();

    // Drops every sheet, bar and flag and zeroes the counter (tests).
    static void resetForTesting();
};

// The progress counter, shared by every caller and tied to no window. Callable from any thread.
// Once the running total has grown by more than 1 % of the maximum since the last refresh, a
// refresh of the background bars is scheduled on the main queue. With no maximum set (0 or less)
// no refresh is scheduled: there is no fraction to show.
void QVProgressUpdate(std::int64_t amount);
void QVProgressReset();
void QVProgressSetMax(std::int64_t maximum);
std::int64_t QVProgressGet();
std::int64_t QVProgressGetMax();
