// orvane-hdr-pro: the editor. Without switches it opens its window: the start window, or the files
// it was given (a bracket goes to the merge dialog, a .qvor document opens as itself). With the
// command-line switches (-o and the merge options) it merges bracketed exposures, tone-maps the
// merge with a new layer's default Tone Mapping, Tone and Structure groups and exports the
// picture without a window. A host's plug-in mode opens the window with the host's picture and
// ends with Apply or Cancel; it works without a window when the host asks for that or no display
// is there. The presets export needs no window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "document/QVDefaultLayerRender.h"
#include "document/QVDocumentCache.h"
#include "document/QVPluginProcessor.h"
#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layers/QVLayerController.h"
#include "foundation/Dispatch.h"
#include "foundation/Log.h"
#include "foundation/Parallel.h"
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
                 "usage: orvane-hdr-pro [IMAGE... | DOCUMENT.qvor]   opens the editor\n"
                 "       orvane-hdr-pro [options] -o PATH IMAGE...    merges without a window\n"
                 "  Merges bracketed exposures (JPEG, PNG, TIFF, camera RAW; any order), tone-maps the\n"
                 "  merge with the default adjustments and writes the picture.\n"
                 "options:\n"
                 "  -o PATH        output file (.jpg, .png or .tif; default merged.jpg)\n"
                 "  --align        align the frames (with auto-crop)\n"
                 "  --deghost      remove ghosts of moving objects\n"
                 "  --ca           correct chromatic aberration\n"
                 "  --space NAME   srgb (default), adobergb or prophoto\n"
                 "  --depth N      8 (default) or 16 bits per channel\n"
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

// Why the picture cannot be written as `output`, found before a merge that would be lost: empty
// when its folder exists and can be written in.
std::string outputProblem(const std::string& output) {
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "is a folder";
    const std::string parent = std::filesystem::path(output).parent_path().string();
    const std::string folder = parent.empty() ? std::string(".") : parent;
    if (::stat(folder.c_str(), &st) != 0) return "cannot be written: its folder " + qv::openFailureReason(errno);
    if (!S_ISDIR(st.st_mode)) return "cannot be written: \"" + folder + "\" is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot be written: its folder cannot be written in (" + std::string(std::strerror(errno)) + ")";
    return {};
}

// The worker pools start every thread they will use now, before any picture takes memory: the
// task library starts its workers lazily, in the middle of a merge, and ends the process when a
// worker cannot start the next; the image library's pool, started on the first TIFF written,
// never recovers from a thread it could not start; a queue that cannot start its thread refuses
// the block it was given. When this thread cannot start a worker, the loops work on the threads
// that did start. Anything else ends the program now, with a message instead of an abort or a
// hang, before any work is lost: false.
bool startWorkerThreads() {
    // Nothing else runs yet: what ends the process now is a pool that could not start a thread.
    static std::terminate_handler previous = nullptr;
    previous = std::set_terminate([] {
        static const char said[] = "error: there is not enough memory to start the program's threads\n";
        (void)!::write(STDERR_FILENO, said, sizeof said - 1);
        ::_exit(1);
    });
    try {
        qv::startParallelWorkers();
    } catch (const std::exception& e) {
        if (!qv::isOutOfResources(e)) throw;
        QV_LOG_WARNING("the parallel loops run on fewer threads: %s", e.what());
    }
    // The queues that loads and renders run on start their threads now as well: afterwards a
    // submission to them never needs a new thread (a global queue keeps a block for a busy thread).
    bool queued = true;
    try {
        for (const qv::QueuePriority p : {qv::QueuePriority::Background, qv::QueuePriority::Low,
                                          qv::QueuePriority::Default, qv::QueuePriority::High})
            qv::globalQueue(p).async([] {});
        QVImageProcessingQueue().async([] {});
        QVLayerController::previewGenerationQueue().async([] {});
    } catch (const std::system_error& e) {
        QV_LOG_ERROR("the work queues' threads could not be started: %s", e.what());
        queued = false;
    }
    const bool started = queued && qv::startImageLibraryThreads(3.0);
    std::set_terminate(previous);
    return started;
}

// `host`: the host's edit (plug-in mode), or null.
int runEditor(int argc, char** argv, QVSPluginModeManager* host = nullptr) {
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "error: no display was found, so the editor cannot open its window.\n"
                     "To merge from the command line: orvane-hdr-pro [--align] [--deghost] [--ca] -o OUT IMAGE...\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Orvane HDR Pro");
    QApplication::setDesktopFileName("orvane-hdr-pro");
    QStringList files;
    // A host's switches are its own; the manager has read them.
    if (!host)
        for (int i = 1; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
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
    if (!startWorkerThreads()) {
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

    // Only paths (or nothing): the editor. Any switch: the command line as it always was.
    bool commandLine = false;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') commandLine = true;
    if (!commandLine) return runEditor(argc, argv);
    // A switch where a value belongs means the value was left out: "-o --align" names no picture.
    // Anything else stays a value ("-1", a path that starts with "-").
    if (const auto missing = QVSPluginModeManager::missingValue(
            std::vector<std::string>(argv + 1, argv + argc), {"-o", "--space", "--depth"},
            {"-o", "--space", "--depth", "--align", "--deghost", "--ca", "-h", "--help"})) {
        std::fprintf(stderr, "error: %s\n", missing->c_str());
        usage(stderr);
        return 2;
    }

    std::vector<std::string> inputs;
    std::string output = "merged.jpg";
    QVHDRProcessorSettings settings;
    int space = qv::kColorSpaceSRGB;
    int depth = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (a == "--align") {
            settings.align = settings.alignAutoCrop = true;
        } else if (a == "--deghost") {
            settings.ghostReduction = true;
        } else if (a == "--ca") {
            settings.chromaticAberrationCorrection = true;
        } else if (a == "--space" && i + 1 < argc) {
            const std::string s = argv[++i];
            if (s == "srgb") space = qv::kColorSpaceSRGB;
            else if (s == "adobergb") space = qv::kColorSpaceAdobeRGB;
            else if (s == "prophoto") space = qv::kColorSpaceProPhoto;
            else { usage(stderr); return 2; }
        } else if (a == "--depth" && i + 1 < argc) {
            depth = std::atoi(argv[++i]);
            if (depth != 8 && depth != 16) { usage(stderr); return 2; }
        } else if (!a.empty() && a[0] == '-') {
            usage(stderr);
            return 2;
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "error: no images given\n");
        usage(stderr);
        return 2;
    }
    const std::string ext = std::filesystem::path(output).extension().string();
    const std::string type = qv::typeForExtension(ext.empty() ? std::string() : ext.substr(1));
    if (type.empty() || qv::typeIsRaw(type)) {
        std::fprintf(stderr, "error: cannot write images of type \"%s\"\n", ext.c_str());
        return 2;
    }

    if (const std::string problem = outputProblem(output); !problem.empty()) {
        std::fprintf(stderr, "error: \"%s\" %s\n", output.c_str(), problem.c_str());
        return 1;
    }
    // Each failure is said once, by the lines below; the engine's own log of it is information.
    qv::ErrorsReportedByCaller reported;

    std::string error;
    int lastPercent = -1;
    std::string lastTask;
    auto merged = QVHDRProcessor::makeHDRImageFromPaths(
        inputs, settings,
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

    merged->setColorSpaceType(space);
    merged->setExportDepth(type == "public.jpeg" ? 8 : depth);
    auto bitmap = merged->newCGImageForExport();
    if (!bitmap) {
        std::fprintf(stderr, "error: the picture could not be converted for export\n");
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
