#pragma once
// A view that paints a background: a colour, or else a tiled pattern image; a one-point selection
// frame; and an image (stretched, fitted or filled) optionally darkened from the bottom up. A
// mouse press may move its window; a control-click opens the context menu as a right click does.

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

class QVBackgroundView : public QWidget {
    Q_OBJECT
    // Observable by its key: a change of mode emits contentModeChanged.
    Q_PROPERTY(qint32 contentMode READ contentMode WRITE setContentMode NOTIFY contentModeChanged)

public:
    explicit QVBackgroundView(QWidget* parent = nullptr);

    // Always redraws. An invalid colour is "no colour".
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    // Redraws only when handed another image than the stored one.
    void setBackgroundImage(const QPixmap& image);
    const QPixmap& backgroundImage() const { return backgroundImage_; }
    void setPatternImageName(const QString& name);
    const QString& patternImageName() const { return patternImageName_; }
    // Loaded into the background image at the first draw that finds none.
    void setBackgroundImageName(const QString& name) { backgroundImageName_ = name; }
    void setCanMoveWindow(bool v) { canMoveWindow_ = v; }
    bool mouseDownCanMoveWindow() const { return canMoveWindow_; }
    void setDrawsSelectionFrame(bool v) { drawsSelectionFrame_ = v; }
    // 0 stretch to the bounds, 1 fit keeping the aspect ratio, 2 fill keeping it (cropped).
    // A change is announced; the view redraws only when it has an image to place.
    void setContentMode(std::int32_t mode);
    std::int32_t contentMode() const { return contentMode_; }
    void setDrawPatternToImage(bool v) { drawPatternToImage_ = v; }
    void setApplyGradient(bool v) { applyGradient_ = v; }

    // The whole view is drawn again once a live resize of its window ends.
    void viewDidEndLiveResize() { update(); }

    // Where the image is drawn for the current bounds (empty without an image).
    QRectF imageRect() const;
    static QColor selectionFrameColor();

signals:
    void contentModeChanged(qint32 mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor backgroundColor_;
    QPixmap backgroundImage_;
    QString patternImageName_, backgroundImageName_;
    bool canMoveWindow_ = false, drawsSelectionFrame_ = false, drawPatternToImage_ = false, applyGradient_ = false;
    std::int32_t contentMode_ = 0;
};
