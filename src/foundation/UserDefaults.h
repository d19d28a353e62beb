#pragma once
// Per-user settings: a property list (XML) at $XDG_CONFIG_HOME/orvane-hdr-pro/defaults.plist
// (~/.config/... when the variable is unset). There are no registered defaults: every read
// names its own fallback, returned when the key is absent or holds another type. Numbers
// convert between integer, real and boolean.
//
// Changes live in memory until synchronize(), which merges them into the file's current
// contents (so keys another process wrote meanwhile survive) and replaces the file atomically.
// A file that cannot be read is kept aside as "defaults.plist.unreadable" before the first write.
// The shared instance synchronises once more when the process ends. All calls are thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Plist.h"

namespace qv {

class UserDefaults {
public:
    // The process-wide settings at defaultsFilePath(), read on first use.
    static UserDefaults& standard();
    // Settings that never touch a file, for tests.
    static std::unique_ptr<UserDefaults> inMemory();
    // Settings kept in the given file (read now; created on the first synchronize()).
    explicit UserDefaults(std::string filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME/orvane-hdr-pro/defaults.plist, computed from the environment now.
    static std::string defaultsFilePath();

    bool boolForKey(std::string_view key, bool fallback) const;
    std::int64_t integerForKey(std::string_view key, std::int64_t fallback) const;
    double doubleForKey(std::string_view key, double fallback) const;
    float floatForKey(std::string_view key, float fallback) const;
    std::string stringForKey(std::string_view key, std::string_view fallback) const;
    std::vector<std::uint8_t> dataForKey(std::string_view key, std::vector<std::uint8_t> fallback) const;
    PlistValue::Array arrayForKey(std::string_view key, PlistValue::Array fallback) const;
    PlistDictionary dictionaryForKey(std::string_view key, PlistDictionary fallback) const;
    // Any value; Null when absent.
    PlistValue objectForKey(std::string_view key) const;
    bool hasKey(std::string_view key) const;

    void setBool(bool value, std::string_view key);
    void setInteger(std::int64_t value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void setString(std::string_view value, std::string_view key);
    void setData(std::vector<std::uint8_t> value, std::string_view key);
    // A Null value removes the key.
    void setObject(PlistValue value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Writes pending changes; true when there was nothing to write or the write succeeded.
    // In-memory settings always succeed.
    bool synchronize();
    // The program's one atomic write (QVAtomicFile, a layer above this one) hands itself in here
    // once it is part of the program; settings files are then written through it, and only a
    // program without it writes them with a plain temporary file and rename.
    using FileWriter = bool (*)(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error);
    static void setFileWriter(FileWriter writer);
    // Why the last read of the file or the last synchronize() failed; empty when it did not.
    std::string lastError() const;
    const std::string& filePath() const { return path_; }

private:
    UserDefaults() = default;
    PlistDictionary readFile(std::string& error) const;
    const PlistValue* find(std::string_view key) const;

    mutable std::mutex mutex_;
    std::string path_;  // empty for in-memory settings
    PlistDictionary values_;
    std::set<std::string, std::less<>> changed_;  // set or removed since the last synchronize()
    std::string error_;
};

}  // namespace qv
