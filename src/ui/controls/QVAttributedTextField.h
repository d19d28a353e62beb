#pragma once
// A label that localizes its text and placeholder and shows the text with a soft shadow (black at
// alpha 0.5, one point right and down, not blurred) unless asked not to, and optionally underlined
// in the text colour. Attributes that the text itself carries (those of its first character:
// font, colour, alignment, shadow, underline) win over these. An empty field shows its
// placeholder, plain. A double click goes to the
// double-click handler when there is one, else to the label.

#include <QLabel>
#include <QSizeF>
#include <functional>

#include "ui/controls/QVTextAttributes.h"

class QVAttributedTextField : public QLabel {
public:
    explicit QVAttributedTextField(QWidget* parent = nullptr);

    // A plain text: its first character takes the field's font, text colour and alignment.
    void setStringValue(const QString& key);
    // A text carrying its own attributes (those of its first character), as a designer gives it.
    void setAttributedStringValue(const QString& key, const QVTextAttributes& attributes);
    void setPlaceholder(const QString& key);
    const QString& placeholder() const { return placeholder_; }
    void setNoNeedShadow(bool v);
    bool noNeedShadow() const { return noNeedShadow_; }
    void setUnderlineText(bool v);
    // Recolours the shown text (its other attributes stay); the field's own text colour, which a
    // later plain text takes, is unchanged. An empty field has no text to recolour: nothing changes.
    void setTextColor(const QColor& color);
    // The field's own text colour.
    QColor textColor() const;
    void setDoubleClickHandler(std::function<void(QVAttributedTextField*)> handler) { doubleClick_ = std::move(handler); }
    // The size the shown text takes in the field's frame.
    QSizeF textSize() const;
    // The attributes the text is shown with.
    const QVTextAttributes& shownAttributes() const { return shown_; }
    bool hasShadow() const { return shown_.shadow.has_value(); }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void customInitialization();
    QVTextAttributes plainAttributes() const;
    QFont shownFont() const;

    QString placeholder_;
    // What the text came with, and what it is shown with once the field's own attributes are added.
    QVTextAttributes given_, shown_;
    bool applied_ = false;
    bool noNeedShadow_ = false, underline_ = false;
    std::function<void(QVAttributedTextField*)> doubleClick_;
};
