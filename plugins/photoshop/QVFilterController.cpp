/*
 * Hands a picture to the application and takes the edited one back. newFilteredImage writes the
 * picture twice into the exchange folder, starts the application on one copy, waits for its end,
 * and compares the two files to see whether anything was changed. A changed file is read and its
 * colours are converted to the document's profile before it becomes the answer. The folder lives
 * in a static slot shared by the static methods, so newExchangeFolder must have succeeded before
 * newFilteredImage is called.
 */
#include "QVFilterController.h"

#include <lcms2.h>
#include <unistd.h>

#include <QString>
#include <cstring>
#include <fstream>
#include <iterator>

#include "../common/QVApplicationLocator.h"
#include "../common/QVChildProcess.h"
#include "../ui/QVPluginWindows.h"
#include "QVFilterTIFF.h"
#include "foundation/Log.h"

namespace fs = std::filesystem;

namespace {

// One slot for the whole process, made on first use. It is returned by reference so that callers
// can fill or empty it.
std::optional<qv::TemporaryDirectory>& folderSlot() {
    static std::optional<qv::TemporaryDirectory> folder;
    return folder;
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

QString appName() { return QString::fromUtf8(QVApplicationLocator::kApplicationName); }

// The result's colours in the document's profile. The application answers in a profile of its
// own (sRGB); a file without one, or with the document's own, is taken as it is, and so is every
// result for a document without a profile (device RGB, which the application reads as sRGB).
bool matchDocumentProfile(QVFilterResult& result, const std::vector<std::uint8_t>& documentProfile, std::string* why) {
    if (documentProfile.empty() || result.icc.empty() || result.icc == documentProfile) return true;
    cmsHPROFILE from = cmsOpenProfileFromMem(result.icc.data(), cmsUInt32Number(result.icc.size()));
    cmsHPROFILE to = cmsOpenProfileFromMem(documentProfile.data(), cmsUInt32Number(documentProfile.size()));
    // Stays null when a profile cannot be parsed or is not RGB, and that alone marks the failure
    // below. The pixel format is three 16-bit samples, which would not fit a profile with another
    // number of channels, such as CMYK.
    cmsHTRANSFORM transform = nullptr;
    if (from && to && cmsGetColorSpace(from) == cmsSigRgbData && cmsGetColorSpace(to) == cmsSigRgbData)
        transform = cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (transform) {
        // Each row is converted in place. Row offsets count samples and the transform counts
        // pixels: at a width of 4000, row 2 starts at sample 24000, and 4000 is passed as the
        // length.
        for (std::size_t y = 0; y < result.height; ++y) {
            std::uint16_t* row = result.rgb.data() + y * result.width * 3;
            cmsDoTransform(transform, row, row, cmsUInt32Number(result.width));
        }
        cmsDeleteTransform(transform);
    }
    if (from) cmsCloseProfile(from);
    if (to) cmsCloseProfile(to);
    if (!transform && why) *why = "its colours cannot be brought into the document's profile";
    return transform != nullptr;
}

}  // namespace

std::vector<std::string> QVFilterController::applicationArguments(const std::string& presetPath, bool showDialog,
                                                                  const std::string& title) {
    std::vector<std::string> args{"-QVPhotoshopPluginOwner", "-QVPluginMode", "-QVPresetPath", presetPath};
    if (!showDialog) args.push_back("-QVShouldProcessAutomatically");
    // Switch and value are added together or not at all; a switch without its title would take the
    // next argument as its value or have none.
    if (!title.empty()) {
        args.push_back("-QVPluginOriginalImageName");
        args.push_back(title);
    }
    return args;
}

qv::TemporaryDirectory* QVFilterController::newExchangeFolder() {
    // The old folder is dropped before the new one is made, so a failure leaves the slot empty and
    // the result null. Pointers from earlier calls are invalid from here on.
    folderSlot().reset();
    folderSlot() = qv::TemporaryDirectory::create("orvane-filter");
    return exchangeFolder();
}

qv::TemporaryDirectory* QVFilterController::exchangeFolder() { return folderSlot() ? &*folderSlot() : nullptr; }

void QVFilterController::removeExchangeFolder() { folderSlot().reset(); }

QVFilterController::Answer QVFilterController::newFilteredImage(const QVFilterImage& image, const std::string& presetPath,
                                                                 bool showDialog, const std::string& title) {
    Answer answer;
    // Records the outcome and also shows the alert. Its title parameter is the alert's and hides
    // the document title passed to the method.
    auto failWith = [&](Outcome outcome, const QString& title, const QString& message) {
        answer.outcome = outcome;
        answer.message = message.toStdString();
        QVPluginUI::alert(title, message);
        return answer;
    };
    qv::TemporaryDirectory* folder = exchangeFolder();
    if (!folder) return failWith(Outcome::Failed, "Error", "No private folder for the exchange files could be made.");

    // The picture, and its untouched copy to tell a changed file from a cancelled edit.
    auto imageFile = folder->createFile("QuorVelPlugin-", ".tiff");
    auto originalFile = folder->createFile("QuorVelPlugin-", "-original.tiff");
    std::string why;
    if (!imageFile || !originalFile) {
        if (imageFile) ::close(imageFile->fd);
        if (originalFile) ::close(originalFile->fd);
        return failWith(Outcome::Failed, "Error", "The exchange files could not be made.");
    }
    // From here on, each return removes both pictures through this destructor. The error codes are
    // ignored because a file that is already gone must not make a destructor throw.
    struct Remove {
        fs::path a, b;
        ~Remove() {
            std::error_code ec;
            fs::remove(a, ec);
            fs::remove(b, ec);
        }
    } remove{imageFile->path, originalFile->path};
    // The comparison after the edit relies on both writes producing the same bytes from the same
    // picture.
    if (!QVFilterTIFF::write(imageFile->fd, image, &why) || !QVFilterTIFF::write(originalFile->fd, image, &why))
        return failWith(Outcome::Failed, "Error", QString::fromStdString("The picture could not be handed over: " + why));

    const auto program = QVApplicationLocator::findApplication(&why);
    if (!program) {
        QV_LOG_ERROR("%s", why.c_str());
        return failWith(Outcome::NotStarted, "Error", QString("Could not find %1 on your computer.").arg(appName()));
    }
    std::vector<std::string> args{imageFile->path.string()};
    const auto switches = applicationArguments(presetPath, showDialog, title);
    args.insert(args.end(), switches.begin(), switches.end());
    // Default options leave the child attached, so its exit status can be collected; a detached
    // one would count as ended at once.
    auto child = QVChildProcess::spawn(program->string(), args, {}, &why);
    if (!child) {
        // Nothing would ever end the wait: the edit ends here, as a cancel the user is told of.
        return failWith(Outcome::NotStarted, "Error", QString("%1 could not be started. %2")
                                                          .arg(appName(), QString::fromStdString(why)));
    }
    QVPluginWaitingWindow::waitFor(*child, showDialog ? "Plugin started..." : "Plugin started in automatic mode...");

    // exit() only reads what hasEnded() or wait() has recorded, so it has to come after the
    // waiting window.
    const auto exit = child->exit();
    // A known failure, such as status 1 or a signal, discards the edit even if the file was
    // changed. An unknown end is no proof of failure, so the files decide.
    if (exit && exit->kind != QVChildProcess::Exit::Kind::Unknown && !exit->succeeded()) {
        QV_LOG_ERROR("%s %s; the document is left as it was", appName().toUtf8().constData(), exit->description().c_str());
        answer.outcome = Outcome::Cancelled;
        return answer;
    }
    // Contents are compared, so saving the picture unchanged counts as a cancel. If only the
    // edited file is unreadable, it compares as empty, differs from the original, and goes on to
    // the reader.
    if (contents(imageFile->path) == contents(originalFile->path)) {
        answer.outcome = Outcome::Cancelled;
        return answer;
    }
    auto result = QVFilterTIFF::read(imageFile->path.string(), image.width, image.height, &why);
    // Profile matching runs only on a picture that was read, and rewrites its samples in place.
    // Whichever step fails leaves its reason in why for the message.
    if (!result || !matchDocumentProfile(*result, image.icc, &why))
        return failWith(Outcome::Unreadable, "Error",
                        QString("The picture %1 handed back cannot be used: %2. The document was not changed.")
                            .arg(appName(), QString::fromStdString(why)));
    answer.outcome = Outcome::Result;
    answer.result = std::move(*result);
    return answer;
}
