#pragma once
// The base of every cell of the panels: group headers, parameter cells, section and tabbed cells,
// the preset list row and the info-bar controls.
//
// A cell shows one model object (`item`), sends a left and a right action to an unowned target,
// and is enabled only while both of its enable inputs are: its own (`setCellEnabled`, bound to the
// parameter's or group's flag) and, once the panel binds it, the panel-wide switch
// (`setEnabled2`). Observers learn of every change of the combined state through
// `cellEnabledChanged`. Cells lying on a visual group paint the group's grey band behind them.
//
// A cell class is made with its own `cell()` and measured once per class (`cellHeightOf<T>()`),
// so a panel can size rows before any cell of the class is shown.

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>


class QVObservable;

class QVCellView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool cellEnabled READ isCellEnabled NOTIFY cellEnabledChanged)

public:
    using Action = std::function<void(QVCellView*)>;

    explicit QVCellView(QWidget* parent = nullptr);
    ~QVCellView() override;

    // The height of a fresh cell of class T (T::cell()), measured once for the process; 0 when
    // the class makes no cell.
    template <class T>
    static int cellHeightOf() {
        static const int height = [] {
            std::unique_ptr<QWidget> cell(T::cell());
            return cell ? cell->height() : 0;
        }();
        return height;
    }

    // The object shown: a group, a parameter, a preset, a layer. Subclasses override to observe it.
    virtual void setItem(std::shared_ptr<QVObservable> item) { item_ = std::move(item); }
    const std::shared_ptr<QVObservable>& item() const { return item_; }
    template <class T>
    std::shared_ptr<T> itemAs() const {
        return std::dynamic_pointer_cast<T>(item_);
    }

    // Actions reach the target only while it exists; with no target or no action nothing happens.
    void setTarget(QObject* target) { target_ = target; }
    QObject* target() const { return target_; }
    void setLeftItemAction(Action action) { leftItemAction_ = std::move(action); }
    void setRightItemAction(Action action) { rightItemAction_ = std::move(action); }
    bool hasLeftItemAction() const { return static_cast<bool>(leftItemAction_); }
    bool hasRightItemAction() const { return static_cast<bool>(rightItemAction_); }
    void sendLeftAction();
    void sendRightAction();

    // The two enable inputs. `isCellEnabled` is the first alone until `bindEnabled2` ties the cell
    // to the panel's switch; from then on it is the conjunction of both.
    virtual void setCellEnabled(bool enabled);
    bool cellEnabledInput() const { return enabled_; }
    void bindEnabled2(bool bound);
    bool isEnabled2Bound() const { return enabled2Bound_; }
    void setEnabled2(bool enabled);
    bool enabled2() const { return enabled2_; }
    bool isCellEnabled() const { return enabled2Bound_ ? enabled_ && enabled2_ : enabled_; }

    // Drops every binding: the item goes and the panel's switch no longer counts.
    virtual void unbindAll();

    void setOnGroupBackground(bool v);
    bool onGroupBackground() const { return onGroupBackground_; }
    static QColor groupBackgroundColor() { return QColor(36, 36, 36); }

    // The cell's name or title field, when it has one that can be edited in place.
    void setTextField(QLineEdit* field) { textField_ = field; }
    QLineEdit* textField() const { return textField_; }
    const QString& savedName() const { return savedName_; }
    bool isEditing() const;
    // Editing starts by remembering the current name, so a cancel can put it back.
    virtual void setEditing(bool editing);
    // Black while editing, white otherwise; subclasses refine it.
    virtual QColor textColor() const;

signals:
    void cellEnabledChanged(bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Called after the combined enabled state changed.
    virtual void cellEnabledDidChange() {}

private:
    void changeEnabled(const std::function<void()>& change);

    std::shared_ptr<QVObservable> item_;
    QPointer<QObject> target_;
    Action leftItemAction_, rightItemAction_;
    bool enabled_ = true;
    bool enabled2_ = true;
    bool enabled2Bound_ = false;
    bool onGroupBackground_ = false;
    QPointer<QLineEdit> textField_;
    QString savedName_;
};
