#pragma once
// What the plug-in tests share: settings of the environment that a test puts back, the fake
// application's log, running a program and reading what it said.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/TemporaryDirectory.h"

namespace plugintest {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) environment variables for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) set(name, value);
    }
    void set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The values the fake noted after `key ` (for "arg", its arguments in order).
inline std::vector<std::string> noted(const fs::path& log, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& line : lines(log))
        if (line.rfind(key + " ", 0) == 0) out.push_back(line.substr(key.size() + 1));
    return out;
}

struct Ran {
    int status = -1;  // exit status; -1 when it did not end normally
    std::string out, err;
};
// Runs a program with the environment changes given (nullopt removes a variable), in `folder`
// (when given), waiting for it. A program still running after `limit` hangs: it is killed, and
// the status is -1.
Ran runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {},
               const fs::path& folder = {}, std::chrono::seconds limit = std::chrono::seconds(300));

// Pixels of a TIFF or JPEG file as 16-bit RGB (8-bit widened by 257), with its type.
struct Pixels {
    std::string type;
    int width = 0, height = 0, bits = 0;
    std::vector<uint16_t> rgb;
};
std::optional<Pixels> readPixels(const fs::path& file);

// A preset's identifier by its name in the presets' list the application writes for hosts.
std::string presetID(const fs::path& list, const std::string& name);

}  // namespace plugintest
