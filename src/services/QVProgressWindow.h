#pragma once
// The progress sheets, model half: what a sheet shows (title, fraction, percentage) and when it
// redraws. The widget half overrides the hooks; without it (headless) a sheet only keeps its state.
//
// Titles and values may be set from any thread; the redraw hooks always run on the main thread
// (at once when already there, otherwise on the main queue).

#include <memory>
#include <functional>
#include <mutex>
#include <string>

class QVProgressWindow : public std::enable_shared_from_this<QVProgressWindow> {
public:
    using Ref = std::shared_ptr<QVProgressWindow>;
    virtual ~QVProgressWindow() = default;

    static Ref progressWindowWithTitle(const std::string& title);

    // The stored title becomes the localised text of `title`; an unchanged title is left alone.
    void setProgressTitle(const std::string& title);
    std::string progressTitle() const;
    // What the title field shows: the title, or the localised "Loading..." without one.
    std::string displayedTitle() const;
    void updateProgressTitle();

    // Shows the sheet modally on `window` and takes it away; the widget half does this.
    virtual void present(const void* window) { (void)window; }
    virtual void dismiss() {}

    virtual bool hasPercents() const { return false; }

    QVProgressWindow() = default;

protected:
    // Runs on the main thread with the displayed title.
    virtual void titleChanged(const std::string& displayed) { (void)displayed; }
    // Runs `block` on the main thread, keeping the sheet alive until then.
    void onMain(std::function<void(QVProgressWindow&)> block);

    mutable std::mutex mutex_;

private:
    std::string title_;
    bool hasTitle_ = false;
};

class QVProgressWithPercentsWindow : public QVProgressWindow {
public:
    using Ref = std::shared_ptr<QVProgressWithPercentsWindow>;
    static Ref progressWindowWithTitle(const std::string& title);

    bool hasPercents() const override { return true; }

    // Fraction 0..1; every call redraws, a changed value is stored first.
    void setProgress(double value);
    double progress() const;
    void setShowPercents(bool show);
    bool showPercents() const;
    bool hangAnimation() const;
    // The line bar's endless animation.
    void forceHangAnimation();
    // "46%" for 0.456: the fraction times 100, rounded to a whole number.
    std::string percentText() const;
    void updateProgress();

    QVProgressWithPercentsWindow() = default;

protected:
    // Runs on the main thread after a change: the percentage field is hidden unless percentsShown.
    virtual void progressChanged(double value, bool percentsShown, const std::string& percent) {
        (void)value, (void)percentsShown, (void)percent;
    }
    virtual void hangAnimationForced() {}

private:
    double progress_ = 0.0;
    bool showPercents_ = true;
    bool hang_ = false;
};
