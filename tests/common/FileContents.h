#pragma once
// What a test reads back from the files a program left: the bytes of one, the names in a folder.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace testfiles {

inline std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::set<std::string> names(const std::filesystem::path& dir) {
    std::set<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n.insert(e.path().filename().string());
    return n;
}

}  // namespace testfiles
