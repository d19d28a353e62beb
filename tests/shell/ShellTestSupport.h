#pragma once
// What the shell's tests share: files made in a private folder (brackets of any size, type and
// depth, damaged files), and the application started as a person starts it, with its settings in
// memory, its main queue on a manual clock and every question answered by the test.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QRect>
#include <QPoint>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "services/QVPluginsInstaller.h"
#include "ui/shell/QVApplication.h"

class QVImageView;
class QVParameter;
class QVHDRPreviewController;
class QVMainWindowController;

namespace shelltest {

// A private folder for one test.
struct Folder {
    Folder();
    std::string file(const std::string& name) const;
    std::optional<qv::TemporaryDirectory> dir;
};

// A picture of `width` x `height` written as `type` ("public.jpeg", "public.tiff", "public.png")
// at `depth` bits, exposed at `ev` (its EXIF exposure bias). Returns the path.
std::string writePicture(const std::string& path, int width, int height, const char* type = "public.jpeg",
                         int depth = 8, double ev = 0);
// A JPEG whose header reads but whose data stops half way.
std::string writeTruncatedJPEG(const std::string& path, int width, int height);
// A minimal DNG (linear RGB) whose DNGBackwardVersion is `major`.`minor`.
std::string writeDNG(const std::string& path, int major, int minor);
// The shared Flowers bracket (three exposures, 1080x720).
QStringList flowers();

// A host program for the plug-ins' installer: an application bundle with its identifier and
// version (CFBundleIdentifier, CFBundleVersion) at `bundle` ("<folder>/Name.app").
void makeHostApplication(const std::string& bundle, const std::string& bundleID, const std::string& version);
// Every path under `folder`, to tell whether anything was written there.
std::vector<std::string> treeOf(const std::string& folder);

// Runs turns of the main queue and of the event loop, moving the manual clock `seconds`.
void settle(double seconds, double step = 0.05);
// Moves the clock and spins until the condition holds (real time bounded by `timeout`).
bool waitFor(const std::function<bool()>& condition, double timeoutSeconds = 60);

// Crops with the tool as a person does: "c", the lower right corner of the crop frame dragged by
// `drag` (widget pixels) in ten moves, then Apply.
void cropByDraggingTheCorner(QVMainWindowController& window, QPoint drag);

// Drags the slider of the adjustment `parameter` of `group` (as the adjustment panel names them)
// by `dx` pixels as a person does, and returns the parameter (null when the panel has no such
// slider).
std::shared_ptr<QVParameter> dragAdjustmentSlider(QVMainWindowController& window, const std::string& group,
                                                  const std::string& parameter, int dx);

// The main window's canvas.
QVImageView* canvasView(QVMainWindowController& window);
// Lets every render asked for so far finish and reach the canvas: the image-processing queue runs
// the renders one after the other, and their pictures come back through the main queue.
void settleRenders(QVMainWindowController& window);

// The text of one item in a grab: how far its pixels (those that differ from the region's most
// common luma by more than 12) stand from that background, on average and at the brightest.
struct TextInk {
    double contrast = 0;  // mean |luma - background luma| over the text's pixels
    int brightest = 0;    // the highest luma among them
    int background = 0;   // the luma most pixels of the region have
    int pixels = 0;       // how many pixels differ from the background
};
TextInk textInk(const QImage& grab, const QRect& region);
// Expects `disabled` text to read as disabled beside `enabled`: closer to the background on
// average (below 0.8 of the enabled contrast), and no pixel of it brighter than the enabled text's
// brightest (a light etched copy would be).
void expectDimmerText(const TextInk& enabled, const TextInk& disabled, const std::string& what);
// The same for a shown menu: its first enabled and first disabled titled items, in its grab saved
// as `grabName`.
void expectMenuDimsDisabledItems(QMenu& menu, const QString& grabName);

// The application as a person starts it.
class App {
public:
    // `configure` changes the options before the application is made (a host's start).
    explicit App(const std::function<void(QVApplication::Options&)>& configure = {});
    ~App();
    QVApplication& operator*() { return *app; }
    QVApplication* operator->() { return app.get(); }

    std::unique_ptr<qv::UserDefaults> defaults;
    // The host plug-ins' installer on a scratch tree with no host in it (its applications, support
    // and data folders), with this build's plug-ins to install; the plug-ins' first-run
    // explanation counts as given (a test that wants it clears "ApplicationIsNotFirstTimeRunning").
    Folder pluginHosts;
    std::unique_ptr<QVPluginsInstaller> installer;
    uitest::ScriptedDialogs dialogs;
    int terminated = 0;
    std::unique_ptr<QVApplication> app;
};

// Starts the application with `paths` as a person opens files, and waits as a person waits: until
// the merge dialog shows and every preview in it was made (or gave way to its notice). nullptr,
// with the failure said, when either never comes.
QVHDRPreviewController* openMergeDialog(App& app, const QStringList& paths);

// Starts the application with `paths`, waits for the merge dialog's previews and clicks its OK, as
// a person does; `beforeOK`, when given, runs just before the click. The merge then runs under the
// window's "Loading..." sheet: see below.
void mergeWithOK(App& app, const QStringList& paths, const std::function<void()>& beforeOK = {});

// Waits, as a person waits after OK in the merge dialog or after opening a document, until the
// window can be used: its document loaded, the first picture on the canvas and the "Loading..."
// sheet gone (while it is up, the window's commands are off: Open, Save, the keys). The main
// queue's clock moves meanwhile. Fails, saying what never came (and any alert asked meanwhile),
// after `timeoutSeconds` of real time, which a loaded machine with two processors stays well
// within.
::testing::AssertionResult waitForMergedPicture(App& app, double timeoutSeconds = 240);
// What the window still lacks before it can be used as above, in the order a load brings it; empty
// when it is ready.
std::string mergedPictureMissing(App& app);

// The Open Recent menu's item for `path`, or nullptr.
QAction* recentItem(QVApplication& app, const std::string& path);
// With the document just closed: the start window shows, `path` is picked from Open Recent and its
// document opens.
void openFromRecent(QVApplication& app, const std::string& path);

}  // namespace shelltest
