/*
 * Slides the containers around a canvas and offers the canvas's grey backgrounds. Each
 * set...Visible call reads the widgets' present geometry through frames(), runs it through one of
 * the pure QVFramesFor... functions and hands the changed rectangles to apply(), which moves them
 * at once or animates them. No layout is stored, so a call builds on wherever the containers are
 * at that moment. The background functions all draw on the one table in all(), with the chosen
 * name kept in the user defaults.
 */
#include "ui/shell/QVSidePanels.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include "effects/QVEffectsSupport.h"

QVSideFrames QVFramesForBottomVisible(bool visible, const QRect& content, int topBarBottom, QVSideFrames f) {
    // Edges are y + height, one past the last pixel: a content of y 0 and height 800 gives 800,
    // where QRect::bottom() would give 799.
    const int contentBottom = content.y() + content.height();
    f.bottom.moveTop(visible ? contentBottom - f.bottom.height() : contentBottom);
    // With a content bottom of 800, a bottom container 150 high and a top bar ending at 40,
    // showing gives y 650 and a height of 610; hiding gives y 800 and 760. The clamp stops a very
    // short window from producing a negative height.
    const int height = std::max(f.bottom.y() - topBarBottom, 0);
    for (QRect* r : {&f.image, &f.left}) *r = QRect(r->x(), topBarBottom, r->width(), height);
    f.right = QRect(f.right.x(), topBarBottom, f.right.width(), std::max(contentBottom - topBarBottom, 0));
    return f;
}

QVSideFrames QVFramesForLeftVisible(bool visible, const QRect& content, QVSideFrames f) {
    f.left.moveLeft(visible ? content.x() : content.x() - f.left.width());
    // The canvas's right edge is taken before its rectangle is rebuilt, because it has to stay
    // put. A canvas of x 0 and width 1000 beside a left container 200 wide becomes x 200, width
    // 800; hiding puts the container at -200 and the canvas back at x 0, width 1000.
    const int right = f.image.x() + f.image.width();
    const int left = f.left.x() + f.left.width();
    f.image = QRect(left, f.image.y(), std::max(right - left, 0), f.image.height());
    return f;
}

QVSideFrames QVFramesForRightVisible(bool visible, const QRect& content, QVSideFrames f) {
    const int contentRight = content.x() + content.width();
    f.right.moveLeft(visible ? contentRight - f.right.width() : contentRight);
    // The container's new left edge is the limit for both neighbours, so it must be moved first.
    // In a content 1200 wide with a container of 300, that edge is 900 when shown and 1200 when
    // hidden.
    f.image.setWidth(std::max(f.right.x() - f.image.x(), 0));
    f.bottom.setWidth(std::max(f.right.x() - f.bottom.x(), 0));
    return f;
}

QVSideFrames QVSidePanels::frames() const {
    // A container that is gone yields an empty rectangle of zero width and height, so it takes no
    // room in the frame maths, and apply() then skips it.
    auto frame = [](const QPointer<QWidget>& v) { return v ? v->geometry() : QRect(); };
    return {frame(views_.image), frame(views_.left), frame(views_.right), frame(views_.bottom)};
}

void QVSidePanels::apply(QWidget* view, const QRect& frame, bool animated, std::function<void()> done) {
    // A missing view still reports completion, so a caller waiting on `done` is not left hanging.
    if (!view) {
        if (done) done();
        return;
    }
    if (!animated) {
        view->setGeometry(frame);
        if (done) done();
        return;
    }
    // No start value is set, so the slide begins from the view's current geometry, even halfway
    // through another move. The view is both the animation's parent and the connection's context,
    // so destroying it ends both.
    auto* slide = new QPropertyAnimation(view, "geometry", view);
    slide->setDuration(kSlideMilliseconds);
    slide->setEndValue(frame);
    QObject::connect(slide, &QPropertyAnimation::finished, view, [done] {
        if (done) done();
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void QVSidePanels::setBottomViewVisible(bool visible, bool animated, std::function<void()> shown,
                                        std::function<void()> done) {
    if (!views_.content) {
        if (done) done();
        return;
    }
    // QRect::bottom() is the last row inside the bar, hence the + 1 to get the first row below it.
    // Without a top bar the space starts at 0.
    const int topBarBottom = views_.topBar ? views_.topBar->geometry().bottom() + 1 : 0;
    const QVSideFrames f = QVFramesForBottomVisible(visible, views_.content->rect(), topBarBottom, frames());
    apply(views_.image, f.image, animated);
    apply(views_.left, f.left, animated);
    apply(views_.right, f.right, animated);
    QPointer<QWidget> context = views_.content;
    const bool refresh = visible && shown;
    // Only the last of the four moves carries the callback: the other three were started before it
    // with the same duration. `done` runs first, then `shown`, and the latter only when the
    // container is coming in.
    apply(views_.bottom, f.bottom, animated, [animated, refresh, shown, done, context] {
        if (done) done();
        if (!refresh) return;
        if (animated) shown();
        else QTimer::singleShot(0, context.data(), shown);
    });
}

void QVSidePanels::setLeftViewVisible(bool visible, bool animated, std::function<void()> done) {
    if (!views_.content) {
        if (done) done();
        return;
    }
    const QVSideFrames f = QVFramesForLeftVisible(visible, views_.content->rect(), frames());
    apply(views_.left, f.left, animated);
    apply(views_.image, f.image, animated, std::move(done));
}

void QVSidePanels::setRightViewVisible(bool visible, bool animated, std::function<void()> done) {
    // Recorded before the content check, so rightBarVisible() tells what was last asked for even
    // when there is nothing to move.
    rightBarVisible_ = visible;
    if (!views_.content) {
        if (done) done();
        return;
    }
    const QVSideFrames f = QVFramesForRightVisible(visible, views_.content->rect(), frames());
    apply(views_.right, f.right, animated);
    apply(views_.bottom, f.bottom, animated);
    apply(views_.image, f.image, animated, std::move(done));
}

QString QVSidePanels::rightPanelToggleImageName(bool visible) {
    return visible ? QStringLiteral("panel_filters") : QStringLiteral("panel_filters_off");
}

// ---- backgrounds ----

const std::vector<QVBackground>& QVBackgrounds::all() {
    // Built once on first use and never changed afterwards, so the references from all() and the
    // pointers from find() stay valid.
    static const std::vector<QVBackground> backgrounds{{"back_dark_grey", "Dark", 15},
                                                       {"back_grey", "Dark Gray", 37},
                                                       {"back_medium_grey", "Gray", 67},
                                                       {"back_light_grey", "Light Gray", 97}};
    return backgrounds;
}

std::vector<std::string> QVBackgrounds::backgroundNames() {
    std::vector<std::string> names;
    for (const auto& b : all()) names.push_back(b.name);
    return names;
}

std::vector<QColor> QVBackgrounds::backgroundColors() {
    std::vector<QColor> colors;
    // Same order as backgroundNames(), so an index means the same background in both lists.
    for (const auto& b : all()) colors.push_back(QColor(b.grey, b.grey, b.grey));
    return colors;
}

namespace {

const QVBackground* find(const std::string& name) {
    for (const auto& b : QVBackgrounds::all())
        if (b.name == name) return &b;
    return nullptr;
}

}  // namespace

QString QVBackgrounds::localizedTitle(const std::string& name) {
    const QVBackground* b = find(name);
    return b ? QString::fromStdString(QVLocalizedString(b->title)) : QString();
}

QColor QVBackgrounds::backgroundColorForBackgroundName(const std::string& name) {
    const QVBackground* b = find(name);
    // The default name is a row of the table, so this second lookup finds an entry; removing or
    // renaming that row would leave a null pointer to be dereferenced below.
    if (!b) b = find(kDefaultName);
    return QColor(b->grey, b->grey, b->grey);
}

std::string QVBackgrounds::storedBackgroundName(const qv::UserDefaults& defaults) {
    const std::string stored = defaults.stringForKey(kBackgroundNameKey, kDefaultName);
    return find(stored) ? stored : std::string(kDefaultName);
}

std::string QVBackgrounds::selectBackground(const std::optional<std::string>& chosen, qv::UserDefaults& defaults) {
    // An absent or unknown choice falls back to the stored name, itself checked against the table.
    // The result is written back either way, so an unknown stored name is replaced by the default
    // here.
    const std::string name = chosen && find(*chosen) ? *chosen : storedBackgroundName(defaults);
    defaults.setString(name, kBackgroundNameKey);
    defaults.synchronize();
    return name;
}

QMenu* QVBackgrounds::makeBackgroundSelectionMenu(const QColor& current, std::function<void(const std::string&)> select,
                                                  QWidget* parent) {
    auto* menu = new QMenu(parent);
    fillBackgroundSelectionMenu(menu, current, std::move(select));
    return menu;
}

void QVBackgrounds::fillBackgroundSelectionMenu(QMenu* menu, const QColor& current,
                                                std::function<void(const std::string&)> select) {
    for (const auto& b : all()) {
        const QColor colour(b.grey, b.grey, b.grey);
        QPixmap swatch(20, 20);
        swatch.fill(colour);
        {
            // A hairline keeps the darkest swatch visible on a dark menu.
            QPainter p(&swatch);
            p.setPen(QColor(128, 128, 128));
            // A one-pixel outline covers width + 1 pixels, so 19 reaches the last column and row
            // of the 20-pixel swatch.
            p.drawRect(0, 0, 19, 19);
        }
        QAction* item = menu->addAction(QIcon(swatch), localizedTitle(b.name));
        item->setData(QString::fromStdString(b.name));
        item->setCheckable(true);
        // Compared through rgb(), which leaves alpha out, so a translucent `current` still matches
        // its grey.
        item->setChecked(colour.rgb() == current.rgb());
        const std::string name = b.name;
        QObject::connect(item, &QAction::triggered, menu, [select, name] {
            if (select) select(name);
        });
    }
}

void QVBackgrounds::markBackgroundInMenu(QMenu* menu, const std::string& name) {
    if (!menu) return;
    // Items are matched by their visible title, not by the name in their data. An unknown name
    // gives an empty title, which unchecks the whole menu apart from separators.
    const QString title = localizedTitle(name);
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        item->setCheckable(true);
        item->setChecked(!title.isEmpty() && item->text() == title);
    }
}
