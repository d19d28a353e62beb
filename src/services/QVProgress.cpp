/*
 * Keeps one sheet per window key and a list of background bars in a single registry, next to an
 * atomic counter that workers advance. Sheets go through a mutex and are presented or dismissed
 * outside it, while bar changes pass through runBlock and so need no lock. The counter reaches the
 * bars when QVProgressUpdate queues timerFired on the main queue. A window's sheet and the
 * background run are linked by one flag: background progress does not begin while a sheet is
 * registered.
 */
#include "services/QVProgress.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/Dispatch.h"

namespace {

struct SheetEntry {
    // Compared by address as a key; nothing here dereferences it.
    const void* window;
    QVProgressWindow::Ref sheet;
};

// Sheets change on the main thread and are looked up from workers; the lock makes the lookups
// safe whatever order the callers keep.
struct Registry {
    // Not recursive: code holding it must not call a sheet, the factory or another function that
    // locks it.
    std::mutex mutex;
    std::vector<SheetEntry> sheets;
    // True exactly while `sheets` is not empty; beginBackgroundProgress reads it.
    bool sheetStarted = false;
    QVProgress::SheetFactory factory;
    // Main-thread state.
    std::vector<QVProgressBar*> bars;
    bool backgroundStarted = false;
    // Checked at the start of each simulated step; once true, the chain schedules no further step.
    bool simulationCancelled = false;
};

// Built on first use, so callers running during static initialisation still find a constructed
// registry.
Registry& registry() {
    static Registry r;
    return r;
}

std::atomic<std::int64_t> currentProgress{0};
// The total at the last scheduled refresh, against which the next 1 % is measured.
std::atomic<std::int64_t> lastFiredProgress{0};
std::atomic<std::int64_t> maximumProgress{0};

QVProgressWithPercentsWindow::Ref makeSheet() {
    QVProgress::SheetFactory factory;
    {
        // The factory is copied under the lock and called after it is released, so a factory that
        // uses QVProgress itself cannot deadlock.
        std::lock_guard lock(registry().mutex);
        factory = registry().factory;
    }
    QVProgressWithPercentsWindow::Ref sheet = factory ? factory() : nullptr;
    return sheet ? sheet : std::make_shared<QVProgressWithPercentsWindow>();
}

// Returns a shared reference, so the sheet stays alive for the caller even if the window's
// progress ends meanwhile.
QVProgressWindow::Ref sheetFor(const void* window) {
    std::lock_guard lock(registry().mutex);
    for (const auto& entry : registry().sheets)
        if (entry.window == window) return entry.sheet;
    return nullptr;
}

}  // namespace

void QVProgress::setSheetFactory(SheetFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().factory = std::move(factory);
}

void QVProgress::beginProgressForWindow(const void* window, const std::string& title) {
    auto sheet = makeSheet();
    sheet->setProgressTitle(title);
    sheet->setProgress(1.0);
    sheet->setShowPercents(false);
    sheet->forceHangAnimation();
    beginProgressWindow(sheet, window);
}

void QVProgress::beginProgressWithPercentsForWindow(const void* window, const std::string& title) {
    auto sheet = makeSheet();
    sheet->setProgressTitle(title);
    sheet->setProgress(0.0);
    sheet->setShowPercents(true);
    beginProgressWindow(sheet, window);
}

void QVProgress::beginProgressWindow(const QVProgressWindow::Ref& sheet, const void* window) {
    if (!sheet) return;
    {
        std::lock_guard lock(registry().mutex);
        auto& r = registry();
        // Search and insertion share one lock, so two simultaneous calls cannot both register a
        // sheet for the same window.
        for (const auto& entry : r.sheets)
            if (entry.window == window) return;
        r.sheetStarted = true;
        r.sheets.push_back({window, sheet});
    }
    // Outside the lock, because an overridden present may query the registry again.
    sheet->present(window);
}

void QVProgress::endProgressForWindow(const void* window) {
    QVProgressWindow::Ref sheet;
    {
        std::lock_guard lock(registry().mutex);
        auto& r = registry();
        auto it = std::find_if(r.sheets.begin(), r.sheets.end(),
                               [window](const SheetEntry& e) { return e.window == window; });
        if (it == r.sheets.end()) return;
        // This reference keeps the sheet alive past the erase, until dismiss has run without the
        // lock.
        sheet = it->sheet;
        r.sheets.erase(it);
        if (r.sheets.empty()) {
            r.sheetStarted = false;
            r.sheets.shrink_to_fit();
        }
    }
    sheet->dismiss();
}

bool QVProgress::isProgressActive(const void* window) { return sheetFor(window) != nullptr; }

QVProgressWithPercentsWindow::Ref QVProgress::progressWindowForWindow(const void* window) {
    auto sheet = sheetFor(window);
    // hasPercents stands in for a type check: the cast below is unchecked, so a sheet answering
    // true must derive from QVProgressWithPercentsWindow.
    if (!sheet || !sheet->hasPercents()) return nullptr;
    return std::static_pointer_cast<QVProgressWithPercentsWindow>(sheet);
}

void QVProgress::setProgressForWindow(double value, const void* window) {
    if (auto sheet = progressWindowForWindow(window)) sheet->setProgress(value);
}

void QVProgress::setTitleForWindow(const std::string& title, const void* window) {
    if (auto sheet = progressWindowForWindow(window)) sheet->setProgressTitle(title);
}

void QVProgress::setPercentsHiddenForWindow(bool hidden, const void* window) {
    if (auto sheet = progressWindowForWindow(window)) sheet->setShowPercents(!hidden);
}

void QVProgress::forceHangAnimationForWindow(const void* window) {
    if (auto sheet = progressWindowForWindow(window)) sheet->forceHangAnimation();
}

// Off the main thread this returns before the block has run, so blocks must capture by value, not
// refer to the caller's locals.
void QVProgress::runBlock(std::function<void()> block) {
    if (qv::MainQueue::isMainThread())
        block();
    else
        qv::MainQueue::shared().async(std::move(block));
}

void QVProgress::registerBackgroundProgressBar(QVProgressBar* bar) {
    if (!bar) return;
    runBlock([bar] {
        // Already on the main thread, so this takes effect at once: a running progress is stopped
        // before the list grows, and no bar joins a run it was never started for.
        endBackgroundProgress();
        registry().bars.push_back(bar);
    });
}

void QVProgress::unregisterBackgroundProgressBar(QVProgressBar* bar) {
    // Removes every entry of the bar, even one registered twice. From a worker the removal is only
    // queued, so the bar must outlive that block.
    runBlock([bar] { std::erase(registry().bars, bar); });
}

void QVProgress::beginBackgroundProgress() {
    {
        std::lock_guard lock(registry().mutex);
        if (registry().sheetStarted) return;
    }
    runBlock([] {
        auto& r = registry();
        r.simulationCancelled = false;
        for (auto* bar : r.bars) bar->startProgress();
        r.backgroundStarted = true;
    });
}

void QVProgress::endBackgroundProgress() {
    runBlock([] {
        auto& r = registry();
        // Without a begun run the bars are left untouched, so a second end has no effect.
        if (!r.backgroundStarted) return;
        r.simulationCancelled = false;
        r.backgroundStarted = false;
        for (auto* bar : r.bars) {
            bar->stopProgress();
            bar->setProgress(0.0);
        }
    });
}

void QVProgress::setBackgroundProgress(double value) {
    runBlock([value] {
        if (!registry().backgroundStarted) return;
        for (auto* bar : registry().bars) bar->setProgress(value);
    });
}

bool QVProgress::isBackgroundProgressActive() { return registry().backgroundStarted; }

void QVProgress::timerFired() {
    runBlock([] {
        // Read once, so the check and the division use the same value even if a worker changes the
        // maximum in between. A counter of 30 with a maximum of 120 gives 0.25.
        const std::int64_t maximum = maximumProgress.load();
        if (maximum <= 0) return;
        const double fraction = double(currentProgress.load()) / double(maximum);
        for (auto* bar : registry().bars) bar->setProgress(fraction);
    });
}

void QVProgress::setSimulativeEndlessBackgroundProgress(double amount, double seconds) {
    if (registry().simulationCancelled) return;
    // With an amount of 1.0 the first step is 0.1 and leaves 0.9, the next is 0.09 and leaves
    // 0.81.
    const double step = amount / 10.0;
    runBlock([step] {
        for (auto* bar : registry().bars) bar->setProgress(bar->progress() + step);
    });
    qv::dispatch_after(seconds, qv::MainQueue::shared(), [amount, step, seconds] {
        setSimulativeEndlessBackgroundProgress(amount - step, seconds);
    });
}

// Needed after a stop, since a simulation started with the flag still set returns at once.
void QVProgress::prepareForSimulativeBackgroudProgress() {
    runBlock([] { registry().simulationCancelled = false; });
}

void QVProgress::stopSimulativeBackgroundProgress() {
    runBlock([] { registry().simulationCancelled = true; });
}

void QVProgress::resetForTesting() {
    {
        std::lock_guard lock(registry().mutex);
        registry().sheets.clear();
        registry().sheetStarted = false;
        registry().factory = nullptr;
    }
    registry().bars.clear();
    registry().backgroundStarted = false;
    registry().simulationCancelled = false;
    QVProgressReset();
    // QVProgressReset keeps the maximum, so it is cleared separately.
    QVProgressSetMax(0);
}

void QVProgressUpdate(std::int64_t amount) {
    // fetch_add returns the old total; adding `amount` gives the total right after this call,
    // whatever other threads add.
    const std::int64_t current = currentProgress.fetch_add(amount) + amount;
    const std::int64_t maximum = maximumProgress.load();
    if (maximum <= 0) return;
    // Strictly more than 1 %: with a maximum of 1000, a growth of 10 schedules nothing and 11
    // does.
    if (double(current - lastFiredProgress.load()) / double(maximum) > 0.01) {
        lastFiredProgress.store(current);
        qv::MainQueue::shared().async([] { QVProgress::timerFired(); });
    }
}

// Both go back together; a leftover refresh mark would hold back refreshes until the new total had
// passed it.
void QVProgressReset() {
    currentProgress.store(0);
    lastFiredProgress.store(0);
}

void QVProgressSetMax(std::int64_t maximum) { maximumProgress.store(maximum); }

std::int64_t QVProgressGet() { return currentProgress.load(); }

std::int64_t QVProgressGetMax() { return maximumProgress.load(); }
