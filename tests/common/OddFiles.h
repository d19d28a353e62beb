#pragma once
// Things that are no regular file, put where a program expects one (a document, a preset file):
// a named pipe, a folder, a device, a socket and a link to a named pipe, each with the words the
// refusal must use. A reader that opens a named pipe blocks until someone writes to it; the
// watch below notices such a reader and releases it, so a fault shows as a failed assertion
// instead of a test that never ends.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace oddfiles {

struct OddFile {
    std::string kind;  // for messages
    std::filesystem::path path;
    std::string says;  // what the refusal names
    std::filesystem::path fifo;  // the named pipe behind it, if any
};

// A socket's file at `path`, bound and closed (the file stays); false when it could not be made.
inline bool makeSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return false;
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return bound;
}

// In `folder`, one of each kind named "<kind><extension>"; empty when one could not be made.
inline std::vector<OddFile> make(const std::filesystem::path& folder, const std::string& extension) {
    namespace fs = std::filesystem;
    std::vector<OddFile> files;
    const fs::path fifo = folder / ("fifo" + extension);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return {};
    files.push_back({"named pipe", fifo, "named pipe", fifo});
    const fs::path dir = folder / ("folder" + extension);
    fs::create_directories(dir);
    files.push_back({"folder", dir, "folder", {}});
    // A device stands where it is, so a link leads to one.
    const fs::path device = folder / ("device" + extension);
    fs::create_symlink("/dev/null", device);
    files.push_back({"device", device, "device", {}});
    const fs::path socket = folder / ("socket" + extension);
    if (!makeSocket(socket)) return {};
    files.push_back({"socket", socket, "socket", {}});
    const fs::path link = folder / ("link-to-fifo" + extension);
    fs::create_symlink(fifo, link);
    files.push_back({"link to a named pipe", link, "named pipe", fifo});
    return files;
}

// Watches a named pipe while it lives: when a reader has opened it (and so waits in open() or in
// read()), the watch notes it and lets the reader go on with an empty pipe.
class FifoWatch {
public:
    explicit FifoWatch(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
        if (fifo_.empty()) return;
        thread_ = std::thread([this] {
            while (!stop_) {
                // Opening to write without blocking succeeds only while someone has it open to read.
                const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    opened_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~FifoWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;
    // Whether anyone opened the pipe to read.
    bool opened() const { return opened_; }

private:
    std::filesystem::path fifo_;
    std::atomic<bool> stop_{false}, opened_{false};
    std::thread thread_;
};

}  // namespace oddfiles
