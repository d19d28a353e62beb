#pragma once
// The shared services' base control: a view with a target and an action and an enabled flag.
// A disabled control takes no mouse and sends nothing. Main thread only.

#include <QPointer>
#include <QWidget>
#include <functional>

class QVControl : public QWidget {
public:
    using Action = std::function<void(QVControl*)>;

    explicit QVControl(QWidget* parent = nullptr);

    // The target is not owned; once it is destroyed the action is no longer sent.
    void setTarget(QObject* target, Action action);
    bool hasAction() const { return static_cast<bool>(action_); }
    // Sends the action to a live target while the control is enabled; answers whether it was sent.
    bool sendAction();

private:
    QPointer<QObject> target_;
    bool hasTarget_ = false;
    Action action_;
};
