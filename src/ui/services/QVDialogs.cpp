#include "ui/services/QVDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QAbstractFileIconProvider>
#include <QDialog>
#include <QMimeDatabase>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeView>
#include <memory>

#include "services/QVCommon.h"

namespace {

QVDialogs* installed = nullptr;

QString filterFor(const QStringList& extensions) {
    if (extensions.isEmpty()) return {};
    QStringList patterns;
    for (const QString& e : extensions) {
        patterns << "*." + e;
        if (e.toUpper() != e) patterns << "*." + e.toUpper();
    }
    return QObject::tr("Images (%1)").arg(patterns.join(' '));
}

// Icons and type names of a panel's listing from the names alone. The stock provider asks the
// MIME database about each file, which reads the contents of any file its name does not settle:
// a file whose reading blocks (on a stalled mount, a device behind a file) then stops the
// listing for good, and with the database's lock every later use of it, the window's included.
class NameOnlyIconProvider : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QAbstractFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir()) return icon(Folder);
        if (!info.isFile()) return icon(File);
        const QIcon themed = QIcon::fromTheme(mimeTypeFor(info).iconName());
        return themed.isNull() ? icon(File) : themed;
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QAbstractFileIconProvider::type(info);
        if (!info.isFile()) return QObject::tr("Special file");
        const QMimeType mime = mimeTypeFor(info);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    static QMimeType mimeTypeFor(const QFileInfo& info) {
        return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
};

// The detail view's Size, Type and Date columns as wide as what they show ("12.3 KiB", a date
// and time), the name taking what is left: Qt's panel starts them at fixed widths that cut a
// size or a date short.
void fitColumnsToContents(QFileDialog* dialog) {
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    if (!tree || !tree->header()) return;
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

QAbstractFileIconProvider* nameOnlyIconProvider() {
    static NameOnlyIconProvider provider;  // outlives every panel
    return &provider;
}

// A save panel whose caller settles the typed path before it is accepted.
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, const QString& title, const QString& directory, const QString& filter,
                   std::function<QString(const QString&)> settle)
        : QFileDialog(parent, title, directory, filter), settle_(std::move(settle)) {}

    void accept() override {
        const QStringList typed = selectedFiles();
        if (settle_ && typed.size() == 1 && !QFileInfo(typed.first()).isDir()) {
            const QString settled = settle_(typed.first());
            if (settled != typed.first()) selectFile(settled);
        }
        QFileDialog::accept();
    }

private:
    std::function<QString(const QString&)> settle_;
};

}  // namespace

QVDialogs& QVDialogs::shared() {
    static QVQtDialogs qt;
    return installed ? *installed : qt;
}

void QVDialogs::setShared(QVDialogs* dialogs) { installed = dialogs; }

void QVQtDialogs::showAlert(QWidget* parent, const QVAlert& alert, AlertHandler done) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromStdString(QVCommon::applicationName()));
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    box->setIcon(alert.style == QVAlert::Style::Critical        ? QMessageBox::Critical
                 : alert.style == QVAlert::Style::Informational ? QMessageBox::Information
                                                                : QMessageBox::Warning);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QObject::tr("OK")} : alert.buttons;
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    for (int i = 0; i < titles.size(); ++i) {
        const bool cancel = titles[i] == "Cancel";
        QPushButton* b = box->addButton(titles[i], cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        buttons->push_back(b);
        if (i == 0) box->setDefaultButton(b);
        if (cancel) box->setEscapeButton(b);
    }
    QCheckBox* check = nullptr;
    if (!alert.suppressionText.isEmpty()) {
        check = new QCheckBox(alert.suppressionText);
        box->setCheckBox(check);
    }
    // The window manager sets the title in the frame's title bar beside the frame's icon and
    // buttons; a box sized to a short message cut it ("Orva... R Pro"). The box is at least as
    // wide as the title in the bold window font, with room for four title-bar squares (at most
    // 32 points each) and a margin at each end. (The box lays itself out anew whenever its
    // texts or buttons change, so this comes last.)
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int titleRoom = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + 4 * 32 + 2 * 16;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(titleRoom, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    ++open_;
    QObject::connect(box, &QMessageBox::finished, box, [this, box, buttons, check, done](int) {
        --open_;
        int index = 0;
        for (std::size_t i = 0; i < buttons->size(); ++i)
            if ((*buttons)[i] == box->clickedButton()) index = static_cast<int>(i);
        if (done) done(index, check && check->isChecked());
    });
    box->open();
}

void QVQtDialogs::showOpenPanel(QWidget* parent, const OpenPanel& panel, std::function<void(QStringList)> done) {
    QString filter = filterFor(panel.extensions);
    if (panel.offersAllFiles && !filter.isEmpty()) filter += ";;" + QObject::tr("All files (*)");
    auto* dialog = new QFileDialog(parent, panel.title, panel.directory, filter);
    // At once: the listing of the folder has begun (Qt's own panel; a native one lists by itself).
    dialog->setIconProvider(nameOnlyIconProvider());
    fitColumnsToContents(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(panel.canChooseDirectories       ? QFileDialog::Directory
                        : panel.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                        : QFileDialog::ExistingFile);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    ++open_;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [this, dialog, done](int result) {
        --open_;
        if (done) done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList{});
    });
    dialog->open();
}

void QVQtDialogs::showSavePanel(QWidget* parent, const SavePanel& panel,
                                std::function<void(std::optional<QString>)> done) {
    auto* dialog = new SaveFileDialog(parent, panel.title, panel.directory, filterFor(panel.extensions), panel.settlePath);
    dialog->setIconProvider(nameOnlyIconProvider());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog, panel.accessoryView != nullptr);
    fitColumnsToContents(dialog);
    if (!panel.extensions.isEmpty()) dialog->setDefaultSuffix(panel.extensions.first());
    if (!panel.fileName.isEmpty()) dialog->selectFile(panel.fileName);
    if (panel.accessoryView) {
        // Qt's own dialog lays out in a grid; the accessory goes under it, across the whole width.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
            grid->addWidget(panel.accessoryView, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<QWidget> accessory = panel.accessoryView;
    ++open_;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [this, dialog, accessory, done](int result) {
        --open_;
        // The accessory is the caller's: it leaves before the dialog deletes its children.
        if (accessory) accessory->setParent(nullptr);
        std::optional<QString> path;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) path = dialog->selectedFiles().first();
        if (done) done(path);
    });
    dialog->open();
}

void QVQtDialogs::showSheet(QWidget* parent, QDialog* sheet, std::function<void(int result)> done) {
    if (parent && sheet->parentWidget() != parent) sheet->setParent(parent, sheet->windowFlags() | Qt::Dialog);
    sheet->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    ++open_;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(sheet, &QDialog::finished, sheet, [this, connection, done](int result) {
        QObject::disconnect(*connection);
        --open_;
        if (done) done(result);
    });
    sheet->open();
}
