/*
 * Finds installed programs through their desktop entry files, turns an Exec line into an argument
 * list and starts the program on a picture. `programsOpening` walks the folders, has
 * `readDesktopEntry` parse each file and keeps an entry only if `commandForFile` can build a
 * command from it; `openFile` builds the command again with the real path. Function-local statics
 * hold the replaceable launcher and the registered sharings, so both are shared by the whole
 * process. Upload credentials are read from the settings at each call and handed out only as a
 * well-formed pair.
 */
#include "ui/shell/QVShareManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <algorithm>
#include <map>

namespace {

// Empty until a test sets it; `openFile` takes an empty launcher to mean a real start.
QVShareManager::Launcher& launcher() {
    static QVShareManager::Launcher l;
    return l;
}

// The escapes of a desktop entry's string values: \s \n \t \r \\.
QString unescapeValue(const QString& v) {
    QString out;
    for (int i = 0; i < v.size(); ++i) {
        // A lone backslash at the end is kept as it is, which also keeps the `++i` below within
        // the string.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const QChar c = v[++i];
        // Other characters stand for themselves without the backslash, which is also how `\\`
        // becomes a single one.
        out += c == 's' ? QChar(' ') : c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c == 'r' ? QChar('\r') : c;
    }
    return out;
}

// Splits an Exec value into arguments: blanks separate, double quotes group, and inside quotes
// a backslash makes the next of " ` $ \ literal. None for an unterminated quote.
std::optional<QStringList> splitExec(const QString& exec) {
    QStringList args;
    QString current;
    // `inArg` is kept apart from `current` so that `""` still counts as an empty argument, while a
    // run of blanks adds none.
    bool inArg = false, quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size() && QString("\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            // Quotes may open in the middle of an argument: `a"b c"d` gives the single argument
            // `ab cd`.
            quoted = inArg = true;
        } else if (c == ' ' || c == '\t') {
            if (inArg) args << current;
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inArg) args << current;
    return args;
}

bool isSelf(const QString& exec) {
    // Only the file name of the first argument is compared, so a bare name and a full path both
    // match.
    const auto args = splitExec(exec);
    return args && !args->isEmpty() && QFileInfo(args->first()).fileName() == "orvane-hdr-pro";
}

bool startable(const QString& tryExec) {
    if (tryExec.isEmpty()) return true;
    // An absolute path has to be executable itself; a bare name is looked up in the PATH folders.
    if (QFileInfo(tryExec).isAbsolute()) return QFileInfo(tryExec).isExecutable();
    return !QStandardPaths::findExecutable(tryExec).isEmpty();
}

}  // namespace

QStringList QVShareManager::applicationFolders() {
    // A variable that is set but empty is treated like one that is not set.
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) home = QDir::homePath() + "/.local/share";
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = "/usr/local/share:/usr/share";
    QStringList folders{home + "/applications"};
    for (const QString& d : dirs.split(':', Qt::SkipEmptyParts)) folders << d + "/applications";
    return folders;
}

std::optional<QVDesktopProgram> QVShareManager::readDesktopEntry(const QString& path, const QString& id) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&f);
    bool inEntry = false;
    std::map<QString, QString> keys;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            // Other groups, such as `[Desktop Action new]`, carry their own Name and Exec, which
            // must not mix with the main entry's.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const int eq = line.indexOf('=');
        if (!inEntry || eq <= 0) continue;
        // The split is at the first `=`, so an Exec value may contain more of them. A translated
        // key such as `Name[de]` is stored under its full text, and the lookup of `Name` does not
        // see it.
        keys.emplace(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());  // the first wins
    }
    auto value = [&](const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? QString() : unescapeValue(it->second);
    };
    if (value("Type") != "Application" || value("Exec").isEmpty() || value("Name").isEmpty()) return std::nullopt;
    QVDesktopProgram p;
    p.id = id.isEmpty() ? QFileInfo(path).fileName() : id;
    p.name = value("Name");
    p.exec = value("Exec");
    p.icon = value("Icon");
    p.file = path;
    p.mimeTypes = value("MimeType").split(';', Qt::SkipEmptyParts);
    if (value("Hidden") == "true" || value("NoDisplay") == "true" || !startable(value("TryExec"))) {
        p.mimeTypes.clear();  // present (it hides entries of the same id further down) but offered nowhere
    }
    return p;
}

std::vector<QVDesktopProgram> QVShareManager::programsOpening(const QString& mimeType, const QStringList& folders) {
    std::map<QString, QVDesktopProgram> byId;
    for (const QString& folder : folders) {
        QDirIterator it(folder, {"*.desktop"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Entries in sub-folders have ids with "-" for "/" ("kde4/gwenview.desktop" ->
            // "kde4-gwenview.desktop").
            const QString id = QDir(folder).relativeFilePath(path).replace('/', '-');
            // Folders come most important first, so the first entry found for an id wins and later
            // ones are not even read.
            if (byId.count(id)) continue;
            if (auto p = readDesktopEntry(path, id)) {
                byId.emplace(id, *p);
            } else {
                // The placeholder takes the id, so an entry of that id in a later folder stays
                // hidden. Its empty type list keeps it out of the result.
                byId.emplace(id, QVDesktopProgram{id, {}, {}, {}, path, {}});  // not offered
            }
        }
    }
    std::vector<QVDesktopProgram> programs;
    // The call with "/x" is a trial run: it drops entries whose Exec line has an open quote or
    // yields no arguments, so they never reach the menu.
    for (auto& [id, p] : byId)
        if (p.mimeTypes.contains(mimeType) && !isSelf(p.exec) && commandForFile(p, "/x")) programs.push_back(p);
    // Equal names fall back to the id, which is unique here, so the order is the same on each
    // call.
    std::sort(programs.begin(), programs.end(), [](const QVDesktopProgram& a, const QVDesktopProgram& b) {
        const int c = QString::localeAwareCompare(a.name, b.name);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    return programs;
}

// For the file /a.tif, `viewer --new %F` gives viewer, --new, /a.tif. Plain `viewer` names no
// file, so the path is added at the end.
std::optional<QStringList> QVShareManager::commandForFile(const QVDesktopProgram& program, const QString& file) {
    const auto split = splitExec(program.exec);
    if (!split || split->isEmpty()) return std::nullopt;
    QStringList args;
    bool named = false;
    for (const QString& a : *split) {
        if (a == "%f" || a == "%F" || a == "%u" || a == "%U") {
            // One picture: the first file code takes it, a second one nothing.
            if (!named) args << file;
            named = true;
        } else if (a == "%i") {
            // One code becomes two arguments, or none when the entry has no icon.
            if (!program.icon.isEmpty()) args << "--icon" << program.icon;
        } else if (a == "%c") {
            args << program.name;
        } else if (a == "%k") {
            args << program.file;
        } else if (a.size() == 2 && a[0] == '%') {
            if (a[1] == '%') args << "%";  // the deprecated codes (%d %D %n %N %v %m) go
        } else {
            QString literal = a;
            literal.replace("%%", "%");
            args << literal;
        }
    }
    // Tested before the file is added: with a line of dropped codes only, such as `%d`, the
    // picture itself would otherwise become the program to start.
    if (args.isEmpty()) return std::nullopt;
    if (!named) args << file;
    return args;
}

bool QVShareManager::openFile(const QString& file, const QVDesktopProgram& program) {
    const auto command = commandForFile(program, file);
    if (!command) return false;
    // `first` needs no check, as `commandForFile` never returns an empty list.
    const QString executable = command->first();
    const QStringList arguments = command->mid(1);
    if (launcher()) return launcher()(executable, arguments);
    // True means that the program was started, not that it could read the picture.
    return QProcess::startDetached(executable, arguments);
}

void QVShareManager::setLauncherForTesting(Launcher l) { launcher() = std::move(l); }

bool QVShareManager::isApplicationInstalled(const std::string&) { return false; }

// `isApplicationInstalled` answers false for each identifier, so the loop runs to its end and the
// result is none.
std::optional<std::string> QVShareManager::findExistingProgramID(const std::vector<std::string>& bundleIDs) {
    for (const auto& id : bundleIDs)
        if (isApplicationInstalled(id)) return id;
    return std::nullopt;
}

namespace {

// Built on the first call, so a service can register even while other static objects are still
// being set up.
std::vector<QVSharing>& registered() {
    static std::vector<QVSharing> list;
    return list;
}

// Exactly 32 characters, each one `allowed` accepts.
bool thirtyTwoOf(const QString& value, bool (*allowed)(QChar)) {
    return value.size() == 32 && std::all_of(value.begin(), value.end(), allowed);
}

}  // namespace

std::optional<QVUploadCredentials> QVShareManager::uploadServiceCredentials(const qv::UserDefaults& defaults) {
    // A missing setting reads as an empty string, which then fails the length test like any
    // malformed one.
    const QString key = QString::fromStdString(defaults.stringForKey(kUploadServiceKeyKey, ""));
    const QString secret = QString::fromStdString(defaults.stringForKey(kUploadServiceSecretKey, ""));
    const bool keyOK = thirtyTwoOf(key, [](QChar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    // Upper-case hexadecimal digits are refused, not converted.
    const bool secretOK = thirtyTwoOf(secret, [](QChar c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9'); });
    if (!keyOK || !secretOK) return std::nullopt;
    return QVUploadCredentials{key, secret};
}

void QVShareManager::addSharing(QVSharing sharing) {
    auto& list = registered();
    for (QVSharing& s : list)
        if (s.identifier == sharing.identifier) {
            // Replacing in place keeps the service's position in the list.
            s = std::move(sharing);
            return;
        }
    list.push_back(std::move(sharing));
}

// Callers get a copy, so changing it leaves the registered list alone.
std::vector<QVSharing> QVShareManager::sharings() { return registered(); }
