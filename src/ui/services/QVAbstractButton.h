#pragma once
// The base of the application's buttons: a drawn button with a normal and a pushed image, an
// optional title and pictogram, and a target and action.
//
// Behaviour 0 is a push button: it looks pushed while the mouse is held on it and returns to its
// own `pushed` state on release (owners such as segment controls drive `pushed` themselves).
// Behaviour 1 toggles: a click flips `pushed` before the action is sent. A button whose
// `buttonEnabled` is NO ignores the mouse and is drawn at the dimmed alpha. Main thread only.

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <any>
#include <cstdint>
#include <functional>

// Q_OBJECT so that lookups and casts by type (findChild, qobject_cast) see the button for what it is.
class QVAbstractButton : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void(QVAbstractButton*)>;
    enum PictogramPosition : std::int64_t { PictogramLeft = 0, PictogramRight = 1, PictogramCenter = 2 };

    explicit QVAbstractButton(QWidget* parent = nullptr);

    // Sets every look and behaviour to the base's defaults; subclasses extend it and call it first.
    virtual void commonInit();

    bool pushed() const { return pushed_; }
    void setPushed(bool pushed);
    bool buttonEnabled() const { return buttonEnabled_; }
    void setButtonEnabled(bool enabled);
    void setEnabled(bool enabled) { setButtonEnabled(enabled); }
    // Whether the button is drawn pushed now: pushed, or held by the mouse.
    bool looksPushed() const { return pushed_ || tracking_; }

    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    void setBehavior(std::int64_t behavior) { behavior_ = behavior; }
    std::int64_t behavior() const { return behavior_; }
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return alignment_; }
    void setTitleRightInset(double inset);
    void setFontSize(double size);
    void setFontColor(const QColor& color);
    QColor fontColor() const { return fontColor_; }
    void setSelectedFontColor(const QColor& color);
    QColor selectedFontColor() const { return selectedFontColor_; }
    // The colour the title is drawn in now.
    QColor currentTitleColor() const;
    void setPictogram(const QPixmap& pictogram);
    void setPictogramPosition(std::int64_t position);
    void setNormalStateImage(const QPixmap& image);
    void setPushedStateImage(const QPixmap& image);
    const QPixmap& normalStateImage() const { return normalStateImage_; }
    const QPixmap& pushedStateImage() const { return pushedStateImage_; }
    void setDimmValue(double alpha);
    double dimmValue() const { return dimmValue_; }
    // The title's displacement: positive y moves it up.
    void setTextOffset(QSizeF offset);
    QSizeF textOffset() const { return textOffset_; }
    void setRepresentedObject(std::any object) { representedObject_ = std::move(object); }
    const std::any& representedObject() const { return representedObject_; }

    // The target is not owned; once it is gone the action is no longer sent.
    void setTarget(QObject* target, Action action);
    void sendAction();

    // The image shown now, and the rectangle the title is drawn in.
    const QPixmap& currentImage() const;
    QRectF titleRect() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Ends the press look without a click (a menu took over the mouse).
    void endTracking();

private:
    bool pushed_ = false, buttonEnabled_ = true, tracking_ = false;
    QString title_;
    std::int64_t behavior_ = 0;
    Qt::Alignment alignment_ = Qt::AlignHCenter;
    double titleRightInset_ = 0, fontSize_ = 11, dimmValue_ = 0.5;
    QColor fontColor_, selectedFontColor_;
    QPixmap pictogram_, normalStateImage_, pushedStateImage_;
    std::int64_t pictogramPosition_ = PictogramLeft;
    QSizeF textOffset_;
    std::any representedObject_;
    QPointer<QObject> target_;
    Action action_;
};
