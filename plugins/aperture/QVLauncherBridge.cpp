// QVLauncherBridge: the edit plug-in's launcher. Started with the editable file's path, the
// plug-in switches and, last, the application's path; runs the application (a new instance) with
// everything but that last path, waits for it to end, and prints one line: "Apply" when the
// application wrote its result over the file and ended well, "Cancel" otherwise.
//
// Exit status: 0 when the application ran and ended well (applied or cancelled), 1 when it
// could not be started or ended in failure, 2 when the application's path is missing or not the
// application's, or a switch lacks its value.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/QVApplicationLocator.h"
#include "../common/QVChildProcess.h"
#include "foundation/Log.h"
#include "services/QVSPluginModeManager.h"

namespace {

// What tells a written result from an untouched file: the application replaces the file whole
// (a new file renamed over it), so its identity or its time changes.
struct Stamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Stamp& o) const {
        return exists == o.exists && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

Stamp stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_ino, st.st_size, st.st_mtim};
}

int answer(const char* line, int status) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        QV_LOG_ERROR("usage: QVLauncherBridge FILE [switches...] APPLICATION");
        return 2;
    }
    std::vector<std::string> args(argv + 1, argv + argc - 1);
    std::string why;
    const auto application = QVApplicationLocator::checkedApplication(argv[argc - 1], &why);
    if (!application) {
        QV_LOG_ERROR("%s", why.c_str());
        return 2;
    }
    // A switch without its value would reach the application, which refuses it: said here,
    // before anything starts.
    if (const auto missing = QVSPluginModeManager::missingValue(args)) {
        QV_LOG_ERROR("%s", missing->c_str());
        return answer("Cancel", 2);
    }
    // The first argument that is not a switch (or a switch's value) is the file edited.
    std::string file;
    for (std::size_t i = 0; i < args.size() && file.empty(); ++i) {
        if (QVSPluginModeManager::takesValue(args[i])) ++i;
        else if (!args[i].empty() && args[i][0] != '-') file = args[i];
    }
    const Stamp before = stampOf(file);
    auto child = QVChildProcess::spawn(application->string(), args, {}, &why);
    if (!child) {
        QV_LOG_ERROR("%s", why.c_str());
        return answer("Cancel", 1);
    }
    const auto exit = child->wait();
    if (exit.kind != QVChildProcess::Exit::Kind::Unknown && !exit.succeeded()) {
        QV_LOG_ERROR("%s %s", QVApplicationLocator::kApplicationName, exit.description().c_str());
        return answer("Cancel", 1);
    }
    const Stamp after = stampOf(file);
    return answer(!file.empty() && after.exists && !(after == before) ? "Apply" : "Cancel", 0);
}
