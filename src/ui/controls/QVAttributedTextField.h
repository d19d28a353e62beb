#pragma once
// A label that localizes its text and placeholder and shows the text with a soft shadow (black at
// alpha 0.5, one point right and down) unless asked not to, and optionally underlined in the text
// colour. A double click goes to the double-click handler when there is one, else to the label.

#include <QLabel>
#include <QSizeF>
#include <functional>

class QVAttributedTextField : public QLabel {
public:
    explicit QVAttributedTextField(QWidget* parent = nullptr);

    void setStringValue(const QString& key);
    void setPlaceholder(const QString& key);
    const QString& placeholder() const { return placeholder_; }
    void setNoNeedShadow(bool v);
    bool noNeedShadow() const { return noNeedShadow_; }
    void setUnderlineText(bool v);
    void setTextColor(const QColor& color);
    QColor textColor() const;
    void setDoubleClickHandler(std::function<void(QVAttributedTextField*)> handler) { doubleClick_ = std::move(handler); }
    // The size the text takes in the field's frame.
    QSizeF textSize() const;
    bool hasShadow() const { return graphicsEffect() != nullptr; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyAttributes();

    QString placeholder_;
    bool noNeedShadow_ = false, underline_ = false;
    std::function<void(QVAttributedTextField*)> doubleClick_;
};
