#pragma once
// One text of the EXIF bar: plain text, or text whose first characters have a colour of their
// own. It sizes itself to its text (nothing for an empty one) and draws exactly the characters it
// holds, blanks included.

#include <QColor>
#include <QString>
#include <QWidget>

class QVInfoBarTextField : public QWidget {
public:
    explicit QVInfoBarTextField(QWidget* parent = nullptr);

    void setStringValue(const QString& text);
    // The first `length` characters in `colour`, the rest in the text colour.
    void setAttributedStringValue(const QString& text, int length, const QColor& colour);
    const QString& stringValue() const { return text_; }
    int colouredLength() const { return colouredLength_; }
    QColor colouredColor() const { return colouredColor_; }
    void setTextColor(const QColor& colour);
    QColor textColor() const { return textColor_; }
    // Width of the text plus 2 points each side (none when empty), height of a line.
    void sizeToFit();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    int colouredLength_ = 0;
    QColor colouredColor_, textColor_;
};
