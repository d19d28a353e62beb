#pragma once
// Whole numbers: typed text reads as a float truncated toward zero and limited to 32-bit
// integers (2^31 above, -2^31 below).

#include "ui/controls/QVNumberFormatter.h"

class QVIntegerFormatter : public QVNumberFormatter {
public:
    bool getObjectValue(double* value, std::string_view string, std::string* error) const override;
    std::string stringValue(double number) const override;

protected:
    bool partialScan(std::string_view s, std::size_t& pos) const override { return scanInt(s, pos); }
};
