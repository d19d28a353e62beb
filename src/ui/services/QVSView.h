#pragma once
// The shared services' base view: while user interaction is off, a shade over the view (inset by
// the disabled-view insets) swallows every mouse event meant for the views under it.

#include <QMargins>
#include <QWidget>

class QVSView : public QWidget {
public:
    explicit QVSView(QWidget* parent = nullptr);

    void setUserInteractionEnabled(bool enabled);
    bool userInteractionEnabled() const { return enabled_; }
    void setDisabledViewInsets(const QMargins& insets);
    // The area that refuses the mouse while interaction is off.
    QRect disabledRect() const { return rect().marginsRemoved(insets_); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeShade();

    bool enabled_ = true;
    QMargins insets_;
    QWidget* shade_;
};
