#pragma once
// A drop target for dragged URLs that shows "DRAG HERE TO DELETE" and leaves the decision and
// the deletion to its delegate: without one every drag and drop is refused.

#include <QMimeData>
#include <QWidget>
#include <functional>

class QVTrashView : public QWidget {
public:
    struct Delegate {
        std::function<bool(QVTrashView*, const QMimeData*)> shouldTrashInfo;
        std::function<bool(QVTrashView*, const QMimeData*)> performDragOperation;
    };

    explicit QVTrashView(QWidget* parent = nullptr);
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); hasDelegate_ = true; }
    void clearDelegate() { delegate_ = {}; hasDelegate_ = false; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Delegate delegate_;
    bool hasDelegate_ = false;
};
