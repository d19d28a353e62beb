#pragma once
// A push button that paints its face from a horizontal three-part image (left cap, centre,
// right cap) as wide as the button, with a localized title in its colours, an optional icon
// beside a centred title, an optional drop-down arrow, per-state images for the disabled and
// highlighted looks, and two press behaviours besides the standard one:
//   hasMomentaryStyle  the press shows the on state only while the mouse is down; no action;
//   momentaryAction    the press toggles the state and sends the action at once.
// Faces, icon and arrow are built once by initialize(), which runs on the next turn of the event
// loop after creation (so properties can be set first), or at once through awakeFromNib().

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>

class QVSButton : public QWidget {
public:
    using Action = std::function<void(QVSButton*)>;

    explicit QVSButton(QWidget* parent = nullptr);

    void awakeFromNib() { initialize(); }
    void initialize();
    bool isInitialized() const { return initialized_; }

    // ---- set before initialize ----
    void setThreePartImageName(const QString& name) { threePartImageName_ = name; }
    void setDisabledImageName(const QString& name) { disabledImageName_ = name; }
    void setHighlightedImageName(const QString& name) { highlightedImageName_ = name; }
    void setIconImageName(const QString& name) { iconImageName_ = name; }
    void setDropDown(bool v) { dropDown_ = v; }
    void setImage(const QPixmap& image) { image_ = image; }  // a face from elsewhere
    void setHasMomentaryStyle(bool v) { hasMomentaryStyle_ = v; }
    void setMomentaryAction(bool v) { momentaryAction_ = v; }

    // ---- titles ----
    void setTitle(const QString& key);
    void setAlternateTitle(const QString& key);
    const QString& title() const { return title_.text; }
    const QString& alternateTitle() const { return alternateTitle_.text; }
    QColor buttonFontColor() const;
    void setButtonFontColor(const QColor& c) { buttonFontColor_ = c; }
    QColor selectedButtonFontColor() const;
    void setSelectedButtonFontColor(const QColor& c) { selectedButtonFontColor_ = c; }
    void setUnderlineText(bool v) { underlineText_ = v; }
    bool titleUnderlined() const { return title_.underlined; }
    // Raises the title. A raised line grows by the offset, up to the titles' 13-point maximum line
    // height, and the grown line is centred: so the glyphs rise by half the offset while the line
    // has room to grow, and by all of it once the line is at its maximum.
    void setBaselineOffset(double v) { baselineOffset_ = v; }
    // The titles' shadow offset, positive y upwards (the default, (1, -1), is right and down).
    void setShadowOffset(QSizeF offset) { shadowOffset_ = offset; }
    QSizeF shadowOffset() const { return shadowOffset_; }
    // Where the title's baseline and start lie in the button, for the title shown now.
    QPointF titleOrigin() const;
    void setHorizontalOffset(double v) { horizontalOffset_ = v; }
    void setAlignment(Qt::Alignment a) { alignment_ = a; }

    // ---- state ----
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabledInternally_; }
    void highlightOnMouse(bool flag);
    bool isHighlighted() const { return highlighted_; }
    void setState(bool on);
    bool state() const { return on_; }
    void setTarget(QObject* target, Action action);

    // ---- what is shown ----
    const QPixmap& image() const { return image_; }
    const QPixmap& alternateImage() const { return alternateImage_; }
    const QPixmap& defaultImage() const { return defaultImage_; }
    QLabel* iconImageView() const { return iconView_; }
    QLabel* arrowView() const { return arrowView_; }
    // The face drawn now: the alternate face in the on state, else the current image.
    const QPixmap& currentFace() const;
    // Whether the base's own dimmed look is drawn (disabled without a disabled image).
    bool dimmed() const { return dimmed_; }
    double iconOpacity() const { return iconOpacity_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void validateState();
    struct Title {
        QString text;
        Qt::Alignment alignment = Qt::AlignHCenter;
        double indent = 0;  // of the first line
        bool underlined = false;
    };
    Title buildTitle(const QString& key);
    const Title& shownTitle() const { return on_ ? alternateTitle_ : title_; }
    QPixmap threePart(const QString& left, const QString& center, const QString& right) const;
    void sendAction();
    void setIconOpacity(double opacity);

    QString threePartImageName_, disabledImageName_, highlightedImageName_, iconImageName_;
    bool dropDown_ = false, hasMomentaryStyle_ = false, momentaryAction_ = false;
    QPixmap image_, alternateImage_, defaultImage_;
    QLabel* iconView_ = nullptr;
    QLabel* arrowView_ = nullptr;
    Title title_, alternateTitle_;
    QColor buttonFontColor_, selectedButtonFontColor_;
    bool underlineText_ = false;
    double baselineOffset_ = 0, horizontalOffset_ = 0;
    QSizeF shadowOffset_{1, -1};
    Qt::Alignment alignment_ = Qt::AlignHCenter;
    bool enabledInternally_ = false, highlighted_ = false, initialized_ = false, on_ = false, tracking_ = false;
    bool dimmed_ = false;
    double iconOpacity_ = 1;
    QPointer<QObject> target_;
    Action action_;
};
