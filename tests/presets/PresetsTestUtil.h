#pragma once
// Shared fixtures of the presets tests: a private scratch folder that stands in for the user's
// data folder, small generated images, and a textures catalogue over a folder of the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/TemporaryDirectory.h"
#include "image/ImageIO.h"
#include "presets/QVTexture.h"
#include "presets/QVTexturesManager.h"

namespace presets_test {

namespace fs = std::filesystem;

// Writes an 8-bit RGB image whose pixel (x, y) is colour(x, y) (y counted from the top).
inline void writeImage(const fs::path& path, std::size_t w, std::size_t h,
                       const std::function<std::array<std::uint8_t, 3>(std::size_t, std::size_t)>& colour) {
    fs::create_directories(path.parent_path());
    auto b = qv::Bitmap::create(w, h, 8, 3, qv::kAlphaNone, nullptr);
    ASSERT_TRUE(b);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            auto c = colour(x, y);
            std::uint8_t* p = b->bytes() + y * b->bytesPerRow + x * 3;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
        }
    std::string type = qv::typeForExtension(qv::extensionOf(path.string()));
    if (type.empty()) type = "public.png";
    std::string error;
    ASSERT_TRUE(qv::writeImageFile(*b, type, nullptr, path.string(), &error)) << error;
}

inline void writeGrey(const fs::path& path, std::size_t w = 8, std::size_t h = 8, std::uint8_t v = 128) {
    writeImage(path, w, h, [v](std::size_t, std::size_t) { return std::array<std::uint8_t, 3>{v, v, v}; });
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points $XDG_DATA_HOME at a private folder, and the textures catalogue at `resources` (made
// empty by default), for the length of a test.
class ScratchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = qv::TemporaryDirectory::create("presets-test");
        ASSERT_TRUE(scratch_);
        root = scratch_->path();
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) oldDataHome_ = old;
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        resources = root / "resources";
        fs::create_directories(resources);
        useCatalogue();
        QVTexture::setBackingScaleFactor(1.0);
    }
    void TearDown() override {
        QVTexturesManager::setDefaultManager(nullptr);
        QVTexturesManager::setOpenPanel(nullptr);
        QVTexture::setBackingScaleFactor(1.0);
        if (oldDataHome_)
            setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    // A fresh catalogue over `resources` (its tables are built on first use).
    std::shared_ptr<QVTexturesManager> useCatalogue() {
        auto m = std::make_shared<QVTexturesManager>(resources);
        QVTexturesManager::setDefaultManager(m);
        return m;
    }
    fs::path root, resources;

private:
    std::optional<qv::TemporaryDirectory> scratch_;
    std::optional<std::string> oldDataHome_;
};

}  // namespace presets_test

#include "effects/QVClassRegistry.h"
#include "effects/QVParameter.h"
#include "foundation/UserDefaults.h"
#include "presets/QVPreset.h"

namespace presets_test {

// A parameter of `effect` with `key`, range -100..100, default 0, set to `value`.
inline QVParameter::Ref param(const std::string& effect, const std::string& key, float value, float def = 0) {
    auto p = QVParameter::parameterWithName(key, -100, 100, def, effect + "_" + key);
    p->setValue(value);
    return p;
}

// {group: {identifier: parameter}} from a list of (group, effect, key, value).
struct ParamSpec {
    std::string group, effect, key;
    float value;
};
inline QVPresetParameterMap paramMap(const std::vector<ParamSpec>& specs) {
    QVPresetParameterMap m;
    for (const auto& s : specs) {
        auto p = param(s.effect, s.key, s.value);
        m[s.group][p->identifier()] = p;
    }
    return m;
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// Scratch folders plus favourites kept in memory.
class PresetFixture : public ScratchFixture {
protected:
    void SetUp() override {
        ScratchFixture::SetUp();
        QVRegisterEffectModelClasses();
        defaults_ = qv::UserDefaults::inMemory();
        QVPreset::setUserDefaults(defaults_.get());
    }
    void TearDown() override {
        QVPreset::setUserDefaults(nullptr);
        ScratchFixture::TearDown();
    }
    qv::UserDefaults& defaults() { return *defaults_; }
    qv::PlistDictionary favorites() { return defaults_->dictionaryForKey("QVPresetFavoriteKey", {}); }

private:
    std::unique_ptr<qv::UserDefaults> defaults_;
};

}  // namespace presets_test
