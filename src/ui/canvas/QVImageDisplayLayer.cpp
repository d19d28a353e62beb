/*
 * Shows a float picture in the display's colours, through OpenGL or, failing that, through
 * QPainter. Setting an image turns it into A, R, G, B bytes and raises a generation number. The
 * surface uploads those bytes when its own number differs and lets the fragment shader look them
 * up in the colour cube, while the CPU path maps the same bytes through the same cube into a
 * cached QImage. A shader failure switches the layer to the CPU path for good. The free function
 * at the end converts a picture in one go, without a widget.
 */
#include "ui/canvas/QVImageDisplayLayer.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QtGui/qguiapplication_platform.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include "foundation/Log.h"
#include "ui/canvas/QVCanvasTransforms.h"
#include "ui/canvas/QVColorCube.h"

const char* const QVImageDisplayLayer::kVertexShader =
    "attribute vec4 position; attribute vec4 inputTextureCoordinate; varying vec2 textureCoordinate; void main() { "
    "gl_Position = position; textureCoordinate = inputTextureCoordinate.xy; }";
// The bytes are uploaded as RGBA but lie in the order A, R, G, B, so alpha arrives in x and the
// colour in yzw. That colour is used directly as the cube's texture coordinate.
const char* const QVImageDisplayLayer::kFragmentShader =
    "varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; uniform sampler3D cubeTexture; void main() { "
    "vec3 color = texture2D(inputImageTexture, textureCoordinate).yzw; gl_FragColor = texture3D(cubeTexture, color); }";

namespace {

// The environment is read once, at the first call, and only the exact value 1 disables OpenGL. The
// reference returned lets the setter overwrite that start value.
bool& openGLDisabledFlag() {
    static bool disabled = [] {
        const char* env = std::getenv("QV_CANVAS_NO_OPENGL");
        return env && std::strcmp(env, "1") == 0;
    }();
    return disabled;
}
const char*& testVertexSource() {
    static const char* s = nullptr;
    return s;
}
const char*& testFragmentSource() {
    static const char* s = nullptr;
    return s;
}

// One flag serves every reason, so the process logs the first fallback and stays silent about
// later ones.
void logFallbackOnce(const char* why) {
    static bool said = false;
    if (said) return;
    said = true;
    QV_LOG_WARNING("preview: %s; the picture goes through the colour cube on the CPU", why);
}

// The X root window's "_ICC_PROFILE" (the display profile colour-managed X desktops publish).
std::vector<std::uint8_t> readXRootProfile() {
    // On a platform other than X11 the native interface is null, and the empty result selects
    // sRGB.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return {};
    xcb_connection_t* c = x11->connection();
    const char* name = "_ICC_PROFILE";
    // The argument 1 asks only for an existing atom. When nobody has published the property name
    // the server answers with no atom, and the read ends below.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
    if (!atom) return {};
    const xcb_atom_t a = atom->atom;
    std::free(atom);
    if (a == XCB_ATOM_NONE) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return {};
    // At most 16 MB, in 32-bit units.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 4u << 20), nullptr);
    if (!reply) return {};
    std::vector<std::uint8_t> bytes;
    // A profile is a run of bytes, so only 8-bit items are taken. A property missing from the root
    // window reports format 0 and leaves the vector empty.
    if (reply->format == 8) {
        const auto* p = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        bytes.assign(p, p + xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return bytes;
}

struct ProviderInstaller {
    ProviderInstaller() { qvcanvas::setDisplayProfileProvider(readXRootProfile); }
};

// The static runs the installer at the first layer's construction only, so a provider set after
// that is not overwritten by later layers.
void installDisplayProfileProvider() { static ProviderInstaller once; }

}  // namespace

// The OpenGL half: draws the layer's bytes through the cube with the two shaders.
class QVImageDisplaySurface : public QOpenGLWidget, protected QOpenGLExtraFunctions {
public:
    explicit QVImageDisplaySurface(QVImageDisplayLayer* layer) : QOpenGLWidget(layer), layer_(layer) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // GL names can be deleted only with their context current. A surface that was never
    // initialised has no context and nothing to release.
    ~QVImageDisplaySurface() override {
        if (!context()) return;
        makeCurrent();
        releaseObjects();
        doneCurrent();
    }
    // Only sets a mark, because the caller has no current context. The next paint deletes the old
    // texture and builds the new one.
    void cubeChanged() { cubeStale_ = true; }
    bool failed() const { return failed_; }

protected:
    // Called again with a new context whenever the widget moves to another top-level window (the
    // canvas entering or leaving full screen): the program and the textures belong to the
    // context they were made in, so they are let go with it and made again in the new one;
    // names of the old context would draw nothing.
    void initializeGL() override {
        initializeOpenGLFunctions();
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
            makeCurrent();
            releaseObjects();
            doneCurrent();
        });
    }

    // The clear comes first, so each early return leaves a transparent surface instead of an old
    // frame.
    void paintGL() override {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        const QVImage::Ref& image = layer_->image_;
        if (!image || layer_->buffer_.empty() || failed_) return;
        // Must precede the next test: it zeroes the texture name, which is what makes that test
        // build a new cube. If no cube can be made the name stays 0, and the following paint tries
        // again.
        if (cubeStale_) destroyCube();
        if (!cubeTexture_ && !createCube()) return;
        if (!createProgramIfNeeded()) return;

        const double dpr = devicePixelRatioF();
        const double wd = width() * dpr, hd = height() * dpr;
        const int rot = layer_->rotation_;
        const qvcanvas::Size logical = qvcanvas::logicalSizeForWidget({wd, hd}, rot);
        // Keeps the picture's size in widget units when the pixel ratio changes after the image
        // was set. An image set at ratio 1 and drawn at ratio 2 gets a scale of 2, so 800 image
        // pixels cover 1600 device pixels.
        const double s = dpr / layer_->imageContentScale_;
        const QRectF pic = QVImageDisplayLayer::pictureRect(logical.width, logical.height, double(image->imageWidth()),
                                                            double(image->imageHeight()), layer_->scaleToFill_, s);
        // The picture's place in the widget's device pixels, then in GL's axes (y up).
        const QRectF onScreen = qvcanvas::logicalToWidget(logical, {wd, hd}, rot)
                                    .mapRect(pic);
        // GL measures from the bottom edge. In a widget 600 pixels high, a picture reaching from y
        // 200 down to 600 gets the viewport origin 600 - 200 - 400 = 0.
        glViewport(GLint(std::lround(onScreen.x())), GLint(std::lround(hd - onScreen.y() - onScreen.height())),
                   GLsizei(std::lround(onScreen.width())), GLsizei(std::lround(onScreen.height())));

        // The picture goes to the texture once per picture, not at every frame: a frame that only
        // moves or repaints it (a zoom step, the window composed again) uploads nothing.
        glActiveTexture(GL_TEXTURE1);
        if (!pictureTexture_) {
            glGenTextures(1, &pictureTexture_);
            // A new texture has no contents, so the remembered generation is dropped to force the
            // upload below.
            uploadedGeneration_ = 0;
        }
        glBindTexture(GL_TEXTURE_2D, pictureTexture_);
        if (uploadedGeneration_ != layer_->bufferGeneration_) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(image->imageWidth()), GLsizei(image->imageHeight()), 0,
                         GL_RGBA, GL_UNSIGNED_BYTE, layer_->buffer_.data());
            // The texture has a single level, and GL's default minifying filter expects mipmaps,
            // so a filter without them has to be set. Nearest also keeps A, R, G, B values
            // unblended before the cube lookup.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            uploadedGeneration_ = layer_->bufferGeneration_;
        }
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_3D, cubeTexture_);

        glUseProgram(program_);
        glUniform1i(inputLocation_, 1);
        glUniform1i(cubeLocation_, 2);

        // Positions of the strip and, for each, the texture point of the picture corner that the
        // view's rotation brings there (first row at the top).
        static const GLfloat positions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        GLfloat coords[8];
        // Exact cosine and sine of the rotation, free of rounding error. Any angle other than 90,
        // 180 or 270 is drawn as 0.
        const double c = rot == 90 ? 0 : rot == 180 ? -1 : rot == 270 ? 0 : 1;
        const double sn = rot == 90 ? 1 : rot == 270 ? -1 : 0;
        for (int i = 0; i < 4; ++i) {
            const double px = positions[2 * i], py = positions[2 * i + 1];
            // Turned back by the rotation: the logical corner shown at this screen corner.
            const double lx = c * px + sn * py, ly = -sn * px + c * py;
            // At 90 degrees the lower left screen corner (-1, -1) gives lx = -1 and ly = 1, hence
            // texture point (0, 0): the start of the first row appears at the bottom left, a
            // counterclockwise turn.
            coords[2 * i] = GLfloat((lx + 1) / 2);
            coords[2 * i + 1] = GLfloat((1 - ly) / 2);
        }
        // With no buffer bound, the two pointers below are read as client memory. Both arrays must
        // therefore stay alive until the draw call returns.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coords);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }

private:
    bool createCube() {
        cube_ = qvcanvas::QVColorCube::forDisplay();
        // Cleared before the null test, so the mark only ever means that an existing texture is
        // out of date.
        cubeStale_ = false;
        if (!cube_) return false;
        const int n = cube_->size();
        glGenTextures(1, &cubeTexture_);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_3D, cubeTexture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Red runs fastest in the texels and blue slowest, which matches GL's x, y, z order, so
        // the shader can pass (r, g, b) as the coordinate unchanged.
        glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA, n, n, n, 0, GL_RGBA, GL_UNSIGNED_BYTE, cube_->texels().data());
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_3D, 0);
        glActiveTexture(GL_TEXTURE0);
        return true;
    }
    void destroyCube() {
        if (cubeTexture_) glDeleteTextures(1, &cubeTexture_);
        cubeTexture_ = 0;
        cube_.reset();
    }
    // Everything made in the current context; a later paint makes it again.
    void releaseObjects() {
        destroyCube();
        if (program_) glDeleteProgram(program_);
        if (vert_) glDeleteShader(vert_);
        if (frag_) glDeleteShader(frag_);
        if (pictureTexture_) glDeleteTextures(1, &pictureTexture_);
        // Zero is what the paint path tests for, so each object is rebuilt at the next paint. The
        // failure flag is left as it is, so a new context does not retry shaders that failed.
        program_ = vert_ = frag_ = pictureTexture_ = 0;
        inputLocation_ = cubeLocation_ = -1;
    }

    // Returns 0 on failure and appends the reason to the log, so the caller can try both stages
    // and report them together.
    GLuint compile(GLenum type, const char* source, QString* log) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok) return shader;
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one zero byte, so the text is terminated even when the driver reports a log
        // length of 0.
        QByteArray text(std::max(length, 1), '\0');
        glGetShaderInfoLog(shader, length, nullptr, text.data());
        const QString info = QString::fromUtf8(text.constData()).trimmed();
        if (!info.isEmpty()) QV_LOG_ERROR("Shader compile log: \n%s", info.toUtf8().constData());
        *log += info.isEmpty() ? QStringLiteral("a shader does not compile") : info;
        glDeleteShader(shader);
        return 0;
    }

    bool createProgramIfNeeded() {
        if (program_) return true;
        if (failed_) return false;
        QString log;
        vert_ = compile(GL_VERTEX_SHADER, testVertexSource() ? testVertexSource() : QVImageDisplayLayer::kVertexShader, &log);
        frag_ = compile(GL_FRAGMENT_SHADER, testFragmentSource() ? testFragmentSource() : QVImageDisplayLayer::kFragmentShader,
                        &log);
        program_ = glCreateProgram();
        if (vert_) glAttachShader(program_, vert_);
        if (frag_) glAttachShader(program_, frag_);
        // Attribute locations take effect at linking, so they are bound before it. The paint code
        // relies on the fixed numbers 0 and 1.
        glBindAttribLocation(program_, 0, "position");
        glBindAttribLocation(program_, 1, "inputTextureCoordinate");
        glLinkProgram(program_);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        if (!linked) {
            GLint length = 0;
            glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
            QByteArray text(std::max(length, 1), '\0');
            glGetProgramInfoLog(program_, length, nullptr, text.data());
            const QString info = QString::fromUtf8(text.constData()).trimmed();
            QV_LOG_ERROR("preview: the display program does not link: %s", info.toUtf8().constData());
            if (!info.isEmpty()) log += (log.isEmpty() ? "" : "\n") + info;
        }
        // A program missing a stage would draw with the fixed pipeline's colours: that is a
        // failure too, never a picture.
        if (!linked || !vert_ || !frag_) {
            // Never cleared again: from here on the layer's own paint event takes over and this
            // surface draws nothing.
            failed_ = true;
            glDeleteProgram(program_);
            program_ = 0;
            QPointer<QVImageDisplayLayer> layer(layer_);
            const QString why = log.isEmpty() ? QStringLiteral("the display program does not link") : log;
            // Queued because the fallback hides this widget, which must not happen in the middle
            // of its own paint. The QPointer covers a layer destroyed before the call is
            // delivered.
            QMetaObject::invokeMethod(
                layer_, [layer, why] { if (layer) layer->fallBackToCPU(why); }, Qt::QueuedConnection);
            // Stored at once too, so the reason can be read before the queued call has run.
            layer_->shaderError_ = why;
            return false;
        }
        inputLocation_ = glGetUniformLocation(program_, "inputImageTexture");
        cubeLocation_ = glGetUniformLocation(program_, "cubeTexture");
        return true;
    }

    QVImageDisplayLayer* layer_;
    std::shared_ptr<const qvcanvas::QVColorCube> cube_;
    GLuint cubeTexture_ = 0, program_ = 0, vert_ = 0, frag_ = 0;
    GLuint pictureTexture_ = 0;
    std::uint64_t uploadedGeneration_ = 0;  // the layer's picture in pictureTexture_
    GLint inputLocation_ = -1, cubeLocation_ = -1;
    bool cubeStale_ = false;
    bool failed_ = false;
};

QVImageDisplayLayer::QVImageDisplayLayer(QWidget* parent) : QWidget(parent) {
    installDisplayProfileProvider();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (openGLAvailable()) {
        surface_ = new QVImageDisplaySurface(this);
        surface_->setGeometry(rect());
        // Frames drawn by OpenGL are counted when they are swapped, those drawn on the CPU at the
        // end of the paint event. The callback follows the count in both cases.
        QObject::connect(surface_, &QOpenGLWidget::frameSwapped, this, [this] {
            ++framesShown_;
            if (frameShown_) frameShown_();
        });
    } else {
        logFallbackOnce("no OpenGL context can be had");
    }
}

QVImageDisplayLayer::~QVImageDisplayLayer() = default;

// The flag is consulted at every call, but the trial context is made only once per process. OpenGL
// ES is refused: the shaders use sampler3D and give no float precision, which basic GLSL ES does
// not accept.
bool QVImageDisplayLayer::openGLAvailable() {
    if (openGLDisabledFlag()) return false;
    static const bool available = [] {
        QOpenGLContext context;
        if (!context.create() || context.isOpenGLES()) return false;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
        context.doneCurrent();
        return true;
    }();
    return available;
}

// The constructor is what asks for availability, so this affects layers built afterwards. A layer
// that already has a surface keeps it.
void QVImageDisplayLayer::setOpenGLDisabled(bool disabled) { openGLDisabledFlag() = disabled; }

// Only the pointers are kept, so the strings must outlive every program built from them. Null
// brings back the built-in source, and a program already linked is not rebuilt.
void QVImageDisplayLayer::setShaderSourcesForTesting(const char* vertex, const char* fragment) {
    testVertexSource() = vertex;
    testFragmentSource() = fragment;
}

bool QVImageDisplayLayer::usesOpenGL() const { return surface_ && !surface_->failed(); }

// Passing the image already held only redraws. The bytes are not filled again, so pixels changed
// inside the same image would not show.
void QVImageDisplayLayer::setImage(const QVImage::Ref& image) {
    if (image != image_) {
        image_ = image;
        // Raised for a null image as well, so a picture set later always differs from the one last
        // uploaded.
        ++bufferGeneration_;
        imageContentScale_ = devicePixelRatioF();
        cpuPicture_ = QImage();
        if (image_ && image_->data() && image_->imageWidth() && image_->imageHeight()) {
            // Every byte is written anew: a buffer too small is let go instead of copied along, and
            // one large enough (a zoom step between the fitted picture and a region at 100 %
            // changes the size every time) is kept, its pages already mapped.
            const std::size_t bytes = std::size_t(image_->imageWidth()) * image_->imageHeight() * 4;
            if (bytes > buffer_.capacity()) std::vector<std::uint8_t>().swap(buffer_);
            buffer_.resize(bytes);
            qvcanvas::fillTextureBuffer(*image_, buffer_.data());
        } else {
            // An empty buffer is the sign both paint paths use for having nothing to draw.
            std::vector<std::uint8_t>().swap(buffer_);
        }
    }
    redraw();
}

void QVImageDisplayLayer::setScaleToFill(bool v) {
    if (v == scaleToFill_) return;
    scaleToFill_ = v;
    redraw();
}

void QVImageDisplayLayer::setContentRotation(int degrees) {
    if (degrees == rotation_) return;
    rotation_ = degrees;
    redraw();
}

// Under OpenGL only the surface draws again: marking this widget dirty as well would paint the
// view beneath it in the window's raster content again, which the window then uploads and
// composes whole, for a picture that covers it anyway.
void QVImageDisplayLayer::redraw() {
    if (usesOpenGL()) surface_->update();
    else update();
}

void QVImageDisplayLayer::screenProfileChanged() {
    // Has to come before the redraws: the shared cube is forgotten first, otherwise the next
    // lookup would return the one made for the old profile.
    qvcanvas::screenProfileChanged();
    cpuPicture_ = QImage();
    if (surface_) {
        surface_->cubeChanged();
        surface_->update();
    }
    update();
}

void QVImageDisplayLayer::fallBackToCPU(const QString& why) {
    shaderError_ = why;
    logFallbackOnce("the display program failed");
    // The surface covers the whole layer, so it is hidden to let the layer's own painting show.
    if (surface_) surface_->hide();
    update();
}

// When filling, the image size and scale are ignored. Otherwise the size is rounded to whole
// device pixels: 801 wide at scale 1.5 is 1201.5 and becomes 1202.
QRectF QVImageDisplayLayer::pictureRect(double layerW, double layerH, double imageW, double imageH, bool fill,
                                        double scale) {
    if (fill) return QRectF(0, 0, layerW, layerH);
    return QRectF(0, 0, std::round(imageW * scale), std::round(imageH * scale));
}

// Converts once and then serves the cached picture until the image or the cube changes. Without a
// cube the result is null and the paint event draws nothing.
const QImage& QVImageDisplayLayer::cpuPicture() {
    auto cube = qvcanvas::QVColorCube::forDisplay();
    // Compares cube identity, so a layer that was never told of a profile change still drops its
    // old colours once another cube is handed out.
    if (cube != cpuCube_) cpuPicture_ = QImage();
    if (cpuPicture_.isNull() && image_ && !buffer_.empty() && cube) {
        const int w = int(image_->imageWidth()), h = int(image_->imageHeight());
        cpuPicture_ = QImage(w, h, QImage::Format_RGBA8888);
        cube->mapARGBToRGBA(buffer_.data(), cpuPicture_.bits(), std::size_t(w), std::size_t(h), std::size_t(w) * 4,
                            std::size_t(cpuPicture_.bytesPerLine()));
        cpuCube_ = cube;
    }
    return cpuPicture_;
}

void QVImageDisplayLayer::paintEvent(QPaintEvent*) {
    if (usesOpenGL() || !image_ || buffer_.empty()) return;
    const QImage& picture = cpuPicture();
    if (picture.isNull()) return;
    QPainter p(this);
    const double dpr = devicePixelRatioF();
    const qvcanvas::Size logical = qvcanvas::logicalSizeForWidget({double(width()), double(height())}, rotation_);
    const double s = dpr / imageContentScale_;
    // The size is computed in device pixels, where it is rounded, then divided back into
    // QPainter's units. At ratio 1.5 and scale 1, 801 pixels become 534 units.
    QRectF pic = pictureRect(logical.width * dpr, logical.height * dpr, double(picture.width()), double(picture.height()),
                             scaleToFill_, s);
    pic = QRectF(pic.x() / dpr, pic.y() / dpr, pic.width() / dpr, pic.height() / dpr);
    // Image rows run downwards from the picture's top edge (y up in the layer's axes).
    const QTransform imageToLogical(pic.width() / picture.width(), 0, 0, -pic.height() / picture.height(), pic.x(),
                                    pic.y() + pic.height());
    // Qt applies the left factor first: image pixels go to the layer's axes, then through the
    // view's rotation into the widget. Swapping the factors would misplace the picture.
    p.setTransform(imageToLogical * qvcanvas::logicalToWidget(logical, {double(width()), double(height())}, rotation_));
    p.drawImage(QPointF(0, 0), picture);
    p.end();
    ++framesShown_;
    if (frameShown_) frameShown_();
}

void QVImageDisplayLayer::resizeEvent(QResizeEvent* event) {
    if (surface_) surface_->setGeometry(QRect(QPoint(0, 0), event->size()));
    QWidget::resizeEvent(event);
}

// The CPU branch goes through the normal paint event, so it also raises the frame count and calls
// the frame callback. The image is sized in device pixels and carries the ratio, so painting keeps
// using widget units.
QImage QVImageDisplayLayer::renderedFrame() {
    if (usesOpenGL()) return surface_->grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    QImage frame(size() * devicePixelRatioF(), QImage::Format_ARGB32);
    frame.setDevicePixelRatio(devicePixelRatioF());
    frame.fill(Qt::transparent);
    render(&frame);
    return frame;
}

// Quantises each float colour to bytes and looks it up in the display cube. Source alpha is
// skipped and the result is opaque. Missing data, a zero side or no cube gives a null image.
QImage QVDisplayPicture(const QVImage& image) {
    const std::size_t w = image.imageWidth(), h = image.imageHeight();
    const float* data = image.data();
    auto cube = qvcanvas::QVColorCube::forDisplay();
    if (!data || w == 0 || h == 0 || !cube) return QImage();
    // In the raster engine's own layout (0xffRRGGBB), so painting it never converts it first.
    QImage picture(int(w), int(h), QImage::Format_RGB32);
    if (picture.isNull()) return picture;
    // Rows are stepped by the image's own stride, not by its width, so padding at a row's end is
    // passed over.
    const std::size_t rowFloats = image.bytesPerRow() / sizeof(float);
    // The negated test also sends NaN to 0. Values in between are truncated: 0.5 gives 127.5 and
    // so 127.
    auto byte = [](float v) -> std::uint8_t {
        if (!(v > 0)) return 0;
        if (v >= 1) return 255;
        return std::uint8_t(v * 255.0f);
    };
    const qvcanvas::QVColorCube* c = cube.get();
    // Each row writes only its own scan line. The picture is not yet shared with another QImage,
    // so scanLine has no copy to make while rows run in parallel.
    qvcanvas::isolatedRows(h, [&](std::size_t y) {
        {
            const float* s = data + y * rowFloats;
            auto* d = reinterpret_cast<QRgb*>(picture.scanLine(int(y)));
            for (std::size_t x = 0; x < w; ++x, s += 4) {
                const auto rgb = c->sample(byte(s[1]), byte(s[2]), byte(s[3]));
                d[x] = qRgb(rgb[0], rgb[1], rgb[2]);
            }
        }
    });
    return picture;
}
