#pragma once
// The shared services' busy spinner: twelve fins, the bright one stepping clockwise twelve times
// a second while animating. Timed by a main queue (the process's by default).

#include <QWidget>

namespace qv {
class MainQueue;
}

class QVSSpinner : public QWidget {
public:
    explicit QVSSpinner(QWidget* parent = nullptr, qv::MainQueue* queue = nullptr);
    ~QVSSpinner() override;

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    int brightFin() const { return fin_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void scheduleStep();

    qv::MainQueue* queue_;
    bool animating_ = false;
    int fin_ = 0;
    unsigned generation_ = 0;
};
