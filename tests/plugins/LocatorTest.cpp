// The checks a program passes before a plug-in or the bridge starts it: each kind of file that
// must not be run is refused on its own account, with its own reason, while the same file made
// right is taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/QVApplicationLocator.h"
#include "foundation/TemporaryDirectory.h"
#include "services/QVApplicationMark.h"

namespace {

namespace fs = std::filesystem;

TEST(ApplicationLocator, EachKindOfFileThatMustNotRunIsRefusedForItsOwnReason) {
    auto dir = qv::TemporaryDirectory::create("locator-test");
    ASSERT_TRUE(dir);
    // A program that passes: ours (it carries the mark), runnable, ours alone to change.
    const auto program = [&](const std::string& name, bool marked = true) {
        const fs::path p = dir->path() / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n# " << (marked ? QVApplicationMark::bytes() : std::string("someone else")) << "\n";
        ::chmod(p.c_str(), 0755);
        return p;
    };
    const fs::path good = program("good");
    const fs::path prefix = dir->path() / "prefix";
    program("prefix/bin/orvane-hdr-pro");
    for (const fs::path& taken : {good, prefix}) {
        std::string why;
        const auto found = QVApplicationLocator::checkedApplication(taken, &why);
        ASSERT_TRUE(found) << taken << ": " << why;
        EXPECT_TRUE(fs::equivalent(*found, taken == prefix ? prefix / "bin" / "orvane-hdr-pro" : good));
    }

    const auto withMode = [&](const char* name, mode_t mode) {
        const fs::path p = program(name);
        ::chmod(p.c_str(), mode);
        return p;
    };
    const fs::path folderInside = dir->path() / "folder-prefix";
    fs::create_directories(folderInside / "bin" / "orvane-hdr-pro");
    const fs::path device = dir->path() / "device-prefix" / "bin";
    fs::create_directories(device);
    fs::create_symlink("/dev/null", device / "orvane-hdr-pro");
    struct Case {
        const char* kind;
        fs::path path;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"relative path", "bin/orvane-hdr-pro", "is not an absolute path"},
        {"missing", dir->path() / "missing", "does not exist"},
        {"a folder where the program should be", folderInside, "is not a program file"},
        {"a device where the program should be", dir->path() / "device-prefix", "is not a program file"},
        {"not runnable", withMode("plain", 0644), "may not be run"},
        {"changeable by its group", withMode("group", 0775), "may be changed by other users"},
        {"changeable by anyone", withMode("anyone", 0757), "may be changed by other users"},
        {"without the mark", program("stranger", false), "is not Orvane HDR Pro"},
    };
    // Only the superuser can give a file away to test with.
    const fs::path given = program("given");
    if (::geteuid() == 0 && ::chown(given.c_str(), 4242, 4242) == 0)
        cases.push_back({"another user's", given, "belongs to another user"});
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(QVApplicationLocator::checkedApplication(c.path, &why)) << c.kind;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.kind << ": " << why;
    }
}

}  // namespace
