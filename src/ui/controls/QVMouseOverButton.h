#pragma once
// A push button that shows another icon while the pointer is over it.

#include <QIcon>
#include <QPushButton>

class QVMouseOverButton : public QPushButton {
public:
    explicit QVMouseOverButton(QWidget* parent = nullptr);
    void setNormalImage(const QIcon& icon);
    void setMouseOverImage(const QIcon& icon) { mouseOverImage_ = icon; }
    const QIcon& normalImage() const { return normalImage_; }
    const QIcon& mouseOverImage() const { return mouseOverImage_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QIcon normalImage_, mouseOverImage_;
};
