#pragma once
// A text field that shows the localised form of the text it is given (texts are localisation
// keys). Not editable, no bezel and no background unless the owner gives one.

#include <QLabel>
#include <QString>

class QVLocalizedTextField : public QLabel {
public:
    explicit QVLocalizedTextField(const QString& key = {}, QWidget* parent = nullptr);

    // Shows the localised text of `key` (hides QLabel::setText on purpose: every text set here is
    // a key).
    void setText(const QString& key);
    const QString& key() const { return key_; }
    // The largest height of one line, in pixels; 0 leaves the font's own.
    void setMaximumLineHeight(int pixels);

private:
    void apply();

    QString key_;
    int maximumLineHeight_ = 0;
};
