#pragma once
// A folder of the running test program's own, for fixture files it writes and reads back. The
// shards of one program run at the same time; a fixture written under a shared name would be
// rewritten by another shard while this one reads it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testoutput {

// Made on first use, removed with everything in it when the program ends.
inline const std::filesystem::path& privateFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
            if (const char* made = ::mkdtemp(pattern.data())) path = made;
            else std::abort();
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

}  // namespace testoutput
