#pragma once
// A section separator of the adjustment panel with a title (`name`); representsTab makes it the
// start of a tab.

#include <cstdint>
#include <memory>
#include <string>

#include "effects/QVUIElementParameter.h"

class QVSepparatorParameter : public QVUIElementParameter {
    QV_PARAMETER_CLASS(QVSepparatorParameter)
    static std::shared_ptr<QVSepparatorParameter> parameterWithName(std::string name, bool isTab);
    bool representsTab() const { return representsTab_; }

    void encode(qv::KeyedArchiver& archiver) const override;
    void initWithCoder(qv::KeyedUnarchiver& coder) override;

protected:
    void copyInto(QVParameter& to) const override;

private:
    bool representsTab_ = false;
};
