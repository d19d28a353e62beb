/*
 * Answers Acceptable or Invalid from the formatter's partial-text check, never Intermediate; the
 * formatter is dereferenced unchecked and must not be null.
 */
#include "ui/controls/QVFormatterValidator.h"

#include "ui/controls/QVNumberFormatter.h"

QVFormatterValidator::QVFormatterValidator(std::shared_ptr<const QVNumberFormatter> formatter, QObject* parent)
    : QValidator(parent), formatter_(std::move(formatter)) {}

QValidator::State QVFormatterValidator::validate(QString& input, int&) const {
    return formatter_->isPartialStringValid(input.toStdString()) ? Acceptable : Invalid;
}
