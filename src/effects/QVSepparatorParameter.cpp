/*
 * Builds, archives, restores and copies a titled separator whose one field of its own is the tab
 * flag; each override lets QVUIElementParameter do its part first.
 */
#include "effects/QVSepparatorParameter.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

std::shared_ptr<QVSepparatorParameter> QVSepparatorParameter::parameterWithName(std::string name, bool isTab) {
    auto p = std::make_shared<QVSepparatorParameter>();
    p->initWithName(std::move(name), 0, 0, 0, "", false);
    p->representsTab_ = isTab;
    return p;
}

void QVSepparatorParameter::encode(qv::KeyedArchiver& a) const {
    QVUIElementParameter::encode(a);
    // The key must match the one in initWithCoder, or a saved tab flag is not found again.
    a.encodeBool(representsTab_, "_representsTab");
}

void QVSepparatorParameter::initWithCoder(qv::KeyedUnarchiver& u) {
    QVUIElementParameter::initWithCoder(u);
    representsTab_ = u.decodeBool("_representsTab");
}

void QVSepparatorParameter::copyInto(QVParameter& to) const {
    QVUIElementParameter::copyInto(to);
    // Unchecked cast: `to` must be a QVSepparatorParameter.
    static_cast<QVSepparatorParameter&>(to).representsTab_ = representsTab_;
}
