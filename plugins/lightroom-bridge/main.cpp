// QuandrelBridge: the external editor a photo library runs. See QVBridge.h.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../ui/QVPluginWindows.h"
#include "QVBridge.h"

namespace {

// A window can be shown only on a real display.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // These Qt platforms draw nothing on a screen, so they rule out a window even when DISPLAY is
    // set.
    if (platform && (!std::strcmp(platform, "offscreen") || !std::strcmp(platform, "minimal"))) return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Created at the first alert that can be shown, so requests without one run without a display.
    std::unique_ptr<QApplication> application;
    QVBridge::IO io;
    io.writeOut = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    io.alert = [&](const std::string& title, const std::string& message) {
        // The message goes to standard error first, so it is there even if no window follows.
        std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
        // Constructing QApplication without a reachable display would abort the process, and the
        // bridge's exit status would be lost.
        if (!displayAvailable()) return;
        if (!application) application = std::make_unique<QApplication>(argc, argv);
        QVBridgeAlert alert(QString::fromStdString(title), QString::fromStdString(message),
                            QString::fromStdString(QVBridge::parentProgramPath()));
        alert.run();
    };
    return QVBridge::run(arguments, io);
}
