/*
 * Implements three panel-only kinds of entry: a separator, a grouping marker and a title with a
 * picture. Each factory passes zeros and an empty identifier to the shared initialiser and then
 * sets the fields of its own class. Encoding, decoding and copying call the base step first and
 * add those fields, so a new field has to be added to all three to survive both saving and
 * copying.
 */
#include "effects/QVUIElementParameter.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

std::shared_ptr<QVSepparatorParameter> QVSepparatorParameter::parameterWithName(std::string name, bool isTab) {
    auto p = std::make_shared<QVSepparatorParameter>();
    p->initWithName(std::move(name), 0, 0, 0, "", false);
    // Set after initWithName, which takes no tab argument.
    p->representsTab_ = isTab;
    return p;
}

void QVSepparatorParameter::encode(qv::KeyedArchiver& a) const {
    QVUIElementParameter::encode(a);
    a.encodeBool(representsTab_, "_representsTab");
}

void QVSepparatorParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    QVUIElementParameter::initWithCoder(u);
    representsTab_ = u.decodeBool("_representsTab");
}

void QVSepparatorParameter::copyInto(QVParameter& to) const {
    QVUIElementParameter::copyInto(to);
    static_cast<QVSepparatorParameter&>(to).representsTab_ = representsTab_;
}

std::shared_ptr<QVGroupingParameter> QVGroupingParameter::parameterWithType(std::int32_t type) {
    auto p = std::make_shared<QVGroupingParameter>();
    // The name is empty, so the type alone sets one grouping entry apart from another.
    p->initWithName("", 0, 0, 0, "", false);
    p->type_ = type;
    return p;
}

void QVGroupingParameter::encode(qv::KeyedArchiver& a) const {
    QVUIElementParameter::encode(a);
    // Stored as a plain 32-bit number without a range check, so changing what a type number means
    // would change entries already saved.
    a.encodeInt32(type_, "_groupingParameterType");
}

void QVGroupingParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    QVUIElementParameter::initWithCoder(u);
    type_ = u.decodeInt32("_groupingParameterType");
}

void QVGroupingParameter::copyInto(QVParameter& to) const {
    QVUIElementParameter::copyInto(to);
    // `to` must be a QVGroupingParameter; nothing checks the cast.
    static_cast<QVGroupingParameter&>(to).type_ = type_;
}

std::shared_ptr<QVPicWithTitleParameter> QVPicWithTitleParameter::parameterWithName(std::string name,
                                                                                    std::string pictogramImageName,
                                                                                    bool onGroupBackground) {
    auto p = std::make_shared<QVPicWithTitleParameter>();
    p->initWithName(std::move(name), 0, 0, 0, "", onGroupBackground);
    p->pictogramImageName_ = std::move(pictogramImageName);
    // Set even for an empty image name, which then counts as given and is archived.
    p->hasPictogram_ = true;
    return p;
}

void QVPicWithTitleParameter::encode(qv::KeyedArchiver& a) const {
    QVUIElementParameter::encode(a);
    if (hasPictogram_) a.encodeString(pictogramImageName_, "_pictogramImageName");
}

void QVPicWithTitleParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    QVUIElementParameter::initWithCoder(u);
    auto name = u.decodeString("_pictogramImageName");
    // The presence of the key, not the length of the string, decides the flag, mirroring the
    // condition in encode.
    hasPictogram_ = name.has_value();
    pictogramImageName_ = name.value_or("");
}

void QVPicWithTitleParameter::copyInto(QVParameter& to) const {
    QVUIElementParameter::copyInto(to);
    auto& t = static_cast<QVPicWithTitleParameter&>(to);
    t.pictogramImageName_ = pictogramImageName_;
    t.hasPictogram_ = hasPictogram_;
}
