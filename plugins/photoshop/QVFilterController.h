#pragma once
// Inside Start: the picture goes to a private exchange folder as a TIFF, the application is
// started on it in plug-in mode, a waiting window stays up until the application has ended, and
// a changed file is taken back.
//
// The exchange folder (mode 0700, files 0600, made exclusively) also holds the preset file from
// Start to Finish; the pictures are removed when Start ends and the folder at Finish.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QVFilterImage.h"
#include "foundation/TemporaryDirectory.h"

class QVFilterController {
public:
    enum class Outcome {
        Result,      // `result` holds the edited picture, in the document's colour space
        Cancelled,   // the user cancelled, or the application ended without a new picture
        NotStarted,  // the application was not found or could not be started (alert shown)
        Unreadable,  // the application's file could not be taken back (alert shown)
        Failed,      // the hand-over itself failed (alert shown)
    };
    struct Answer {
        Outcome outcome = Outcome::Cancelled;
        QVFilterResult result;
        std::string message;
    };

    // The switches the application is started with, in order, after the image path.
    static std::vector<std::string> applicationArguments(const std::string& presetPath, bool showDialog,
                                                         const std::string& title);

    // The exchange folder of this run: a new one (the previous one removed); none when it cannot
    // be made.
    static qv::TemporaryDirectory* newExchangeFolder();
    static qv::TemporaryDirectory* exchangeFolder();
    static void removeExchangeFolder();

    static Answer newFilteredImage(const QVFilterImage& image, const std::string& presetPath, bool showDialog,
                                   const std::string& title);
};
