// The program from files to a finished picture: the picture it writes, its options and its
// errors, on a small bracket made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "hdr/core/QVHDRProcessor.h"
#include "image/ColorSpace.h"
#include "image/ImageIO.h"
#include "WindowScene.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path = fs::temp_directory_path() / ("orvane-app-test-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

const Folder& folder() {
    static Folder f;
    return f;
}

// A scene with a bright window and a dark corner, exposed at -2, 0 and +2 EV.
const std::vector<std::string>& bracket() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> p;
        for (int ev : {-2, 0, 2}) {
            p.push_back(folder().file("frame" + std::to_string(ev + 2) + ".jpg"));
            windowscene::write(p.back(), 96, 64, 60, 30, ev);
        }
        return p;
    }();
    return paths;
}

struct Outcome {
    int status = -1;
    std::string err;
};

// `where`: the current folder of the program, when not ours.
Outcome run(const std::string& args, const std::string& where = {}) {
    const std::string errFile = folder().file("stderr.txt");
    const std::string cmd = (where.empty() ? std::string() : "cd '" + where + "' && ") + std::string(ORVANE_APP_PATH) +
                            " " + args + " >/dev/null 2>'" + errFile + "'";
    const int rc = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream in(errFile);
    std::stringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
}

std::string inputs() {
    std::string s;
    for (const auto& p : bracket()) s += " '" + p + "'";
    return s;
}

struct Picture {
    int width = 0, height = 0, channels = 0;
    OIIO::TypeDesc format;
    std::vector<float> pixels;
    std::vector<std::uint8_t> icc;
};

Picture readPicture(const std::string& path) {
    Picture p;
    auto in = OIIO::ImageInput::open(path);
    if (!in) return p;
    const OIIO::ImageSpec& spec = in->spec();
    p.width = spec.width;
    p.height = spec.height;
    p.channels = spec.nchannels;
    p.format = spec.format;
    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile")) {
        const auto* b = static_cast<const std::uint8_t*>(icc->data());
        p.icc.assign(b, b + icc->type().size());
    }
    p.pixels.resize(std::size_t(p.width) * p.height * p.channels);
    if (!in->read_image(0, 0, 0, p.channels, OIIO::TypeFloat, p.pixels.data())) p.pixels.clear();
    return p;
}

TEST(CommandLine, WritesATonedPictureOfTheMerge) {
    const std::string out = folder().file("toned.jpg");
    const Outcome r = run("-o '" + out + "'" + inputs());
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture pic = readPicture(out);
    ASSERT_EQ(pic.width, 96);
    ASSERT_EQ(pic.height, 64);
    ASSERT_EQ(pic.pixels.size(), 96u * 64u * 3u);
    // Not flat: the window and the dark corner stay apart.
    const auto [lo, hi] = std::minmax_element(pic.pixels.begin(), pic.pixels.end());
    EXPECT_GT(*hi - *lo, 0.5f);

    // The same merge exported without tone mapping is a different picture.
    auto merged = QVHDRProcessor::makeHDRImageFromPaths(bracket(), QVHDRProcessor::defaultQVHDRProcessorSettings(),
                                                        nullptr);
    ASSERT_TRUE(merged);
    merged->setColorSpaceType(qv::kColorSpaceSRGB);
    merged->setExportDepth(8);
    auto untoned = merged->newCGImageForExport();
    ASSERT_TRUE(untoned);
    ASSERT_EQ(untoned->width, 96u);
    double diff = 0;
    const std::size_t comps = untoned->components();
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 96; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                diff += std::fabs(untoned->bytes()[y * untoned->bytesPerRow + x * comps + c] / 255.0 -
                                  pic.pixels[(y * 96 + x) * 3 + c]);
    EXPECT_GT(diff / (96.0 * 64.0 * 3.0), 0.03);
}

TEST(CommandLine, SpaceAndDepthReachTheFile) {
    struct Case {
        const char* args;
        const char* name;
        OIIO::TypeDesc format;
        qv::ColorSpaceRef profile;
    };
    const Case cases[] = {
        {"--space adobergb --depth 16", "adobe16.tif", OIIO::TypeDesc::UINT16, qv::adobeRGBColorSpace()},
        {"--space prophoto", "prophoto8.png", OIIO::TypeDesc::UINT8, qv::proPhotoColorSpace()},
        {"--depth 16", "srgb16.png", OIIO::TypeDesc::UINT16, qv::sRGBColorSpace()},
    };
    for (const Case& c : cases) {
        const std::string out = folder().file(c.name);
        const Outcome r = run(std::string(c.args) + " -o '" + out + "'" + inputs());
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        const Picture pic = readPicture(out);
        EXPECT_EQ(pic.width, 96) << c.args;
        EXPECT_EQ(pic.format, c.format) << c.args;
        EXPECT_EQ(pic.icc, c.profile->icc()) << c.args;
    }
}

// What the peer tool reads in `file` for `key` ("1/2"), empty when the file has no such tag.
std::string peerExif(const std::string& file, const std::string& key) {
    const std::string listing = folder().file("exif.txt");
    const std::string cmd = "exiv2 -q -K " + key + " -Pv '" + file + "' >'" + listing + "' 2>/dev/null";
    if (std::system(cmd.c_str()) == -1) return "?";
    std::ifstream in(listing);
    std::string value;
    std::getline(in, value);
    return value;
}

// The exported picture carries the exposure time of the merge's reference frame (the middle one of
// three), as the peer tool reads it: a rational equal to that time, never 1/0; a bracket whose
// frames have no time gives a picture without one.
TEST(CommandLine, ThePictureCarriesTheReferenceFramesExposureTime) {
    struct Case {
        const char* times[3];  // of the frames at -2, 0 and +2 EV, as the camera wrote them
        double middle;         // the middle frame's time, worked out by hand
    };
    const Case cases[] = {
        {{"1/8", "1/2", "2/1"}, 0.5},
        {{"1/32", "1/8", "1/2"}, 0.125},
        {{"1/1000", "1/250", "1/60"}, 0.004},
        {{"1/4", "1/1", "4/1"}, 1.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string args;
        for (int i = 0; i < 3; ++i) {
            const std::string frame = folder().file("timed" + std::to_string(n) + "_" + std::to_string(i) + ".jpg");
            fs::copy_file(bracket()[std::size_t(i)], frame, fs::copy_options::overwrite_existing);
            const std::string set = "exiv2 -q -M'set Exif.Photo.ExposureTime Rational " + std::string(c.times[i]) +
                                    "' '" + frame + "'";
            ASSERT_EQ(std::system(set.c_str()), 0) << "exiv2 is needed (scripts/install-deps.sh installs it)";
            args += " '" + frame + "'";
        }
        const std::string out = folder().file("timed" + std::to_string(n++) + ".jpg");
        const Outcome r = run("-o '" + out + "'" + args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string time = peerExif(out, "Exif.Photo.ExposureTime");
        const std::size_t slash = time.find('/');
        ASSERT_NE(slash, std::string::npos) << c.times[1] << ": " << time;
        const double num = std::atof(time.c_str()), den = std::atof(time.c_str() + slash + 1);
        ASSERT_GT(den, 0) << c.times[1] << ": " << time;
        EXPECT_NEAR(num / den, c.middle, c.middle * 1e-6) << c.times[1] << ": " << time;
    }
    // Frames without a time: none in the picture either.
    const std::string out = folder().file("untimed.jpg");
    const Outcome r = run("-o '" + out + "'" + inputs());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peerExif(out, "Exif.Photo.ExposureTime"), "");
}

TEST(CommandLine, BadRequestsAreErrorsAndWriteNothing) {
    {
        // The first half of a real frame.
        std::ifstream in(bracket()[1], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(folder().file("half.jpg"), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
    }
    struct Case {
        std::string args;
        int status;
        const char* says;
    };
    const std::string out = folder().file("never.jpg");
    const std::vector<Case> cases = {
        {"--space cmyk -o '" + out + "'" + inputs(), 2, "--space takes srgb, adobergb or prophoto, not \"cmyk\""},
        {"--depth", 2, "the switch --depth needs a value after it\n"},
        // Only a whole number of the two depths.
        {"--depth 12 -o '" + out + "'" + inputs(), 2, "--depth takes 8 or 16 (bits per channel), not \"12\""},
        {"--depth 16x -o '" + out + "'" + inputs(), 2, "--depth takes 8 or 16 (bits per channel), not \"16x\""},
        {"--depth 0 -o '" + out + "'" + inputs(), 2, "--depth takes 8 or 16 (bits per channel), not \"0\""},
        {"--depth '' -o '" + out + "'" + inputs(), 2, "--depth takes 8 or 16 (bits per channel), not \"\""},
        // A switch given twice: neither value silently wins.
        {"-o '" + out + "' -o '" + folder().file("never2.jpg") + "'" + inputs(), 2, "the switch -o is given twice"},
        {"--space srgb --space prophoto -o '" + out + "'" + inputs(), 2, "the switch --space is given twice"},
        {"--depth 16 --depth 8 -o '" + out + "'" + inputs(), 2, "the switch --depth is given twice"},
        // An unknown switch is named, and the way to give a frame named so.
        {"-x -o '" + out + "'" + inputs(), 2, "error: unknown switch \"-x\""},
        {"-o '" + out + "' -frame.jpg" + inputs(), 2, "unknown switch \"-frame.jpg\" (a frame whose name begins with"},
        {"-o '" + out + "' --", 2, "no images"},
        {"-o -- " + inputs(), 2, "the switch -o needs a value after it, not the switch --"},
        // After "--" nothing is a switch: a frame that is not there.
        {"-o '" + out + "' -- -x" + inputs(), 1, "\"-x\""},
        {"-o '" + out + "'", 2, "no images"},
        {"-o '" + out + "' '" + bracket()[0] + "' '" + folder().file("missing.jpg") + "'", 1, "missing.jpg"},
        {"-o '" + out + "' '" + bracket()[0] + "' '" + folder().file("half.jpg") + "' '" + bracket()[2] + "'", 1,
         "half.jpg"},
        // A switch where a value belongs: the value was left out, whatever comes next.
        {"-o --align" + inputs(), 2, "the switch -o needs a value after it, not the switch --align"},
        {"-o -QVAlign" + inputs(), 2, "the switch -o needs a value after it, not the switch -QVAlign"},
        {"--depth -o '" + out + "'" + inputs(), 2, "the switch --depth needs a value after it, not the switch -o"},
        {"--space --ca -o '" + out + "'" + inputs(), 2, "the switch --space needs a value after it, not the switch --ca"},
        {inputs() + " -o", 2, "the switch -o needs a value after it\n"},
    };
    // Nothing may appear where the program runs, e.g. a picture named after a switch.
    const std::string here = folder().file("here");
    fs::create_directories(here);
    for (const Case& c : cases) {
        const Outcome r = run(c.args, here);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.args;
        EXPECT_TRUE(fs::is_empty(here)) << c.args << ": " << fs::directory_iterator(here)->path();
        // A usage error names what is wrong instead of printing the whole usage.
        if (c.status == 2 && std::string(c.says) != "no images") {
            EXPECT_EQ(r.err.find("options:"), std::string::npos) << c.args << ": " << r.err;
        }
        fs::remove(out);  // each case on its own
    }
}

// Only the program's own switches are taken for a missing value; a name may begin with a dash.
TEST(CommandLine, AValueMayBeginWithADash) {
    const std::string here = folder().file("dash");
    fs::create_directories(here);
    const Outcome r = run("-o -merged.png" + inputs(), here);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readPicture(here + "/-merged.png").width, 96);
}

// "--" ends the switches: frames whose names begin with "-" (one named as a host's switch) are merged.
TEST(CommandLine, FramesWhoseNamesBeginWithADashFollowDoubleDash) {
    const std::string here = folder().file("dashed");
    fs::create_directories(here);
    const char* names[] = {"-dark.jpg", "--help", "-QVPluginMode"};
    std::string frames;
    for (std::size_t i = 0; i < 3; ++i) {
        fs::copy_file(bracket()[i], here + "/" + names[i], fs::copy_options::overwrite_existing);
        frames += std::string(" '") + names[i] + "'";
    }
    const Outcome r = run("--ca -o merged.png --" + frames, here);
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture pic = readPicture(here + "/merged.png");
    EXPECT_EQ(pic.width, 96);
    EXPECT_EQ(pic.height, 64);
}

// Bytes and kind of every entry of a folder, to tell that nothing in it changed.
std::map<std::string, std::string> snapshotOf(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::directory_iterator(dir)) {
        const fs::file_status st = fs::symlink_status(e.path());
        std::string what = std::to_string(int(st.type()));
        if (st.type() == fs::file_type::regular) {
            std::ifstream in(e.path(), std::ios::binary);
            what += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        } else if (st.type() == fs::file_type::symlink) {
            what += fs::read_symlink(e.path()).string();
        }
        entries[e.path().filename().string()] = what;
    }
    return entries;
}

// A slip in a shell line that names one of the frames as the output, under its own name or through
// a link, is refused before anything is merged: the frame stays as it was and nothing is written.
TEST(CommandLine, AnOutputThatIsOneOfTheFramesIsRefused) {
    const std::string here = folder().file("slip");
    fs::create_directories(here);
    for (int i = 0; i < 3; ++i)
        fs::copy_file(bracket()[std::size_t(i)], here + "/in" + std::to_string(i + 1) + ".jpg",
                      fs::copy_options::overwrite_existing);
    fs::copy_file(bracket()[0], here + "/merged.jpg", fs::copy_options::overwrite_existing);
    fs::create_symlink("in2.jpg", here + "/link.jpg");
    fs::create_hard_link(here + "/in3.jpg", here + "/hard.jpg");
    struct Case {
        std::string args, output, frame;
    };
    const Case cases[] = {
        {"-o in2.jpg in1.jpg in2.jpg in3.jpg", "in2.jpg", "in2.jpg"},
        {"--align -o ./in1.jpg in2.jpg in3.jpg in1.jpg", "./in1.jpg", "in1.jpg"},
        {"-o link.jpg in1.jpg in2.jpg in3.jpg", "link.jpg", "in2.jpg"},
        {"-o in2.jpg in1.jpg link.jpg in3.jpg", "in2.jpg", "link.jpg"},
        {"-o hard.jpg in1.jpg in2.jpg in3.jpg", "hard.jpg", "in3.jpg"},
        {"--ca in1.jpg merged.jpg in3.jpg", "merged.jpg", "merged.jpg"},  // the default output
        {"-o in1.jpg -- in1.jpg in2.jpg in3.jpg", "in1.jpg", "in1.jpg"},
    };
    const auto before = snapshotOf(here);
    for (const Case& c : cases) {
        const Outcome r = run(c.args, here);
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
        const std::string says =
            "error: the output \"" + c.output + "\" is the input frame \"" + c.frame + "\"";
        EXPECT_NE(r.err.find(says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(snapshotOf(here), before) << c.args;
    }
    // Another file of the folder is written over as before.
    const Outcome r = run("-o merged.jpg in1.jpg in2.jpg in3.jpg", here);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readPicture(here + "/merged.jpg").width, 96);
}

// An output that cannot take a picture says what is wrong with it and writes nothing: what stands
// there (a folder, a device, a named pipe, through a link too) fails as an output that cannot be
// written does; a name that cannot be a picture's is a usage error.
TEST(CommandLine, AnOutputThatCannotHoldAPictureSaysWhy) {
    const std::string here = folder().file("names");
    fs::create_directories(here + "/pics.jpg");
    fs::create_directories(here + "/sub");
    ASSERT_EQ(::mkfifo((here + "/pipe.jpg").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", here + "/null.jpg");
    struct Case {
        std::string output;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"sub", 1, "\"sub\" is a folder, not a file"},
        {"pics.jpg", 1, "\"pics.jpg\" is a folder, not a file"},
        {"/dev/null", 1, "\"/dev/null\" is a device, not a file"},
        {"null.jpg", 1, "\"null.jpg\" is a device, not a file"},
        {"pipe.jpg", 1, "\"pipe.jpg\" is a named pipe (FIFO), not a file"},
        {"x.jpg/", 2, "the output \"x.jpg/\" ends in \"/\": name a file, not a folder"},
        {".jpg", 2, "the output \".jpg\" has no name before its extension \".jpg\""},
        {"merged", 2, "the output \"merged\" has no extension: end its name in .jpg, .png or .tif"},
        {"merged.", 2, "the output \"merged.\" has no extension: end its name in .jpg, .png or .tif"},
        {"merged.xyz", 2, "cannot write images of type \".xyz\": end the output's name in .jpg, .png or .tif"},
        {"merged.dng", 2, "cannot write images of type \".dng\": end the output's name in .jpg, .png or .tif"},
        {"", 2, "the output has no name"},
    };
    const auto before = snapshotOf(here);
    for (const Case& c : cases) {
        const Outcome r = run("-o '" + c.output + "'" + inputs(), here);
        EXPECT_EQ(r.status, c.status) << c.output << ": " << r.err;
        EXPECT_EQ(r.err, "error: " + c.says + "\n") << c.output;
        EXPECT_EQ(snapshotOf(here), before) << c.output;
        EXPECT_TRUE(fs::is_empty(here + "/sub")) << c.output;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
