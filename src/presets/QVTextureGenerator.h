#pragma once
// The textures that ship with the application are drawn here, from seeded noise, so every build
// makes the same pictures: film grain, dust and dirt, scratches and paper. write() lays them out
// as the textures catalogue reads them (<resources>/QuandrelTextures/<category>/<id>.png) with
// their default blend modes in <resources>/DefaultTextureParameters.plist.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/ImageIO.h"

class QVTextureGenerator {
public:
    enum class Kind { FineGrain, CoarseGrain, Dust, Scratches, Paper, CanvasPaper };
    struct Definition {
        Kind kind;
        const char* category;
        const char* identifier;
        const char* blendMode;  // a name of the catalogue's blend-mode table
        std::uint64_t seed;
    };
    static const std::vector<Definition>& definitions();

    // An 8-bit grey picture (stored as RGB) of side x side pixels; the same for the same arguments.
    static qv::BitmapRef generate(Kind kind, std::size_t side, std::uint64_t seed);

    static constexpr std::size_t kSide = 256;
    static bool write(const std::filesystem::path& resourcesRoot, std::string* error = nullptr);
};
