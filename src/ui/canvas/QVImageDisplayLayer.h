#pragma once
// QVImageDisplayLayer: the colour-managed preview of the visible region. It keeps the preview's
// pixels as 8-bit A, R, G, B bytes (rounded half to even, rows in parallel) and draws them
// through the 128^3 colour cube from the working profile to the display's (QVColorCube.h):
//  - with OpenGL, a QOpenGLWidget child uploads the bytes as an R, G, B, A texture and draws a
//    quad through the vertex and fragment shaders below (the cube as a 3D texture, linear,
//    clamped), the image's first row at the top;
//  - where no OpenGL context can be had, or the program does not compile or link, the same
//    bytes go through the same cube on the CPU and are painted as an image; the first time this
//    happens it is said in the log (a shader failure is an error there and in shaderError()).
//
// The layer lies where the image view puts it (the overlay frame); `contentRotation` is the
// image view's rotation, so the picture turns with the view. With scaleToFill the picture is
// stretched over the layer, otherwise drawn at its own pixel size from the layer's lower left
// corner. Main thread only.

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/QVImage.h"

namespace qvcanvas {
class QVColorCube;
}
class QVImageDisplaySurface;

// The picture a CGImage of the image holds (each value x 255, truncated), shown through the
// display's colour cube as the preview is: the base pictures and the navigator's thumbnail, so
// nothing on the canvas differs in colour from the preview. A null image for an empty one.
QImage QVDisplayPicture(const QVImage& image);

class QVImageDisplayLayer : public QWidget {
public:
    static const char* const kVertexShader;
    static const char* const kFragmentShader;

    explicit QVImageDisplayLayer(QWidget* parent = nullptr);
    ~QVImageDisplayLayer() override;

    // A different image: the byte buffer is freed when the size changes, filled anew, and the
    // content scale noted. Always redraws. nullptr frees the buffer.
    void setImage(const QVImage::Ref& image);
    const QVImage::Ref& image() const { return image_; }
    void setScaleToFill(bool v);
    bool scaleToFill() const { return scaleToFill_; }
    void setContentRotation(int degrees);
    int contentRotation() const { return rotation_; }
    // The display profile changed: the cube is made again at the next drawing; the bytes stay.
    void screenProfileChanged();

    // Whether the picture goes through OpenGL (false: the CPU path).
    bool usesOpenGL() const;
    // The compile or link log of a program that failed; empty while all is well.
    QString shaderError() const { return shaderError_; }
    // What the layer shows now, in its device pixels (OpenGL read-back or the CPU picture).
    QImage renderedFrame();

    // Called each time a drawn frame of the layer has reached the window (after the OpenGL frame
    // is composed, or after a CPU paint); for measuring what the screen shows.
    void setFrameShownHandler(std::function<void()> handler) { frameShown_ = std::move(handler); }
    std::uint64_t framesShown() const { return framesShown_; }

    const std::uint8_t* textureBuffer() const { return buffer_.empty() ? nullptr : buffer_.data(); }
    std::size_t textureBufferSize() const { return buffer_.size(); }
    double imageContentScale() const { return imageContentScale_; }

    // Process-wide: whether an OpenGL context can be made (checked once), and a switch for
    // tests and for machines where OpenGL misbehaves (also QV_CANVAS_NO_OPENGL=1).
    static bool openGLAvailable();
    static void setOpenGLDisabled(bool disabled);
    // Tests hand in shader texts that fail, to see the failure reported and the picture kept.
    static void setShaderSourcesForTesting(const char* vertex, const char* fragment);

    // Where the picture is drawn inside a layer of `logical` device pixels: the whole layer, or
    // the image's own size from the logical lower left corner; in the layer's logical axes.
    static QRectF pictureRect(double layerW, double layerH, double imageW, double imageH, bool scaleToFill,
                              double scale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class QVImageDisplaySurface;

// The picture a CGImage of the image holds (each value x 255, truncated), shown through the
// display's colour cube as the preview is: the base pictures and the navigator's thumbnail, so
// nothing on the canvas differs in colour from the preview. A null image for an empty one.
QImage QVDisplayPicture(const QVImage& image);
    void fallBackToCPU(const QString& why);
    void redraw();
    const QImage& cpuPicture();

    QVImage::Ref image_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferGeneration_ = 1;  // counts the pictures put in buffer_
    double imageContentScale_ = 1;
    bool scaleToFill_ = false;
    int rotation_ = 0;
    QVImageDisplaySurface* surface_ = nullptr;
    QString shaderError_;
    QImage cpuPicture_;
    std::shared_ptr<const qvcanvas::QVColorCube> cpuCube_;
    std::function<void()> frameShown_;
    std::uint64_t framesShown_ = 0;
};
