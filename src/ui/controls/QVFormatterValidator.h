#pragma once
// Lets a line edit accept only what a number formatter accepts while the user types.

#include <QValidator>
#include <memory>

class QVNumberFormatter;

class QVFormatterValidator : public QValidator {
public:
    QVFormatterValidator(std::shared_ptr<const QVNumberFormatter> formatter, QObject* parent);
    State validate(QString& input, int& pos) const override;

private:
    std::shared_ptr<const QVNumberFormatter> formatter_;
};
