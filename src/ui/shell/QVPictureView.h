#pragma once
// A plain view of a document's picture in the image container: the layer controller's preview of
// the whole (cropped) image at the view's size, shown in sRGB, turned to the controller's
// orientation. It asks for a new picture when the image, the crop or the layers change; results
// that arrive after a newer request are dropped. The editing canvas takes its place once it is
// wired in; until then this is what the window shows.

#include <QImage>
#include <QTransform>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "layers/QVLayerController.h"

class QVPictureView : public QWidget {
public:
    explicit QVPictureView(QWidget* parent = nullptr);
    ~QVPictureView() override;

    // Shows this controller's picture (nothing until the first render arrives); null clears.
    void setLayerController(const QVLayerController::Ref& controller);
    const QVLayerController::Ref& layerController() const { return controller_; }

    // The picture shown now (null while there is none), at its own pixel size.
    const QImage& displayedImage() const { return picture_; }
    bool hasPicture() const { return !picture_.isNull(); }
    // Renders that finished and were shown.
    std::uint64_t renderCount() const { return renders_; }
    void setBackgroundColor(const QColor& color);

    // An sRGB image of a picture turned to an EXIF orientation.
    static QImage imageFromPicture(const QVImage::Ref& picture, int orientation);
    // What turns a picture stored with an EXIF orientation upright.
    static QTransform transformForOrientation(int orientation);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void requestRender();

    QVLayerController::Ref controller_;
    std::vector<qv::ScopedObserver> observers_;
    QImage picture_;
    QColor background_{30, 30, 30};
    std::uint64_t generation_ = 0;
    std::uint64_t renders_ = 0;
};
