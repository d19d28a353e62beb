// The EXIF bar: its texts from generated JPEG files with and without shooting data, brackets
// with known and unknown exposure values, the places of fields and separators, and the zoom.

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <QPainter>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "foundation/Plist.h"
#include "image/QVImage.h"
#include "ui/bars/QVExifInfoBarController.h"
#include "ui/bars/QVInfoBarTextField.h"
#include "ui/bars/QVInfoBarZoomControlView.h"
#include "ui/controls/QVBackgroundView.h"

namespace {

struct Shot {
    float exposureTime = 0, fNumber = 0, focalLength = 0, bias = 0;
    int iso = 0;
    bool hasBias = false, exif = true;
};

// A folder of this test process, removed at exit.
struct TempDir {
    std::string path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "orvane-bars-test-XXXXXX").string();
        if (char* p = mkdtemp(t.data())) path = p;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

std::string tempPath(const std::string& name) {
    static TempDir dir;
    EXPECT_FALSE(dir.path.empty());
    return dir.path + "/" + name;
}

// A small grey JPEG with the shooting data given (none at all when `exif` is off).
std::vector<std::uint8_t> jpegBytes(const Shot& s, int w = 12, int h = 8) {
    static int counter = 0;
    const std::string path = tempPath("shot" + std::to_string(counter++) + ".jpg");
    OIIO::ImageSpec format(w, h, 3, OIIO::TypeDesc::UINT8);
    if (s.exif) {
        if (s.exposureTime) format.attribute("ExposureTime", s.exposureTime);
        if (s.fNumber) format.attribute("FNumber", s.fNumber);
        if (s.iso) format.attribute("Exif:PhotographicSensitivity", s.iso);
        if (s.focalLength) format.attribute("Exif:FocalLength", s.focalLength);
        if (s.hasBias) format.attribute("Exif:ExposureBiasValue", s.bias);
    }
    std::vector<std::uint8_t> pixels(std::size_t(w * h * 3), 120);
    auto out = OIIO::ImageOutput::create("jpeg");
    out->open(path, format);
    out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
    out->close();
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

QVImage::Ref imageFromShot(const Shot& s, int w = 12, int h = 8) {
    const auto bytes = jpegBytes(s, w, h);
    std::string error;
    QVImage::Ref image = QVImage::withData(bytes, &error);
    EXPECT_TRUE(image) << error;
    return image;
}

// A merged picture: a buffer with the given frames (encoded bytes; garbage for an unreadable one).
QVImage::Ref merged(const std::vector<std::vector<std::uint8_t>>& frames, int w = 1080, int h = 720) {
    auto* buf = static_cast<float*>(std::calloc(std::size_t(w) * h * 4, sizeof(float)));
    QVImage::Ref image = QVImage::withBuffer(buf, w, h);
    image->setHdrFrames(frames);
    image->setHdrFrameOriginalBitsPerPixel(8);
    return image;
}

// A picture decoded from a JPEG with the shooting data, carrying the frames.
QVImage::Ref mergedWithShot(const std::vector<std::vector<std::uint8_t>>& frames, const Shot& shot) {
    QVImage::Ref image = imageFromShot(shot, 64, 48);
    image->setHdrFrames(frames);
    image->setHdrFrameOriginalBitsPerPixel(16);
    return image;
}

std::vector<std::uint8_t> biasFrame(float ev) {
    Shot s;
    s.hasBias = true;
    s.bias = ev;
    return jpegBytes(s);
}
const std::vector<std::uint8_t> kGarbage = {1, 2, 3, 4, 5, 6, 7, 8};

// A picture whose stored shooting summary is `exif`, as a document may carry it (through the
// image's archive, where the summary is 20 bytes of its own).
QVImage::Ref withShootingSummary(const QVExifData& exif) {
    auto* buf = static_cast<float*>(std::calloc(8 * 6 * 4, sizeof(float)));
    QVImage::Ref image = QVImage::withBuffer(buf, 8, 6);
    auto parsed = qv::readPlist(image->archivedData());
    auto& objects = parsed.value.dictionaryValue().find("$objects")->arrayValue();
    for (auto& o : objects)
        if (o.isDictionary() && o.dictionaryValue().contains("_exifData"))
            objects[o.dictionaryValue().find("_exifData")->uidValue()] = qv::PlistValue::data(&exif, sizeof exif);
    return QVImage::unarchive(qv::writeBinaryPlist(parsed.value).bytes);
}

class ExifBarTest : public ::testing::Test {
public:
    void SetUp() override {
        bar = std::make_unique<QVExifInfoBarController>();
        host.reset(uitest::darkHost(1202, 36));
        bar->view()->setParent(host.get());
        host->show();
    }
    void TearDown() override {
        bar.reset();
        host.reset();
    }
    QString text(QVInfoBarTextField* f) { return f->stringValue(); }
    std::vector<int> separatorXs() {
        std::vector<int> xs;
        for (QWidget* s : bar->separators()) xs.push_back(s->x());
        std::sort(xs.begin(), xs.end());
        return xs;
    }
    static int right(QWidget* w) { return w->x() + w->width(); }

    std::unique_ptr<QVExifInfoBarController> bar;
    std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(ExifBarTest, ShootingDataTexts) {
    struct Case {
        Shot shot;
        const char *iso, *focal, *aperture, *shutter;
    } cases[] = {
        {{0.004f, 8, 50, 0, 200}, "  ISO 200  ", "  50mm  ", "  f/8  ", "  1/250 sec  "},
        {{2, 5.6f, 24, 0, 1600}, "  ISO 1600  ", "  24mm  ", "  f/5.6  ", "  2  sec "},
        {{1.5f, 11, 0, 0, 0}, "", "", "  f/11  ", "  1.5  sec "},
        {{1.0f / 3, 0, 135, 0, 100}, "  ISO 100  ", "  135mm  ", "", "  1/3 sec  "},
        {{0, 0, 0, 0, 0}, "", "", "", ""},
    };
    for (const Case& c : cases) {
        QVImage::Ref image = imageFromShot(c.shot);
        ASSERT_TRUE(image);
        bar->presentImageData(image);
        EXPECT_EQ(text(bar->isoLabel()), c.iso);
        EXPECT_EQ(text(bar->FLLabel()), c.focal);
        EXPECT_EQ(text(bar->AVLabel()), c.aperture);
        EXPECT_EQ(text(bar->TVLabel()), c.shutter);
        EXPECT_EQ(text(bar->resolutionLabel()), "12 x 8  ");
    }
}

// A document may hold any bytes there: numbers that are not finite, negative or huge leave their
// field empty rather than reach a whole-number conversion.
TEST_F(ExifBarTest, ShootingDataThatIsNoNumber) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        QVExifData exif;
        const char *iso, *focal, *aperture, *shutter;
    } cases[] = {
        {{nan, nan, nan, nan, nan}, "", "", "", ""},
        {{inf, inf, inf, inf, 0}, "", "", "", ""},
        {{100, -0.5f, -inf, 20, 0}, "  ISO 100  ", "  20mm  ", "", ""},
        {{200, 1e-12f, 4, 50, 0}, "  ISO 200  ", "  50mm  ", "  f/4  ", ""},  // 1 / t beyond any count
    };
    for (const Case& c : cases) {
        QVImage::Ref image = withShootingSummary(c.exif);
        ASSERT_TRUE(image);
        bar->presentImageData(image);
        EXPECT_EQ(text(bar->isoLabel()), c.iso);
        EXPECT_EQ(text(bar->FLLabel()), c.focal);
        EXPECT_EQ(text(bar->AVLabel()), c.aperture);
        EXPECT_EQ(text(bar->TVLabel()), c.shutter);
    }
}

TEST_F(ExifBarTest, AJpegWithoutExifFailsNothing) {
    Shot none;
    none.exif = false;
    QVImage::Ref image = imageFromShot(none, 30, 20);
    ASSERT_TRUE(image);
    bar->presentImageData(image);
    for (QVInfoBarTextField* f : {bar->evLabel(), bar->imgCntLabel(), bar->isoLabel(), bar->FLLabel(), bar->AVLabel(),
                                  bar->TVLabel()})
        EXPECT_EQ(text(f), "");
    EXPECT_EQ(text(bar->resolutionLabel()), "30 x 20  ");
    // No frames: the depth of its source frame, which a lone file does not record.
    EXPECT_EQ(text(bar->bitLabel()), "");
    EXPECT_EQ(bar->separators().size(), 1u);  // only the one between size and depth
}

// The size is the picture's as the window shows it: the EXIF orientations that turn it a quarter
// (5 to 8, mirrored or not) give height by width, and the size still meets the depth field.
TEST_F(ExifBarTest, TheSizeIsTurnedWithThePicture) {
    const QVImage::Ref image = merged({}, 1080, 720);
    const struct Case {
        int orientation;
        const char* size;
    } cases[] = {{0, "1080 x 720  "}, {1, "1080 x 720  "}, {2, "1080 x 720  "}, {3, "1080 x 720  "},
                 {4, "1080 x 720  "}, {5, "720 x 1080  "}, {6, "720 x 1080  "}, {7, "720 x 1080  "},
                 {8, "720 x 1080  "}, {9, "1080 x 720  "}};
    for (const Case& c : cases) {
        bar->presentImageData(image, c.orientation);
        EXPECT_EQ(text(bar->resolutionLabel()), c.size) << c.orientation;
        EXPECT_EQ(right(bar->resolutionLabel()), bar->bitLabel()->x()) << c.orientation;
    }
}

// A single picture (one exposure value): no exposure or frame count, ISO at the left edge, the
// depth of its source frame.
TEST_F(ExifBarTest, SinglePictureStartsAtTheLeftEdge) {
    Shot s{0.004f, 8, 50, 0, 200};
    QVImage::Ref image = merged({jpegBytes(s)});
    bar->presentImageData(image);
    EXPECT_EQ(text(bar->evLabel()), "");
    EXPECT_EQ(text(bar->imgCntLabel()), "");
    EXPECT_EQ(bar->isoLabel()->x(), 0);
    EXPECT_FALSE(bar->imageViewEVBackground());
    EXPECT_EQ(text(bar->bitLabel()), "  8-bit ");
    EXPECT_EQ(text(bar->resolutionLabel()), "1080 x 720  ");
}

TEST_F(ExifBarTest, BracketSpreadSkipsUnknownValues) {
    struct Case {
        std::vector<std::vector<std::uint8_t>> frames;
        const char *ev, *count;
    } cases[] = {
        {{biasFrame(-2), biasFrame(0), biasFrame(2)}, " EV  -2.0....+0.0....+2.0 ", "  3 images  "},
        {{biasFrame(-1), kGarbage, biasFrame(1)}, " EV  -1.0....+0.0....+1.0 ", "  3 images  "},
        {{biasFrame(-2), biasFrame(-1), biasFrame(0), biasFrame(3)}, " EV  -2.0....+0.0....+3.0 ", "  4 images  "},
        {{kGarbage, biasFrame(1)}, "", "  2 images  "},  // one known value: no spread
        {{kGarbage, kGarbage}, "", "  2 images  "},
    };
    for (const Case& c : cases) {
        QVImage::Ref image = merged(c.frames);
        bar->presentImageData(image);
        EXPECT_EQ(text(bar->evLabel()), c.ev);
        EXPECT_EQ(text(bar->imgCntLabel()), c.count);
        EXPECT_EQ(text(bar->bitLabel()), "  32-bit ");  // a merged picture: its own depth
        if (std::string(c.ev).empty()) {
            EXPECT_FALSE(bar->imageViewEVBackground());
            EXPECT_EQ(bar->imgCntLabel()->x(), 4);  // after the empty field at 0
        } else {
            EXPECT_EQ(bar->evLabel()->x(), 14);
            EXPECT_EQ(bar->evLabel()->colouredLength(), 5);
            EXPECT_EQ(bar->evLabel()->colouredColor(), QColor("#009b95"));
            EXPECT_EQ(bar->imgCntLabel()->x(), right(bar->evLabel()) + 4);
            ASSERT_TRUE(bar->imageViewEVBackground());
            const QRect back = bar->imageViewEVBackground()->geometry();
            EXPECT_EQ(back.x(), bar->evLabel()->x() - 4);
            EXPECT_EQ(back.width(), bar->evLabel()->width() + 8);
        }
    }
}

TEST_F(ExifBarTest, FieldsFollowEachOtherWithSeparators) {
    Shot s{0.004f, 8, 50, 0, 200};
    s.hasBias = true;
    QVImage::Ref image = mergedWithShot({biasFrame(-2), jpegBytes(s), biasFrame(2)}, s);
    bar->presentImageData(image);
    EXPECT_EQ(text(bar->bitLabel()), "  8-bit ");  // the decoded picture's own depth
    // Left to right from the frame count; a separator after the count, ISO and focal length.
    EXPECT_EQ(bar->isoLabel()->x(), right(bar->imgCntLabel()));
    EXPECT_EQ(bar->FLLabel()->x(), right(bar->isoLabel()));
    EXPECT_EQ(bar->AVLabel()->x(), right(bar->FLLabel()));
    EXPECT_EQ(bar->TVLabel()->x(), right(bar->AVLabel()));
    // Depth 5 from the right edge, the size right before it, a separator between them.
    EXPECT_EQ(right(bar->bitLabel()), 1202 - 5);
    EXPECT_EQ(right(bar->resolutionLabel()), bar->bitLabel()->x());
    const std::vector<int> expected = {right(bar->imgCntLabel()), right(bar->isoLabel()), right(bar->FLLabel()),
                                       bar->bitLabel()->x()};
    EXPECT_EQ(separatorXs(), expected);
    for (QWidget* line : bar->separators()) {
        EXPECT_EQ(line->size(), QSize(1, 16));  // 36 - 20 high
        EXPECT_EQ(line->y(), 11);               // 9 from the bottom
        EXPECT_EQ(static_cast<QVBackgroundView*>(line)->backgroundColor(), QColor("#4b4b4b"));
    }
    for (QVInfoBarTextField* f : {bar->evLabel(), bar->isoLabel(), bar->resolutionLabel(), bar->bitLabel()})
        EXPECT_EQ(f->textColor(), QColor("#949494"));
    // Texts sit at floor((36 - h) / 2) + 2 from the bottom.
    const int h = bar->isoLabel()->height();
    EXPECT_EQ(bar->isoLabel()->y(), 36 - (int(std::floor((36 - h) / 2.0)) + 2) - h);

    // A later picture rebuilds them; ISO 0 puts no separator after its empty field.
    Shot plain{0.5f, 4, 35, 0, 0};
    bar->presentImageData(mergedWithShot({jpegBytes(plain)}, plain));
    EXPECT_EQ(text(bar->bitLabel()), "  16-bit ");  // one frame: its source's depth
    EXPECT_EQ(text(bar->isoLabel()), "");
    EXPECT_EQ(separatorXs(), (std::vector<int>{right(bar->FLLabel()), bar->bitLabel()->x()}));

    // No picture: every field empty, no separator.
    bar->presentImageData(nullptr);
    for (QVInfoBarTextField* f : {bar->evLabel(), bar->imgCntLabel(), bar->isoLabel(), bar->FLLabel(), bar->AVLabel(),
                                  bar->TVLabel(), bar->resolutionLabel(), bar->bitLabel()})
        EXPECT_EQ(text(f), "");
    EXPECT_TRUE(bar->separators().empty());
}

TEST_F(ExifBarTest, WideningKeepsSizeAndDepthRightAndZoomCentred) {
    bar->setShowZoom(true);
    EXPECT_TRUE(bar->showZoom());
    bar->presentImageData(mergedWithShot({biasFrame(-2), biasFrame(0), biasFrame(2)}, Shot{0.004f, 8, 50, 0, 200}));
    QVInfoBarZoomControlView* zoom = bar->zoomView();
    EXPECT_EQ(zoom->x(), (1202 - zoom->width()) / 2);
    const int toRight = 1202 - right(bar->bitLabel());
    host->resize(1600, 36);
    bar->view()->resize(1600, 36);
    QApplication::processEvents();
    EXPECT_EQ(1600 - right(bar->bitLabel()), toRight);
    EXPECT_EQ(right(bar->resolutionLabel()), bar->bitLabel()->x());
    EXPECT_LE(std::abs(zoom->x() + zoom->width() / 2 - 800), 1);  // margins kept in proportion
    for (QWidget* s : bar->separators())
        if (s->x() > 800) {
            EXPECT_EQ(s->x(), bar->bitLabel()->x());
        }
    EXPECT_EQ(bar->evLabel()->x(), 14);  // the left side stays
}

TEST_F(ExifBarTest, ZoomControl) {
    EXPECT_FALSE(bar->showZoom());  // starts hidden
    QVInfoBarZoomControlView* zoom = bar->zoomView();
    EXPECT_EQ(zoom->titleLabel()->text(), "Zoom:");
    EXPECT_EQ(zoom->specialSymbol(), "%");
    EXPECT_EQ(zoom->minValue(), 25);
    EXPECT_EQ(zoom->maxValue(), 300);
    EXPECT_EQ(zoom->defaultValue(), 100);
    bar->setMinZoom(10, 800);
    EXPECT_EQ(zoom->minValue(), 10);
    EXPECT_EQ(zoom->maxValue(), 800);
    EXPECT_EQ(zoom->defaultValue(), 100);
    bar->setZoom(150.6);
    EXPECT_EQ(zoom->valueLabel()->text(), "151%");
    EXPECT_EQ(bar->zoom(), 151);
    std::vector<std::int64_t> asked;
    bar->setZoomSwitchCallback([&](std::int64_t z) { asked.push_back(z); });
    zoom->zoomMenu()->actions()[4]->trigger();  // 200
    EXPECT_EQ(asked, std::vector<std::int64_t>{200});
}

TEST_F(ExifBarTest, Grab) {
    Shot s{0.004f, 8, 50, 0, 200};
    s.hasBias = true;
    bar->presentImageData(mergedWithShot({biasFrame(-2), jpegBytes(s), biasFrame(2)}, s));
    bar->setZoom(100);
    bar->setShowZoom(true);
    uitest::saveGrab(*host, "exif_bar_bracket");
    bar->presentImageData(imageFromShot(s, 30, 20));
    uitest::saveGrab(*host, "exif_bar_single");
}


// The exposure summary in a bar as wide as the one under the canvas of a main window 1920
// pixels wide: the whole text shows, on its dark backing, for the Flowers bracket's spread and
// for the longest one (two-digit values). Its ink is measured against the same text drawn where
// nothing clips it.
TEST_F(ExifBarTest, TheExposureSummaryShowsWholeOnItsBacking) {
    host->resize(1620, 40);
    bar->view()->resize(1620, 40);
    struct Case {
        std::vector<float> evs;
        const char* text;
        const char* grab;
    };
    const Case cases[] = {
        {{-1, 0, 1}, " EV  -1.0....+0.0....+1.0 ", "exif_bar_ev_flowers_1920"},
        {{-10, 0, 10}, " EV  -10.0....+0.0....+10.0 ", "exif_bar_ev_wide_1920"},
    };
    // Columns with text in them (the text's grey and teal are far brighter than the backing).
    const auto inkColumns = [](const QImage& image, QRect rows) {
        std::vector<int> columns;
        for (int x = rows.left(); x <= rows.right(); ++x)
            for (int y = rows.top(); y <= rows.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (std::max({c.red(), c.green(), c.blue()}) > 100) {
                    columns.push_back(x);
                    break;
                }
            }
        return columns;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::vector<std::uint8_t>> frames;
        for (float ev : c.evs) frames.push_back(biasFrame(ev));
        bar->presentImageData(merged(frames));
        bar->setShowZoom(true);
        QVInfoBarTextField* ev = bar->evLabel();
        ASSERT_EQ(text(ev).toStdString(), c.text);
        const QImage grab = uitest::saveGrab(*host, c.grab);

        // In the grab's pixels, which are the screen's (more than one a point on a scaled screen).
        const double dpr = grab.devicePixelRatio();
        const auto px = [dpr](int points) { return int(std::lround(points * dpr)); };
        const QRect field = ev->geometry();
        const std::vector<int> shown =
            inkColumns(grab, QRect(0, px(field.top()), px(field.right() + 1), px(field.height())));
        ASSERT_FALSE(shown.empty());
        QImage free(px(800), px(field.height()), QImage::Format_ARGB32);
        free.setDevicePixelRatio(dpr);
        free.fill(Qt::black);
        {
            QPainter p(&free);
            p.setFont(ev->font());
            p.setPen(QColor("#949494"));
            p.drawText(QPointF(20, 1 + QFontMetricsF(ev->font()).ascent()), text(ev));
        }
        const std::vector<int> whole = inkColumns(free, free.rect());
        ASSERT_FALSE(whole.empty());
        EXPECT_GE(shown.back() - shown.front(), whole.back() - whole.front() - px(1)) << "the summary shows whole";
        EXPECT_LE(shown.back(), px(field.right() + 1) - px(2)) << "the text ends before the field's edge";
        ASSERT_TRUE(bar->imageViewEVBackground());
        const QRect backing = bar->imageViewEVBackground()->geometry();
        EXPECT_GT(shown.front(), px(backing.left() + 2));
        EXPECT_LT(shown.back(), px(backing.right() - 1)) << "the text ends on its backing";
        EXPECT_LT(backing.right(), bar->imgCntLabel()->x() + 4) << "the frame count follows the backing";
    }
}
