#pragma once
// Quarter steps: typed text reads as the nearest quarter (halves away from zero), no range limit.

#include "ui/controls/QVNumberFormatter.h"

class QVFloatQuaterFormatter : public QVNumberFormatter {
public:
    bool getObjectValue(double* value, std::string_view string, std::string* error) const override;
    std::string stringValue(double number) const override;

protected:
    bool partialScan(std::string_view s, std::size_t& pos) const override {
        float ignored = 0;
        return scanFloat(s, pos, ignored, false);
    }
};
