/*
 * Declares a panel title that adds an optional image name to QVUIElementParameter; the factory or
 * an archive supplies the name, and callers read it through const getters.
 */
#pragma once
// A section title (`name`) with a pictogram, an image resource of the application.

#include <cstdint>
#include <memory>
#include <string>

#include "effects/QVUIElementParameter.h"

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
    // False on a default-constructed object, which therefore archives no image name until the
    // factory, initWithCoder or copyInto sets one.
    bool hasPictogram_ = false;
};
