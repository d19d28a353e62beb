#pragma once
// One tab of a tabbed group: the separator that opened it and the parameters after it.

#include <memory>
#include <vector>

#include "effects/QVParameter.h"
#include "effects/QVSepparatorParameter.h"

class QVSeparatorParametersContainer {
public:
    using Ref = std::shared_ptr<QVSeparatorParametersContainer>;
    explicit QVSeparatorParametersContainer(std::shared_ptr<QVSepparatorParameter> separator)
        : separator_(std::move(separator)) {}

    const std::shared_ptr<QVSepparatorParameter>& separatorParameter() const { return separator_; }
    const std::vector<QVParameter::Ref>& parameters() const { return parameters_; }
    void addParameter(const QVParameter::Ref& parameter) { parameters_.push_back(parameter); }

private:
    std::shared_ptr<QVSepparatorParameter> separator_;
    std::vector<QVParameter::Ref> parameters_;
};
