#pragma once
// The main window's sliding containers and the canvas backgrounds.
//
// The window is a canvas area under a top bar, with a bottom container (the presets browser), a
// right container (the side panel) and a left container that stays hidden. A container slides
// out past the window's edge and the canvas area takes its room; the frame maths are pure
// functions, in Qt's coordinates (y down): the content's top edge is y = 0. The right container
// is a column from the top bar down to the window's bottom edge, so the side panel keeps its
// whole height (its styles row at the bottom); the bottom container hangs from the bottom edge
// beside it, under the canvas, and the canvas and left containers fill the space between it and
// the top bar.
//
// Backgrounds: four greys by stored name, the choice kept under "QVBackgroundNameKey"; a
// stored name that is not one of the four reads as "back_dark_grey".

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/UserDefaults.h"

class QMenu;
class QWidget;

struct QVSideFrames {
    QRect image, left, right, bottom;
    bool operator==(const QVSideFrames&) const = default;
};

// The bottom container shown (its top edge `bottom.height()` above the content's bottom edge)
// or hidden (just below it); the canvas and left containers fill the height between it and the
// top bar's lower edge, keeping their x and width; the right container runs from the top bar's
// lower edge to the content's bottom edge either way.
QVSideFrames QVFramesForBottomVisible(bool visible, const QRect& content, int topBarBottom, QVSideFrames frames);
// The left container at the content's left edge or just outside it; the canvas's left edge
// follows its right edge, the canvas's right edge stays.
QVSideFrames QVFramesForLeftVisible(bool visible, const QRect& content, QVSideFrames frames);
// The right container against the content's right edge or just outside it; the canvas and the
// bottom container keep their left edges and reach the container.
QVSideFrames QVFramesForRightVisible(bool visible, const QRect& content, QVSideFrames frames);

// Moves the containers of a window. Not owning; containers that are gone are skipped.
class QVSidePanels {
public:
    struct Views {
        QPointer<QWidget> content, topBar, image, left, right, bottom;
    };
    explicit QVSidePanels(Views views) : views_(std::move(views)) {}

    // `shown` runs when the bottom container has come in (after the slide, or on the next turn
    // of the main queue without one): the presets browser then refreshes its rows. `done` runs
    // once the containers are where they go (after the slide, or at once), shown or hidden.
    void setBottomViewVisible(bool visible, bool animated, std::function<void()> shown = {},
                              std::function<void()> done = {});
    void setLeftViewVisible(bool visible, bool animated, std::function<void()> done = {});
    void setRightViewVisible(bool visible, bool animated, std::function<void()> done = {});
    bool rightBarVisible() const { return rightBarVisible_; }
    // "panel_filters" while the side panel is shown, "panel_filters_off" while it is hidden.
    static QString rightPanelToggleImageName(bool visible);

    // Duration of a slide, in milliseconds.
    static constexpr int kSlideMilliseconds = 250;

private:
    QVSideFrames frames() const;
    static void apply(QWidget* view, const QRect& frame, bool animated, std::function<void()> done = {});

    Views views_;
    bool rightBarVisible_ = true;
};

struct QVBackground {
    std::string name;   // stored name
    std::string title;  // localisation key of the menu title
    int grey;           // 0-255, opaque
};

class QVBackgrounds {
public:
    static constexpr const char* kBackgroundNameKey = "QVBackgroundNameKey";
    static constexpr const char* kDefaultName = "back_dark_grey";

    // In menu order: Dark, Dark Gray, Gray, Light Gray.
    static const std::vector<QVBackground>& all();
    static std::vector<std::string> backgroundNames();
    static std::vector<QColor> backgroundColors();
    static QString localizedTitle(const std::string& name);
    // The colour of a name; an unknown name gives the default's.
    static QColor backgroundColorForBackgroundName(const std::string& name);
    // The stored name, or the default when none (or an unknown one) is stored.
    static std::string storedBackgroundName(const qv::UserDefaults& defaults);
    // The name a choice stands for (the chosen item's, else the stored one), stored and
    // synchronised; the caller gives its colour to the canvas.
    static std::string selectBackground(const std::optional<std::string>& chosen, qv::UserDefaults& defaults);

    // A new menu of the four backgrounds with 20 by 20 swatches, the one showing `current`
    // checked; choosing one calls `select` with its name.
    static QMenu* makeBackgroundSelectionMenu(const QColor& current, std::function<void(const std::string&)> select,
                                              QWidget* parent = nullptr);
    // The same items added to an existing menu.
    static void fillBackgroundSelectionMenu(QMenu* menu, const QColor& current,
                                            std::function<void(const std::string&)> select);
    // Puts the check mark on exactly the items of `menu` titled like the name's title (none for
    // an empty name).
    static void markBackgroundInMenu(QMenu* menu, const std::string& name);
};
