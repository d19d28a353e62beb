// The command line given frames that lie about their size or are no readable file, outputs it
// cannot write, and less memory than a merge needs: each is refused with the file named and the
// reason said once, and an output that cannot be written is refused before the merge starts.
// The program runs in a subprocess under an address-space limit, so a reader that believed a
// hostile header fails fast instead of taking the machine's memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "HostileImages.h"
#include "PrivateFolder.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace hostile_frames {

const fs::path& folder() {
    static const fs::path f = [] {
        const fs::path p = testoutput::privateFolder() / "hostile-frames";
        fs::create_directories(p);
        return p;
    }();
    return f;
}

std::vector<std::string> bracket(int w, int h) { return program_run::bracket(folder(), w, h); }

using program_run::Outcome;

// The program with `args` under an address-space limit of `limitBytes`; a run that has not
// ended after two minutes is stopped (and fails the case that waits for it).
Outcome run(const std::vector<std::string>& args, rlim_t limitBytes) {
    return program_run::run(args, folder() / "stderr.txt", {}, limitBytes, std::chrono::minutes(2));
}

constexpr rlim_t kAddressLimit = rlim_t(1536) << 20;
// No file of under a megabyte takes the program beyond this (it takes about 150 MB to start).
constexpr long kHostilePeakKB = 300 * 1024;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

void writeBytes(const fs::path& path, const hostile::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(HostileFrames, AFrameThatIsNoReadablePictureIsNamedWithItsReasonOnce) {
    const std::vector<std::string> frames = bracket(96, 64);
    const fs::path dir = folder();
    // The first 2 KB of a 1500 x 1000 PNG of noise (about 4.5 MB whole).
    const fs::path truncated = dir / "truncated.png";
    {
        const int w = 1500, h = 1000;
        std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
        std::uint32_t s = 7;
        for (auto& v : rgb) v = std::uint8_t((s = s * 1664525u + 1013904223u) >> 24);
        OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
        auto out = OIIO::ImageOutput::create(truncated.string());
        ASSERT_TRUE(out && out->open(truncated.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, rgb.data()) &&
                    out->close());
        fs::resize_file(truncated, 2048);
    }
    // A file of `bytes` in the folder, made when the case runs.
    const auto written = [&dir](const char* name, hostile::Bytes bytes) {
        return [&dir, name, bytes] {
            writeBytes(dir / name, bytes);
            return dir / name;
        };
    };
    const struct {
        const char* name;
        std::function<fs::path()> make;
        const char* says;
        rlim_t limit = kAddressLimit;
    } cases[] = {
        {"png beyond the budget",
         written("huge.png", hostile::pngClaiming(60000, 60000)),
         "is 60000 x 60000 pixels (3600 megapixels), more than the 1000 megapixels"},
        {"png its bytes cannot hold",
         written("big.png", hostile::pngClaiming(20000, 20000)),
         "claims 20000 x 20000 pixels, more than its"},
        {"jpeg its bytes cannot hold",
         written("big.jpg", hostile::jpegClaiming(30000, 30000)),
         "claims 30000 x 30000 pixels, more than its"},
        {"uncompressed tiff its strips cannot hold",
         written("big.tif", hostile::tiffClaiming(20000, 20000)),
         "claims 20000 x 20000 pixels, more than its"},
        {"truncated", [&] { return truncated; }, "claims 1500 x 1000 pixels, more than its 2048 bytes can hold"},
        // Headers of 30000 x 30000 pixels (900 megapixels, within the budget) and 64 bytes.
        {"radiance rgbe its bytes cannot hold",
         written("big.hdr", hostile::rgbeClaiming(30000, 30000)),
         "claims 30000 x 30000 pixels, more than its 117 bytes can hold"},
        {"bmp its bytes cannot hold",
         written("big.bmp", hostile::bmpClaiming(30000, 30000)),
         "claims 30000 x 30000 pixels, more than its 54 bytes can hold"},
        {"run-length bmp its bytes cannot hold",
         written("runs.bmp", hostile::rle8BmpClaiming(30000, 30000)),
         "claims 30000 x 30000 pixels, more than its"},
        {"ppm its bytes cannot hold",
         written("big.ppm", hostile::ppmClaiming(30000, 30000)),
         "claims 30000 x 30000 pixels, more than its 83 bytes can hold"},
        {"pfm its bytes cannot hold",
         written("big.pfm", hostile::pfmClaiming(30000, 30000)),
         "claims 30000 x 30000 pixels, more than its"},
        {"tga its bytes cannot hold",
         written("big.tga", hostile::tgaClaiming(30000, 30000, true)),
         "claims 30000 x 30000 pixels, more than its 82 bytes can hold"},
        {"zstd tiff its bytes cannot hold",
         written("zstd.tif", hostile::tiffClaiming(31000, 31000, 50000)),
         "claims 31000 x 31000 pixels, more than its"},
        // Its reader would clear a 1 GB screen as it opens the file.
        {"gif its bytes cannot hold",
         written("big.gif", hostile::gifClaiming(16000, 16000)),
         "claims 16000 x 16000 pixels, more than its"},
        {"exr without its offset table",
         written("big.exr", hostile::exrClaiming(30000, 30000)),
         "is damaged or incomplete: its chunk offset table runs past the end of the file"},
        // Its reader would allocate and fill the 1 GB value of an attribute as it opens the file,
        // which the address space given here would let it.
        {"exr attribute beyond the file",
         written("comments.exr", hostile::exrClaiming(16, 16, 3, 1u << 30)),
         "is damaged or incomplete: the value of its header's attribute \"comments\" runs past the end of the file",
         kAddressLimit + (rlim_t(1) << 30)},
        {"missing", [&] { return dir / "missing.jpg"; }, "does not exist"},
        {"folder",
         [&] {
             fs::create_directories(dir / "folder.jpg");
             return dir / "folder.jpg";
         },
         "is a folder"},
        {"fifo",
         [&] {
             fs::remove(dir / "pipe.jpg");
             EXPECT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
             return dir / "pipe.jpg";
         },
         "is not a regular file (it is a named pipe)"},
        {"symlink loop",
         [&] {
             fs::remove(dir / "loop-a.jpg");
             fs::remove(dir / "loop-b.jpg");
             fs::create_symlink(dir / "loop-b.jpg", dir / "loop-a.jpg");
             fs::create_symlink(dir / "loop-a.jpg", dir / "loop-b.jpg");
             return dir / "loop-a.jpg";
         },
         "too many levels of symbolic links"},
        {"empty",
         [&] {
             std::ofstream(dir / "empty.jpg").flush();
             return dir / "empty.jpg";
         },
         "is empty"},
    };
    const fs::path out = dir / "never.jpg";
    for (const auto& c : cases) {
        const std::string frame = c.make().string();
        const Outcome r = run({"-o", out.string(), frames[0], frame, frames[2]}, c.limit);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_EQ(count(r.err, "\"" + frame + "\" "), 1u) << c.name << ": " << r.err;
        EXPECT_EQ(count(r.err, c.says), 1u) << c.name << ": " << r.err;
        EXPECT_LT(r.peakKiB, kHostilePeakKB) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

// A frame whose coding has no ratio to bound it by and whose data runs out says it is damaged,
// not that memory is short, though none of these pictures fits in the memory given: the merge's
// estimate refuses them at once, and the file is first read through a strip at a time to tell
// why. A JPEG-coded grey strip (which the general reader would decode whole into a cleared
// picture of 4 bytes a pixel), an RGB one and an LZMA one. (A decode that has the memory maps
// such a picture band by band as it fills: HostileInputsTest.)
TEST(HostileFrames, AFrameThatRunsOutOfDataIsDamagedNotShortOfMemory) {
    const std::vector<std::string> frames = bracket(96, 64);
    const fs::path out = folder() / "never.jpg";
    const struct {
        const char* name;
        hostile::Bytes bytes;
    } cases[] = {
        {"jpeg-grey.tif", hostile::tiffClaiming(12000, 12000, 7)},
        {"jpeg-rgb.tif", hostile::tiffClaiming(31000, 31000, 7, 3)},
        {"lzma.tif", hostile::tiffClaiming(20000, 20000, 34925)},
    };
    for (const auto& c : cases) {
        const fs::path frame = folder() / c.name;
        writeBytes(frame, c.bytes);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-o", out.string(), frame.string()},
              std::vector<std::string>{"-o", out.string(), frames[0], frame.string(), frames[2]}}) {
            const Outcome r = run(args, kAddressLimit);
            // The program's own error (the log may say what ran short on the way).
            const std::size_t at = r.err.rfind("\nerror: ");
            std::string said = at == std::string::npos ? std::string() : r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
            for (char& ch : said) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
            EXPECT_EQ(count(said, "\"" + std::string(c.name) + "\" is damaged or incomplete"), 1u) << c.name << ": " << r.err;
            EXPECT_EQ(said.find("memory"), std::string::npos) << c.name << ": " << r.err;
            EXPECT_LT(r.peakKiB, kHostilePeakKB) << c.name;
            EXPECT_FALSE(fs::exists(out)) << c.name;
        }
    }
}

TEST(HostileFrames, AnOutputThatCannotBeWrittenIsRefusedBeforeTheMerge) {
    const std::vector<std::string> frames = bracket(96, 64);
    const fs::path dir = folder();
    std::ofstream(dir / "plain.txt") << "x";
    fs::create_directories(dir / "out-folder.jpg");
    const struct {
        const char* name;
        fs::path output;
        std::string says;
    } cases[] = {
        {"missing folder", dir / "no-such-folder" / "out.jpg", "cannot be written: its folder does not exist"},
        {"a folder", dir / "out-folder.jpg", "is a folder, not a file"},
        {"in a file", dir / "plain.txt" / "out.jpg", "cannot be written: \"" + (dir / "plain.txt").string() + "\" is not a folder"},
    };
    for (const auto& c : cases) {
        const Outcome r = run({"-o", c.output.string(), frames[0], frames[1], frames[2]}, kAddressLimit);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_EQ(count(r.err, "error: \"" + c.output.string() + "\" " + c.says + "\n"), 1u) << c.name << ": " << r.err;
        // Nothing was merged: the merge reports its progress as it goes.
        EXPECT_EQ(r.err.find('%'), std::string::npos) << c.name << ": " << r.err;
    }
}

// A merge of 24-megapixel frames under less address space than it needs fails wherever its
// memory runs out first (merging at 1.25 GB; tone mapping near 2.75 GB on the machine this was
// written on, the band moving with the number of processors): at every limit of the sweep the program either succeeds or ends with its own error saying so, naming no
// internal step.
TEST(HostileFrames, RunningOutOfMemorySaysSo) {
    const std::vector<std::string> frames = bracket(6000, 4000);
    const fs::path out = folder() / "memory.jpg";
    int failures = 0, successes = 0;
    for (const rlim_t mb : {1280, 2048, 2304, 2560, 2816, 3072, 3328}) {
        const Outcome r = run({"-o", out.string(), frames[0], frames[1], frames[2]}, mb << 20);
        if (r.status == 0) {
            ++successes;
            continue;
        }
        ++failures;
        std::string said = r.err;
        for (char& ch : said) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(r.status, 1) << mb << " MB: " << r.err;
        EXPECT_EQ(count(said, "not enough memory"), 1u) << mb << " MB: " << r.err;
        EXPECT_EQ(r.err.find("Effect"), std::string::npos) << mb << " MB: " << r.err;
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

}  // namespace hostile_frames
