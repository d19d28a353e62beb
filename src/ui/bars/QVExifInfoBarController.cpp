/*
 * Shows the facts of an image in a strip: exposure spread, frame count, ISO, focal length,
 * aperture and shutter time from the left, size and bit depth at the right, and a zoom control
 * between them. The bar is built on first use. presentImageData refills it, and the order of its
 * steps matters because fields are placed against the edge of one set before; placeZoom comes last
 * and fits the control into the gap left over. A resize of the bar runs placeZoom again. Vertical
 * places are worked out from the bottom edge and turned over for Qt.
 */
#include "ui/bars/QVExifInfoBarController.h"

#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/QVEffectsSupport.h"
#include "image/Orientation.h"
#include "ui/bars/QVBarsSupport.h"
#include "ui/bars/QVInfoBarTextField.h"
#include "ui/bars/QVInfoBarZoomControlView.h"
#include "ui/controls/QVBackgroundView.h"
#include "ui/controls/QVExposureValueText.h"
#include "ui/controls/QVImageLibrary.h"
#include "ui/services/QVSColor.h"

namespace {

constexpr int kExifBarWidth = 1202, kExifBarHeight = 36;
const char* const kTextColour = "#949494";

// The whole-number part of a fact, 0 for one that is not a finite number.
long long wholePart(double v) {
    // Tested first because converting NaN to an integer is undefined and the clamp below would let
    // it through.
    if (!std::isfinite(v)) return 0;
    return (long long)std::clamp(std::trunc(v), -2147483648.0, 2147483647.0);
}

// Sizes the field to its text and places it: at x = offset, or `offset` from the right edge;
// vertically at floor((H - h) / 2) + 2 from the bottom edge.
void setTextAndAdjust(QVInfoBarTextField* field, bool alignRight, double offset) {
    field->sizeToFit();
    const QWidget* bar = field->parentWidget();
    const int x = int(std::lround(alignRight ? bar->width() - field->width() - offset : offset));
    // For a bar of 36 and a field of 16 this gives 12 from the bottom, so y is 8, two pixels above
    // centre. The field must have its fitted size by now.
    const int yUp = int(std::floor((bar->height() - field->height()) / 2.0)) + 2;
    field->move(x, bar->height() - yUp - field->height());
}

// The first column past the widget, one more than geometry().right(), so a field placed at this
// offset touches its neighbour without overlapping.
int rightEdge(const QWidget* w) { return w->x() + w->width(); }

}  // namespace

QVExifInfoBarController::QVExifInfoBarController(QObject* parent) : QObject(parent) {}

QVExifInfoBarController::~QVExifInfoBarController() {
    // A bar that was given a parent is left for that parent to delete.
    if (view_ && !view_->parent()) delete view_;
}

QWidget* QVExifInfoBarController::view() {
    if (!view_) loadView();
    return view_;
}

QVInfoBarTextField* QVExifInfoBarController::createTextField() {
    auto* field = new QVInfoBarTextField(view_);
    field->setGeometry(0, 0, 1, kExifBarHeight);
    field->setFont(qvbars::robotoLight(13));
    field->setTextColor(QVSColor::qvColorWithCalibratedHEXString(kTextColour));
    return field;
}

void QVExifInfoBarController::loadView() {
    qvbars::registerImages();
    auto* bar = new QWidget;
    bar->resize(kExifBarWidth, kExifBarHeight);
    // Set before the fields are made: createTextField parents them to view_, and setTextAndAdjust
    // reads the bar's size through that parent.
    view_ = bar;
    qvbars::setAutoresizingMask(bar, qvbars::WidthSizable | qvbars::MinYMargin);
    evLabel_ = createTextField();
    imgCntLabel_ = createTextField();
    isoLabel_ = createTextField();
    FLLabel_ = createTextField();
    AVLabel_ = createTextField();
    TVLabel_ = createTextField();
    resolutionLabel_ = createTextField();
    bitLabel_ = createTextField();
    qvbars::setAutoresizingMask(resolutionLabel_, qvbars::MinXMargin);
    qvbars::setAutoresizingMask(bitLabel_, qvbars::MinXMargin);

    zoomView_ = QVInfoBarZoomControlView::cell();
    zoomView_->setParent(bar);
    zoomView_->setTitle(qvbars::localized("Zoom:"));
    QPalette palette = zoomView_->titleLabel()->palette();
    palette.setColor(QPalette::WindowText, QVSColor::qvColorWithCalibratedHEXString(kTextColour));
    zoomView_->titleLabel()->setPalette(palette);
    zoomView_->setSpecialSymbol("%");
    zoomView_->setMinValue(25, 300, 100);
    zoomView_->sizeToFit();
    zoomView_->setTarget(this);
    zoomView_->setLeftItemAction([this](QVCellView*) { zoomChanged(); });
    const int yUp = int(std::floor((kExifBarHeight - zoomView_->height()) / 2.0)) - 1;
    zoomView_->move(int(std::floor((kExifBarWidth - zoomView_->width()) / 2.0)), kExifBarHeight - yUp - zoomView_->height());
    // Placed by placeZoom at every width, not by the springs.
    zoomView_->hide();
    // Installed last, when the fields and the zoom control that placeZoom reads all exist.
    bar->installEventFilter(this);
}

bool QVExifInfoBarController::eventFilter(QObject* watched, QEvent* event) {
    // Qt has already given the bar its new size when this event arrives, so placeZoom can rely on
    // view_->width().
    if (watched == view_ && event->type() == QEvent::Resize) placeZoom();
    return QObject::eventFilter(watched, event);
}

void QVExifInfoBarController::placeZoom() {
    if (!view_ || !zoomView_) return;
    if (!zoomWanted_) {
        zoomView_->hide();
        return;
    }
    constexpr int kClearance = 8;
    const int W = view_->width(), w = zoomView_->width();
    // The facts' extent from the fields' own widths: the right-hand ones keep to the right edge
    // (the bit depth 5 from it, the size just before), wherever the springs have them now.
    int leftEnd = 0;
    // A blank field still has a position, which must not count as occupied space.
    for (QVInfoBarTextField* f : {evLabel_, imgCntLabel_, isoLabel_, FLLabel_, AVLabel_, TVLabel_})
        if (!f->stringValue().isEmpty()) leftEnd = std::max(leftEnd, rightEdge(f));
    int rightStart = W;
    if (!bitLabel_->stringValue().isEmpty()) rightStart = W - 5 - bitLabel_->width();
    if (!resolutionLabel_->stringValue().isEmpty()) rightStart -= resolutionLabel_->width();
    const int low = leftEnd + kClearance, high = rightStart - kClearance;
    int x = int(std::floor((W - w) / 2.0));
    // The middle of the bar is preferred, the middle of the gap is second best: with w = 200, W =
    // 1202 and a gap from 608 to 1042, x = 501 is too far left and becomes 725.
    if (x < low || x + w > high) x = low + (high - low - w) / 2;
    // A gap narrower than the control hides it; a later call shows it again once there is room.
    if (high - low < w) {
        zoomView_->hide();
        return;
    }
    zoomView_->move(x, zoomView_->y());
    zoomView_->show();
}

void QVExifInfoBarController::putSeparator(int autoresizingMask, double x) {
    auto* line = new QVBackgroundView(view());
    const int height = view_->height() - 20;
    // In a bar of 36 the line is 16 high with yUp = 9, so it starts at y = 11.
    const int yUp = int(std::floor(20 / 2.0)) - 1;
    line->setGeometry(int(std::lround(x)), view_->height() - yUp - height, 1, height);
    line->setBackgroundColor(QVSColor::qvColorWithHEXString("#4b4b4b"));
    qvbars::setAutoresizingMask(line, autoresizingMask);
    // A child added to a parent that is already visible stays hidden until shown.
    line->show();
    separators_.insert(line);
}

void QVExifInfoBarController::setupEVTextFieldForHDRValues(const qv::PropArray& values) {
    view();
    delete imageViewEVBackground_;
    imageViewEVBackground_ = nullptr;
    // Frames whose value is unknown (or not a finite number) do not count in the spread.
    std::vector<float> known;
    for (const qv::PropValue& v : values) {
        if (!v.isNumber()) continue;
        const float f = float(v.numberAsDouble());
        if (std::isfinite(f)) known.push_back(f);
    }
    // One value has no spread. The blank field is moved to x = 0, so that the fields chained to
    // its right edge close up.
    if (known.size() < 2) {
        evLabel_->setStringValue(QString());
        setTextAndAdjust(evLabel_, false, 0);
        return;
    }
    const float mn = *std::min_element(known.begin(), known.end());
    const float mx = *std::max_element(known.begin(), known.end());
    double sum = 0;
    for (float f : known) sum += f;
    const float mean = float(sum / double(known.size()));
    const QString text = QString::fromStdString(" EV  " + QVSignedExposureValue(mn) + "...." + QVSignedExposureValue(mean) +
                                                "...." + QVSignedExposureValue(mx) + " ");
    // The 5 equals the length of the lead " EV  "; the two have to change together.
    evLabel_->setAttributedStringValue(text, 5, QVSColor::qvColorWithHEXString("#009b95"));
    setTextAndAdjust(evLabel_, false, 14);

    // The dark backing: the field's frame moved 4 left and 3.5 down, 8 wider, as high as its
    // image; bottom-up, turned over here.
    const QPixmap left = QVImageLibrary::imageNamed("bottom_toolbar_black_left");
    const QPixmap centre = QVImageLibrary::imageNamed("bottom_toolbar_black_center");
    const QPixmap right = QVImageLibrary::imageNamed("bottom_toolbar_black_right");
    const int w = evLabel_->width() + 8, h = left.height();
    QPixmap backing(std::max(w, 1), std::max(h, 1));
    backing.fill(Qt::transparent);
    {
        QPainter p(&backing);
        p.drawPixmap(0, 0, left);
        // The middle piece is stretched between the two ends: with w = 208 and ends of 6 each it
        // is 196 wide.
        p.drawPixmap(QRect(left.width(), 0, std::max(0, w - left.width() - right.width()), h), centre);
        p.drawPixmap(w - right.width(), 0, right);
    }
    imageViewEVBackground_ = new QLabel(view_);
    imageViewEVBackground_->setPixmap(backing);
    const double fieldBottomUp = view_->height() - evLabel_->y() - evLabel_->height();
    // For a bar of 36, a field at y = 8 with height 16 and a backing 24 high: 36 - (12 - 3.5 + 24)
    // = 3.5, floored to 3.
    const double topQt = view_->height() - (fieldBottomUp - 3.5 + h);
    imageViewEVBackground_->setGeometry(evLabel_->x() - 4, int(std::floor(topQt)), w, h);
    imageViewEVBackground_->show();
    // A new child lies on top of its siblings and would hide the text.
    imageViewEVBackground_->stackUnder(evLabel_);
}

void QVExifInfoBarController::setupImgCntTextField(std::size_t count) {
    view();
    if (count < 2) {
        imgCntLabel_->setStringValue(QString());
        setTextAndAdjust(imgCntLabel_, false, 0);
        return;
    }
    imgCntLabel_->setStringValue(QString::asprintf("  %lu images  ", (unsigned long)count));
    // The backing reaches 4 past the EV field (moved 4 left, 8 wider), so the count begins right
    // where it ends. The EV field must be placed by then.
    setTextAndAdjust(imgCntLabel_, false, rightEdge(evLabel_) + 4);
    putSeparator(0, rightEdge(imgCntLabel_));
}

void QVExifInfoBarController::presentImageData(const QVImage::Ref& image, int orientation) {
    view();
    // Separators are made anew for whatever facts this image has, so the old ones go first.
    for (QWidget* s : separators_) delete s;
    separators_.clear();
    if (!image) {
        setupEVTextFieldForHDRValues({});
        setupImgCntTextField(0);
        for (QVInfoBarTextField* f : {isoLabel_, FLLabel_, AVLabel_, TVLabel_, resolutionLabel_, bitLabel_}) {
            f->setStringValue(QString());
            setTextAndAdjust(f, false, 0);
        }
        placeZoom();
        return;
    }
    const qv::PropArray values = image->hdrEVValues();
    setupEVTextFieldForHDRValues(values);
    // Counts every frame, also those whose exposure value is unknown and left out of the spread.
    setupImgCntTextField(values.size());
    const QVExifData exif = image->exifData();

    const long long iso = wholePart(exif.iso_speed);
    isoLabel_->setStringValue(iso != 0 ? QString::asprintf("  ISO %lld  ", iso) : QString());
    setTextAndAdjust(isoLabel_, false, rightEdge(imgCntLabel_));
    if (!isoLabel_->stringValue().isEmpty()) putSeparator(0, rightEdge(isoLabel_));

    const long long focal = wholePart(exif.focal_len);
    FLLabel_->setStringValue(focal != 0 ? QString::asprintf("  %lldmm  ", focal) : QString());
    setTextAndAdjust(FLLabel_, false, rightEdge(isoLabel_));
    if (!FLLabel_->stringValue().isEmpty()) putSeparator(0, rightEdge(FLLabel_));

    QString aperture;
    if (wholePart(exif.FNumber) != 0) {
        const float f = exif.FNumber;
        aperture = std::floor(f) == f ? QString::asprintf("  f/%.0f  ", f) : QString::asprintf("  f/%.1f  ", f);
    }
    AVLabel_->setStringValue(aperture);
    setTextAndAdjust(AVLabel_, false, rightEdge(FLLabel_));

    // A shutter time that is not a positive finite number is no fact.
    QString shutter;
    const float t = exif.shutter;
    if (std::isfinite(t) && t > 0) {
        if (t >= 1.0f) {
            shutter = std::floor(t) == t ? QString::asprintf("  %lld  sec ", wholePart(t))
                                         : QString::asprintf("  %.1f  sec ", t);
        } else {
            // Rounding takes out the error of the stored float: 0.004 gives 250 and shows as
            // 1/250.
            const double reciprocal = std::round(1.0 / double(t));
            // A reciprocal beyond the signed 32-bit range counts as 0 and leaves the field blank.
            const long long n = reciprocal > 2147483647.0 ? 0 : (long long)reciprocal;
            if (n != 0) shutter = QString::asprintf("  1/%lld sec  ", n);
        }
    }
    TVLabel_->setStringValue(shutter);
    setTextAndAdjust(TVLabel_, false, rightEdge(AVLabel_));

    const std::int64_t depth =
        values.size() < 2 ? image->hdrFrameOriginalBitsPerPixel() : image->originalBitsPerComponent();
    bitLabel_->setStringValue(depth != 0 ? QString::asprintf("  %i-bit ", int(depth)) : QString());
    // Must be placed before the size field, which is set against its left edge.
    setTextAndAdjust(bitLabel_, true, 5);

    // A quarter turn swaps the sides: 6000 by 4000 is shown as 4000 x 6000.
    const bool quarterTurn = qv::swapsWidthAndHeight(qv::orientationOrNormal(orientation));
    const int shownWidth = int(quarterTurn ? image->imageHeight() : image->imageWidth());
    const int shownHeight = int(quarterTurn ? image->imageWidth() : image->imageHeight());
    resolutionLabel_->setStringValue(QString::asprintf("%d x %d  ", shownWidth, shownHeight));
    // This offset makes the field end at the bit depth's x: with that at 1147 in a bar of 1202,
    // the offset is 55 and a field of 90 starts at 1057.
    setTextAndAdjust(resolutionLabel_, true, view_->width() - bitLabel_->x());
    if (!resolutionLabel_->stringValue().isEmpty()) putSeparator(qvbars::MinXMargin, rightEdge(resolutionLabel_));
    placeZoom();
}

void QVExifInfoBarController::setMinZoom(double minZoom, double maxZoom) {
    zoomView()->setMinValue(minZoom, maxZoom, 100);
}

void QVExifInfoBarController::setZoom(double zoom) { zoomView()->setValue(std::round(zoom)); }

double QVExifInfoBarController::zoom() { return std::round(zoomView()->value()); }

void QVExifInfoBarController::setShowZoom(bool show) {
    view();
    // Only the wish is stored, and showZoom returns that; placeZoom may still hide the control
    // when there is no room.
    zoomWanted_ = show;
    placeZoom();
}

bool QVExifInfoBarController::showZoom() { return zoomWanted_; }

void QVExifInfoBarController::zoomChanged() {
    if (zoomSwitchCallback_) zoomSwitchCallback_(std::int64_t(std::llround(zoomView_->value())));
}
