#pragma once
// Panel-only entries of an effect's parameter list: they stand where their cells stand in the
// adjustment panel, never go into presets and always have the value 0 and the empty identifier.
//   QVSepparatorParameter   section separator with a title; representsTab starts a tab
//   QVGroupingParameter     marker of a visual group of cells: type 0 begins, 1 continues, 2 ends
//   QVPicWithTitleParameter section title with a pictogram (an image resource name)

#include <cstdint>
#include <memory>
#include <string>

#include "effects/QVParameter.h"

class QVUIElementParameter : public QVParameter {
    QV_PARAMETER_CLASS(QVUIElementParameter)
    bool canBeAddedToPreset() const override { return false; }
    // The value of a panel-only entry stays 0.
    void setValue(float) override {}
    void setUndoableValue(float) override {}
};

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

class QVPicWithTitleParameter : public QVUIElementParameter {
    QV_PARAMETER_CLASS(QVPicWithTitleParameter)
    static std::shared_ptr<QVPicWithTitleParameter> parameterWithName(std::string name, std::string pictogramImageName,
                                                                      bool onGroupBackground);
    const std::string& pictogramImageName() const { return pictogramImageName_; }
    bool hasPictogramImageName() const { return hasPictogram_; }

    void encode(qv::KeyedArchiver& archiver) const override;
    void initWithCoder(qv::KeyedUnarchiver& coder) override;

protected:
    void copyInto(QVParameter& to) const override;

private:
    std::string pictogramImageName_;
    bool hasPictogram_ = false;
};
