#pragma once
// The shared services' borderless window: no title bar, a dark rounded body that moves the window
// when dragged, and a modal session that ends with a code. Runs through QVDialogs, so nothing
// waits in a modal loop and tests can drive it.

#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>

class QVTopBarLessWindow : public QDialog {
public:
    // The code of a modal session that was aborted (the quit command while the window runs).
    static constexpr int kModalResponseAbort = -1001;

    explicit QVTopBarLessWindow(QWidget* parent = nullptr);

    // Shows the window modally over `parent` (the whole application when null) and calls `done`
    // with the code it ends with. A window that was never placed is centred on `parent` first.
    void runModal(QWidget* parent, std::function<void(int code)> done);
    // Centres the window on `parent`'s window frame, or on the screen's available area when that
    // window is not shown (or there is none). Done before the window is first shown, its platform
    // window is made where it stays (see the implementation).
    void placeCentredOn(QWidget* parent);
    // Origin of a window of `size` centred on `area` (halves rounded half away from zero).
    static QPoint centredOrigin(const QRect& area, const QSize& size);
    // Ends the modal session with `code` (0 for a plain close).
    void endModal(int code = 0);
    // The close button's action: ends with 0.
    void close() { endModal(0); }
    void abortModal() { endModal(kModalResponseAbort); }
    // Escape, or the window system closing the window: a plain close unless a subclass says
    // otherwise.
    virtual void cancelOperation() { close(); }
    void reject() override { cancelOperation(); }
    bool isRunning() const { return running_; }

    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return background_; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor background_{34, 34, 36};
    double radius_ = 8;
    bool running_ = false;
    std::optional<QPoint> dragOffset_;
};
