// orvane-hdr-pro: the editor. Without switches it opens its window: the start window, or the files
// it was given (a bracket goes to the merge dialog, a .qvor document opens as itself). With the
// command-line switches (-o and the merge options) it merges bracketed exposures, tone-maps the
// merge with a new layer's default Tone Mapping, Tone and Structure groups and exports the
// picture without a window. A host's plug-in mode opens the window with the host's picture and
// ends with Apply or Cancel; it works without a window when the host asks for that or no display
// is there. The presets export needs no window.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "document/QVDefaultLayerRender.h"
#include "document/QVDocumentCache.h"
#include "document/QVExportMemory.h"
#include "document/QVImageExporter.h"
#include "document/QVPluginProcessor.h"
#include "document/QVProcessStart.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"
#include "foundation/Log.h"
#include "foundation/RegularFile.h"
#include "foundation/ResourceFailure.h"
#include "presets/QVPresetManager.h"
#include "services/QVAtomicFile.h"
#include "services/QVPluginModeSession.h"
#include "services/QVSPluginModeManager.h"
#include "ui/shell/QVApplication.h"

#include <QApplication>
#include <QStringList>

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "Orvane HDR Pro\n"
                 "usage: orvane-hdr-pro [--] [IMAGE... | DOCUMENT.qvor]   opens the editor\n"
                 "       orvane-hdr-pro [options] -o PATH [--] IMAGE...   merges without a window\n"
                 "  Merges bracketed exposures (JPEG, PNG, TIFF, camera RAW; any order), tone-maps the\n"
                 "  merge with the default adjustments and writes the picture.\n"
                 "options:\n"
                 "  -o PATH        output file (.jpg, .png or .tif; default merged.jpg)\n"
                 "  --align        align the frames (with auto-crop)\n"
                 "  --deghost      remove ghosts of moving objects\n"
                 "  --ca           correct chromatic aberration\n"
                 "  --space NAME   srgb (default), adobergb or prophoto\n"
                 "  --depth N      8 (default) or 16 bits per channel\n"
                 "  --             ends the switches: an IMAGE named after it may begin with \"-\"\n"
                 "Hosts start it with IMAGE -QVPluginMode and an owner switch (see the README); with\n"
                 "-QVExportPresets PATH it writes the presets information to PATH.\n");
}

// A window needs a display: an X server, a Wayland compositor, or a platform Qt was told to use.
bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// Whether a window the user can see can be opened: a display, on a platform that shows windows.
bool canShowWindow() {
    if (!hasDisplay()) return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    return name.rfind("offscreen", 0) != 0 && name.rfind("minimal", 0) != 0;
}

// What the command-line merge is asked to do.
struct MergeRequest {
    std::vector<std::string> inputs;
    std::string output = "merged.jpg";
    QVHDRProcessorSettings settings;
    int space = qv::kColorSpaceSRGB;
    int depth = 8;
    bool help = false;
};

constexpr const char* kWritableExtensions = ".jpg, .png or .tif";

// Said after a usage error instead of the whole usage text.
void usageHint() { std::fprintf(stderr, "\"orvane-hdr-pro --help\" lists the switches.\n"); }

// The arguments up to the first "--", which ends the switches: a frame named after it may begin
// with "-".
std::vector<std::string> switchPart(int argc, char** argv) {
    std::vector<std::string> part;
    for (int i = 1; i < argc; ++i) {
        part.emplace_back(argv[i]);
        if (part.back() == "--") break;
    }
    return part;
}

// Reads the command-line merge's switches and frames; the usage error when they cannot be used.
std::optional<std::string> readMergeRequest(int argc, char** argv, MergeRequest& request) {
    bool switchesEnded = false, outputGiven = false, spaceGiven = false, depthGiven = false;
    // A switch given twice is refused rather than letting the last one win unseen.
    const auto once = [](bool& given, const std::string& name) -> std::optional<std::string> {
        if (given) return "the switch " + name + " is given twice";
        given = true;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (switchesEnded || a.empty() || a[0] != '-') {
            request.inputs.push_back(a);
        } else if (a == "--") {
            switchesEnded = true;
        } else if (a == "-h" || a == "--help") {
            request.help = true;
        } else if (a == "-o" && i + 1 < argc) {
            if (auto twice = once(outputGiven, a)) return twice;
            request.output = argv[++i];
        } else if (a == "--align") {
            request.settings.align = request.settings.alignAutoCrop = true;
        } else if (a == "--deghost") {
            request.settings.ghostReduction = true;
        } else if (a == "--ca") {
            request.settings.chromaticAberrationCorrection = true;
        } else if (a == "--space" && i + 1 < argc) {
            if (auto twice = once(spaceGiven, a)) return twice;
            const std::string s = argv[++i];
            if (s == "srgb") request.space = qv::kColorSpaceSRGB;
            else if (s == "adobergb") request.space = qv::kColorSpaceAdobeRGB;
            else if (s == "prophoto") request.space = qv::kColorSpaceProPhoto;
            else return "--space takes srgb, adobergb or prophoto, not \"" + s + "\"";
        } else if (a == "--depth" && i + 1 < argc) {
            if (auto twice = once(depthGiven, a)) return twice;
            const std::string d = argv[++i];
            int depth = 0;
            const auto [end, failure] = std::from_chars(d.data(), d.data() + d.size(), depth);
            if (failure != std::errc{} || end != d.data() + d.size() || (depth != 8 && depth != 16))
                return "--depth takes 8 or 16 (bits per channel), not \"" + d + "\"";
            request.depth = depth;
        } else {
            return "unknown switch \"" + a + "\" (a frame whose name begins with \"-\" goes after \"--\")";
        }
    }
    return std::nullopt;
}

// What is wrong with `output` as the name of the picture to write; empty when nothing is.
std::string outputNameProblem(const std::string& output) {
    if (output.empty()) return "the output has no name";
    const std::string named = "the output \"" + output + "\" ";
    if (output.back() == '/') return named + "ends in \"/\": name a file, not a folder";
    const std::filesystem::path name = std::filesystem::path(output).filename();
    const std::string file = name.string();
    if (file[0] == '.' && file.find('.', 1) == std::string::npos)
        return named + "has no name before its extension \"" + file + "\"";
    const std::string ext = name.extension().string();
    if (ext.empty() || ext == ".")
        return named + "has no extension: end its name in " + kWritableExtensions;
    const std::string type = qv::typeForExtension(ext.substr(1));
    if (type.empty() || qv::typeIsRaw(type))
        return "cannot write images of type \"" + ext + "\": end the output's name in " + kWritableExtensions;
    return {};
}

// The input frame that `output` is (the same file, through links too), so that writing the
// picture would replace it; empty when it is none of them.
std::string inputThatIsTheOutput(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return {};
    for (const std::string& input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return input;
    }
    return {};
}

// What stands where the picture would be written (through links), when it is not a file a picture
// may replace; empty when it is one or nothing is there.
std::string outputKindProblem(const std::string& output) {
    struct stat st {};
    return ::stat(output.c_str(), &st) == 0 ? qv::notRegularFileKind(st.st_mode) : std::string();
}

// `host`: the host's edit (plug-in mode), or null.
int runEditor(int argc, char** argv, QVSPluginModeManager* host = nullptr) {
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "error: no display was found, so the editor cannot open its window.\n"
                     "To merge from the command line: orvane-hdr-pro [--align] [--deghost] [--ca] -o OUT IMAGE...\n");
        return 1;
    }
    // Qt looks for switches of its own only before "--": after it every name is a file's.
    int qtArgc = 1;
    while (qtArgc < argc && std::strcmp(argv[qtArgc], "--") != 0) ++qtArgc;
    QStringList files;
    // A host's switches are its own; the manager has read them. "--" only ends the switches.
    if (!host)
        for (int i = 1; i < argc; ++i)
            if (i != qtArgc) files << QString::fromLocal8Bit(argv[i]);
    QApplication app(qtArgc, argv);
    if (!QVApplication::startWindowResources()) {
        std::fprintf(stderr, "error: there is not enough memory to start the program's threads\n");
        std::fflush(stderr);
        ::_exit(1);  // as when the worker pools cannot start
    }
    QApplication::setApplicationName("Orvane HDR Pro");
    QApplication::setDesktopFileName("orvane-hdr-pro");
    QVApplication::Options options;
    options.clearCaches = false;  // done before the window was chosen
    options.pluginMode = host;
    QVApplication editor(options);
    editor.launch(files);
    const int status = app.exec();
    return status != 0 ? status : editor.exitStatus();
}

}  // namespace

int main(int argc, char** argv) try {
    QVAtomicFile::keepRunningPastFileSizeLimit();
    QVKeepOpenCVOffOpenCL();
    if (!QVStartWorkerThreads()) {
        std::fprintf(stderr, "error: there is not enough memory to start the program's threads\n");
        std::fflush(stderr);
        ::_exit(1);  // a pool's thread may be stuck in its start: no exit handlers wait for it
    }
    // A host's bridge or plug-in starts the program with switches of its own; they take
    // precedence over the command-line merge.
    QVSPluginModeManager::configure(argc, argv);
    auto& manager = QVSPluginModeManager::sharedManager();
    if (const auto& usage = manager.usageError()) {
        // Nothing a switch without its value asks for is done; a waiting host hears the edit ended.
        if (manager.isPluginMode() && !manager.asksForPresetsExport()) QVPluginModeSession(manager).fail(*usage);
        else std::fprintf(stderr, "error: %s\n", usage->c_str());
        return 2;
    }
    if (const auto& path = manager.exportPresetsPath()) return QVPresetManager::runPresetsExport(*path);
    if (manager.isPluginMode() && !manager.isProcessAutomatically() && !manager.isHideWindow() && canShowWindow())
        return runEditor(argc, argv, &manager);
    if (manager.isPluginMode()) {
        // Without the user: the host asked for it, or no window can be shown.
        QVPluginModeSession session(manager);
        qv::ErrorsReportedByCaller reported;  // the line below says the failure
        std::string error;
        const int status = QVPluginProcessor::run(manager, session, &error);
        if (status != 0) std::fprintf(stderr, "error: %s\n", error.c_str());
        return status;
    }
    // Source copies an earlier run could not remove. Not in plug-in mode: a host may start us
    // while another instance is at work.
    QVDocumentCache::clearCaches();

    // Only paths (or nothing): the editor. Any switch before "--": the command line as it always was.
    const std::vector<std::string> switches = switchPart(argc, argv);
    bool commandLine = false;
    for (const std::string& a : switches)
        if (a[0] == '-' && a != "--") commandLine = true;
    if (!commandLine) return runEditor(argc, argv);
    // A switch where a value belongs means the value was left out: "-o --align" names no picture.
    // Anything else stays a value ("-1", a path that starts with "-").
    if (const auto missing = QVSPluginModeManager::missingValue(
            switches, {"-o", "--space", "--depth"},
            {"-o", "--space", "--depth", "--align", "--deghost", "--ca", "-h", "--help", "--"})) {
        std::fprintf(stderr, "error: %s\n", missing->c_str());
        usageHint();
        return 2;
    }

    MergeRequest request;
    if (const auto problem = readMergeRequest(argc, argv, request)) {
        std::fprintf(stderr, "error: %s\n", problem->c_str());
        usageHint();
        return 2;
    }
    if (request.help) {
        usage(stdout);
        return 0;
    }
    const std::string& output = request.output;
    if (request.inputs.empty()) {
        std::fprintf(stderr, "error: no images given\n");
        usage(stderr);
        return 2;
    }
    // What stands at the output's place first: a folder named "x.jpg" is no picture's name either;
    // nor is a link that ends nowhere (a loop, a missing folder).
    std::string standing = outputKindProblem(output);
    if (standing.empty()) standing = QVAtomicFile::refusal(output);
    if (!standing.empty()) {
        std::fprintf(stderr, "error: \"%s\" %s\n", output.c_str(), standing.c_str());
        return 1;
    }
    if (const std::string problem = outputNameProblem(output); !problem.empty()) {
        std::fprintf(stderr, "error: %s\n", problem.c_str());
        return 2;
    }
    // A slip in a shell line must not cost an original.
    if (const std::string frame = inputThatIsTheOutput(output, request.inputs); !frame.empty()) {
        std::fprintf(stderr, "error: the output \"%s\" is the input frame \"%s\"; choose another name for the output\n",
                     output.c_str(), frame.c_str());
        return 2;
    }
    const std::string type =
        qv::typeForExtension(std::filesystem::path(output).extension().string().substr(1));
    // Everything about the output that can be told now, before a merge that would be lost.
    if (const std::string problem = QVImageExporter::writeProblem(output, type); !problem.empty()) {
        std::fprintf(stderr, "error: \"%s\" %s\n", output.c_str(), problem.c_str());
        return 1;
    }
    // Each failure is said once, by the lines below; the engine's own log of it is information.
    qv::ErrorsReportedByCaller reported;

    std::string error;
    int lastPercent = -1;
    std::string lastTask;
    auto merged = QVHDRProcessor::makeHDRImageFromPaths(
        request.inputs, request.settings,
        [&](const std::string& task, double progress) {
            const int percent = static_cast<int>(progress * 100.0);
            if (percent == lastPercent && task == lastTask) return;
            lastPercent = percent;
            lastTask = task;
            std::fprintf(stderr, "\r%-40s %3d%%", task.c_str(), percent);
        },
        &error);
    std::fprintf(stderr, "\n");
    if (!merged) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }

    if (!QVRenderDefaultLayer(merged, &error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }

    merged->setColorSpaceType(request.space);
    merged->setExportDepth(type == "public.jpeg" ? 8 : request.depth);
    auto bitmap = QVExportBitmap(*merged, &error);
    if (!bitmap) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    const auto encode = [&](const std::filesystem::path& temporary, std::string* why) {
        return qv::writeImageFile(*bitmap, type, merged->imageProperties(), temporary.string(), why);
    };
    if (!QVAtomicFile::writeWith(output, encode, &error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zux%zu\n", output.c_str(), merged->imageWidth(), merged->imageHeight());
    return 0;
} catch (const std::exception& e) {
    // Memory, or a thread the system would not start, outside the engine's own operations.
    if (qv::isOutOfResources(e)) std::fprintf(stderr, "\nerror: there is not enough memory\n");
    else std::fprintf(stderr, "\nerror: %s\n", e.what());
    return 1;
}
