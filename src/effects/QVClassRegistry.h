#pragma once
// The class registry of the effect model. Groups, effects and parameters come back from archives
// by class name, and groups and effects are made by name (default layer stacks, one-shot filters).
// Only registered names are made or decoded; an archive naming anything else is refused with an
// error by the unarchiver.
//
// Register each class once, before archives are read (registration is idempotent and thread-safe):
//   QVRegisterEffectModelClasses();                 // the framework's own classes
//   QVRegisterGroupClass<QVToneGroup>();            // chain {"QVGroup", "QVChild", "NSObject"}
//   QVRegisterEffectClass<QVToneEffect>();          // chain {"QVEffect", "QVChild", "NSObject"}
//   QVRegisterEffectClass<QVSubEffect>({"QVToneEffect", "QVEffect", "QVChild", "NSObject"});
// The superclass chain is what archives store under "$classes"; pass it for deeper subclasses.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "effects/QVEffect.h"
#include "effects/QVGroup.h"
#include "effects/QVParameter.h"
#include "foundation/Archivable.h"
#include "foundation/KeyedUnarchiver.h"

class QVClassRegistry {
public:
    using GroupMaker = std::function<std::shared_ptr<QVGroup>()>;
    using EffectMaker = std::function<std::shared_ptr<QVEffect>()>;
    using ParameterMaker = std::function<std::shared_ptr<QVParameter>()>;

    static QVClassRegistry& shared();

    void addGroup(std::string name, GroupMaker maker);
    void addEffect(std::string name, EffectMaker maker);
    void addParameter(std::string name, ParameterMaker maker);

    // New objects made with the plain initialiser; null (logged) for a name not registered.
    std::shared_ptr<QVGroup> makeGroup(std::string_view name) const;
    std::shared_ptr<QVEffect> makeEffect(std::string_view name) const;
    std::shared_ptr<QVParameter> makeParameter(std::string_view name) const;
    bool isRegistered(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, GroupMaker, std::less<>> groups_;
    std::map<std::string, EffectMaker, std::less<>> effects_;
    std::map<std::string, ParameterMaker, std::less<>> parameters_;
};

namespace qv_effects_detail {
template <class T>
qv::ArchiveClassRegistry::Factory decoder() {
    return [](qv::KeyedUnarchiver& u) -> std::shared_ptr<qv::Archivable> {
        auto object = std::make_shared<T>();
        object->initWithCoder(u);
        if (u.failed()) return nullptr;
        return object;
    };
}
}  // namespace qv_effects_detail

// `archive`: the archive registry to register with (the shared one when null).
template <class T>
void QVRegisterGroupClass(std::vector<std::string> superclasses = {"QVGroup", "QVChild", "NSObject"},
                          qv::ArchiveClassRegistry* archive = nullptr) {
    (archive ? *archive : qv::ArchiveClassRegistry::shared())
        .registerClass(T::ClassName, std::move(superclasses), qv_effects_detail::decoder<T>());
    QVClassRegistry::shared().addGroup(T::ClassName, [] { return std::make_shared<T>(); });
}

template <class T>
void QVRegisterEffectClass(std::vector<std::string> superclasses = {"QVEffect", "QVChild", "NSObject"},
                           qv::ArchiveClassRegistry* archive = nullptr) {
    (archive ? *archive : qv::ArchiveClassRegistry::shared())
        .registerClass(T::ClassName, std::move(superclasses), qv_effects_detail::decoder<T>());
    QVClassRegistry::shared().addEffect(T::ClassName, [] { return std::make_shared<T>(); });
}

template <class T>
void QVRegisterParameterClass(std::vector<std::string> superclasses = {"QVParameter", "NSObject"},
                              qv::ArchiveClassRegistry* archive = nullptr) {
    (archive ? *archive : qv::ArchiveClassRegistry::shared())
        .registerClass(T::ClassName, std::move(superclasses), qv_effects_detail::decoder<T>());
    QVClassRegistry::shared().addParameter(T::ClassName, [] { return std::make_shared<T>(); });
}

// The framework's parameter classes and the base effect, with the shared archive registry. Safe to
// call any number of times from any thread.
void QVRegisterEffectModelClasses();

inline std::shared_ptr<QVGroup> QVMakeGroup(std::string_view name) { return QVClassRegistry::shared().makeGroup(name); }
inline std::shared_ptr<QVEffect> QVMakeEffect(std::string_view name) {
    return QVClassRegistry::shared().makeEffect(name);
}
