#pragma once
// The background of one row of the layers panel: dark grey, a lighter grey while selected, and a
// separator line along its bottom on every row but the first. A right click, or a click with the
// Control key, opens the row's menu.

#include <QPointer>
#include <QWidget>
#include <functional>

#include <QMenu>

class QVLayerTableRowView : public QWidget {
    Q_OBJECT

public:
    explicit QVLayerTableRowView(QWidget* parent = nullptr);

    void setDrawsSeparator(bool v);
    bool drawsSeparator() const { return drawsSeparator_; }
    void setSelected(bool v);
    bool isSelected() const { return selected_; }
    // The menu the row opens; not owned.
    void setMenu(QMenu* menu) { menu_ = menu; }
    QMenu* menu() const { return menu_; }
    // Called to open the menu at a global point (a test replaces it to read the menu instead).
    static std::function<void(QMenu*, QPoint)>& menuPresenter();

    static QColor backgroundColor() { return QColor(27, 27, 27); }
    static QColor selectionColor() { return QColor(42, 42, 42); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool drawsSeparator_ = false;
    bool selected_ = false;
    QPointer<QMenu> menu_;
};
