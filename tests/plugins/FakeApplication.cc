// A stand-in for the application that the host plug-ins start in tests. It carries the
// application's mark (it links the switches' parser), writes what it was given into the log
// named by QV_FAKE_APP_LOG, and behaves as QV_FAKE_APP says:
//   log        ends at once, writing nothing            cancel   posts cancel and ok, writes nothing
//   map        R' = max - R, G' = G / 2, B' = B          identity the same pixels, written anew
//   garbage    writes bytes that are no picture         resize   writes a picture one pixel wider
//   crash      aborts before writing                    crash-after-write  map, then aborts
//   fail       ends with status 3                       relay    runs QV_FAKE_RELAY_TO in its place
//                                                                 with QV_FAKE_RELAY_ARGS (lines) added
// map and identity also leave "stack-from-fake" at the preset path when one is given, and tag
// their picture with the profile in the file QV_FAKE_APP_ICC names.
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/QVDistributedNotificationCenter.h"
#include "services/QVSPluginModeManager.h"

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void note(const std::string& line) {
    const std::string log = env("QV_FAKE_APP_LOG");
    if (log.empty()) return;
    std::ofstream(log, std::ios::app) << line << "\n";
}

std::string modeOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
}

void post(const char* name) { QVDistributedNotificationCenter::post(name); }

struct Picture {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 8;
    std::vector<std::uint16_t> rgb;
};

bool readPicture(const std::string& path, Picture& p) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    std::uint16_t samples = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples != 3) {
        TIFFClose(t);
        return false;
    }
    std::vector<std::uint8_t> line(TIFFScanlineSize(t));
    p.rgb.resize(std::size_t(p.w) * p.h * 3);
    for (std::uint32_t y = 0; y < p.h; ++y) {
        TIFFReadScanline(t, line.data(), y, 0);
        for (std::size_t i = 0; i < std::size_t(p.w) * 3; ++i) {
            std::uint16_t v = line[i];
            if (p.bits == 16) std::memcpy(&v, line.data() + 2 * i, 2);
            p.rgb[y * p.w * 3 + i] = v;
        }
    }
    TIFFClose(t);
    return true;
}

// Written beside the target and renamed over it, as the application does.
bool writePicture(const std::string& path, const Picture& p) {
    const std::string temporary = path + ".fake-writing";
    TIFF* t = TIFFOpen(temporary.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The profile the result is said to be in, when the test gives one.
    if (const std::string icc = env("QV_FAKE_APP_ICC"); !icc.empty()) {
        std::ifstream in(icc, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(bytes.size()), bytes.data());
    }
    std::vector<std::uint8_t> line(std::size_t(p.w) * 3 * (p.bits / 8));
    for (std::uint32_t y = 0; y < p.h; ++y) {
        for (std::size_t i = 0; i < std::size_t(p.w) * 3; ++i) {
            const std::uint16_t v = p.rgb[y * p.w * 3 + i];
            if (p.bits == 16) std::memcpy(line.data() + 2 * i, &v, 2);
            else line[i] = std::uint8_t(v);
        }
        TIFFWriteScanline(t, line.data(), y, 0);
    }
    TIFFClose(t);
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = env("QV_FAKE_APP").empty() ? "log" : env("QV_FAKE_APP");
    if (mode == "relay") {
        std::vector<std::string> relayed = args;
        std::istringstream extra(env("QV_FAKE_RELAY_ARGS"));
        for (std::string line; std::getline(extra, line);)
            if (!line.empty()) relayed.push_back(line);
        const std::string to = env("QV_FAKE_RELAY_TO");
        std::vector<char*> argvOut{const_cast<char*>(to.c_str())};
        for (auto& a : relayed) argvOut.push_back(a.data());
        argvOut.push_back(nullptr);
        ::execv(to.c_str(), argvOut.data());
        return 127;
    }
    QVSPluginModeManager manager(args);
    note("start " + std::to_string(::getpid()));
    note("exe " + fs::read_symlink("/proc/self/exe").string());
    for (const auto& a : args) note("arg " + a);
    if (manager.imagePath()) {
        const fs::path image = *manager.imagePath();
        note("folder-mode " + modeOf(image.parent_path()));
        note("file-mode " + modeOf(image));
        if (const std::string copy = env("QV_FAKE_APP_SNAPSHOT"); !copy.empty()) fs::copy_file(image, copy);
    }
    if (manager.presetPath()) {
        std::ifstream in(*manager.presetPath(), std::ios::binary);
        note(std::string("preset ") + (in ? std::string((std::istreambuf_iterator<char>(in)), {}) : "(none)"));
    }
    if (const std::string ms = env("QV_FAKE_APP_SLEEP_MS"); !ms.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));

    int status = 0;
    const std::string save = manager.savePath().value_or("");
    if (mode == "cancel") {
        post("app_termination_cancel");
        post("app_termination_ok");
    } else if (mode == "map" || mode == "identity" || mode == "resize" || mode == "crash-after-write") {
        Picture p;
        if (!readPicture(*manager.imagePath(), p)) return 4;
        const std::uint16_t max = p.bits == 16 ? 65535 : 255;
        if (mode != "identity")
            for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
                p.rgb[i] = std::uint16_t(max - p.rgb[i]);
                p.rgb[i + 1] = std::uint16_t(p.rgb[i + 1] / 2);
            }
        if (mode == "resize") {
            Picture wider = p;
            wider.w = p.w + 1;
            wider.rgb.assign(std::size_t(wider.w) * p.h * 3, 0);
            p = wider;
        }
        if (!writePicture(save, p)) return 5;
        if (manager.presetPath()) std::ofstream(*manager.presetPath(), std::ios::binary) << "stack-from-fake";
        if (mode == "crash-after-write") std::abort();
        post("app_termination_ok");
    } else if (mode == "garbage") {
        std::ofstream(save + ".fake-writing") << "not a picture";
        std::rename((save + ".fake-writing").c_str(), save.c_str());
        post("app_termination_ok");
    } else if (mode == "crash") {
        std::abort();
    } else if (mode == "fail") {
        status = 3;
    }
    note("end " + std::to_string(::getpid()));
    return status;
}
