#pragma once
// Export to other programs and sharing, on this platform: the programs are the installed
// desktop entries (XDG data folders, "applications") that open images; a picture goes to one
// as a file, started with the entry's command line, the file passed as an argument (never
// through a shell). The platform's sharing services have no counterpart here: there are none to
// list, and the maker's other products (reached by their identifiers elsewhere) are never
// installed. The upload service is a registered sharing (see `addSharing`); its key and secret
// are the user's own, read from the settings, and without both it stays disabled.
//
// The export and share items of the File menu and of the share view ask for the picture through
// a prepare handler (`PrepareImages`), which renders the document and writes the exchange file;
// a failed render or write hands nothing on.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/UserDefaults.h"

struct QVDesktopProgram {
    QString id;    // desktop file id ("org.gimp.GIMP.desktop")
    QString name;  // Name=
    QString exec;  // Exec= with its escapes undone, field codes kept
    QString icon;  // Icon=
    QString file;  // the entry's path
    QStringList mimeTypes;
    bool operator==(const QVDesktopProgram&) const = default;
};

// A service registered for the share menu. Its item sends `action` to the window, which
// prepares the picture as for any share and hands it over.
struct QVSharing {
    QString identifier;          // "SmugMug"
    QString title;               // the menu item's title
    QString menuImageName;       // the item's icon (from the icon theme)
    QString shareViewImageName;  // the share view's icon
    QString action;              // "exportToSmugMug:"
};

// The upload service's account: a key of 32 letters and digits, a secret of 32 lower-case
// hexadecimal digits.
struct QVUploadCredentials {
    QString key, secret;
};

class QVShareManager {
public:
    // Settings that hold the upload service's key and secret.
    static constexpr const char* kUploadServiceKeyKey = "QVUploadServiceAPIKey";
    static constexpr const char* kUploadServiceSecretKey = "QVUploadServiceAPISecret";
    // Both from the settings; none when either is missing or not of its form.
    static std::optional<QVUploadCredentials> uploadServiceCredentials(const qv::UserDefaults& defaults);

    // Registers a service (one of the same identifier is replaced) and lists them in order.
    static void addSharing(QVSharing sharing);
    static std::vector<QVSharing> sharings();

    // The picture for an export or share item, asynchronously: `done` gets the paths of the
    // files made (one), or nothing when the picture could not be made.
    using PrepareImages = std::function<void(std::function<void(const QStringList& paths)> done)>;

    // The folders searched, most important first: $XDG_DATA_HOME (~/.local/share), then
    // $XDG_DATA_DIRS (/usr/local/share, /usr/share), each with "applications".
    static QStringList applicationFolders();
    // Programs that open `mimeType` ("image/tiff"), by name; hidden, deleted and unstartable
    // entries and this application itself are left out. An entry found in an earlier folder
    // hides one of the same id in a later folder.
    static std::vector<QVDesktopProgram> programsOpening(const QString& mimeType,
                                                         const QStringList& folders = applicationFolders());
    // One desktop entry file; none when it is not an application entry.
    static std::optional<QVDesktopProgram> readDesktopEntry(const QString& path, const QString& id = {});

    // The program and its arguments that open `file`: the Exec line split as the desktop entry
    // format quotes it, the field codes of files and URLs replaced by the path, the file added at
    // the end when the line names none. None for an empty or badly quoted line.
    static std::optional<QStringList> commandForFile(const QVDesktopProgram& program, const QString& file);
    // Starts the program on the file (detached); false when it could not be started.
    static bool openFile(const QString& file, const QVDesktopProgram& program);
    // Tests see what would be started instead of starting it.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    static void setLauncherForTesting(Launcher launcher);

    // Whether the application with a platform bundle identifier is installed: never here.
    static bool isApplicationInstalled(const std::string& bundleID);
    // The first installed of `bundleIDs`, or none.
    static std::optional<std::string> findExistingProgramID(const std::vector<std::string>& bundleIDs);
};
