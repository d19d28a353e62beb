#pragma once
// A background progress bar as the progress registry sees it (the window's thin line bar, its
// animated logo). Called on the main thread only.

class QVProgressBar {
public:
    virtual ~QVProgressBar() = default;
    virtual void startProgress() = 0;
    virtual void stopProgress() = 0;
    virtual void setProgress(double value) = 0;
    virtual double progress() const = 0;
};
