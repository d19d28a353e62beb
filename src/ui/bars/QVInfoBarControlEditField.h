#pragma once
// The editable value field of the info-bar controls. When it takes the focus it tells its owner
// and, a tenth of a second later, selects its text without the last character (the unit symbol).
// Tab skips it: only a click enters it.

#include <QLineEdit>
#include <functional>

namespace qv {
class MainQueue;
}

class QVInfoBarControlEditField : public QLineEdit {
public:
    explicit QVInfoBarControlEditField(QWidget* parent = nullptr);

    void setDidBecomeFirstResponder(std::function<void(QVInfoBarControlEditField*)> f) { didBecome_ = std::move(f); }
    // The queue of the delayed selection (the process's main queue by default).
    void setMainQueue(qv::MainQueue* queue) { queue_ = queue; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    std::function<void(QVInfoBarControlEditField*)> didBecome_;
    qv::MainQueue* queue_ = nullptr;
};
