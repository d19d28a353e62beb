#include "ui/shell/QVMainMenu.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>

#include "ui/shell/QVMenu.h"

namespace {

// One line of the main menu: a menu (title, tag), an item of the current menu, a separator, or
// the end of a submenu.
struct Entry {
    enum Kind { Menu, Item, Separator, Submenu, EndSubmenu } kind;
    const char* title = "";
    const char* action = "";
    qint64 tag = 0;
    QKeySequence key = {};
    // Further keys for the same item.
    QList<QKeySequence> moreKeys = {};
    // A key the window answers by itself, named beside the title only.
    const char* shownKey = "";
};

std::vector<Entry> layout() {
    using E = Entry;
    return {
        {E::Menu, "Orvane HDR Pro", "", QVMainMenu::kApplicationMenuTag},
        {E::Item, "About Orvane HDR Pro", "onAbout:"},
        {E::Separator},
        {E::Item, "Install Orvane HDR Pro Plug-ins...", "installPlugins:", QVMainMenu::kInstallPluginsItemTag},
        {E::Separator},
        {E::Item, "Quit Orvane HDR Pro", "exitApp:", 0, QKeySequence::Quit},

        {E::Menu, "File", "", QVMainMenu::kFileMenuTag},
        {E::Item, "New", "newDocument:", 0, QKeySequence::New},
        {E::Item, "Open...", "openDocument:", 0, QKeySequence::Open},
        {E::Submenu, "Open Recent", "", QVMainMenu::kOpenRecentItemTag},
        {E::EndSubmenu},
        {E::Separator},
        {E::Item, "Close", "performClose:", 0, QKeySequence::Close},
        {E::Item, "Save", "saveDocument:", 0, QKeySequence::Save},
        {E::Item, "Save As...", "saveDocumentAs:", 0, QKeySequence("Ctrl+Shift+S")},
        {E::Item, "Revert to Saved", "revertDocument:", QVMainMenu::kExportAnchorItemTag},
        {E::Separator},
        {E::Item, "Show Current File", "showCurrentFile:"},
        {E::Item, "Show Presets Folder", "showPresetsFolder:"},
        {E::Separator},
        {E::Item, "Page Setup...", "runPageLayout:", 0, QKeySequence("Ctrl+Shift+P")},
        {E::Item, "Print...", "printDocument:", 0, QKeySequence::Print},

        {E::Menu, "Edit", "", 0},
        {E::Item, "Undo", "doUndo:", 0, QKeySequence::Undo},
        {E::Item, "Redo", "doRedo:", 0, QKeySequence("Ctrl+Shift+Z")},

        {E::Menu, "View", "", QVMainMenu::kViewMenuTag},
        // "+" is the shifted "=" on most keyboards: Control with that key, shifted or not, zooms in.
        {E::Item, "Zoom In", "zoomIn:", 0, QKeySequence::ZoomIn,
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}},
        {E::Item, "Zoom Out", "zoomOut:", 0, QKeySequence::ZoomOut},
        {E::Item, "Actual Size", "actualSize:", 0, QKeySequence("Ctrl+0")},
        {E::Item, "Fit to Screen", "fitToScreen:", 0, QKeySequence("Ctrl+9")},
        // The single keys of the window ("f", the Tab key) stay the window's: their items name
        // the key without taking it.
        {E::Item, "Full Screen Preview", "fullScreenPreviewButtonClick:", 0, {}, {}, "F"},
        {E::Separator, "", "", 1},
        {E::Item, "Show Navigator", "showNavigator:", 4456554},
        {E::Item, "Show Clipping", "showClipping:", 1381139662},
        {E::Item, "Detailed Compare", "toggleDetailedCompare:", 213},
        {E::Item, "Switch Compare", "switchCompare:"},
        {E::Separator},
        {E::Item, "Side Panel", "toggleRightView:"},
        {E::Item, "Styles", "toggleStyles:", 514000},
        {E::Item, "Single View Mode", "toggleSingleViewMode:"},
        {E::Submenu, "Background", "", 7},
        {E::EndSubmenu},

        {E::Menu, "Layers", "", QVMainMenu::kLayersMenuTag},
        {E::Item, "Show Mask", "showMaskAction:", QVMainMenu::kShowMaskItemTag},
        {E::Item, "Duplicate Layer", "duplicateLayer:", 0},
        {E::Item, "Use Original Image", "useOriginalSource:"},
        {E::Separator},
        {E::Item, "Copy Layer Settings", "toggleCopyLayerSettings:"},
        {E::Item, "Paste Layer Settings", "togglePasteLayerSettings:"},
        {E::Separator},
        {E::Item, "Invert Mask", "invertMaskAction:"},
        {E::Item, "Clear Mask", "clearMaskAction:"},
        {E::Item, "Fill Mask", "fillMaskAction:"},
        {E::Item, "Luminosity Mask", "fillLuminanceAction:"},
        {E::Item, "Copy Mask", "copyLayerMask:"},
        {E::Item, "Paste Mask", "pasteLayerMask:"},
        {E::Separator},
        {E::Item, "Increase Brush Size", "increaseBrushSize:"},
        {E::Item, "Decrease Brush Size", "decreaseBrushSize:"},
        {E::Item, "Increase Brush Softness", "increaseBrushSoftness:"},
        {E::Item, "Decrease Brush Softness", "decreaseBrushSoftness:"},
        {E::Item, "Smart Erase", "smartEraseSwitch:"},

        {E::Menu, "Image", "", QVMainMenu::kImageMenuTag},
        {E::Item, "Rotate Left", "rotateLeft:", QVMainMenu::kFirstRotationItemTag, QKeySequence("Ctrl+[")},
        {E::Item, "Rotate Right", "rotateRight:", 0, QKeySequence("Ctrl+]")},
        {E::Separator},
        {E::Item, "Crop", "onCropButton:", 0, {}, {}, "C"},

        {E::Menu, "Help", "", QVMainMenu::kHelpMenuTag},
        {E::Item, "Orvane HDR Pro Help", "showAppHelp:", QVMainMenu::kHelpItemTag},
        {E::Item, "Welcome to Orvane HDR Pro", "showWelcome:", QVMainMenu::kWelcomeItemTag},
        {E::Item, "Contact Support...", "support:"},
        {E::Item, "Acknowledgements", "showAcknowledgments:"},
    };
}

}  // namespace

QVMainMenu::QVMainMenu(QObject* parent) : QObject(parent), bar_(new QMenuBar) {
    QMenu* menu = nullptr;
    QMenu* top = nullptr;
    for (const Entry& e : layout()) {
        switch (e.kind) {
            case Entry::Menu: {
                top = menu = new QVMenu(e.title, bar_);
                QVSetMenuItemTag(bar_->addMenu(menu), e.tag);
                break;
            }
            case Entry::Submenu: {
                auto* sub = new QVMenu(e.title, menu);
                QVSetMenuItemTag(menu->addMenu(sub), e.tag);
                menu = sub;
                break;
            }
            case Entry::EndSubmenu:
                menu = top;
                break;
            case Entry::Separator:
                QVSetMenuItemTag(menu->addSeparator(), e.tag);
                break;
            case Entry::Item: {
                auto* item = new QVMenuItem(e.title, e.action, e.tag, menu);
                if (!e.key.isEmpty()) item->setShortcuts(QList<QKeySequence>{e.key} + e.moreKeys);
                if (*e.shownKey) QVSetMenuItemShownKey(item, QString::fromLatin1(e.shownKey));
                menu->addAction(item);
                break;
            }
        }
        if (e.kind == Entry::Menu || e.kind == Entry::Submenu)
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    }
    for (QAction* item : allItems())
        if (!item->menu() && !item->isSeparator())
            connect(item, &QAction::triggered, this, [this, item] { perform(item); });
    validate();
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool QVMainMenu::eventFilter(QObject* watched, QEvent* event) {
    // Qt asks the focus object whether it overrides a key before it matches the key against the
    // shortcuts of enabled actions only.
    if (event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (QAction* item : allItems())
            if (!item->menu() && item->shortcuts().contains(pressed)) validateItem(item);
    }
    return QObject::eventFilter(watched, event);
}

QVMainMenu::~QVMainMenu() {
    // The bar belongs to the window it was handed to; one never handed over goes with the menu.
    if (bar_ && !bar_->parent()) delete bar_.data();
}

QMenu* QVMainMenu::menuWithTag(qint64 tag) const { return QVSubmenuWithTag(bar_, tag); }

QMenu* QVMainMenu::openRecentMenu() const { return QVSubmenuWithTag(fileMenu(), kOpenRecentItemTag); }

QList<QAction*> QVMainMenu::allItems() const {
    QList<QAction*> all;
    if (!bar_) return all;
    for (QAction* a : bar_->actions()) {
        all << a;
        all << QVAllItems(a->menu());
    }
    return all;
}

QAction* QVMainMenu::itemWithAction(const QString& action) const {
    for (QAction* a : allItems())
        if (QVMenuItemAction(a) == action) return a;
    return nullptr;
}

void QVMainMenu::setHandler(const QString& action, Handler handler) {
    if (handler) handlers_.insert(action, std::move(handler));
    else handlers_.remove(action);
    if (QAction* item = itemWithAction(action)) validateItem(item);
}

bool QVMainMenu::perform(QAction* item) {
    if (!item) return false;
    validateItem(item);
    if (!item->isEnabled()) return false;
    auto it = handlers_.find(QVMenuItemAction(item));
    if (it == handlers_.end()) return false;
    Handler handler = it.value();  // the handler may replace itself
    handler(item);
    return true;
}

void QVMainMenu::addValidator(Validator validator) {
    validators_.push_back(std::move(validator));
    validate();
}

void QVMainMenu::validate() {
    for (QAction* item : allItems()) validateItem(item);
}

void QVMainMenu::validateMenu(QMenu* menu) {
    for (QAction* item : QVAllItems(menu)) validateItem(item);
}

void QVMainMenu::validateItem(QAction* item) {
    if (!item || item->isSeparator()) return;
    const QString action = QVMenuItemAction(item);
    if (item->menu() && action.isEmpty()) return;  // a submenu's title item
    QVItemValidation result;
    result.enabled = !action.isEmpty() && handlers_.contains(action);
    for (const Validator& v : validators_) {
        if (!result.enabled) break;
        if (auto answer = v(item)) {
            result.enabled = answer->enabled;
            if (answer->checked) result.checked = answer->checked;
        }
    }
    item->setEnabled(result.enabled);
    if (result.checked) {
        item->setCheckable(true);
        item->setChecked(*result.checked);
    }
}
