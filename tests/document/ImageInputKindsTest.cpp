// The single picture the editor and a host's plug-in mode open is read whole into the document:
// a name that is no regular file, or an empty file, is refused by name before it is read (a
// FIFO without blocking), with the reason, never as a copy that cannot be written later.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "document/QVDocument.h"
#include "foundation/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace image_input_kinds {

TEST(DocumentImageInput, NamesThatAreNoPictureFileAreRefusedWithTheirReason) {
    auto dir = qv::TemporaryDirectory::create("image-kinds");
    ASSERT_TRUE(dir);
    const fs::path root = dir->path();
    const struct {
        const char* name;
        std::function<fs::path()> make;
        const char* says;
    } cases[] = {
        {"empty",
         [&] {
             std::ofstream(root / "empty.jpg").flush();
             return root / "empty.jpg";
         },
         "is empty"},
        {"fifo",
         [&] {
             EXPECT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);
             return root / "pipe.jpg";
         },
         "is not a regular file (it is a named pipe)"},
        {"folder",
         [&] {
             fs::create_directories(root / "folder.jpg");
             return root / "folder.jpg";
         },
         "is a folder"},
        {"missing", [&] { return root / "missing.jpg"; }, "does not exist"},
    };
    for (const auto& c : cases) {
        const std::string path = c.make().string();
        auto answer = std::async(std::launch::async, [path] {
            std::string error;
            EXPECT_FALSE(QVDocument::make()->setURL(path, &error));
            return error;
        });
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the document blocked reading it";
            // Each open the reader makes waits for a writer of its own.
            while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
        EXPECT_EQ(answer.get(), "The file \"" + path + "\" " + c.says) << c.name;
    }
}

}  // namespace image_input_kinds
