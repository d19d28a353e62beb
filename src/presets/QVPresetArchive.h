#pragma once
// The preset file format: a keyed archive whose root dictionary (NSMutableDictionary) holds
// "QVPresetParametersKey" -> parameters (NSMutableDictionary): group identifier -> (NSDictionary)
// parameter identifier -> QVParameter object. Without parameters the root dictionary is empty.
// Encoding is deterministic (groups and parameters in identifier order).
//
// Decoding treats the bytes as hostile: only registered classes, checked types at every level,
// limited size, depth and counts. The old layout (parameters in a list) is refused.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/QVParameter.h"
#include "foundation/Archivable.h"

// Group identifier -> parameter identifier -> parameter.
using QVPresetParameterMap = std::map<std::string, std::map<std::string, QVParameter::Ref>>;

inline constexpr const char* kQVPresetParametersKey = "QVPresetParametersKey";

class QVPresetArchive {
public:
    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

    // The archive of `parameters` (null: none); empty with `error` when the archiver refuses.
    static std::vector<std::uint8_t> encode(const QVPresetParameterMap* parameters, std::string* error = nullptr);

    struct Decoded {
        std::optional<QVPresetParameterMap> parameters;  // nullopt: the file stores none
    };
    // nullopt with the reason in `error` when the bytes are not a preset archive. Classes are
    // looked up in `registry` (the shared one when null).
    static std::optional<Decoded> decode(std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                                         const qv::ArchiveClassRegistry* registry = nullptr);

    // Presets also store values whose classes live in modules above this one (tone curves and
    // swatch presets of the adjustment groups). Such a module offers its registration here once;
    // `registerStoredValueClasses` runs the effect model's, the texture's and every offered one,
    // so a process that has made no layer yet (the presets export) reads those presets too.
    static void offerValueClassRegistration(void (*registration)());
    static void registerStoredValueClasses();
};
