/*
 * Builds, archives, restores and copies a panel title that carries an image name. Each override
 * runs the QVUIElementParameter step first and then handles its own two fields. The name and the
 * flag for its presence travel together, so a missing name and an empty one stay distinct.
 */
#include "effects/QVPicWithTitleParameter.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

std::shared_ptr<QVPicWithTitleParameter> QVPicWithTitleParameter::parameterWithName(std::string name,
                                                                                    std::string pictogramImageName,
                                                                                    bool onGroupBackground) {
    auto p = std::make_shared<QVPicWithTitleParameter>();
    p->initWithName(std::move(name), 0, 0, 0, "", onGroupBackground);
    p->pictogramImageName_ = std::move(pictogramImageName);
    p->hasPictogram_ = true;
    return p;
}

void QVPicWithTitleParameter::encode(qv::KeyedArchiver& a) const {
    QVUIElementParameter::encode(a);
    // Leaving the key out is how the archive records that there is no name; writing "" would read
    // back as a name that is present.
    if (hasPictogram_) a.encodeString(pictogramImageName_, "_pictogramImageName");
}

void QVPicWithTitleParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    QVUIElementParameter::initWithCoder(u);
    auto name = u.decodeString("_pictogramImageName");
    hasPictogram_ = name.has_value();
    pictogramImageName_ = name.value_or("");
}

void QVPicWithTitleParameter::copyInto(QVParameter& to) const {
    QVUIElementParameter::copyInto(to);
    // The cast is unchecked, so `to` must already be a QVPicWithTitleParameter.
    auto& t = static_cast<QVPicWithTitleParameter&>(to);
    t.pictogramImageName_ = pictogramImageName_;
    t.hasPictogram_ = hasPictogram_;
}
