#pragma once
// The widget half of the progress registry: the sheets (a title, a line bar and a percentage,
// hanging from the lower edge of the window's top bar, window-modal) and the window's background
// bars. The registry's window keys are the windows' QWidget pointers.

#include <QPointer>

#include "services/QVProgressBar.h"
#include "services/QVProgressWindow.h"

#include <QDialog>
#include "ui/controls/QVAnimatedProgressView.h"
#include "ui/controls/QVLineProgressView.h"

class QLabel;

class QVProgressSheet : public QVProgressWithPercentsWindow {
public:
    // Makes the registry's sheets into windows (again after the registry was reset).
    static void install();
    // The registry's key for a window.
    static const void* keyForWindow(const QWidget* window) { return window; }

    QVProgressSheet();
    ~QVProgressSheet() override;

    void present(const void* window) override;
    void dismiss() override;

    // The sheet's window while it is shown.
    QDialog* dialog() const { return dialog_; }
    QString shownTitle() const;
    QString shownPercent() const;
    bool percentShown() const;

protected:
    void titleChanged(const std::string& displayed) override;
    void progressChanged(double value, bool percentsShown, const std::string& percent) override;
    void hangAnimationForced() override;

private:
    QPointer<QDialog> dialog_;
    QLabel* title_ = nullptr;
    QLabel* percent_ = nullptr;
    QVLineProgressView* bar_ = nullptr;
};

// A line bar as a background bar of the registry.
class QVLineProgressBarAdapter : public QVProgressBar {
public:
    explicit QVLineProgressBarAdapter(QVLineProgressView* view) : view_(view) {}
    void startProgress() override;
    void stopProgress() override;
    void setProgress(double value) override;
    double progress() const override;

private:
    QPointer<QVLineProgressView> view_;
};

// The animated logo as a background bar.
class QVAnimatedProgressBarAdapter : public QVProgressBar {
public:
    explicit QVAnimatedProgressBarAdapter(QVAnimatedProgressView* view) : view_(view) {}
    void startProgress() override;
    void stopProgress() override;
    void setProgress(double) override {}
    double progress() const override { return 0; }

private:
    QPointer<QVAnimatedProgressView> view_;
};
