// Files that are not what an image reader hopes for: headers claiming pictures their files
// cannot hold or beyond the pixel budget, and names that are no regular file. Each is refused
// by the image opener, before any pixel is allocated and without blocking, with the file named
// and the reason said.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "Fixtures.h"
#include "HostileImages.h"
#include "image/ImageIO.h"
#include "image/QVImage.h"
#include "image/RawLoader.h"

namespace fs = std::filesystem;

namespace hostile_inputs {

using Bytes = std::vector<std::uint8_t>;

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first `keep` bytes of a 1500 x 1000 PNG of noise, which compresses to about its raw size:
// the header is whole and the data of all but the first rows is missing.
Bytes truncatedNoisePNG(std::size_t keep) {
    const std::string path = fixtures::tempPath("noise-whole.png");
    const int w = 1500, h = 1000;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    std::uint32_t s = 99;
    for (auto& v : rgb) v = std::uint8_t((s = s * 1664525u + 1013904223u) >> 24);
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, rgb.data()) && out->close());
    Bytes b = fixtures::readFile(path);
    b.resize(std::min(b.size(), keep));
    return b;
}

// A DNG whose first directory claims `w` x `h` (as SHORT values) over its 64 x 64 mosaic.
Bytes dngClaiming(std::uint16_t w, std::uint16_t h) {
    const std::string path = fixtures::tempPath("claiming.dng");
    const float neutral[3] = {0.5f, 1.0f, 0.7f};
    fixtures::writeDNG(path, 64, 64, neutral);
    Bytes b = fixtures::readFile(path);
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | (b[at + 1] << 8)); };
    const std::size_t ifd = u16(4) | (u16(6) << 16);
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        const std::uint32_t tag = u16(e);
        if ((tag == 256 || tag == 257) && u16(e + 2) == 3) {
            const std::uint16_t v = tag == 256 ? w : h;
            b[e + 8] = std::uint8_t(v);
            b[e + 9] = std::uint8_t(v >> 8);
        }
    }
    return b;
}

struct SizeCase {
    const char* name;
    std::function<Bytes()> bytes;
    const char* says;
};

// 60000 x 60000 is 3600 megapixels, over the budget of 1000; 20000 x 20000 (400 megapixels) of
// 8-bit RGB is 1.2 GB of rows, which 1032:1 deflate cannot make of a file of a few hundred bytes;
// 30000 x 30000 grey JPEG needs at least 900M / 8192 = 109864 bytes of Huffman-coded data.
const std::vector<SizeCase>& sizeCases() {
    static const std::vector<SizeCase> cases = {
        {"png beyond the budget", [] { return hostile::pngClaiming(60000, 60000); }, "3600 megapixels"},
        {"png its bytes cannot hold", [] { return hostile::pngClaiming(20000, 20000); }, "bytes can hold"},
        {"jpeg beyond the budget", [] { return hostile::jpegClaiming(65000, 65000); }, "4225 megapixels"},
        {"jpeg its bytes cannot hold", [] { return hostile::jpegClaiming(30000, 30000); }, "bytes can hold"},
        {"tiff beyond the budget", [] { return hostile::tiffClaiming(100000, 50000); }, "5000 megapixels"},
        {"uncompressed tiff strips", [] { return hostile::tiffClaiming(20000, 20000, 1); }, "bytes can hold"},
        {"deflate tiff", [] { return hostile::tiffClaiming(20000, 20000, 8); }, "bytes can hold"},
        {"lzw tiff", [] { return hostile::tiffClaiming(20000, 20000, 5); }, "bytes can hold"},
        {"truncated png", [] { return truncatedNoisePNG(2048); }, "bytes can hold"},
        {"dng beyond the budget", [] { return dngClaiming(40000, 30000); }, "1200 megapixels"},
    };
    return cases;
}

TEST(HostileInputs, DeclaredSizesTheFileCannotHoldOrBeyondTheBudgetAreRefusedBeforeDecoding) {
    for (const SizeCase& c : sizeCases()) {
        const Bytes bytes = c.bytes();
        const std::string path = fixtures::tempPath(std::string("claim-") + std::to_string(&c - sizeCases().data()));
        writeBytes(path, bytes);
        std::string error;
        // The opener refuses it from the header (asserted first: a reader that took the claim
        // would allocate it).
        ASSERT_FALSE(qv::ImageSource::createWithPath(path, &error)) << c.name;
        EXPECT_TRUE(contains(error, "\"" + path + "\"")) << c.name << ": " << error;
        EXPECT_TRUE(contains(error, c.says)) << c.name << ": " << error;
        // The same bytes in memory (a document's frames), and the decoder every window and merge
        // path reads through.
        std::string fromData;
        ASSERT_FALSE(qv::ImageSource::createWithData(bytes, &fromData)) << c.name;
        EXPECT_TRUE(contains(fromData, "The image data") && contains(fromData, c.says)) << c.name << ": " << fromData;
        std::string decoded;
        EXPECT_FALSE(QVImage::withPath(path, &decoded)) << c.name;
        EXPECT_EQ(decoded, error) << c.name;
    }
}

TEST(HostileInputs, RawSizesBeyondTheBudgetAreRefusedBeforeUnpacking) {
    const std::string path = fixtures::tempPath("claiming-raw.dng");
    writeBytes(path, dngClaiming(40000, 30000));
    std::string why;
    EXPECT_EQ(RawLoader::loadDataFromPath(path, &why), nullptr);
    EXPECT_TRUE(contains(why, "\"" + path + "\"") && contains(why, "1200 megapixels")) << why;
    // Within the budget, the same mosaic opens.
    writeBytes(path, dngClaiming(64, 64));
    libraw_data_t* opened = RawLoader::loadDataFromPath(path, &why);
    EXPECT_NE(opened, nullptr);
    if (opened) libraw_close(opened);
}

// Files compressed as far as their formats go are what the bounds were derived for: a flat
// picture at the strongest deflate, Huffman and LZW settings still opens.
TEST(HostileInputs, FlatPicturesAtTheirFormatsStrongestCompressionStillOpen) {
    const int w = 4000, h = 3000;
    const std::vector<std::uint8_t> flat(std::size_t(w) * h * 3, 128);
    const struct {
        const char* name;
        const char* attribute;
        const char* value;
    } forms[] = {
        {"flat.png", "png:compressionLevel", "9"},
        {"flat.jpg", "Compression", "jpeg:10"},
        {"flat-zip.tif", "Compression", "zip"},
        {"flat-lzw.tif", "Compression", "lzw"},
    };
    for (const auto& f : forms) {
        const std::string path = fixtures::tempPath(f.name);
        OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
        if (std::string(f.attribute) == "png:compressionLevel") spec.attribute(f.attribute, 9);
        else spec.attribute(f.attribute, f.value);
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, flat.data()) && out->close());
        std::string error;
        auto source = qv::ImageSource::createWithPath(path, &error);
        ASSERT_TRUE(source) << f.name << " (" << fs::file_size(path) << " bytes): " << error;
        EXPECT_EQ(qv::propInteger(*qv::propFind(source->properties(), qv::prop::kPixelWidth)), w) << f.name;
    }
}

struct KindCase {
    const char* name;
    std::function<std::string()> make;  // the path
    const char* says;
};

// Runs `open` on a thread and waits for it to answer; a reader blocked on a FIFO is let go by
// a writer that opens and closes the other end, and the case fails.
template <typename F>
std::string answerWithoutBlocking(const std::string& path, F open) {
    auto answer = std::async(std::launch::async, open);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << path << " blocked its reader";
        // Each open the reader makes waits for a writer of its own.
        while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    return answer.get();
}

TEST(HostileInputs, NamesThatAreNoReadableFileSayWhy) {
    const fs::path dir = fixtures::tempDir();
    const std::vector<KindCase> cases = {
        {"missing", [&] { return (dir / "missing.jpg").string(); }, "does not exist"},
        {"folder",
         [&] {
             fs::create_directories(dir / "folder.jpg");
             return (dir / "folder.jpg").string();
         },
         "is a folder"},
        {"fifo",
         [&] {
             const fs::path p = dir / "pipe.jpg";
             fs::remove(p);
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
             return p.string();
         },
         "is not a regular file (it is a named pipe)"},
        {"device", [] { return std::string("/dev/null"); }, "is not a regular file (it is a device)"},
        {"symlink loop",
         [&] {
             fs::remove(dir / "loop-a.jpg");
             fs::remove(dir / "loop-b.jpg");
             fs::create_symlink(dir / "loop-b.jpg", dir / "loop-a.jpg");
             fs::create_symlink(dir / "loop-a.jpg", dir / "loop-b.jpg");
             return (dir / "loop-a.jpg").string();
         },
         "cannot be opened: too many levels of symbolic links"},
        {"dangling symlink",
         [&] {
             fs::remove(dir / "dangling.jpg");
             fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
             return (dir / "dangling.jpg").string();
         },
         "does not exist"},
        {"in a file, not a folder",
         [&] {
             std::ofstream(dir / "plain.txt") << "x";
             return (dir / "plain.txt" / "frame.jpg").string();
         },
         "does not exist (a part of its path is not a folder)"},
        {"empty",
         [&] {
             std::ofstream(dir / "empty.jpg").flush();
             return (dir / "empty.jpg").string();
         },
         "is empty"},
    };
    for (const KindCase& c : cases) {
        const std::string path = c.make();
        const std::string expected = "\"" + path + "\" " + c.says;
        EXPECT_EQ(answerWithoutBlocking(path,
                                        [path] {
                                            std::string error;
                                            EXPECT_FALSE(qv::ImageSource::createWithPath(path, &error));
                                            return error;
                                        }),
                  expected)
            << c.name;
        EXPECT_EQ(answerWithoutBlocking(path,
                                        [path] {
                                            std::string error;
                                            EXPECT_FALSE(QVImage::withPath(path, &error));
                                            return error;
                                        }),
                  expected)
            << c.name;
        EXPECT_EQ(qv::imageFileProblem(path), c.says) << c.name;
    }
}

// Permission bits do not stop a process of the super-user, as the tests may be: the words for
// each reason an open fails are checked here, the cases above show they reach the message.
TEST(HostileInputs, EveryReasonAnOpenFailsHasItsWords) {
    EXPECT_EQ(qv::openFailureReason(EACCES), "cannot be read: permission denied");
    EXPECT_EQ(qv::openFailureReason(EPERM), "cannot be read: permission denied");
    EXPECT_EQ(qv::openFailureReason(ENOENT), "does not exist");
    EXPECT_EQ(qv::openFailureReason(ELOOP), "cannot be opened: too many levels of symbolic links");
    EXPECT_EQ(qv::openFailureReason(EISDIR), "is a folder");
    EXPECT_EQ(qv::openFailureReason(EIO), "cannot be opened: Input/output error");
    // A file its owner cannot read says so when permission bits apply to this process.
    const std::string path = fixtures::tempPath("unreadable.png");
    writeBytes(path, hostile::pngClaiming(16, 16));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const bool bitsApply = ::access(path.c_str(), R_OK) != 0;
    const std::string problem = qv::imageFileProblem(path);
    EXPECT_EQ(problem, bitsApply ? qv::openFailureReason(EACCES) : std::string()) << problem;
    ::chmod(path.c_str(), 0600);
}

TEST(HostileInputs, TheBudgetIsAGigapixel) {
    EXPECT_EQ(qv::kMaxImagePixels, 1000000000u);
    EXPECT_EQ(qv::imageSizeProblem("x", 40000, 25000), "");
    EXPECT_EQ(qv::imageSizeProblem("x", 40000, 25001), "x is 40000 x 25001 pixels (1001 megapixels), more than the 1000 megapixels an image may have here");
    EXPECT_NE(qv::imageSizeProblem("x", 4294967295u, 4294967295u), "");
}

}  // namespace hostile_inputs
