/*
 * Maps class names to maker functions for groups, effects and parameters, so that objects can be
 * created from a name. Registration fills three separate maps, and the make methods share one
 * template that looks a name up and runs its maker. A single mutex guards all the maps. The
 * built-in classes are entered by a function that must have run before their names can be found.
 */
#include "effects/QVClassRegistry.h"

#include "effects/QVParameters.h"
#include "foundation/Log.h"

QVClassRegistry& QVClassRegistry::shared() {
    static QVClassRegistry registry;
    return registry;
}

// Adding a name again replaces its earlier maker. Groups, effects and parameters have separate
// maps, so the same name in another map is unaffected.
void QVClassRegistry::addGroup(std::string name, GroupMaker maker) {
    std::lock_guard lock(mutex_);
    groups_[std::move(name)] = std::move(maker);
}

void QVClassRegistry::addEffect(std::string name, EffectMaker maker) {
    std::lock_guard lock(mutex_);
    effects_[std::move(name)] = std::move(maker);
}

void QVClassRegistry::addParameter(std::string name, ParameterMaker maker) {
    std::lock_guard lock(mutex_);
    parameters_[std::move(name)] = std::move(maker);
}

namespace {
template <class Map>
auto make(std::mutex& mutex, const Map& map, std::string_view name, const char* what) {
    // The maker is copied under the lock and called after it is released. A maker may thus use the
    // registry itself without deadlocking on the non-recursive mutex, and a replacement made
    // meanwhile does not disturb the call.
    typename Map::mapped_type maker;
    {
        std::lock_guard lock(mutex);
        auto it = map.find(name);
        if (it != map.end()) maker = it->second;
    }
    // An unknown name and an empty maker both end here: the failure is logged and the caller gets
    // a null pointer, which it must check.
    if (!maker) {
        QV_LOG_ERROR("no %s class named \"%.*s\" is registered", what, static_cast<int>(name.size()), name.data());
        return decltype(maker())();
    }
    return maker();
}
}  // namespace

std::shared_ptr<QVGroup> QVClassRegistry::makeGroup(std::string_view name) const {
    return make(mutex_, groups_, name, "group");
}
std::shared_ptr<QVEffect> QVClassRegistry::makeEffect(std::string_view name) const {
    return make(mutex_, effects_, name, "effect");
}
std::shared_ptr<QVParameter> QVClassRegistry::makeParameter(std::string_view name) const {
    return make(mutex_, parameters_, name, "parameter");
}

bool QVClassRegistry::isRegistered(std::string_view name) const {
    // One lock spans the three lookups, so the answer reflects a single moment.
    std::lock_guard lock(mutex_);
    return groups_.find(name) != groups_.end() || effects_.find(name) != effects_.end() ||
           parameters_.find(name) != parameters_.end();
}

void QVRegisterEffectModelClasses() {
    static std::once_flag once;
    // Repeated calls are harmless, and a thread arriving during the first registration waits until
    // it has finished.
    std::call_once(once, [] {
        QVRegisterParameterClass<QVParameter>({"NSObject"});
        QVRegisterParameterClass<QVUIElementParameter>();
        const std::vector<std::string> ui{"QVUIElementParameter", "QVParameter", "NSObject"};
        QVRegisterParameterClass<QVSepparatorParameter>(ui);
        QVRegisterParameterClass<QVGroupingParameter>(ui);
        QVRegisterParameterClass<QVPicWithTitleParameter>(ui);
        QVRegisterParameterClass<QVCustomCellParameter>();
        QVRegisterParameterClass<QVColorParameter>();
        QVRegisterParameterClass<QVAmountParameter>();
        QVRegisterEffectClass<QVEffect>({"QVChild", "NSObject"});
    });
}
