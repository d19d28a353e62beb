// Decodes arbitrary bytes as a preset file. Beyond "no crash", parameters that decode must
// archive again deterministically and decode from their own archive to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "effects/QVClassRegistry.h"
#include "effects/QVColorParameter.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVParameter.h"
#include "foundation/KeyedUnarchiver.h"
#include "presets/QVPresetArchive.h"

namespace {

// The parameter classes a preset file may hold, without the rest of the effect model.
const qv::ArchiveClassRegistry& registry() {
    static qv::ArchiveClassRegistry* r = [] {
        auto* reg = new qv::ArchiveClassRegistry();
        reg->registerClass("QVParameter", {"NSObject"}, qv_effects_detail::decoder<QVParameter>());
        reg->registerClass("QVColorParameter", {"QVParameter", "NSObject"}, qv_effects_detail::decoder<QVColorParameter>());
        reg->registerClass("QVCustomCellParameter", {"QVParameter", "NSObject"}, qv_effects_detail::decoder<QVCustomCellParameter>());
        return reg;
    }();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto decoded = QVPresetArchive::decode(std::span<const std::uint8_t>(data, size), &error, &registry());
    if (!decoded) {
        if (error.empty()) __builtin_trap();  // every refusal says why
        return 0;
    }
    const QVPresetParameterMap* params = decoded->parameters ? &*decoded->parameters : nullptr;
    const auto first = QVPresetArchive::encode(params, &error);
    if (first.empty()) return 0;  // e.g. a decoded string with a NUL character cannot be written back
    if (QVPresetArchive::encode(params) != first) __builtin_trap();
    auto again = QVPresetArchive::decode(first, &error, &registry());
    if (!again) {
        std::fprintf(stderr, "re-archived preset does not decode: %s\n", error.c_str());
        __builtin_trap();
    }
    const QVPresetParameterMap* params2 = again->parameters ? &*again->parameters : nullptr;
    if (QVPresetArchive::encode(params2) != first) __builtin_trap();
    return 0;
}
