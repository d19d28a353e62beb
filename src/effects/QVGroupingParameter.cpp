/*
 * Adds one integer marker to the plain parameter; name, identifier, range and value stay empty or
 * zero. Archiving, unarchiving and copying each let the base class do its share first, then handle
 * the marker.
 */
#include "effects/QVGroupingParameter.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

std::shared_ptr<QVGroupingParameter> QVGroupingParameter::parameterWithType(std::int32_t type) {
    auto p = std::make_shared<QVGroupingParameter>();
    p->initWithName("", 0, 0, 0, "", false);
    p->type_ = type;
    return p;
}

void QVGroupingParameter::encode(qv::KeyedArchiver& a) const {
    QVUIElementParameter::encode(a);
    a.encodeInt32(type_, "_groupingParameterType");
}

void QVGroupingParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    QVUIElementParameter::initWithCoder(u);
    type_ = u.decodeInt32("_groupingParameterType");
}

void QVGroupingParameter::copyInto(QVParameter& to) const {
    QVUIElementParameter::copyInto(to);
    // The cast holds because copy() fills an object made by newInstance(), which is of this class.
    static_cast<QVGroupingParameter&>(to).type_ = type_;
}
