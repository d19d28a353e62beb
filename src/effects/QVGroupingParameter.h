#pragma once
// A marker of a visual group of cells: type 0 begins, 1 continues, 2 ends the group. No name.

#include <cstdint>
#include <memory>
#include <string>

#include "effects/QVUIElementParameter.h"

class QVGroupingParameter : public QVUIElementParameter {
    QV_PARAMETER_CLASS(QVGroupingParameter)
    enum Type : std::int32_t { Begin = 0, Middle = 1, End = 2 };
    static std::shared_ptr<QVGroupingParameter> parameterWithType(std::int32_t type);
    std::int32_t groupingParameterType() const { return type_; }

    void encode(qv::KeyedArchiver& archiver) const override;
    void initWithCoder(qv::KeyedUnarchiver& coder) override;

protected:
    void copyInto(QVParameter& to) const override;

private:
    std::int32_t type_ = 0;
};
