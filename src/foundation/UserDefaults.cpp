/*
 * Holds settings as a property-list dictionary in memory and saves them to a file on request and
 * on destruction. Getters copy a value out under the mutex and return the fallback for a missing
 * key or an unsuitable type. Setters go through setObject, which changes values_ and notes the key
 * in changed_. synchronize rereads the file, applies just the noted keys and replaces the file, so
 * settings saved by other processes survive. A failed save leaves changed_ as it was, and the next
 * call tries again.
 */
#include "foundation/UserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "foundation/Log.h"

namespace qv {

namespace {

// Shared by all instances; null selects the built-in write through a temporary file. Atomic
// because setFileWriter takes no lock.
std::atomic<UserDefaults::FileWriter> fileWriter{nullptr};

constexpr const char* kAppFolder = "orvane-hdr-pro";
constexpr const char* kFileName = "defaults.plist";

// An empty HOME counts as unset; the password database is asked next, and /tmp is the last resort.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// write may take fewer bytes than asked: if it takes 4 of 10, the pointer moves on by 4 and the
// loop goes round with 6 left. An interrupted call is repeated; other errors give false with errno
// set.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// An XDG_CONFIG_HOME of "/cfg" puts the application folder directly under /cfg; "cfg" or an unset
// variable puts it under .config in the home folder.
std::string UserDefaults::defaultsFilePath() {
    std::filesystem::path base;
    // XDG base-directory rules say a relative value is to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else
        base = std::filesystem::path(homeDirectory()) / ".config";
    return (base / kAppFolder / kFileName).string();
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults shared(defaultsFilePath());
    return shared;
}

std::unique_ptr<UserDefaults> UserDefaults::inMemory() { return std::unique_ptr<UserDefaults>(new UserDefaults()); }

// A file that cannot be read does not stop construction: the object starts empty and the message
// is kept for lastError.
UserDefaults::UserDefaults(std::string filePath) : path_(std::move(filePath)) {
    std::string error;
    values_ = readFile(error);
    if (!error.empty()) {
        error_ = error;
        QV_LOG_WARNING("user defaults: %s", error.c_str());
    }
}

// Last chance to save pending changes; the result is dropped, though synchronize logs its
// failures.
UserDefaults::~UserDefaults() {
    if (!path_.empty()) synchronize();
}

// A missing or zero-length file counts as no settings yet and leaves `error` untouched. Other
// failures also return an empty dictionary but set `error`, and synchronize relies on that
// difference to decide whether the old file must be put aside.
PlistDictionary UserDefaults::readFile(std::string& error) const {
    std::error_code ec;
    if (path_.empty() || !std::filesystem::exists(path_, ec)) return {};
    // 64 shifted left by 20 is 67108864 bytes. The size is tested before loading, and the parser
    // gets the same limit.
    constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;
    const std::uintmax_t size = std::filesystem::file_size(path_, ec);
    if (ec || size > kMaxFileBytes) {
        error = ec ? "cannot read the size of " + path_ : path_ + " is larger than user settings can be";
        return {};
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        error = "cannot open " + path_;
        return {};
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return {};
    PlistReadLimits limits;
    limits.maxBytes = kMaxFileBytes;
    PlistReadResult r = readPlist(bytes, limits);
    if (!r) {
        error = path_ + " is not a readable property list: " + r.error;
        return {};
    }
    if (!r.value.isDictionary()) {
        error = path_ + " does not hold a dictionary";
        return {};
    }
    return r.value.dictionaryValue();
}

// Call with mutex_ held. The pointer leads into values_ and must not be used after the lock is
// released, which is why the getters return copies.
const PlistValue* UserDefaults::find(std::string_view key) const { return values_.find(key); }

bool UserDefaults::hasKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(key) != nullptr;
}

PlistValue UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    return v ? *v : PlistValue();
}

// Any non-zero number counts as true; a string such as "1" is not a number here and gives the
// fallback.
bool UserDefaults::boolForKey(std::string_view key, bool fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    if (!v || !v->isNumber()) return fallback;
    return v->numberAsDouble() != 0.0;
}

// Takes the exact integer where there is one, then booleans as 1 or 0, and goes through double for
// the rest, where the cast drops the fraction: 3.7 gives 3 and -3.7 gives -3.
std::int64_t UserDefaults::integerForKey(std::string_view key, std::int64_t fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    if (!v || !v->isNumber()) return fallback;
    if (v->fitsInt64()) return v->integerValue();
    if (v->isBoolean()) return v->boolValue() ? 1 : 0;
    const double d = v->isReal() ? v->realValue() : v->numberAsDouble();
    // The bounds are 2^63 and -2^63. The upper one is excluded because the largest int64 is 2^63 -
    // 1, the lower one is itself valid; casting a double outside this range, or a NaN, is
    // undefined.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return fallback;
    return static_cast<std::int64_t>(d);
}

double UserDefaults::doubleForKey(std::string_view key, double fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    return v && v->isNumber() ? v->numberAsDouble() : fallback;
}

float UserDefaults::floatForKey(std::string_view key, float fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    return v && v->isNumber() ? static_cast<float>(v->numberAsDouble()) : fallback;
}

std::string UserDefaults::stringForKey(std::string_view key, std::string_view fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    return v && v->isString() ? v->stringValue() : std::string(fallback);
}

std::vector<std::uint8_t> UserDefaults::dataForKey(std::string_view key, std::vector<std::uint8_t> fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    return v && v->isData() ? v->dataValue() : std::move(fallback);
}

PlistValue::Array UserDefaults::arrayForKey(std::string_view key, PlistValue::Array fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    return v && v->isArray() ? v->arrayValue() : std::move(fallback);
}

PlistDictionary UserDefaults::dictionaryForKey(std::string_view key, PlistDictionary fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = find(key);
    return v && v->isDictionary() ? v->dictionaryValue() : std::move(fallback);
}

void UserDefaults::setBool(bool value, std::string_view key) { setObject(PlistValue::boolean(value), key); }
void UserDefaults::setInteger(std::int64_t value, std::string_view key) { setObject(PlistValue::integer(value), key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(PlistValue::real(value), key); }
void UserDefaults::setString(std::string_view value, std::string_view key) {
    setObject(PlistValue::string(std::string(value)), key);
}
void UserDefaults::setData(std::vector<std::uint8_t> value, std::string_view key) {
    setObject(PlistValue::data(std::move(value)), key);
}

// The one place where values_ is edited key by key. A null value means removal, and the key is
// noted in that case too, so that synchronize also deletes it from the file.
void UserDefaults::setObject(PlistValue value, std::string_view key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.isNull())
        values_.remove(key);
    else
        values_.set(std::string(key), std::move(value));
    changed_.emplace(key);
}

void UserDefaults::removeObjectForKey(std::string_view key) { setObject(PlistValue(), key); }

std::string UserDefaults::lastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void UserDefaults::setFileWriter(FileWriter writer) { fileWriter.store(writer); }

// The mutex is held from the reread to the end of the write, so no setter can slip in a change
// that keep would then discard. It also means a file writer must not call back into the same
// object.
bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a path there is nowhere to save, and without noted keys nothing to save; both count
    // as success and leave the file alone.
    if (path_.empty() || changed_.empty()) return true;

    // Start from what the file holds now, so keys another process saved are kept.
    std::string readError;
    PlistDictionary merged = readFile(readError);
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!readError.empty()) {
        // Keep a file we could not read instead of overwriting it.
        fs::rename(path_, path_ + ".unreadable", ec);
        if (ec) {
            error_ = "cannot keep the unreadable " + path_ + " aside: " + ec.message();
            QV_LOG_ERROR("%s", error_.c_str());
            return false;
        }
        merged = PlistDictionary();
    }
    // If the file holds a=1 and b=3, with b saved by another process, and this object has changed
    // only a to 5, the result is a=5 and b=3, even if values_ still has an older b. A noted key
    // missing from values_ was removed here and is dropped from the file's copy.
    for (const std::string& key : changed_) {
        if (const PlistValue* v = values_.find(key))
            merged.set(key, *v);
        else
            merged.remove(key);
    }

    // Converted to bytes before any file is created, so a value that cannot be written leaves the
    // settings file as it is.
    PlistWriteResult bytes = writeXMLPlist(PlistValue::dictionary(merged));
    if (!bytes) {
        error_ = "cannot write user defaults: " + bytes.error;
        QV_LOG_ERROR("%s", error_.c_str());
        return false;
    }
    const fs::path target(path_);
    fs::create_directories(target.parent_path(), ec);
    // Runs only once the new file is in place. It takes over the merged dictionary, which brings
    // in other processes' keys, and forgets the noted changes.
    const auto keep = [&] {
        values_ = std::move(merged);
        changed_.clear();
        error_.clear();
        return true;
    };
    if (const FileWriter write = fileWriter.load()) {
        std::string why;
        if (!write(path_, std::span<const std::uint8_t>(bytes.bytes), &why)) {
            error_ = why;
            QV_LOG_ERROR("%s", error_.c_str());
            return false;
        }
        return keep();
    }
    // The temporary file sits in the target's own folder because rename can replace a file in one
    // step only within the same file system.
    std::string temp = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error_ = "cannot create a temporary file next to " + path_ + ": " + std::strerror(errno);
        QV_LOG_ERROR("%s", error_.c_str());
        return false;
    }
    ::fchmod(fd, 0600);
    // fsync comes before the rename so that the contents reach the disk before the settings name
    // points to them; a failed write skips it.
    const bool written = writeAll(fd, bytes.bytes.data(), bytes.bytes.size()) && ::fsync(fd) == 0;
    // Closed whether or not the write worked, so the descriptor does not leak; a failing close
    // counts as a failed save.
    const bool closed = ::close(fd) == 0;
    // Until the rename succeeds the old file stays complete under its name, and on failure the
    // temporary file is deleted.
    if (!written || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        QV_LOG_ERROR("%s", error_.c_str());
        return false;
    }
    return keep();
}

}  // namespace qv
