// Decodes arbitrary bytes as an archived adjustment group, the way a document's layers bring
// theirs back, with every group, effect and parameter class registered. Beyond "no crash", a
// group that decodes must archive again and decode from its own archive to the same effects and
// parameter values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effects/QVGroup.h"
#include "layergroups/QVLayerGroups.h"

namespace {

bool sameValue(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameGroups(const QVGroup& a, const QVGroup& b) {
    if (a.archiveClassName() != b.archiveClassName() || a.enabled() != b.enabled() ||
        a.effects().size() != b.effects().size())
        return false;
    for (std::size_t e = 0; e < a.effects().size(); ++e) {
        const auto& x = a.effects()[e];
        const auto& y = b.effects()[e];
        if (x->archiveClassName() != y->archiveClassName() || x->parameters().size() != y->parameters().size())
            return false;
        for (std::size_t p = 0; p < x->parameters().size(); ++p)
            if (!sameValue(x->parameters()[p]->value(), y->parameters()[p]->value())) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QVRegisterLayerGroupClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::string error;
    const QVGroup::Ref group = QVGroup::unarchive(bytes, &error);
    if (!group) return 0;
    // What a layer asks of a group it brought back.
    (void)group->name();
    (void)group->needsProcessingForData(QVDefaultCamData());
    for (const auto& e : group->effects()) (void)e->hasChangedValues();
    const std::vector<std::uint8_t> again = group->archivedData(&error);
    if (again.empty()) return 0;  // e.g. a decoded name with a NUL character cannot be written back
    const QVGroup::Ref back = QVGroup::unarchive(again, &error);
    if (!back || !sameGroups(*group, *back)) {
        std::fprintf(stderr, "re-archived group differs: %s\n", error.c_str());
        __builtin_trap();
    }
    return 0;
}
