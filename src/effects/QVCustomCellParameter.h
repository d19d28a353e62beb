#pragma once
// QVCustomCellParameter: a parameter whose content is a list of values edited by a custom panel
// cell (tone curve, vignette centre, texture choice, colour-toning presets...). Its numeric value,
// range and default stay 0; `values` is the content and `defaultValues` what reset restores.
//
// A value is any archivable value (qv::ArchiveValue): numbers, strings, arrays, or objects of a
// registered class. Lists are deep-copied when stored; objects that implement QVValueObject are
// copied and compared by content, other objects are shared and compared by identity.
//
// A virtual parameter is never archived (it writes no key), never updated and never presettable.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "effects/QVParameter.h"

using QVValueList = std::vector<qv::ArchiveValue>;

// Implemented by archivable objects kept in custom-cell value lists (tone curves, textures...).
class QVValueObject {
public:
    virtual ~QVValueObject() = default;
    virtual std::shared_ptr<qv::Archivable> copyValue() const = 0;
    virtual bool isEqualToValue(const qv::Archivable& other) const = 0;
    virtual std::uint64_t valueHash() const = 0;
};

qv::ArchiveValue QVDeepCopyValue(const qv::ArchiveValue& v);
QVValueList QVDeepCopyValues(const QVValueList& list);
bool QVValuesEqual(const qv::ArchiveValue& a, const qv::ArchiveValue& b);
bool QVValueListsEqual(const QVValueList& a, const QVValueList& b);
std::uint64_t QVValueHash(const qv::ArchiveValue& v);

class QVCustomCellParameter : public QVParameter {
    QV_PARAMETER_CLASS(QVCustomCellParameter)
    // parameterWithCellClass:values:[identifier:][onGroupBackground:]. `cellClass` names the panel
    // cell class (the panel creates the cell from it).
    static std::shared_ptr<QVCustomCellParameter> parameterWithCellClass(std::string cellClass, QVValueList values,
                                                                         std::string identifier = "",
                                                                         bool onGroupBackground = false);

    const std::string& cellClass() const { return cellClass_; }
    bool hasCellClass() const { return !cellClass_.empty(); }
    QVValueList values() const;         // a consistent copy, taken under the list's lock
    QVValueList defaultValues() const;  // shared content of the creation list
    bool virtualParameter() const { return virtual_; }
    void setVirtualParameter(bool v) { virtual_ = v; }

    // Replaces the list by a deep copy of `values` (registering the inverse first when
    // prepareUndo), then one "value" notice. Ignored completely for a virtual parameter.
    void updateValues(const QVValueList& values, bool prepareUndo);
    void reset() override;        // updateValues(defaultValues, true)
    void resetNoUndo() override;  // updateValues(defaultValues, false)

    bool isModified() const override;
    bool canBeAddedToPreset() const override { return QVParameter::canBeAddedToPreset() && !virtual_; }
    std::uint64_t hash() const override;

    void encode(qv::KeyedArchiver& archiver) const override;
    void initWithCoder(qv::KeyedUnarchiver& coder) override;

protected:
    void copyInto(QVParameter& to) const override;

private:
    std::string cellClass_;
    mutable std::mutex valuesMutex_;
    QVValueList values_;
    std::shared_ptr<const QVValueList> defaultValues_ = std::make_shared<QVValueList>();
    bool modified_ = false;
    bool virtual_ = false;
};
